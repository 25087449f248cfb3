/*
 * Implements the console test helpers: a view that rereads Login.dat, a loop pump bounded by real
 * time, a loopback server that reads and writes raw lines, a temporary program directory, and a
 * shell-script systemctl placed first on PATH. PumpUntil is the one way of waiting:
 * ScriptedServer's Accept and ReadLine check their sockets inside its Done callback, so the
 * console's event loop keeps running while a test waits. Temporary directories are removed on
 * destruction unless the running test has failed.
 */
#include "ConsoleTestSupport.h"

#include "console/IRCConnection.h"
#include "console/LoginFile.h"
#include "net/EventLoop.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace
{

std::string MakeTempDir(const char* Prefix)
{
    // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the created directory's
    // path.
    std::string pattern = (fs::temp_directory_path() / (std::string(Prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void RemoveUnlessFailed(const std::string& Dir)
{
    // A failed test keeps its directory on disk; errors while removing are swallowed through ec.
    if (::testing::Test::HasFailure()) return;
    std::error_code ec;
    fs::remove_all(Dir, ec);
}

} // namespace

void RecordingView::ReLoadVals(Console::IRCConnection& Conn)
{
    // Only fields present in the login file overwrite the connection's settings; missing ones keep
    // their earlier values.
    const Console::LoginData login = Console::ReadLoginFile(Root);
    if (login.Server) Conn.Server = *login.Server;
    if (login.Port) Conn.Port = *login.Port;
    if (login.NickPass) Conn.NickPass = *login.NickPass;
    if (login.ServerPass) Conn.ServerPass = *login.ServerPass;
}

bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs)
{
    // The deadline is in real steady time, apart from the FakeClock the connection's timers use.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    // Done is checked before each pass, so a condition already true returns at once without
    // pumping.
    while (!Done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Each round runs one event loop pass with 5 passed in, then Qt events when an application
        // exists.
        EventLoop::Get().RunOnce(5);
        if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
    }
    return true;
}

ScriptedServer::ScriptedServer(bool IPv6)
{
    // Port 0 in the zeroed storage lets the kernel choose the port, read back by getsockname after
    // listen.
    ListenFd = socket(IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (IPv6) {
        const int only = 1;
        setsockopt(ListenFd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        auto& address = reinterpret_cast<sockaddr_in6&>(storage);
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        length = sizeof address;
    } else {
        auto& address = reinterpret_cast<sockaddr_in&>(storage);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof address;
    }
    if (bind(ListenFd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(ListenFd, 4) != 0 ||
        getsockname(ListenFd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        throw std::runtime_error("cannot listen on loopback");
    ListenPort = IPv6 ? ntohs(reinterpret_cast<sockaddr_in6&>(storage).sin6_port)
                      : ntohs(reinterpret_cast<sockaddr_in&>(storage).sin_port);
}

ScriptedServer::~ScriptedServer()
{
    CloseClient();
    close(ListenFd);
}

bool ScriptedServer::Accept()
{
    // An earlier client is closed first, so each Accept waits for a new connection.
    CloseClient();
    return PumpUntil([this] {
        // A zero poll timeout keeps each check from blocking; the waiting is left to PumpUntil.
        pollfd watch{ListenFd, POLLIN, 0};
        if (poll(&watch, 1, 0) <= 0) return false;
        // The accepted socket is non-blocking, so reads here never stall the pump.
        ClientFd = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        return ClientFd >= 0;
    });
}

std::optional<std::string> ScriptedServer::ReadLine()
{
    std::optional<std::string> line;
    PumpUntil([&] {
        char chunk[65536];
        // Without a client nothing is read, yet lines already in Buffer are still returned.
        const ssize_t got = ClientFd < 0 ? 0 : recv(ClientFd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) Buffer.append(chunk, static_cast<std::size_t>(got));
        const std::size_t end = Buffer.find('\n');
        if (end == std::string::npos) return false;
        // Only the LF is stripped; a CR before it stays in the line.
        line = Buffer.substr(0, end);
        Buffer.erase(0, end + 1);
        Seen.push_back(*line);
        return true;
    });
    // Empty when no whole line arrived within PumpUntil's 5 s.
    return line;
}

bool ScriptedServer::ExpectLine(const std::string& Line)
{
    // Lines that differ are consumed and skipped, so the next ReadLine continues after the
    // matching one.
    for (;;) {
        const std::optional<std::string> line = ReadLine();
        if (!line) {
            ADD_FAILURE() << "expected the line \"" << Line << "\"";
            return false;
        }
        if (*line == Line) return true;
    }
}

void ScriptedServer::Send(const std::string& Raw)
{
    std::size_t sent = 0;
    while (sent < Raw.size()) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; partial sends resume after the
        // bytes already written.
        const ssize_t count = send(ClientFd, Raw.data() + sent, Raw.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) return;
        sent += static_cast<std::size_t>(count);
    }
}

void ScriptedServer::CloseClient()
{
    if (ClientFd >= 0) close(ClientFd);
    ClientFd = -1;
    // Clearing Buffer keeps a closed client's leftover bytes from showing up as lines of the next
    // client.
    Buffer.clear();
}

ConsoleDir::ConsoleDir() : Path(MakeTempDir("korvane-console") + "/") {}

ConsoleDir::~ConsoleDir()
{
    RemoveUnlessFailed(Path);
}

void ConsoleDir::WriteLogin(const std::string& Host, int Port, const std::string& Key,
                            const std::string& Password)
{
    // Login.dat holds four CR LF lines: host, port, login key, password; an empty Password still
    // writes an empty line.
    Write("Login.dat", Host + "\r\n" + std::to_string(Port) + "\r\n" + Key + "\r\n" + Password + "\r\n");
}

void ConsoleDir::Write(const std::string& Name, const std::string& Content) const
{
    // Binary mode writes the CR LF pairs unchanged.
    std::ofstream(Path + Name, std::ios::binary) << Content;
}

FakeSystemctl::FakeSystemctl(const std::string& State, const std::string& Says, int Status, bool Hangs)
    : Dir(MakeTempDir("korvane-systemctl"))
{
    const std::string script = Dir + "/systemctl";
    std::ofstream out(script);
    // The script first appends all its arguments as one line to calls, so even a hanging call is
    // recorded.
    out << "#!/bin/sh\n"
           "echo \"$*\" >> \""
        << Dir << "/calls\"\n";
    // exec replaces the shell with sleep, so nothing after this line runs for a hanging fake.
    if (Hangs) out << "exec sleep 60\n";
    out << "if [ \"$1\" = is-enabled ]; then echo " << State << "; fi\n";
    // Commands that change something answer with Says and Status; is-enabled always succeeds.
    if (!Says.empty())
        out << "case \"$1\" in enable|disable|start|stop|kill) echo '" << Says << "' >&2;; esac\n";
    out << "case \"$1\" in enable|disable|start|stop|kill) exit " << Status << ";; esac\n";
    out.close();
    // owner_all gives the owner read, write and execute, so the script can be run by name.
    fs::permissions(script, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    OldPath = path != nullptr ? path : "";
    // Dir goes first on PATH, so a systemctl started by name finds the script.
    setenv("PATH", (Dir + ":" + OldPath).c_str(), 1);
}

FakeSystemctl::~FakeSystemctl()
{
    // The PATH seen at construction is put back, an empty one if PATH was unset.
    setenv("PATH", OldPath.c_str(), 1);
    RemoveUnlessFailed(Dir);
}

std::vector<std::string> FakeSystemctl::Calls() const
{
    std::ifstream in(Dir + "/calls");
    std::vector<std::string> calls;
    std::string line;
    while (std::getline(in, line))
        calls.push_back(line);
    return calls;
}

bool FakeSystemctl::WaitForCalls(std::size_t Count) const
{
    // Polls the calls file every 10 ms for up to 5 s of real time, for calls made by processes
    // running in the background.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Calls().size() < Count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
