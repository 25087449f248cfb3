// What the server looks up in the plugin korvane-tray.so: the tray's desktop runner under a name
// without C++ decoration. Everything else the plugin uses (the event loop, its timers, the
// program directory) is the server's own, bound when the server loads it.

#include "server/tray/SysTrayIcon.h"

extern "C" __attribute__((visibility("default"))) bool KorvaneRunWithTray(int argc, char** argv)
{
    return RunWithTray(argc, argv);
}
