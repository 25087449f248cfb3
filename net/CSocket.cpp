#include "net/CSocket.h"

#include "net/SocketModule.h"
#include "net/TlsTransport.h"
#include "net/WebSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace
{

// The server takes many users at once; a backlog of 5 would refuse a burst of reconnecting
// clients after a network hiccup before the loop gets round to accepting them.
constexpr int ListenBacklog = 128;
constexpr std::size_t ReceiveChunk = 1024;
// A WebSocket connection's output buffer keeps no more than this while idle.
constexpr std::size_t IdleOutputCapacity = 4096;
// The first byte of a TLS handshake record; an HTTP request starts with a letter.
constexpr unsigned char TlsHandshakeRecord = 0x16;

void ReportSystemError(const char* Operation)
{
    EventLoop::Get().Report(std::string("ERROR ") + Operation + " " + std::strerror(errno));
}

// Connect failures the peer or the network answered: these are the outcome of the connection,
// which the owner hears of through OnError, not a step that could not be started.
bool IsConnectOutcome(int Errno)
{
    return Errno == ECONNREFUSED || Errno == ENETUNREACH || Errno == EHOSTUNREACH || Errno == ETIMEDOUT ||
           Errno == ECONNRESET;
}

// The socket address of Host, an IPv4 address in dotted form or an IPv6 address (with a zone,
// "fe80::1%eth0", or in brackets); false for anything else. Names are never looked up here:
// that blocks until a name server answers, and this runs on the loop.
bool NumericAddress(std::string_view Host, long Port, sockaddr_storage& Target, socklen_t& Length)
{
    Target = {};
    const auto port = htons(static_cast<std::uint16_t>(Port));
    const std::int64_t v4 = GetHostAddress(Host);
    if (v4 >= 0) {
        auto& address = reinterpret_cast<sockaddr_in&>(Target);
        address.sin_family = AF_INET;
        address.sin_port = port;
        address.sin_addr.s_addr = htonl(static_cast<std::uint32_t>(v4));
        Length = sizeof address;
        return true;
    }
    if (Host.size() > 2 && Host.front() == '[' && Host.back() == ']') Host = Host.substr(1, Host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST; // a text that is no address fails at once
    addrinfo* answer = nullptr;
    if (getaddrinfo(std::string(Host).c_str(), nullptr, &hints, &answer) != 0 || answer == nullptr)
        return false;
    const bool found = answer->ai_addr != nullptr && answer->ai_addrlen <= sizeof Target;
    if (found) {
        std::memcpy(&Target, answer->ai_addr, answer->ai_addrlen);
        reinterpret_cast<sockaddr_in6&>(Target).sin6_port = port;
        Length = static_cast<socklen_t>(answer->ai_addrlen);
    }
    freeaddrinfo(answer);
    return found;
}

} // namespace

// The guard lives on the stack of an event handler and unlinks itself in its destructor, so the
// socket never keeps its address past its life; GCC cannot see the pairing in optimised builds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
CSocket::LifeGuard::LifeGuard(CSocket& Socket) : Owner(&Socket), Outer(Socket.Guards)
{
    Socket.Guards = this;
}
#pragma GCC diagnostic pop

CSocket::LifeGuard::~LifeGuard()
{
    if (Alive) Owner->Guards = Outer;
}

CSocket::CSocket() = default;

CSocket::~CSocket()
{
    Disconnect();
    for (LifeGuard* guard = Guards; guard != nullptr; guard = guard->Outer)
        guard->Alive = false;
}

std::uint32_t CSocket::WatchedEvents() const
{
    if (State == SockState::Listening) return EPOLLIN;
    // While a page is answered nothing is read, and a client that has said all it will (half
    // closed) must not wake the loop until the answer has left.
    if (ReadPaused) return EPOLLOUT;
    return EPOLLIN | EPOLLRDHUP | (WriteWatched ? EPOLLOUT : 0u);
}

bool CSocket::Watch(std::uint32_t Events)
{
    return EventLoop::Get().Add(SocketHandle, this, Events);
}

void CSocket::WantWrite(bool On)
{
    if (WriteWatched == On || SocketHandle == 0) return;
    WriteWatched = On;
    EventLoop::Get().Modify(SocketHandle, WatchedEvents());
}

void CSocket::PauseReading(bool On)
{
    if (ReadPaused == On || SocketHandle == 0) return;
    ReadPaused = On;
    if (On) WriteWatched = true;
    EventLoop::Get().Modify(SocketHandle, WatchedEvents());
}

void CSocket::Disconnect()
{
    if (SocketHandle != 0) {
        // A WebSocket client is told the connection ends on purpose, the way TLS says goodbye.
        if (Ws && Ws->State() == WebSocketSession::Phase::Open) {
            Ws->Close(1000);
            FlushWebSocket();
        }
        if (Tls) Tls->Shutdown();
        EventLoop::Get().Remove(SocketHandle);
        if (close(SocketHandle) != 0) ReportSystemError("CSocket close");
    }
    SocketHandle = 0;
    Tls.reset();
    Ws.reset();
    Handshaking = false;
    TlsOffered = nullptr;
    State = SockState::Closed;
    WriteWatched = false;
    ReadPaused = false;
    PeerClosed = false;
    ConnectErrno = 0;
    ++Session;
}

void CSocket::Connect(std::string_view HOST, long Port)
{
    if (SocketHandle != 0) Disconnect();
    State = SockState::Connecting;
    if (Port < 0 || Port > 65535) {
        Disconnect();
        return;
    }
    sockaddr_storage target{};
    socklen_t length = 0;
    if (!NumericAddress(HOST, Port, target, length)) {
        Disconnect();
        return;
    }
    if (!OpenSocket(target.ss_family)) return;
    const int fd = SocketHandle;
    // Closing resets the connection at once instead of lingering over unsent data.
    if (SetLinger(fd, 1, 0) != 0) {
        Disconnect();
        return;
    }
    // Writability tells us the connect has finished, one way or the other.
    WriteWatched = true;
    if (!Watch(WatchedEvents())) {
        Disconnect();
        return;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&target), length) == 0) return;
    if (errno == EINPROGRESS) return;
    if (IsConnectOutcome(errno)) {
        // Loopback answers at once; the owner must still hear of it from the loop, as it would
        // for a distant host. The dead socket reports a hang-up, which finishes the connect.
        ConnectErrno = errno;
        return;
    }
    Disconnect();
}

