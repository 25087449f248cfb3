#include "console/StatUp.h"

#include "common/ProgramDirectory.h"
#include "common/Text.h"
#include "console/Form1.h"
#include "console/QtTranslation.h"
#include "console/ServiceControl.h"
#include "desktop/DesktopSupport.h"
#include "desktop/ReactorNotifier.h"

#include <QApplication>

#include <csignal>
#include <iostream>
#include <string>
#include <unistd.h>

namespace Console
{

namespace
{

void PrintUsage()
{
    std::cout << "Usage: Console [--dir DIR] [autostart on|autostart off]\n"
                 "  --dir DIR       program directory of the server, where Login.dat is read\n"
                 "                  (default: the directory of this program; /var/lib/korvane in the\n"
                 "                  Debian package)\n"
                 "  autostart on    let the service KvIrcd start with the system, then end\n"
                 "  autostart off   let it start only on demand, then end\n"
                 "                  (what systemctl says is shown; exit status 1 when it\n"
                 "                  refuses)\n";
}

std::string WithSeparator(std::string Directory)
{
    if (Directory.empty()) Directory = ".";
    if (Directory.back() != '/') Directory += '/';
    return Directory;
}

} // namespace

int Main(int argc, char** argv)
{
    std::string directory;
    std::string commandLine; // everything but the options, words joined by one space
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage();
            return 0;
        }
        if (arg == "--dir" && i + 1 < argc) {
            directory = argv[++i];
            continue;
        }
        if (!commandLine.empty()) commandLine += ' ';
        commandLine += arg;
    }
    const std::string command = LowerCase(commandLine);
    if (command == "autostart on" || command == "autostart off") {
        // Run from a script or by hand: what systemctl says, a refusal above all (no rights, no
        // such unit), must be seen, and the exit status must tell.
        std::string messages;
        const int result = AutoStart(command == "autostart on" ? "2" : "3", &messages);
        if (!messages.empty()) std::cerr << messages << "\n";
        return result == 0 ? 0 : 1;
    }

    if (!PrepareDisplay()) {
        std::cerr << "Console: this program needs a display (DISPLAY or WAYLAND_DISPLAY is not set).\n";
        return 1;
    }
    QApplication app(argc, argv);
    if (!DisplayReached()) {
        std::cerr << "Console: this program needs a display, and the one given cannot be reached.\n";
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    LoadQtTranslation(app);
    QApplication::setWindowIcon(ProgramIcon());
    ReactorNotifier reactor(&app);
    Form1 window(WithSeparator(directory.empty() ? DefaultProgramDirectory() : directory));
    window.show();
    return app.exec();
}

} // namespace Console
