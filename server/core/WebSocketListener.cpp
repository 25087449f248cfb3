// The WebSocket port, for web clients in a browser: its own listener, whose connections upgrade
// from HTTP and then carry one IRC line per frame. The port takes TLS too (wss://, with the
// certificate of the TLS port) when the TLS port is on. Its connections are ordinary connections
// otherwise: the same limits, clone count, G-lines and flood rules. A request that asks for no
// upgrade gets a page (WebPages.cpp) under the same deadline and count as an upgrade.

#include "server/core/IRCServer.h"

#include "server/core/AppMain.h"

void IRCServer::StartWebSocket()
{
    if (ircWsSock.State > SockState::Closed) ircWsSock.Disconnect();
    if (WebSocketPort <= 0) return;
    WsPolicy.Pages = &Pages;
    ircWsSock.WebSocketServer = &WsPolicy;
    // StartTls loads the certificate when the TLS port is on; without it the port is plain.
    ircWsSock.TlsOnDemand = TlsCerts.Ready() ? &TlsCerts : nullptr;
    ircWsSock.LocalAddress = ListenAddress;
    ircWsSock.OnConnectionRequest = [this] { ircSock_ConnectionRequest(ircWsSock); };
    const std::int32_t first = WebSocketPort;
    for (std::int32_t port = first; port < first + PortsTried() && port <= 65535; ++port) {
        if (port == LocalIrcPort || port == TlsPort) continue;
        ircWsSock.LocalPort = port;
        ircWsSock.Listen();
        if (ircWsSock.State == SockState::Listening) {
            WebSocketPort = port;
            return;
        }
    }
    NotePortProblem("WebSocket", first, ircWsSock.ListenError);
    WriteLog("ERROR StartWebSocket no free port from " + std::to_string(first) + " to " +
             std::to_string(first + PortsTried() - 1) + " - no WebSocket port");
    WebSocketPort = 0;
}