bool CSocket::OpenSocket(int Family)
{
    const int fd = socket(Family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        // A host without IPv6 is no fault: the listener then takes IPv4 alone.
        if (errno != EAFNOSUPPORT) ReportSystemError("CSocket socket");
        Disconnect();
        return false;
    }
    SocketHandle = fd;
    return true;
}

void CSocket::Listen()
{
    if (SocketHandle != 0) Disconnect();
    RemoteHost.clear();
    RemotePort = 0;
    if (LocalPort < 0 || LocalPort > 65535) {
        Disconnect();
        return;
    }
    // All local addresses: one IPv6 socket that takes IPv4 too, or IPv4 alone where the host
    // has no IPv6. A given address decides the family itself.
    std::vector<int> families{AF_INET6, AF_INET};
    if (!LocalAddress.empty()) {
        in6_addr probe{};
        if (inet_pton(AF_INET, LocalAddress.c_str(), &probe) == 1) {
            families = {AF_INET};
        } else if (inet_pton(AF_INET6, LocalAddress.c_str(), &probe) == 1) {
            families = {AF_INET6};
        } else {
            Disconnect();
            return;
        }
    }
    for (const int family : families) {
        if (!OpenSocket(family)) continue;
        if (BindAndListen(family)) {
            State = SockState::Listening;
            if (!Watch(WatchedEvents())) Disconnect();
            return;
        }
        Disconnect(); // a busy port is expected: the caller tries the next one
    }
}

bool CSocket::BindAndListen(int Family)
{
    const int fd = SocketHandle;
    // A restarted server can take its port again while old connections sit in TIME_WAIT.
    const int reuse = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) return false;
    sockaddr_storage local{};
    socklen_t length = 0;
    const auto port = htons(static_cast<std::uint16_t>(LocalPort));
    if (Family == AF_INET6) {
        const int v6Only = 0;
        if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only) != 0) return false;
        auto& address = reinterpret_cast<sockaddr_in6&>(local);
        address.sin6_family = AF_INET6;
        address.sin6_port = port;
        address.sin6_addr = in6addr_any;
        if (!LocalAddress.empty() && inet_pton(AF_INET6, LocalAddress.c_str(), &address.sin6_addr) != 1)
            return false;
        length = sizeof address;
    } else {
        auto& address = reinterpret_cast<sockaddr_in&>(local);
        address.sin_family = AF_INET;
        address.sin_port = port;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (!LocalAddress.empty() && inet_pton(AF_INET, LocalAddress.c_str(), &address.sin_addr) != 1)
            return false;
        length = sizeof address;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0 || listen(fd, ListenBacklog) != 0) {
        ListenError = errno;
        return false;
    }
    ListenError = 0;
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0)
        LocalPort = AddressPort(reinterpret_cast<const sockaddr*>(&bound));
    return true;
}

