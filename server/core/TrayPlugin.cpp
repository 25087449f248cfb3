#include "server/core/TrayPlugin.h"

#include "common/ProgramDirectory.h"
#include "server/core/AppMain.h"

#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace
{

bool EnvironmentSet(const char* Name)
{
    const char* value = std::getenv(Name);
    return value != nullptr && value[0] != '\0';
}

} // namespace

bool RunTrayPlugin(int argc, char** argv)
{
    // Without any of these the plugin would only find that there is no display: Qt stays unloaded.
    if (!EnvironmentSet("DISPLAY") && !EnvironmentSet("WAYLAND_DISPLAY") &&
        !EnvironmentSet("QT_QPA_PLATFORM"))
        return false;
    const std::string path = ExecutableDirectory() + "/" + TrayPluginFile;
    if (access(path.c_str(), F_OK) != 0) return false; // the desktop package is not installed
    // Every symbol bound now: a plugin that does not fit this server fails here, not in the loop.
    // It is never unloaded (Qt's libraries do not survive that).
    void* plugin = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        const char* error = dlerror();
        WriteLog("ERROR tray icon: " + std::string(error != nullptr ? error : path) +
                 " - running without it");
        return false;
    }
    void* entry = dlsym(plugin, TrayPluginEntry);
    if (entry == nullptr) {
        WriteLog("ERROR tray icon: " + path + " has no " + TrayPluginEntry + " - running without it");
        return false;
    }
    return reinterpret_cast<DesktopRunner>(entry)(argc, argv);
}
