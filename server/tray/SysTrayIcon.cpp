#include "server/tray/SysTrayIcon.h"

#include "desktop/DesktopSupport.h"
#include "desktop/ReactorNotifier.h"
#include "net/EventLoop.h"
#include "server/core/AppMain.h"
#include "server/tray/TrayWatch.h"

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>

SysTrayIcon::SysTrayIcon(QObject* Parent)
    : QObject(Parent), Icon(new QSystemTrayIcon(ProgramIcon(), this)), menSystray(std::make_unique<QMenu>())
{
    QAction* menValues = menSystray->addAction("&Einstellungen");
    menSystray->setDefaultAction(menValues);
    menSystray->addSeparator();
    QAction* menQuit = menSystray->addAction("&Beenden");
    QObject::connect(menValues, &QAction::triggered, this, [this] { menValues_Click(); });
    QObject::connect(menQuit, &QAction::triggered, this, [this] { menQuit_Click(); });
    Icon->setContextMenu(menSystray.get());
    Icon->setToolTip("KorvaneIRCD");
    QObject::connect(Icon, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason Reason) {
                         if (Reason == QSystemTrayIcon::DoubleClick) menValues_Click();
                     });
    Icon->show();
}

SysTrayIcon::~SysTrayIcon()
{
    Icon->hide();
}

// The console lives beside the server; it is told the program directory, where the login file is.
void SysTrayIcon::menValues_Click()
{
    QString console = QString::fromStdString(AppPath) + "Console";
    if (!QFileInfo(console).isExecutable()) console = QCoreApplication::applicationDirPath() + "/Console";
    // A console that cannot be started changes nothing for the server.
    QProcess::startDetached(console, {"--dir", QString::fromStdString(AppPath)});
}

void SysTrayIcon::menQuit_Click()
{
    Icon->hide();
    EventLoop::Get().Stop();
}

bool RunWithTray(int argc, char** argv)
{
    if (!PrepareDisplay()) return false;
    // Qt would take options it knows out of the server's command line; it gets only the name.
    int qtArgc = argc > 0 ? 1 : 0;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication app(qtArgc, qtArgv);
    if (!DisplayReached() || !TrayCanAppear()) return false;
    QApplication::setQuitOnLastWindowClosed(false);
    ReactorNotifier reactor(&app);
    std::unique_ptr<SysTrayIcon> tray;
    // The desktop's panel may come after the server (autostart): the icon waits for it.
    const TrayWatch watch(TrayPresent, [&tray] { tray = std::make_unique<SysTrayIcon>(nullptr); });
    // A stop asked for by a signal or by "&Beenden" may already be pending.
    if (!EventLoop::Get().StopWasRequested()) QApplication::exec();
    return true;
}
