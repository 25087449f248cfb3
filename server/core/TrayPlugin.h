#pragma once
// The tray icon is a plugin beside the server's executable (korvane-tray.so, in the desktop
// package), so that the server itself never links Qt: where a display may be there and the plugin
// is installed, it is loaded and runs the event loop with the icon.

// The file name of the plugin, looked for in the directory of the executable.
constexpr const char* TrayPluginFile = "korvane-tray.so";
// The function the plugin exports: a DesktopRunner (see AppMain.h).
constexpr const char* TrayPluginEntry = "KorvaneRunWithTray";

// A DesktopRunner: false at once, with nothing loaded, when no display can be there or the plugin
// is not installed; otherwise what the plugin's runner answers. A plugin that is there but cannot
// be loaded is logged once and the server runs headless.
bool RunTrayPlugin(int argc, char** argv);
