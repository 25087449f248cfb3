#pragma once
// The server's icon in the desktop's notification area: "&Einstellungen" starts the console,
// "&Beenden" ends the server in order. Only in builds with Qt; the server core knows nothing of it.

#include <QObject>

#include <memory>

class QMenu;
class QSystemTrayIcon;

class SysTrayIcon final : public QObject
{
public:
    explicit SysTrayIcon(QObject* Parent);
    ~SysTrayIcon() override;

    void menValues_Click();
    void menQuit_Click();

    QSystemTrayIcon* Icon;
    // Not a widget child of anything: the icon only borrows it.
    std::unique_ptr<QMenu> menSystray;
};

// The desktop runner handed to Main: the event loop inside Qt's, with the icon shown as soon as
// the desktop has a notification area. False, with nothing changed, when there is no display or
// the windowing system can have no notification area.
bool RunWithTray(int argc, char** argv);
