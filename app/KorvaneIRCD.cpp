#include "server/core/AppMain.h"
#include "server/core/TrayPlugin.h"

int main(int argc, char** argv)
{
    return Main(argc, argv, RunTrayPlugin);
}

#if defined(__SANITIZE_ADDRESS__)
// Sanitized builds: the tray plugin's system libraries (D-Bus, fontconfig), loaded at run time, keep
// some allocations for the life of the process. They are not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}
#endif