int CSocket::Accept(CSocket& Server)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(Server.SocketHandle, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        // The client may have given up before we got to it, or the process is out of descriptors:
        // the owner decides what to do and what to log, and this object has no socket.
        const int error = errno;
        if (this != &Server) Disconnect();
        return error != 0 ? error : EIO;
    }
    // The listener turns into the connection, or a reused object drops what it still held.
    if (SocketHandle != 0) Disconnect();
    SocketHandle = fd;
    State = SockState::Connected;
    // Replies are written line by line; without this, Nagle's algorithm holds every second
    // line of a reply until the client's delayed acknowledgement, some 40 ms later.
    const int noDelay = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) != 0)
        ReportSystemError("CSocket setsockopt TCP_NODELAY");
    RemoteHost = AddressText(reinterpret_cast<const sockaddr*>(&peer));
    RemotePort = AddressPort(reinterpret_cast<const sockaddr*>(&peer));
    if (Server.TlsServer != nullptr) {
        Tls = std::make_unique<TlsSession>(*Server.TlsServer, fd);
        if (Tls->Broken()) {
            ReportSystemError("CSocket TLS session");
            Disconnect();
            return EIO;
        }
    }
    if (Server.WebSocketServer != nullptr) {
        Ws = std::make_unique<WebSocketSession>(*Server.WebSocketServer);
        TlsOffered = Server.TlsOnDemand;
    }
    Handshaking = Tls != nullptr || Ws != nullptr;
    // Watching writability once gives the owner its first OnSendComplete from the loop (on a
    // TLS connection it drives the handshake, and the owner hears of it when that is done).
    WriteWatched = true;
    if (!Watch(WatchedEvents())) {
        Disconnect();
        return EIO;
    }
    return 0;
}

long CSocket::SendData(std::string_view Data)
{
    if (SocketHandle == 0 || Data.empty()) return 0;
    if (!Ws) return WriteRaw(Data);
    // Lines wait with the owner until the upgrade is done, and while earlier frames still wait
    // for the socket: what the owner holds counts against its send buffer limit.
    if (Handshaking || Ws->State() != WebSocketSession::Phase::Open || !FlushWebSocket()) return -1;
    const std::size_t taken = Ws->Send(Data);
    FlushWebSocket();
    return taken == 0 ? -1 : static_cast<long>(taken);
}

long CSocket::WriteRaw(std::string_view Data)
{
    if (Tls) {
        const long taken = Tls->Write(Data);
        if (Tls->Broken()) PeerClosed = true;
        // Writability brings the next SendComplete: for the rest, once the socket takes more, or
        // to close a broken session. Before the handshake is done its end brings it.
        if (Tls->WantsWrite() || Tls->Broken() ||
            (taken >= 0 && static_cast<std::size_t>(taken) < Data.size()))
            WantWrite(true);
        if (taken > 0) EventLoop::Get().Traffic.BytesOut += static_cast<std::uint64_t>(taken);
        return taken;
    }
    const ssize_t sent = send(SocketHandle, Data.data(), Data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
        // Full now: OnSendComplete tells the owner when to try again. A broken connection shows
        // up as a hang-up instead.
        if (errno == EAGAIN || errno == EWOULDBLOCK) WantWrite(true);
        return -1;
    }
    if (static_cast<std::size_t>(sent) < Data.size()) WantWrite(true);
    EventLoop::Get().Traffic.BytesOut += static_cast<std::uint64_t>(sent);
    return static_cast<long>(sent);
}

bool CSocket::FlushWebSocket()
{
    std::string& out = Ws->Output();
    for (;;) {
        // A page's body goes out a piece at a time; an answer that has left may let the next
        // request in, whose answer goes out here too.
        Ws->Refill();
        if (out.empty()) break;
        std::size_t written = 0;
        while (written < out.size()) {
            const long taken = WriteRaw(std::string_view(out).substr(written));
            if (taken <= 0) break;
            written += static_cast<std::size_t>(taken);
        }
        out.erase(0, written);
        if (!out.empty()) {
            WantWrite(true);
            return false;
        }
    }
    if (out.capacity() > IdleOutputCapacity) std::string().swap(out);
    return true;
}

