#include "server/core/AppMain.h"

#include "common/Clock.h"
#include "common/ProgramDirectory.h"
#include "net/EventLoop.h"
#include "server/core/IRCServer.h"
#include "server/support/DateTexts.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

std::string AppPath = "./";

namespace
{

constexpr const char* ProgramName = "KorvaneIRCD";
// A configured port that cannot be had with --strict-ports: EX_CONFIG, which the unit does not
// restart on (the port stays taken until the administrator acts).
constexpr int ExitPortBusy = 78;

void WriteAll(int fd, std::string_view Data)
{
    while (!Data.empty()) {
        const ssize_t written = write(fd, Data.data(), Data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        Data.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The log stays open between lines: opening it for each one costs more than the line. SIGHUP
// closes it, so a log moved away by rotation is followed by a new file of the same name.
struct LogFile {
    int Fd = -1;
    std::string Path;
};

LogFile& TheLog()
{
    static LogFile log;
    return log;
}

// The descriptor of the log in the current program directory, opened when first needed.
int LogDescriptor()
{
    LogFile& log = TheLog();
    const std::string path = AppPath + ProgramName + ".log";
    if (log.Fd >= 0 && log.Path == path) return log.Fd;
    if (log.Fd >= 0) close(log.Fd);
    log.Path = path;
    log.Fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    return log.Fd;
}

// Under systemd, standard error is the journal's stream, and JOURNAL_STREAM names it
// ("device:inode"): then every log line goes there as well, where "journalctl -u KvIrcd" shows it.
// A standard error redirected elsewhere by a child of the unit does not match and gets nothing.
bool StandardErrorIsJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    struct stat status = {};
    return std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && fstat(STDERR_FILENO, &status) == 0 &&
           status.st_dev == device && status.st_ino == inode;
}

// Output buffers grow and shrink with every burst. Freed memory stays with the allocator for the
// next burst instead of going back to the system and being faulted in again page by page.
void KeepFreedMemory()
{
    constexpr int KeptBytes = 64 * 1024 * 1024;
    mallopt(M_TRIM_THRESHOLD, KeptBytes);
}

// Every user holds a descriptor: the soft limit (often 1024) goes up to what the system allows
// this process, so that the server runs out of descriptors only where the administrator says so.
void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        WriteLog("ERROR setrlimit RLIMIT_NOFILE " + std::string(std::strerror(errno)));
}

// Sockets must never get descriptors 0 to 2: a socket handle of 0 means "none", and a stray
// write to standard error must not land in a client's connection.
void KeepStandardDescriptorsOpen()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", O_RDWR);
        if (opened > 2) close(opened);
    }
}

void PrintUsage()
{
    std::cout << "Usage: KorvaneIRCD [--dir DIR] [--port N] [--tls-port N] [--ws-port N] [--web-root DIR]\n"
                 "                   [--strict-ports]\n"
                 "                   [--no-tray] [--help] [--version]\n"
                 "  --dir DIR   program directory with the language files, Rank.cfg, MOTD.txt and the\n"
                 "              database (default: the directory of the executable; /var/lib/korvane\n"
                 "              in the Debian package)\n"
                 "  --port N    IRC port for this run (the first free of N..N+10 is taken)\n"
                 "  --tls-port N  IRC port over TLS (default 6697, the first free of N..N+10; 0: none);\n"
                 "              KorvaneIRCD.crt and KorvaneIRCD.key in the program directory, made\n"
                 "              self-signed on the first start when both are missing\n"
                 "  --ws-port N IRC over WebSocket for web clients on N (the first free of N..N+10;\n"
                 "              0: none; default: the OperServ value wsport, none at first); wss://\n"
                 "              on the same port when the TLS port is on\n"
                 "  --web-root DIR  the chat page's files, served on the WebSocket port (default: the\n"
                 "              OperServ value webroot, else web in the program directory)\n"
                 "  --strict-ports  take exactly the configured ports: a port in use ends the start with\n"
                 "              exit status 78 instead of moving on to the next free one (the systemd unit)\n"
                 "  --no-tray   run without the notification-area icon\n"
                 "  --help      show this text\n"
                 "  --version   show the version\n"
                 "Signals: SIGTERM or SIGINT end the server; SIGHUP reloads the language files, Rank.cfg,\n"
                 "MOTD.txt and the TLS certificate and reopens the log; SIGUSR1 writes a backup of the\n"
                 "database, KorvaneIRCD.kdb.bak.\n";
}

