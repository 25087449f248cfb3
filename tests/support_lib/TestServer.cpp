/*
 * Gives integration tests a real server process and socket clients to talk to it. TestDir makes a
 * temporary directory filled with fixture files; TestServer writes settings into its database,
 * forks the server binary into that directory and waits for Login.dat to learn the port, while TLS
 * and WebSocket ports are read later from the start line in server.out. TestClient connects
 * non-blocking over loopback, plain, IPv6, TLS or WebSocket, keeps received bytes in Buffer and
 * hands them out as lines; a Pump callback, when set, runs during every wait so a server in the
 * same process can progress. Expect, Sync and Register build on ReadLine to match lines, use PING
 * as a barrier and log in.
 */
#include "support_lib/TestServer.h"

#include "support_lib/TlsClientLink.h"

#include "server/core/LanguageTexts.h"
#include "server/db/KvDataBase.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

std::int64_t NowMs()
{
    // Steady clock, so deadlines are untouched by wall-clock changes.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CopyFolder(const fs::path& From, const fs::path& To)
{
    std::error_code ec;
    // A missing fixture folder leaves the directory empty; only top-level regular files are copied
    // and copy errors land in ec.
    if (!fs::is_directory(From, ec)) return;
    for (const auto& entry : fs::directory_iterator(From))
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), To / entry.path().filename(), fs::copy_options::overwrite_existing,
                          ec);
}

int PickPort()
{
    // Spread over a wide range so parallel test programs rarely meet; the server moves on to
    // the next free port anyway and says in Login.dat which one it took.
    static std::mt19937 random{std::random_device{}()};
    return std::uniform_int_distribution<int>(20000, 59000)(random);
}

} // namespace

// ---- TestDir --------------------------------------------------------------------------------

