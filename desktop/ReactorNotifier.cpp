#include "desktop/ReactorNotifier.h"

#include "net/EventLoop.h"

#include <QCoreApplication>
#include <QSocketNotifier>

namespace
{

bool InPass = false;

} // namespace

ReactorNotifier::ReactorNotifier(QObject* Parent)
    : QObject(Parent), Notifier(new QSocketNotifier(EventLoop::Get().Fd(), QSocketNotifier::Read, this))
{
    QObject::connect(Notifier, &QSocketNotifier::activated, this, [] { Pass(); });
}

ReactorNotifier::~ReactorNotifier() = default;

void ReactorNotifier::Pass()
{
    if (InPass) return;
    InPass = true;
    EventLoop::Get().RunOnce(0);
    InPass = false;
    // A handler or a signal asked the program to end: Qt's loop ends with it.
    if (EventLoop::Get().StopWasRequested()) QCoreApplication::quit();
}