struct Options {
    std::string Directory;
    long Port = -1;
    long TlsPort = -1;
    long WsPort = -1;
    std::string WebRoot;
    bool Help = false;
    bool Version = false;
    bool NoTray = false;
    bool StrictPorts = false;
    std::string Error;
};

Options ReadOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.Help = true;
        } else if (arg == "--version") {
            options.Version = true;
        } else if (arg == "--no-tray") {
            options.NoTray = true;
        } else if (arg == "--strict-ports") {
            options.StrictPorts = true;
        } else if ((arg == "--dir" || arg == "--port" || arg == "--tls-port" || arg == "--ws-port" ||
                    arg == "--web-root") &&
                   i + 1 < argc) {
            const std::string_view value = argv[++i];
            if (arg == "--dir" || arg == "--web-root") {
                (arg == "--dir" ? options.Directory : options.WebRoot) = std::string(value);
                continue;
            }
            long port = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            const long lowest = arg == "--port" ? 1 : 0; // TLS or WebSocket port 0: none
            if (ec != std::errc() || end != value.data() + value.size() || port < lowest || port > 65535) {
                options.Error = "invalid port: " + std::string(value);
                return options;
            }
            (arg == "--port" ? options.Port : arg == "--tls-port" ? options.TlsPort : options.WsPort) = port;
        } else {
            options.Error = "unknown or incomplete option: " + std::string(arg);
            return options;
        }
    }
    return options;
}

// Signals arrive as a descriptor in the loop, so their handling runs between two events
// like everything else.
class SignalWatcher final : public Watcher
{
public:
    int Fd = -1;
    // The running server, which SIGHUP refreshes and SIGUSR1 backs up; none before it starts and
    // after it ends.
    IRCServer* Server = nullptr;
    void OnReady(std::uint32_t) override
    {
        signalfd_siginfo info{};
        while (read(Fd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
            if (info.ssi_signo == SIGHUP) {
                ReopenLog();
                if (Server != nullptr) {
                    Server->RefreshFromFile();
                    Server->ReloadTls();
                }
                WriteLog("Reloaded languages, ranks and the message of the day (SIGHUP)");
            } else if (info.ssi_signo == SIGUSR1) {
                if (Server != nullptr) Server->RequestBackup(nullptr, "SIGUSR1");
            } else {
                EventLoop::Get().Stop();
            }
        }
    }
};

} // namespace

void SetAppPath(std::string_view Directory)
{
    AppPath = Directory.empty() ? std::string(".") : std::string(Directory);
    if (AppPath.back() != '/') AppPath += '/';
}

void ReopenLog()
{
    LogFile& log = TheLog();
    if (log.Fd >= 0) close(log.Fd);
    log.Fd = -1;
}

void WriteLog(std::string_view Text)
{
    std::string line = StoredDateText(Now());
    line += ' ';
    line += Text;
    line += "\r\n";
    const int fd = LogDescriptor();
    if (fd >= 0) WriteAll(fd, line);
    static const bool journal = StandardErrorIsJournal();
    if (journal) WriteAll(STDERR_FILENO, JournalLine(Text));
}

