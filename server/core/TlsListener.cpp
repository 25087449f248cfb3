// The TLS port: the certificate in the program directory (made self-signed on the first start)
// and the second listener. Its connections are ordinary connections otherwise.

#include "server/core/IRCServer.h"

#include "server/core/AppMain.h"

namespace
{

constexpr const char* CertificateFile = "KorvaneIRCD.crt";
constexpr const char* KeyFile = "KorvaneIRCD.key";

} // namespace

void IRCServer::StartTls()
{
    if (ircTlsSock.State > SockState::Closed) ircTlsSock.Disconnect();
    if (TlsPort <= 0) return;
    if (!TlsCerts.Ready()) {
        const std::string certificate = AppPath + CertificateFile;
        const std::string key = AppPath + KeyFile;
        switch (TlsCerts.LoadOrCreate(certificate, key, LHName)) {
        case TlsContext::Setup::Generated:
            WriteLog("Made a self-signed TLS certificate for " + LHName + ": " + certificate + " and " + key);
            break;
        case TlsContext::Setup::Failed:
            WriteLog("ERROR StartTls " + TlsCerts.ErrorText + " - no TLS port");
            TlsPort = 0;
            return;
        case TlsContext::Setup::Loaded:
            break;
        }
    }
    ircTlsSock.TlsServer = &TlsCerts;
    ircTlsSock.LocalAddress = ListenAddress;
    ircTlsSock.OnConnectionRequest = [this] { ircSock_ConnectionRequest(ircTlsSock); };
    const std::int32_t first = TlsPort;
    for (std::int32_t port = first; port < first + PortsTried() && port <= 65535; ++port) {
        if (port == LocalIrcPort) continue;
        ircTlsSock.LocalPort = port;
        ircTlsSock.Listen();
        if (ircTlsSock.State == SockState::Listening) {
            TlsPort = port;
            return;
        }
    }
    NotePortProblem("TLS", first, ircTlsSock.ListenError);
    WriteLog("ERROR StartTls no free port from " + std::to_string(first) + " to " +
             std::to_string(first + PortsTried() - 1) + " - no TLS port");
    TlsPort = 0;
}

// An ACME client renews the certificate every few weeks and then asks for a reload (SIGHUP). Only
// connections accepted after it get the new pair: a session holds on to the pair it began with.
void IRCServer::ReloadTls()
{
    if (!TlsCerts.Ready()) return; // no TLS port in this run
    const std::string certificate = AppPath + CertificateFile;
    if (TlsCerts.Reload(certificate, AppPath + KeyFile)) {
        WriteLog("Reloaded the TLS certificate " + certificate + ": " + TlsCerts.Description());
    } else {
        WriteLog("ERROR ReloadTls " + TlsCerts.ErrorText +
                 " - the certificate in use is kept: " + TlsCerts.Description());
    }
}