long CSocket::ReadRaw(char* Buffer, std::size_t Size)
{
    if (Tls) {
        const long got = Tls->Read(Buffer, Size);
        if (got < 0) PeerClosed = true;
        if (Tls->WantsWrite()) WantWrite(true);
        if (got <= 0) return 0;
        BytesRead += static_cast<std::uint64_t>(got);
        EventLoop::Get().Traffic.BytesIn += static_cast<std::uint64_t>(got);
        return got;
    }
    const ssize_t got = recv(SocketHandle, Buffer, Size, MSG_DONTWAIT);
    if (got <= 0) {
        if (got == 0) PeerClosed = true;
        return 0;
    }
    BytesRead += static_cast<std::uint64_t>(got);
    EventLoop::Get().Traffic.BytesIn += static_cast<std::uint64_t>(got);
    return static_cast<long>(got);
}

long CSocket::Receive(std::string& buf)
{
    buf.assign(ReceiveChunk, '\0');
    if (SocketHandle == 0) return 0;
    if (!Ws) {
        const long got = ReadRaw(buf.data(), ReceiveChunk);
        if (got > 0) buf.resize(static_cast<std::size_t>(got));
        return got;
    }
    std::string& lines = Ws->Input();
    if (lines.empty() && Ws->State() != WebSocketSession::Phase::Over) {
        const long got = ReadRaw(buf.data(), ReceiveChunk);
        if (got > 0) {
            Ws->Receive(std::string_view(buf.data(), static_cast<std::size_t>(got)));
            // Pongs and the answer to a close go out at once.
            FlushWebSocket();
        }
    }
    // Closed by the client, or broken: like the end of the stream, once its lines are read.
    if (Ws->State() == WebSocketSession::Phase::Over && lines.empty()) PeerClosed = true;
    buf.swap(lines);
    lines.clear();
    return static_cast<long>(buf.size());
}

bool CSocket::HasBufferedInput() const
{
    return (Tls && Tls->Pending() > 0) || (Ws && !Ws->Input().empty());
}

bool CSocket::MayHaveInput(std::uint32_t Events) const
{
    // epoll reports what the kernel holds; asking it again per read would cost a system call per
    // line. Over TLS, plain bytes may wait in the session, and a read that waited for
    // writability must be tried again.
    if ((Events & EPOLLIN) != 0 || HasBufferedInput()) return true;
    return Tls && Tls->WantsWrite();
}

void CSocket::OnReady(std::uint32_t Events)
{
    if (SocketHandle == 0) return;
    if (State == SockState::Listening) {
        if ((Events & EPOLLIN) != 0 && OnConnectionRequest) OnConnectionRequest();
        return;
    }
    if (State == SockState::Connecting) {
        FinishConnect(Events);
        return;
    }
    LifeGuard guard(*this);
    const std::uint64_t session = Session;
    if (Handshaking) {
        if (!ContinueHandshake(Events)) return;
        Handshaking = false;
        // Done: the owner may send now, and the client's first lines may already be here. An
        // upgrade answer the socket did not take yet keeps writability watched.
        WantWrite(Ws && !Ws->Output().empty());
        if (OnHandshakeDone) OnHandshakeDone();
        if (!guard.Alive || Session != session) return;
        if (OnSendComplete) OnSendComplete();
        if (!guard.Alive || Session != session) return;
        OfferDataAndClose(Events);
        return;
    }
    if ((Events & EPOLLOUT) != 0 && WriteWatched) {
        WantWrite(false);
        // Frames made earlier go first; the owner hears of room only once they are out.
        const bool framesOut = !Ws || FlushWebSocket();
        if (framesOut && OnSendComplete) OnSendComplete();
        if (!guard.Alive || Session != session) return;
    }
    OfferDataAndClose(Events);
}

