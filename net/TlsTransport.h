#pragma once
// TLS for accepted connections, over OpenSSL. A listening CSocket that holds a TlsContext gives
// every connection it accepts a TlsSession; the socket then reads and writes through it, so
// its owner sees the same bytes and events as on a plain connection. Everything is
// non-blocking and runs on the loop thread.

#include <cstddef>
#include <string>
#include <string_view>

struct ssl_ctx_st;
struct ssl_st;

class TlsContext
{
public:
    TlsContext() = default;
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    enum class Setup { Loaded, Generated, Failed };
    // Reads the certificate and its key. When both files are missing, a self-signed pair for
    // CommonName is made and written first (the key readable by its owner only); when only one
    // of them is missing, nothing is overwritten and the setup fails. ErrorText says why.
    Setup LoadOrCreate(const std::string& CertFile, const std::string& KeyFile,
                       const std::string& CommonName);
    // Reads the pair again (a renewed certificate): connections accepted from now on use the new
    // one, while sessions already made keep theirs, each holding its own reference to it. When the
    // new pair cannot be used the one in use stays, and ErrorText says why. Never creates files.
    bool Reload(const std::string& CertFile, const std::string& KeyFile);
    // The certificate in use, for the log: its subject and the end of its validity.
    std::string Description() const;
    bool Ready() const { return Context != nullptr; }
    ssl_ctx_st* Handle() const { return Context; }

    std::string ErrorText;

private:
    // A server context holding the pair, or nullptr with ErrorText set.
    ssl_ctx_st* NewContext(const std::string& CertFile, const std::string& KeyFile);
    bool CreateSelfSigned(const std::string& CertFile, const std::string& KeyFile,
                          const std::string& CommonName);
    ssl_ctx_st* Context = nullptr;
};

class TlsSession
{
public:
    // The server side of a TLS connection on the connected, non-blocking socket Fd.
    TlsSession(const TlsContext& Context, int Fd);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    enum class Progress { Done, WantRead, WantWrite, Failed };
    // One step of the handshake, as far as the socket allows now.
    Progress Handshake();
    bool Established() const { return HandshakeDone; }
    // Plain bytes read: > 0; 0 when none are ready now; -1 when the peer closed or the session broke.
    long Read(char* Buffer, std::size_t Size);
    // Plain bytes taken: > 0; -1 when none could be taken now (WantsWrite tells whether
    // writability is needed) or the session broke (Broken).
    long Write(std::string_view Data);
    // Plain bytes decrypted and waiting in the session.
    std::size_t Pending() const;
    // The last read or write stopped until the socket can take data.
    bool WantsWrite() const { return WaitsForWrite; }
    bool Broken() const { return Failed; }
    // Says goodbye to the peer (close_notify) as far as the socket takes it now.
    void Shutdown();

private:
    ssl_st* Ssl = nullptr;
    bool HandshakeDone = false;
    bool WaitsForWrite = false;
    bool Failed = false;
};
