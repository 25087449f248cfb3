#pragma once
// The one TCP socket type: listening socket, client connection and outgoing mail socket.
// Non-blocking, IPv4 and IPv6, plain or TLS; it moves bytes and raises events on its owner, nothing more: it
// neither queues output nor splits lines.

#include "net/EventLoop.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TlsContext;
class TlsSession;
class WebSocketSession;
struct WebSocketPolicy;

namespace SockState
{
constexpr int Closed = 1;
constexpr int Listening = 2;
constexpr int Connecting = 3;
constexpr int Connected = 4;
} // namespace SockState

class CSocket final : public Watcher
{
public:
    CSocket();           // defined where the TLS session type is complete
    ~CSocket() override; // Disconnect
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    int SocketHandle = 0; // 0 when none
    int State = SockState::Closed;
    long LocalPort = 0;
    std::string RemoteHost; // peer address, dotted decimal
    long RemotePort = 0;
    // Address Listen binds; empty means all local addresses, IPv6 and IPv4 on the one socket.
    std::string LocalAddress;
    // Set on a listening socket: the connections it accepts speak TLS (not owned).
    const TlsContext* TlsServer = nullptr;
    // Set on a listening socket: the connections it accepts speak IRC over WebSocket (not owned).
    const WebSocketPolicy* WebSocketServer = nullptr;
    // Set on a WebSocket listener: a connection whose first byte begins a TLS handshake gets TLS
    // with this context, so one port serves both ws:// and wss:// (not owned).
    const TlsContext* TlsOnDemand = nullptr;
    // The connection speaks TLS; its owner reads and writes plain bytes all the same.
    bool IsTls() const { return Tls != nullptr; }
    bool IsWebSocket() const { return Ws != nullptr; }
    // The connection must first finish a TLS handshake or a WebSocket upgrade (or both) before
    // lines flow; OnHandshakeDone tells when it has.
    bool HandshakePending() const { return Handshaking; }

    // Events. The owner wires them to its handlers (wins_Closed, WinS_DataArrival, ...).
    std::function<void()> OnConnected;
    std::function<void()> OnClosed;        // peer closed or connection broke; raised once
    std::function<void()> OnSendComplete;  // can take data again; also once after accept/connect
    std::function<void()> OnHandshakeDone; // an accepted TLS connection finished its handshake
    std::function<void()> OnDataArrival;
    std::function<void(int, const std::string&)> OnError; // outgoing connection failed
    std::function<void()> OnConnectionRequest;            // listening socket has a pending connection

    // Starts a non-blocking connect to an IPv4 or IPv6 address; failures at any synchronous step,
    // a host name among them (names are looked up before, off the loop), end quietly with State 1.
    void Connect(std::string_view HOST, long Port);
    // Listens on LocalPort (address reuse); failure leaves State 1, no event. LocalPort 0 takes a
    // free port, which LocalPort then holds.
    void Listen();
    // Why the last Listen failed (errno of bind or listen; EADDRINUSE: the port is taken), 0 after
    // one that succeeded.
    int ListenError = 0;
    // Hands Data to the socket once: bytes accepted, 0 without socket or for empty Data,
    // -1 when the platform refused (error, or cannot take more now: SendComplete follows).
    long SendData(std::string_view Data);
    // Closes the socket; raises no event.
    void Disconnect();
    // Takes the next pending connection of the listening socket Server: 0, or the errno of the
    // refusal (nothing is reported; the owner knows what it means for it).
    int Accept(CSocket& Server);
    // Reads what is available, at most 1024 bytes (over WebSocket: the lines of the frames that
    // arrived), into buf (replaced). The number of bytes; 0 when nothing was read (also on error
    // or end of stream).
    long Receive(std::string& buf);
    // Received bytes that wait inside this object (a TLS session decrypts whole records) rather
    // than in the socket: the socket does not report them as readable again.
    bool HasBufferedInput() const;

    void OnReady(std::uint32_t Events) override;

private:
    // A new non-blocking stream socket of Family as SocketHandle; false (and closed) when refused.
    bool OpenSocket(int Family);
    // Binds and listens on the socket just opened; false when the address or port is refused.
    bool BindAndListen(int Family);
    // The handshakes of an accepted connection (TLS, then the WebSocket upgrade), one step; true
    // once they are done.
    bool ContinueHandshake(std::uint32_t Events);
    // Whether the first byte has come and opened TLS or not; false while it is awaited (or the
    // connection is over).
    bool ProbeForTls(std::uint32_t Events);
    bool ContinueTlsHandshake(std::uint32_t Events);
    bool ContinueUpgrade(std::uint32_t Events);
    // The bytes of the connection below the WebSocket frames: through TLS or straight.
    long ReadRaw(char* Buffer, std::size_t Size);
    long WriteRaw(std::string_view Data);
    // Writes what the WebSocket session has for the peer; true when nothing is left.
    bool FlushWebSocket();
    // The peer is gone: Closed is raised, then the socket is closed unless a handler reused it.
    void CloseByPeer();
    // Lives on the stack of OnReady: a handler may destroy this socket, and the destructor marks
    // every pass still running on it as over.
    struct LifeGuard {
        explicit LifeGuard(CSocket& Socket);
        ~LifeGuard();
        CSocket* Owner;
        LifeGuard* Outer;
        bool Alive = true;
    };

    bool Watch(std::uint32_t Events);
    void WantWrite(bool On);
    // Stops watching for input (and the peer's half close) while a page is answered.
    void PauseReading(bool On);
    std::uint32_t WatchedEvents() const;
    void FinishConnect(std::uint32_t Events);
    void OfferDataAndClose(std::uint32_t Events);
    bool MayHaveInput(std::uint32_t Events) const;

    bool WriteWatched = false;
    bool ReadPaused = false;
    bool PeerClosed = false;
    // errno of a connect that failed at once; reported from the loop like a late failure.
    int ConnectErrno = 0;
    // Counts the sockets this object has held: a handler that disconnects and reconnects leaves
    // the old socket's remaining events undelivered.
    std::uint64_t Session = 0;
    // Bytes taken by Receive; shows whether the owner still reads after the peer has gone.
    std::uint64_t BytesRead = 0;
    LifeGuard* Guards = nullptr;
    std::unique_ptr<TlsSession> Tls;
    std::unique_ptr<WebSocketSession> Ws;
    bool Handshaking = false;
    const TlsContext* TlsOffered = nullptr; // until the first byte shows whether TLS comes
};
