#pragma once
// Runs the program's own event loop (sockets and timers) inside Qt's loop: one QSocketNotifier
// watches the loop's epoll descriptor and runs one non-blocking pass whenever it is readable.
// When a pass leaves the loop asked to stop, Qt's loop is ended too.

#include <QObject>

class QSocketNotifier;

class ReactorNotifier final : public QObject
{
public:
    explicit ReactorNotifier(QObject* Parent);
    ~ReactorNotifier() override;

    // One non-blocking pass now. A pass started while another is running (a nested Qt loop opened
    // from inside a handler) is skipped, so no handler is ever entered twice.
    static void Pass();

private:
    QSocketNotifier* Notifier;
};
