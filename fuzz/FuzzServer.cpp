#include "fuzz/FuzzServer.h"

#include "common/Clock.h"
#include "net/DnsRevRes.h"
#include "net/EventLoop.h"
#include "net/SelfTimer.h"
#include "server/core/AppMain.h"
#include "server/core/IRCServer.h"
#include "server/irc/IRCConnection.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

// The connection's receive handler and its registration PING token are private; the harness
// plays the socket and the client, so it reaches them as the tests do.
class ConnectionTestAccess
{
public:
    static void DataArrival(IRCConnection& Conn) { Conn.WinS_DataArrival(); }
    static double PingToken(const IRCConnection& Conn) { return Conn.PingToken; }
};

namespace
{

FakeClock TheClock;
// The client end of each connection's socket pair, by the server end.
std::unordered_map<int, int> ClientEnd;

std::string MakeScratchDirectory()
{
    // Memory-backed when possible: the database syncs after every registration.
    const char* base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/korvane-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    for (const char* name : {"English.lng", "Rank.cfg", "MOTD.txt"})
        std::filesystem::copy_file(std::string(KORV_FIXTURES_DIR "/") + name, pattern + "/" + name);
    return pattern;
}

} // namespace

FuzzServer& FuzzServer::Get()
{
    static FuzzServer* const server = new FuzzServer; // lives to the end of the process
    return *server;
}

FuzzServer::FuzzServer() : Dir(MakeScratchDirectory())
{
    SetClock(&TheClock);
    SetReverseResolver([](const std::string&) { return std::string(); });
    EventLoop::Get().SetReporter([](const std::string&) {});
    SetAppPath(Dir);
    Irc = std::make_unique<IRCServer>();
}

IRCConnection& FuzzServer::NewUser(std::string_view Nick)
{
    IRCConnection* conn = nullptr;
    for (auto& candidate : Irc->ircConns)
        if (candidate->State == ConnState::Free) {
            conn = candidate.get();
            break;
        }
    if (conn == nullptr) {
        conn = Irc->ircConns.emplace_back(std::make_unique<IRCConnection>()).get();
        conn->ConnIndex = Irc->ircConns.size() - 1;
    }
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    conn->bindServer = Irc.get();
    conn->wins.SocketHandle = pair[0];
    conn->wins.State = SockState::Connected;
    conn->wins.RemoteHost = "127.0.0.1";
    ClientEnd[pair[0]] = pair[1];
    conn->ResetUserState();
    conn->HostIP = "127.0.0.1";
    conn->InitConnection();
    CancelLookup(conn);
    conn->DnsResEvent("fuzz.example.org");
    Feed(*conn, "NICK " + std::string(Nick) + "\r\nUSER fuzz 0 * :Fuzz\r\n");
    const auto token = static_cast<long long>(ConnectionTestAccess::PingToken(*conn));
    Feed(*conn, "PONG :" + std::to_string(token) + "\r\n");
    return *conn;
}

void FuzzServer::Feed(IRCConnection& Conn, std::string_view Bytes)
{
    while (!Bytes.empty() && Conn.State != ConnState::Free && Conn.wins.SocketHandle != 0) {
        const auto found = ClientEnd.find(Conn.wins.SocketHandle);
        if (found == ClientEnd.end()) return;
        const ssize_t written = send(found->second, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
        if (written <= 0) break;
        Bytes.remove_prefix(static_cast<std::size_t>(written));
        // The server reads once per pass of its loop: as many passes as the bytes need.
        while (Conn.State != ConnState::Free && Conn.wins.SocketHandle != 0 && Unread(Conn) > 0) {
            ConnectionTestAccess::DataArrival(Conn);
            Drain();
        }
        Drain();
    }
}

int FuzzServer::Unread(const IRCConnection& Conn)
{
    int count = 0;
    if (ioctl(Conn.wins.SocketHandle, FIONREAD, &count) != 0) return 0;
    return count;
}

void FuzzServer::Drain()
{
    // The end of a pass of the loop: answers leave the server.
    Irc->EndOfPass();
    // Every user's client end: a channel message reaches the others too. The client end of a
    // connection the server has closed is closed as well.
    char buffer[65536];
    for (auto it = ClientEnd.begin(); it != ClientEnd.end();) {
        while (recv(it->second, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        bool open = false;
        for (auto& conn : Irc->ircConns)
            if (conn->wins.SocketHandle == it->first && conn->State != ConnState::Free) open = true;
        if (!open) {
            close(it->second);
            it = ClientEnd.erase(it);
        } else {
            ++it;
        }
    }
}

void FuzzServer::Finish(IRCConnection& Conn)
{
    if (Conn.State != ConnState::Free) Conn.CloseConnection(QuitType::Quit, "");
    Drain();
    TheClock.Advance(2000);
    RunDueTimers();
}

IRCConnection& FuzzServer::StandingUser(std::string_view Nick, std::string_view SetupLines)
{
    IRCConnection*& user = Standing[std::string(Nick)];
    if (user == nullptr || user->State != ConnState::Registered || user->Nick != Nick) {
        if (user != nullptr) Finish(*user);
        user = &NewUser(Nick);
        Feed(*user, SetupLines);
    }
    return *user;
}
