#pragma once
// The client side of a TLS connection for the test client, over its non-blocking socket. Read
// and Write answer like recv and send: -1 with errno EAGAIN when the socket has to wait.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

struct ssl_ctx_st;
struct ssl_st;

class TlsClientLink
{
public:
    explicit TlsClientLink(int Fd);
    ~TlsClientLink();
    TlsClientLink(const TlsClientLink&) = delete;
    TlsClientLink& operator=(const TlsClientLink&) = delete;

    // Waits at most TimeoutMs for the handshake, running Pump (an in-process server's loop) while
    // it waits; the server's certificate is taken as it is.
    bool Handshake(int TimeoutMs, const std::function<void()>& Pump);
    long Read(char* Buffer, std::size_t Size);
    long Write(std::string_view Bytes);
    std::size_t Pending() const;
    // The certificate the server showed, in PEM; "" when there was none.
    std::string PeerCertificate() const;

    std::string ErrorText;

private:
    long Result(int Returned);

    int Fd;
    ssl_ctx_st* Context = nullptr;
    ssl_st* Ssl = nullptr;
};
