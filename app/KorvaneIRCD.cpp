#include "server/core/AppMain.h"

#ifdef KORV_WITH_TRAY
#include "server/tray/SysTrayIcon.h"
#endif

int main(int argc, char** argv)
{
#ifdef KORV_WITH_TRAY
    return Main(argc, argv, RunWithTray);
#else
    return Main(argc, argv);
#endif
}