TestDir::TestDir()
{
    // mkdtemp replaces the XXXXXX in place, so pattern holds the created path afterwards.
    std::string pattern = (fs::temp_directory_path() / "korvane-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    Dir = pattern;
    CopyFolder(KORV_FIXTURES_DIR, Dir);
}

TestDir::~TestDir()
{
    // A failed test keeps the directory and prints where its log is; otherwise it is removed
    // whole.
    if (::testing::Test::HasFailure()) {
        std::cerr << "[ kept ] test directory " << Dir << " (log: " << Dir << "/KorvaneIRCD.log)\n";
        return;
    }
    std::error_code ec;
    fs::remove_all(Dir, ec);
}

std::string TestDir::Read(std::string_view Name) const
{
    // A missing file reads as an empty string, which Start relies on for server.out on the first
    // run.
    std::ifstream file(File(Name), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void TestDir::Write(std::string_view Name, std::string_view Content) const
{
    std::ofstream file(File(Name), std::ios::binary | std::ios::trunc);
    file.write(Content.data(), static_cast<std::streamsize>(Content.size()));
}

void WriteSettings(const std::string& Dir, const std::map<int, std::string>& Slots)
{
    if (Slots.empty()) return;
    KvDataBase db;
    // On failure ASSERT returns only from this helper; the constructor still goes on to Start.
    ASSERT_TRUE(db.OpenDataBase(Dir + "/KorvaneIRCD.kdb")) << db.OpenFailureText;
    for (const auto& [slot, value] : Slots)
        db.SetGlobalVal(slot, value);
    db.CloseDataBase();
}

// ---- TestServer -----------------------------------------------------------------------------

TestServer::TestServer(const std::map<int, std::string>& Slots, int RequestedPort, bool WithWebSocket)
    : Directory(std::make_unique<TestDir>()), Requested(RequestedPort), WebSocketWanted(WithWebSocket)
{
    WriteSettings(Directory->Path(), Slots);
    Start();
}

TestServer::~TestServer()
{
    // Pid is -1 after Stop, Kill or a failed start, so the destructor stops only a running server.
    if (Pid > 0) Stop();
}

void TestServer::Start()
{
    const std::string loginPath = Directory->File("Login.dat");
    std::error_code ec;
    // A Login.dat left from an earlier start must go, or the wait below would read its stale port
    // at once.
    fs::remove(loginPath, ec);
    // A requested port is used as given; otherwise a random one, which the server may move off.
    const std::string port = std::to_string(Requested > 0 ? Requested : PickPort());
    const std::string tlsPort = std::to_string(PickPort());
    const std::string wsPort = std::to_string(PickPort());
    ServerTlsPort = -1;
    ServerWsPort = -1;
    // Restarts append to server.out, so its present size marks where this run's output begins.
    OutputStart = Directory->Read("server.out").size();
    const std::string out = Directory->File("server.out");
    Pid = fork();
    if (Pid == 0) {
        // In the child, stdout and stderr go to server.out in append mode before execv replaces
        // the process; 127 is the exit status if execv fails.
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // Another build of the server may stand in (an older one, to compare what clients get).
        const char* override = std::getenv("KORV_TEST_SERVER_BIN");
        const char* binary = override != nullptr && *override != '\0' ? override : KORV_SERVER_BIN;
        // The WebSocket port only when asked for: an older build does not know the option.
        std::vector<const char*> args = {binary,       "--dir",      Directory->Path().c_str(), "--port",
                                         port.c_str(), "--tls-port", tlsPort.c_str(),           "--no-tray"};
        if (WebSocketWanted) args.insert(args.end(), {"--ws-port", wsPort.c_str()});
        args.push_back(nullptr);
        execv(binary, const_cast<char* const*>(args.data()));
        _exit(127);
    }
    // The server writes Login.dat once it listens; its second line is the port it took.
    const std::int64_t deadline = NowMs() + 15000;
    while (NowMs() < deadline) {
        std::ifstream login(loginPath, std::ios::binary);
        std::string host, portLine;
        // Both lines must be there and the port positive; a half-written file only means another 5
        // ms wait.
        if (login && std::getline(login, host) && std::getline(login, portLine)) {
            ServerPort = std::atoi(portLine.c_str());
            if (ServerPort > 0) return;
        }
        int status = 0;
        // A child that has already exited ends the wait at once with its output; Pid -1 keeps
        // later calls from signalling it.
        if (waitpid(Pid, &status, WNOHANG) == Pid) {
            Pid = -1;
            FAIL() << "server exited at start: " << Directory->Read("server.out");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "server did not write Login.dat";
}

int TestServer::Stop()
{
    // Returns the exit code, or -1 when nothing runs or the server ended by a signal.
    if (Pid <= 0) return -1;
    kill(Pid, SIGTERM);
    int status = 0;
    // SIGTERM gets 10 s; after that SIGKILL and a recorded failure.
    const std::int64_t deadline = NowMs() + 10000;
    while (waitpid(Pid, &status, WNOHANG) == 0) {
        if (NowMs() > deadline) {
            kill(Pid, SIGKILL);
            waitpid(Pid, &status, 0);
            ADD_FAILURE() << "server did not end on SIGTERM";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void TestServer::Kill()
{
    if (Pid <= 0) return;
    kill(Pid, SIGKILL);
    int status = 0;
    waitpid(Pid, &status, 0);
    Pid = -1;
}

void TestServer::Signal(int Number)
{
    if (Pid > 0) kill(Pid, Number);
}

// Scans only this run's output for Marker followed by a number, e.g. ", TLS port 7000, ..." gives
// 7000. Absent, or the end of the start line without the marker, settles the answer as 0. Cached
// below zero means not yet known; once set, later calls return at once. After 10 s with no answer
// it returns 0 but leaves Cached negative, so a later call tries again.
int TestServer::PortFromStartLine(std::string_view Marker, std::string_view Absent, int& Cached)
{
    // The start line on standard output names the ports: "... listening on port N, TLS port M, ...".
    const std::int64_t deadline = NowMs() + 10000;
    while (Cached < 0 && NowMs() < deadline) {
        const std::string out = Directory->Read("server.out").substr(OutputStart);
        const std::size_t at = out.find(Marker);
        const std::size_t lineEnd = out.find(", program directory");
        if (at != std::string::npos)
            Cached = std::atoi(out.c_str() + at + Marker.size());
        else if ((!Absent.empty() && out.find(Absent) != std::string::npos) || lineEnd != std::string::npos)
            Cached = 0;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::max(Cached, 0);
}

int TestServer::TlsPort()
{
    // ", no TLS port" on the start line settles the TLS port as 0.
    return PortFromStartLine(", TLS port ", ", no TLS port", ServerTlsPort);
}

int TestServer::WebSocketPort()
{
    // Absent is empty here, so only the marker or the end of the start line decides; the empty
    // check keeps find("") from matching at 0.
    return PortFromStartLine(", WebSocket port ", "", ServerWsPort);
}

std::string TestServer::LoginLine(int Index) const
{
    // Index counts from 0; a file with fewer lines gives an empty string, and a trailing CR is
    // stripped.
    std::istringstream text(Directory->Read("Login.dat"));
    std::string line;
    for (int i = 0; i <= Index; ++i)
        if (!std::getline(text, line)) return "";
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// ---- TestClient -----------------------------------------------------------------------------

TestClient::TestClient() = default;

TestClient::TestClient(int Port)
{
    Connect(Port);
}

TestClient::TestClient(std::string_view Nick, int Port)
{
    if (Connect(Port)) Register(Nick);
}

TestClient::~TestClient()
{
    Close();
}

TestClient::TestClient(TestClient&& Other) noexcept
{
    *this = std::move(Other);
}

TestClient& TestClient::operator=(TestClient&& Other) noexcept
{
    if (this == &Other) return *this;
    // Our own socket is closed first so taking Other's does not leak it.
    Close();
    // exchange leaves Other with -1, so its destructor closes nothing of ours.
    Fd = std::exchange(Other.Fd, -1);
    Tls = std::move(Other.Tls);
    PeerClosed = Other.PeerClosed;
    SyncCount = Other.SyncCount;
    SmallReceiveBuffer = Other.SmallReceiveBuffer;
    Buffer = std::move(Other.Buffer);
    Seen = std::move(Other.Seen);
    LastPingToken = std::move(Other.LastPingToken);
    Pump = std::move(Other.Pump);
    SourceAddress = std::move(Other.SourceAddress);
    WebSocket = Other.WebSocket;
    BinaryFrames = Other.BinaryFrames;
    UpgradeResponse = std::move(Other.UpgradeResponse);
    Frames = std::move(Other.Frames);
    FrameBytes = std::move(Other.FrameBytes);
    return *this;
}

bool TestClient::Connect(int Port)
{
    return ConnectTo(AF_INET, Port);
}

bool TestClient::ConnectIPv6(int Port)
{
    return ConnectTo(AF_INET6, Port);
}

std::string TestClient::PeerCertificate() const
{
    return Tls ? Tls->PeerCertificate() : std::string();
}

bool TestClient::ConnectTls(int Port)
{
    if (!ConnectTo(AF_INET, Port)) return false;
    // TLS runs on the already connected socket; the handshake gets 3 s and the Pump so an
    // in-process server can answer.
    Tls = std::make_unique<TlsClientLink>(Fd);
    if (Tls->Handshake(3000, Pump)) return true;
    ADD_FAILURE() << "TLS handshake failed: " << Tls->ErrorText;
    Close();
    return false;
}

bool TestClient::ConnectWebSocket(int Port, std::string_view Subprotocols, bool OverTls)
{
    WebSocket = false;
    UpgradeResponse.clear();
    if (!(OverTls ? ConnectTls(Port) : Connect(Port))) return false;
    SendRaw(Ws::UpgradeRequest(Subprotocols));
    // The answer ends with an empty line; frames may follow it at once.
    const std::int64_t deadline = NowMs() + 3000;
    std::size_t end = std::string::npos;
    // Reads raw bytes into Buffer until the blank line after the headers, a close, or 3 s; with a
    // Pump, poll waits only 1 ms so the pump runs often.
    while ((end = Buffer.find("\r\n\r\n")) == std::string::npos && !PeerClosed && NowMs() < deadline) {
        if (Pump) Pump();
        pollfd p{Fd, POLLIN, 0};
        // Decrypted bytes held by the TLS session count as readable even when poll sees nothing on
        // the socket.
        const bool waiting = Tls && Tls->Pending() > 0;
        if (!waiting && poll(&p, 1, Pump ? 1 : 100) <= 0) continue;
        char chunk[4096];
        const long got = RawReceive(chunk, sizeof(chunk));
        if (got > 0)
            Buffer.append(chunk, static_cast<std::size_t>(got));
        else if (got == 0 || (errno != EAGAIN && errno != EINTR))
            PeerClosed = true;
    }
    // Without the blank line everything read is kept as UpgradeResponse for the test to inspect,
    // and WebSocket stays false.
    if (end == std::string::npos) {
        UpgradeResponse = std::exchange(Buffer, {});
        return false;
    }
    // Bytes after the headers are already frames: headers ending at offset 120 put bytes from 124
    // on into FrameBytes.
    UpgradeResponse = Buffer.substr(0, end + 4);
    FrameBytes = Buffer.substr(end + 4);
    Buffer.clear();
    // Only a response starting "HTTP/1.1 101 " counts as an accepted upgrade; the leftover frames
    // are parsed either way.
    WebSocket = UpgradeResponse.rfind("HTTP/1.1 101 ", 0) == 0;
    TakeFrames();
    return WebSocket;
}

void TestClient::TakeFrames()
{
    while (std::optional<Ws::Frame> frame = Ws::TakeServerFrame(FrameBytes)) {
        // Text and binary payloads feed Buffer as newline-ended lines, so ReadLine works as on a
        // plain connection; every frame, control ones included, is kept in Frames.
        if (frame->Opcode == Ws::Text || frame->Opcode == Ws::Binary) Buffer += frame->Payload + "\n";
        Frames.push_back(std::move(*frame));
    }
}

bool TestClient::ConnectTo(int Family, int Port)
{
    // A reconnect first drops any earlier socket and TLS session.
    Close();
    Fd = socket(Family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (Family == AF_INET6) {
        auto& address = reinterpret_cast<sockaddr_in6&>(storage);
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<std::uint16_t>(Port));
        address.sin6_addr = in6addr_loopback;
        size = sizeof address;
    } else {
        auto& address = reinterpret_cast<sockaddr_in&>(storage);
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(Port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof address;
    }
    // A source address is bound only for IPv4; a failed bind is recorded but the connect still
    // goes ahead.
    if (Family == AF_INET && !SourceAddress.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, SourceAddress.c_str(), &source.sin_addr);
        if (bind(Fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0)
            ADD_FAILURE() << "bind to " << SourceAddress << " failed: " << std::strerror(errno);
    }
    if (SmallReceiveBuffer) {
        const int smallest = 1; // raised to the system's minimum
        setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    }
    const int flags = fcntl(Fd, F_GETFL);
    // Non-blocking, so connect returns EINPROGRESS and the loop below can keep pumping an
    // in-process server.
    fcntl(Fd, F_SETFL, flags | O_NONBLOCK);
    if (connect(Fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 && errno != EINPROGRESS) {
        ADD_FAILURE() << "connect failed: " << std::strerror(errno);
        Close();
        return false;
    }
    // An in-process server must run its loop to accept us, so wait for the connect by polling.
    const std::int64_t deadline = NowMs() + 3000;
    while (NowMs() < deadline) {
        if (Pump) Pump();
        pollfd p{Fd, POLLOUT, 0};
        if (poll(&p, 1, Pump ? 1 : 100) > 0) {
            int error = 0;
            socklen_t length = sizeof(error);
            // POLLOUT ends the attempt either way; SO_ERROR tells success from refusal.
            getsockopt(Fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0) return true;
            ADD_FAILURE() << "connect failed: " << std::strerror(error);
            Close();
            return false;
        }
    }
    ADD_FAILURE() << "connect timed out";
    Close();
    return false;
}

void TestClient::SendRaw(std::string_view Bytes)
{
    // Loops until every byte is out; a full send buffer pumps and waits briefly, while any other
    // error or a close stops without a failure.
    while (!Bytes.empty() && Fd >= 0) {
        const long sent = RawSend(Bytes);
        if (sent > 0) {
            Bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (Pump) Pump();
            pollfd p{Fd, POLLOUT, 0};
            poll(&p, 1, Pump ? 1 : 100);
            continue;
        }
        return; // the server closed us; reading will tell
    }
}

void TestClient::Send(std::string_view Line)
{
    if (WebSocket) {
        // On a WebSocket each line becomes one client frame, binary or text by BinaryFrames, with
        // no CRLF.
        SendRaw(Ws::ClientFrame(BinaryFrames ? Ws::Binary : Ws::Text, Line));
        return;
    }
    std::string bytes(Line);
    bytes += "\r\n";
    SendRaw(bytes);
}

long TestClient::RawSend(std::string_view Bytes)
{
    if (Tls) return Tls->Write(Bytes);
    // MSG_NOSIGNAL makes a send on a closed connection return -1 instead of raising SIGPIPE.
    return static_cast<long>(send(Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL));
}

long TestClient::RawReceive(char* Into, std::size_t Size)
{
    if (Tls) return Tls->Read(Into, Size);
    return static_cast<long>(recv(Fd, Into, Size, 0));
}

void TestClient::Close()
{
    // The TLS session is dropped before the socket it runs on.
    Tls.reset();
    if (Fd >= 0) close(Fd);
    Fd = -1;
}

// Waits for at most one chunk until Deadline. Returns false only when closed or out of time; true
// means try again, whether or not bytes came. AsFrames routes bytes through the WebSocket decoder,
// which refills Buffer.
bool TestClient::ReceiveSome(std::int64_t Deadline, bool AsFrames)
{
    if (Fd < 0 || PeerClosed) return false;
    const std::int64_t left = Deadline - NowMs();
    if (left <= 0) return false;
    if (Pump) Pump();
    pollfd p{Fd, POLLIN, 0};
    // Decrypted bytes may wait in the TLS session with nothing left on the socket.
    const bool waiting = Tls && Tls->Pending() > 0;
    const int ready = waiting ? 1 : poll(&p, 1, Pump ? 1 : static_cast<int>(left));
    // A poll that timed out or was interrupted still returns true; the caller's loop checks the
    // deadline.
    if (ready <= 0) return true;
    char chunk[16384];
    const long got = RawReceive(chunk, sizeof(chunk));
    if (got > 0 && AsFrames) {
        FrameBytes.append(chunk, static_cast<std::size_t>(got));
        TakeFrames();
    } else if (got > 0) {
        Buffer.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        PeerClosed = true;
    }
    return true;
}

std::optional<std::string> TestClient::ReadLine(int TimeoutMs)
{
    const std::int64_t deadline = NowMs() + TimeoutMs;
    for (;;) {
        // Lines are cut at LF and a CR before it is dropped, so CRLF lines and the LF-ended frame
        // payloads both work.
        const std::size_t lineFeed = Buffer.find('\n');
        if (lineFeed != std::string::npos) {
            std::string line = Buffer.substr(0, lineFeed);
            Buffer.erase(0, lineFeed + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            Seen.push_back(line);
            // A server-time client gets its PING behind a tag.
            const std::size_t ping = line.rfind("PING :", 0) == 0 ? 0 : line.find(" PING :");
            // E.g. "@time=x :srv PING :abc" has " PING :" later on and begins with "@", so
            // LastPingToken becomes "abc"; an untagged line counts only with PING at its start.
            if (ping != std::string::npos && (ping == 0 || line[0] == '@'))
                LastPingToken = line.substr(ping == 0 ? 6 : ping + 7);
            return line;
        }
        // On a WebSocket the bytes are read as frames, otherwise raw.
        if (!ReceiveSome(deadline, WebSocket)) return std::nullopt;
    }
}

std::optional<std::string> TestClient::ReadBytes(std::size_t Count, int TimeoutMs)
{
    const std::int64_t deadline = NowMs() + TimeoutMs;
    // Reads raw bytes even on a WebSocket, leaving FrameBytes alone.
    while (Buffer.size() < Count)
        if (!ReceiveSome(deadline, false)) return std::nullopt;
    std::string bytes = Buffer.substr(0, Count);
    Buffer.erase(0, Count);
    return bytes;
}

std::string TestClient::Expect(std::string_view Text, int TimeoutMs)
{
    const std::int64_t deadline = NowMs() + TimeoutMs;
    for (;;) {
        // Lines without Text are consumed and dropped; the time left shrinks each round.
        const int left = static_cast<int>(deadline - NowMs());
        std::optional<std::string> line = ReadLine(std::max(left, 0));
        if (!line) break;
        if (line->find(Text) != std::string::npos) return *line;
    }
    std::string seen;
    // The failure message shows the last 12 lines seen, or all of them if fewer.
    for (std::size_t i = Seen.size() > 12 ? Seen.size() - 12 : 0; i < Seen.size(); ++i)
        seen += "\n  " + Seen[i];
    ADD_FAILURE() << "no line containing \"" << Text << "\"" << (PeerClosed ? " (connection closed)" : "")
                  << "; last lines:" << seen;
    return "";
}

std::string TestClient::ExpectNext(std::string_view Text, int TimeoutMs)
{
    // Only the very next line may match; a mismatch is consumed and still returned.
    std::optional<std::string> line = ReadLine(TimeoutMs);
    if (line && line->find(Text) != std::string::npos) return *line;
    ADD_FAILURE() << "expected next line containing \"" << Text << "\", got "
                  << (line ? "\"" + *line + "\"" : std::string(PeerClosed ? "a close" : "nothing"));
    return line.value_or("");
}

std::vector<std::string> TestClient::Sync(int TimeoutMs)
{
    // A fresh token per call, so a late PONG from an earlier barrier cannot end this one.
    const std::string token = "sync-" + std::to_string(++SyncCount);
    Send("PING :" + token);
    std::vector<std::string> lines;
    const std::int64_t deadline = NowMs() + TimeoutMs;
    for (;;) {
        const int left = static_cast<int>(deadline - NowMs());
        std::optional<std::string> line = ReadLine(std::max(left, 0));
        if (!line) {
            ADD_FAILURE() << "no answer to the PING barrier " << token;
            return lines;
        }
        // The PONG line must hold both " PONG " and ":token"; every line before it is returned.
        if (line->find(" PONG ") != std::string::npos && line->find(":" + token) != std::string::npos)
            return lines;
        lines.push_back(*line);
    }
}

bool TestClient::WaitClosed(int TimeoutMs)
{
    const std::int64_t deadline = NowMs() + TimeoutMs;
    // Reading discards lines until the close is seen or time runs out.
    while (!PeerClosed && NowMs() < deadline)
        ReadLine(static_cast<int>(std::max<std::int64_t>(deadline - NowMs(), 0)));
    return PeerClosed;
}

bool TestClient::Register(std::string_view Nick, std::string_view User)
{
    Send("NICK " + std::string(Nick));
    Send("USER " + std::string(User) + " 0 * :Real " + std::string(Nick));
    // Waits for the server's registration PING and answers with the token ReadLine recorded.
    const std::string ping = Expect("PING :");
    if (ping.empty()) return false;
    Send("PONG :" + LastPingToken);
    for (;;) {
        std::optional<std::string> line = ReadLine();
        if (!line) {
            ADD_FAILURE() << "registration of " << Nick << " did not end with the MOTD";
            return false;
        }
        // 376 ends the MOTD and 422 says there is none; either closes the wait.
        if (line->find(" 376 ") != std::string::npos || line->find(" 422 ") != std::string::npos) break;
    }
    // The mode line and the version request follow the MOTD; a barrier takes them in.
    Sync();
    return true;
}

// A failed connect or registration leaves failures already recorded; the client is returned by
// move either way.
TestClient Registered(std::string_view Nick, int Port)
{
    TestClient client;
    if (client.Connect(Port)) client.Register(Nick);
    return client;
}

std::string Text(int Index, std::string_view P1, std::string_view P2)
{
    // Languages are loaded once per process, on the first call, from the fixtures folder.
    static const bool loaded = [] {
        LoadLanguages(std::string(KORV_FIXTURES_DIR) + "/");
        return true;
    }();
    (void)loaded;
    return GetLangText(Index, 0, P1, P2);
}