void CSocket::FinishConnect(std::uint32_t Events)
{
    int error = ConnectErrno;
    if (error == 0) {
        socklen_t length = sizeof error;
        if (getsockopt(SocketHandle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
    if (error == 0 && (Events & (EPOLLERR | EPOLLHUP)) != 0) error = ENOTCONN;
    if (error == 0 && (Events & EPOLLOUT) == 0) return; // still on its way
    if (error != 0) {
        Disconnect();
        if (OnError) OnError(0, GetErrorText(MapErrno(error)));
        return;
    }
    LifeGuard guard(*this);
    const std::uint64_t session = Session;
    State = SockState::Connected;
    RemoteHost = GetPeerAddress(SocketHandle);
    RemotePort = GetPeerPort(SocketHandle);
    WantWrite(false);
    if (OnConnected) OnConnected();
    if (!guard.Alive || Session != session) return;
    if (OnSendComplete) OnSendComplete();
    if (!guard.Alive || Session != session) return;
    OfferDataAndClose(Events);
}

void CSocket::OfferDataAndClose(std::uint32_t Events)
{
    LifeGuard guard(*this);
    const std::uint64_t session = Session;
    auto gone = [&] { return !guard.Alive || Session != session; };

    if (MayHaveInput(Events) && OnDataArrival) {
        OnDataArrival();
        if (gone()) return;
    }
    const bool hangUp = PeerClosed || (Events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
    if (!hangUp) return;
    // The peer is gone: what it sent before leaving is still offered while the owner keeps
    // reading it, so a closing line is not lost. An owner that stops reading gets the close.
    while (OnDataArrival) {
        const std::uint64_t before = BytesRead;
        OnDataArrival();
        if (gone()) return;
        if (BytesRead == before) break;
    }
    CloseByPeer();
}

void CSocket::CloseByPeer()
{
    LifeGuard guard(*this);
    const std::uint64_t session = Session;
    State = SockState::Closed;
    if (OnClosed) OnClosed();
    if (!guard.Alive || Session != session) return; // the owner disconnected or reused it already
    Disconnect();
}

bool CSocket::ContinueHandshake(std::uint32_t Events)
{
    if (TlsOffered != nullptr && !ProbeForTls(Events)) return false;
    if (Tls && !Tls->Established() && !ContinueTlsHandshake(Events)) return false;
    // A session that is over still has its last answer to write before the close.
    if (Ws && Ws->State() != WebSocketSession::Phase::Open && !ContinueUpgrade(Events)) return false;
    return true;
}

bool CSocket::ProbeForTls(std::uint32_t Events)
{
    unsigned char first = 0;
    const ssize_t got = recv(SocketHandle, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
        (Events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) == 0) {
        WantWrite(false); // nothing to write before the client has spoken
        return false;
    }
    if (got <= 0) {
        CloseByPeer();
        return false;
    }
    const TlsContext* context = TlsOffered;
    TlsOffered = nullptr;
    if (first != TlsHandshakeRecord) return true;
    Tls = std::make_unique<TlsSession>(*context, SocketHandle);
    if (Tls->Broken()) {
        ReportSystemError("CSocket TLS session");
        CloseByPeer();
        return false;
    }
    return true;
}

bool CSocket::ContinueTlsHandshake(std::uint32_t Events)
{
    switch (Tls->Handshake()) {
    case TlsSession::Progress::Done:
        ++EventLoop::Get().Traffic.TlsHandshakes;
        return true;
    case TlsSession::Progress::WantWrite:
        WantWrite(true);
        return false;
    case TlsSession::Progress::WantRead:
        WantWrite(false);
        // Nothing more can come from a broken connection.
        if ((Events & (EPOLLHUP | EPOLLERR)) != 0) CloseByPeer();
        return false;
    case TlsSession::Progress::Failed:
        break;
    }
    // Garbage instead of a handshake, or a client that went away: closed like a peer's close.
    ++EventLoop::Get().Traffic.TlsHandshakeFailures;
    CloseByPeer();
    return false;
}

bool CSocket::ContinueUpgrade(std::uint32_t Events)
{
    Ws->SetPeer(RemoteHost, Tls != nullptr);
    // Everything there is now: a TLS session may hold the whole request decrypted already. The
    // session refuses a request longer than this long before the last round. Nothing is read
    // while a page is answered: the answer leaves first.
    char chunk[ReceiveChunk];
    bool answered = true;
    for (int round = 0; round < 16 && Ws->State() == WebSocketSession::Phase::Upgrading; ++round) {
        if (!Ws->Answering()) {
            const long got = ReadRaw(chunk, sizeof chunk);
            if (got <= 0) break;
            Ws->Receive(std::string_view(chunk, static_cast<std::size_t>(got)));
        }
        answered = FlushWebSocket();
        if (!answered) break;
    }
    if (answered) answered = FlushWebSocket();
    if (Ws->State() == WebSocketSession::Phase::Open) {
        PauseReading(false);
        return true;
    }
    if ((Events & (EPOLLHUP | EPOLLERR)) != 0) {
        CloseByPeer();
        return false;
    }
    // Refused or answered for the last time, or a client that has gone quiet for good: closed
    // once the answer has left (a client that closed its side still reads it).
    const bool ending = Ws->State() == WebSocketSession::Phase::Over ||
                        ((PeerClosed || (Events & EPOLLRDHUP) != 0) && !Ws->Answering());
    if (ending && answered) {
        CloseByPeer();
        return false;
    }
    PauseReading(ending || Ws->Answering());
    if (answered && !(Tls && Tls->WantsWrite())) WantWrite(false);
    // A request the TLS session already holds decrypted announces itself no more.
    if (answered && Tls && Tls->Pending() > 0) WantWrite(true);
    return false;
}