std::string JournalLine(std::string_view Text)
{
    constexpr int Error = 3;
    constexpr int Warning = 4;
    constexpr int Info = 6;
    const int priority = Text.starts_with("ERROR") ? Error : Text.starts_with("WARNING") ? Warning : Info;
    std::string line = "<" + std::to_string(priority) + ">";
    line += Text;
    for (std::size_t i = 3; i < line.size(); ++i)
        if (line[i] == '\r' || line[i] == '\n') line[i] = ' ';
    line += '\n';
    return line;
}

int Main(int argc, char** argv, DesktopRunner Desktop)
{
    const Options options = ReadOptions(argc, argv);
    if (!options.Error.empty()) {
        std::cerr << ProgramName << ": " << options.Error << "\n";
        PrintUsage();
        return 2;
    }
    if (options.Help) {
        PrintUsage();
        return 0;
    }
    if (options.Version) {
        std::cout << ProgramName << " " << KORV_VERSION << "\n";
        return 0;
    }
    KeepStandardDescriptorsOpen();
    SetAppPath(options.Directory.empty() ? DefaultProgramDirectory() : options.Directory);
    RaiseDescriptorLimit();
    KeepFreedMemory();
    signal(SIGPIPE, SIG_IGN);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR1);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    SignalWatcher watcher;
    watcher.Fd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (watcher.Fd < 0 || !EventLoop::Get().Add(watcher.Fd, &watcher, EPOLLIN)) {
        std::cerr << ProgramName << ": cannot watch signals: " << std::strerror(errno) << "\n";
        return 1;
    }
    EventLoop::Get().SetReporter([](const std::string& line) { WriteLog(line); });

    {
        IRCServer server;
        if (server.DataBaseLocked) {
            WriteLog(std::string(ProgramName) + " not started: another server uses this program directory");
            std::cerr << ProgramName << ": another server is using the program directory " << AppPath
                      << " (its database is locked); exiting.\n";
            return 1;
        }
        watcher.Server = &server;
        if (options.Port > 0) server.LocalIrcPort = static_cast<std::int32_t>(options.Port);
        if (options.TlsPort >= 0) server.TlsPort = static_cast<std::int32_t>(options.TlsPort);
        if (options.WsPort >= 0) server.WebSocketPort = static_cast<std::int32_t>(options.WsPort);
        server.Pages.RootOption = options.WebRoot;
        server.StrictPorts = options.StrictPorts;
        server.Start();
        server.StartTls();
        server.StartWebSocket();
        if (!server.PortProblem.empty()) {
            WriteLog("ERROR " + std::string(ProgramName) + " not started: " + server.PortProblem);
            std::cerr << ProgramName << ": not started: " << server.PortProblem
                      << " (--strict-ports: no other port is tried)\n";
            return ExitPortBusy;
        }
        std::string others = server.TlsPort > 0 ? ", TLS port " + std::to_string(server.TlsPort)
                                                : std::string(", no TLS port");
        if (server.WebSocketPort > 0) others += ", WebSocket port " + std::to_string(server.WebSocketPort);
        if (server.ircSock.State != SockState::Listening) {
            std::cerr << ProgramName << ": could not listen on any port from " << server.LocalIrcPort
                      << " to " << server.LocalIrcPort + 10 << "\n";
            WriteLog(std::string(ProgramName) + " " + server.ServerVersion +
                     " started, but no IRC port is free" + others);
        } else {
            // Whatever the log level: the log shows when the server ran.
            WriteLog(std::string(ProgramName) + " " + server.ServerVersion + " started on port " +
                     std::to_string(server.LocalIrcPort) + others);
            std::cout << ProgramName << " " << server.ServerVersion << " listening on port "
                      << server.LocalIrcPort << others << ", program directory " << AppPath << std::endl;
        }
        if (Desktop == nullptr || options.NoTray || !Desktop(argc, argv)) EventLoop::Get().Run();
        server.Shutdown();
        WriteLog(std::string(ProgramName) + " " + server.ServerVersion + " stopped");
        watcher.Server = nullptr;
    }
    EventLoop::Get().Remove(watcher.Fd);
    close(watcher.Fd);
    return 0;
}
