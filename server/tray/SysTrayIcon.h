#pragma once
// The server's icon in the desktop's notification area: "&Einstellungen" starts the console,
// "&Beenden" ends the server in order. Only in builds with Qt; the server core knows nothing of it.

#include <QObject>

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
    QMenu* menSystray;
};

// The desktop runner handed to Main: the event loop inside Qt's with the icon shown. False, with
// nothing changed, when there is no display or no notification area.
bool RunWithTray(int argc, char** argv);
