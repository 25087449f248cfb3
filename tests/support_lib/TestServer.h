#pragma once
// Test harness: a real server in a fresh program directory, and line-oriented IRC clients.

#include "support_lib/WsFrames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A fresh program directory with the test fixtures: the shipped English language file, Rank.cfg
// and a short MOTD.txt.
// Kept when the test failed, so its log can be read; removed otherwise.
class TestDir
{
public:
    TestDir();
    ~TestDir();
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;
    const std::string& Path() const { return Dir; }
    std::string File(std::string_view Name) const { return Dir + "/" + std::string(Name); }
    std::string Read(std::string_view Name) const;
    void Write(std::string_view Name, std::string_view Content) const;

private:
    std::string Dir;
};

// Writes global value slots into the program directory's database before the server starts.
void WriteSettings(const std::string& Dir, const std::map<int, std::string>& Slots);

// The real KorvaneIRCD binary, started with --dir, --port and --no-tray.
class TestServer
{
public:
    // RequestedPort is passed with --port; 0 picks a random one. WithWebSocket also opens a
    // WebSocket port (--ws-port).
    explicit TestServer(const std::map<int, std::string>& Slots = {}, int RequestedPort = 0,
                        bool WithWebSocket = false);
    ~TestServer(); // SIGTERM, then waits
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Starts the server again in the same directory (after Stop or Kill).
    void Start();
    // Orderly end (SIGTERM); the exit status.
    int Stop();
    // SIGKILL, no chance to clean up.
    void Kill();
    // Sends a signal to the running server (SIGHUP reloads its files).
    void Signal(int Number);
    bool Running() const { return Pid > 0; }

    int Port() const { return ServerPort; }
    // The TLS port the server took (it says so once it listens there); 0 when it has none.
    int TlsPort();
    // The same for the WebSocket port.
    int WebSocketPort();
    TestDir& Dir() { return *Directory; }
    std::string LoginLine(int Index) const; // 0-based line of Login.dat

private:
    std::unique_ptr<TestDir> Directory;
    int Pid = -1;
    int ServerPort = 0;
    int Requested = 0;
    int ServerTlsPort = -1;
    bool WebSocketWanted = false;
    int ServerWsPort = -1;
    // The number after Marker in this run's start line; Unset until the line is there.
    int PortFromStartLine(std::string_view Marker, std::string_view Absent, int& Cached);
    std::size_t OutputStart = 0; // where this run's part of server.out begins
};

class TlsClientLink;

class TestClient
{
public:
    TestClient();
    TestClient(std::string_view Nick, int Port);
    explicit TestClient(int Port);
    ~TestClient();
    TestClient(TestClient&& Other) noexcept;
    TestClient& operator=(TestClient&& Other) noexcept;

    // For an in-process server: called while waiting, so the server's loop keeps running.
    std::function<void()> Pump;
    // Connect from this loopback address (for example "127.0.0.2") instead of the default one.
    std::string SourceAddress;
    // Set before Connect: the smallest receive buffer the system allows, for a client that is to
    // fall behind soon when it stops reading.
    bool SmallReceiveBuffer = false;

    bool Connect(int Port);
    // The same over TLS (the server's certificate is not checked), or to the IPv6 loopback.
    bool ConnectTls(int Port);
    bool ConnectIPv6(int Port);
    // Over WebSocket (TLS first when OverTls): sends the upgrade offering Subprotocols ("" offers
    // none) and reads the answer into UpgradeResponse; true when the server switched. From then
    // on every line travels in a frame of its own (binary ones with BinaryFrames), and the text
    // and binary frames read become lines.
    bool ConnectWebSocket(int Port, std::string_view Subprotocols = "text.ircv3.net", bool OverTls = false);
    bool WebSocket = false;
    bool BinaryFrames = false;
    std::string UpgradeResponse;
    std::vector<Ws::Frame> Frames; // every frame read, in order
    // The certificate the server showed this TLS client, in PEM; "" on a plain connection.
    std::string PeerCertificate() const;
    void Send(std::string_view Line); // appends CR LF
    void SendRaw(std::string_view Bytes);
    void Close();

    // The next line (without CR LF), or nothing when none arrives within the timeout or the
    // server closed the connection.
    std::optional<std::string> ReadLine(int TimeoutMs = 2000);
    // The next Count bytes as they came (a body after an HTTP answer's headers), or nothing when
    // they do not all arrive within the timeout.
    std::optional<std::string> ReadBytes(std::size_t Count, int TimeoutMs = 2000);
    // Reads lines until one contains Text; records a test failure and returns "" when none does.
    std::string Expect(std::string_view Text, int TimeoutMs = 2000);
    // The very next line must contain Text.
    std::string ExpectNext(std::string_view Text, int TimeoutMs = 2000);
    // Lines up to the answer of a PING barrier (the barrier's PONG not included).
    std::vector<std::string> Sync(int TimeoutMs = 2000);
    // True when the server closes the connection within the timeout; lines read meanwhile go to Seen.
    bool WaitClosed(int TimeoutMs = 2000);
    // NICK and USER, answers the registration PING, waits for the end of the MOTD.
    bool Register(std::string_view Nick, std::string_view User = "user");

    std::vector<std::string> Seen; // every line read, in order
    std::string LastPingToken;     // of the last PING the server sent
    bool Closed() const { return Fd < 0 || PeerClosed; }

private:
    // One wait for bytes until Deadline and what came taken in (as frames over WebSocket when
    // AsFrames); false once nothing more can come in time.
    bool ReceiveSome(std::int64_t Deadline, bool AsFrames);
    bool ConnectTo(int Family, int Port);
    // Whole frames off FrameBytes into Frames, their lines into Buffer.
    void TakeFrames();
    long RawSend(std::string_view Bytes);
    long RawReceive(char* Into, std::size_t Size);

    int Fd = -1;
    std::unique_ptr<TlsClientLink> Tls;
    bool PeerClosed = false;
    int SyncCount = 0;
    std::string Buffer;
    std::string FrameBytes; // received over WebSocket, not a whole frame yet
};

// A text in English, as the server sends it (the same file, loaded here).
std::string Text(int Index, std::string_view P1 = "", std::string_view P2 = "");

// Registers a client on the port; fails the test when registration does not complete.
TestClient Registered(std::string_view Nick, int Port);

// A fixture with one real server per test and registered clients on demand.
class ServerTest : public ::testing::Test
{
protected:
    TestServer Server;
    TestClient Client(std::string_view Nick) { return Registered(Nick, Server.Port()); }
};
