#include "support_lib/TlsClientLink.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>

TlsClientLink::TlsClientLink(int Socket) : Fd(Socket)
{
    // A write to a server that has already closed must fail, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    Context = SSL_CTX_new(TLS_client_method());
    if (Context == nullptr) return;
    SSL_CTX_set_verify(Context, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_mode(Context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    Ssl = SSL_new(Context);
    if (Ssl == nullptr) return;
    SSL_set_fd(Ssl, Fd);
    SSL_set_connect_state(Ssl);
}

TlsClientLink::~TlsClientLink()
{
    SSL_free(Ssl);
    SSL_CTX_free(Context);
}

bool TlsClientLink::Handshake(int TimeoutMs, const std::function<void()>& Pump)
{
    if (Ssl == nullptr) {
        ErrorText = "no TLS session";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        ERR_clear_error();
        const int result = SSL_do_handshake(Ssl);
        if (result == 1) return true;
        const int error = SSL_get_error(Ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            char text[256] = "handshake failed";
            if (const unsigned long code = ERR_get_error(); code != 0)
                ERR_error_string_n(code, text, sizeof text);
            ErrorText = text;
            return false;
        }
        if (Pump) Pump();
        pollfd p{Fd, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        poll(&p, 1, Pump ? 1 : 50);
    }
    ErrorText = "handshake timed out";
    return false;
}

long TlsClientLink::Result(int Returned)
{
    if (Returned > 0) return Returned;
    switch (SSL_get_error(Ssl, Returned)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    default:
        ERR_clear_error();
        errno = ECONNRESET;
        return -1;
    }
}

long TlsClientLink::Read(char* Buffer, std::size_t Size)
{
    ERR_clear_error();
    return Result(SSL_read(Ssl, Buffer, static_cast<int>(Size)));
}

long TlsClientLink::Write(std::string_view Bytes)
{
    ERR_clear_error();
    return Result(SSL_write(Ssl, Bytes.data(), static_cast<int>(Bytes.size())));
}

std::size_t TlsClientLink::Pending() const
{
    const int pending = Ssl != nullptr ? SSL_pending(Ssl) : 0;
    return pending > 0 ? static_cast<std::size_t>(pending) : 0;
}

std::string TlsClientLink::PeerCertificate() const
{
    X509* cert = Ssl != nullptr ? SSL_get1_peer_certificate(Ssl) : nullptr;
    if (cert == nullptr) return "";
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(memory, cert);
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(memory);
    X509_free(cert);
    return text;
}
