/*
 * Builds the OpenSSL server context from a certificate and key file pair, making a self-signed
 * pair first when both files are absent, and drives the server side of each non-blocking TLS
 * connection. LoadOrCreate and Reload clear ErrorText before NewContext, which takes any text left
 * there as failure, so each failing step writes its reason there. A TlsSession takes its SSL
 * object from the context at construction; Read and Write pass data only once Handshake has
 * returned Done, and once Failed is set each call refuses at once.
 */
#include "net/TlsTransport.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Used in days: 3650 * 24 * 3600 gives 315,360,000 seconds from now.
constexpr long CertificateDays = 3650;

// Frees each OpenSSL object with its own free function, so every early return in CreateSelfSigned
// releases what it made.
template <class T, void (*Free)(T*)> struct Freer {
    void operator()(T* Object) const { Free(Object); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

// The first error OpenSSL queued, as text, and the queue emptied.
std::string OpenSslError(const char* Step)
{
    // Only the oldest error goes into the text; the rest are dropped so no later call reports
    // them.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = "unknown error";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    return std::string(Step) + ": " + text;
}

bool FileExists(const std::string& Path)
{
    struct stat info {
    };
    return stat(Path.c_str(), &info) == 0;
}

// Writes a new file with the given permissions through PEM writer Write; never replaces a file.
template <class F> bool WriteNewPemFile(const std::string& Path, mode_t Mode, F&& Write)
{
    // O_EXCL makes open fail when the path exists, so a file that appears meanwhile is never
    // overwritten.
    const int fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
    if (fd < 0) return false;
    FILE* file = fdopen(fd, "w");
    // The descriptor was not taken over, so it is closed here and the empty file removed.
    if (file == nullptr) {
        close(fd);
        unlink(Path.c_str());
        return false;
    }
    const bool written = Write(file) == 1;
    // fclose flushes the buffered PEM text and closes fd, so a failed flush also counts as failure
    // and no half-written file stays.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) unlink(Path.c_str());
    return written && closed;
}

bool AddExtension(X509* Cert, int Nid, const char* Value)
{
    X509V3_CTX context;
    // The certificate is both issuer and subject, as it signs itself.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, Cert, Cert, nullptr, nullptr, 0);
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, Nid, Value));
    return extension != nullptr && X509_add_ext(Cert, extension.get(), -1) == 1;
}

} // namespace

// ---- TlsContext -------------------------------------------------------------------------------

TlsContext::~TlsContext()
{
    SSL_CTX_free(Context);
}

TlsContext::Setup TlsContext::LoadOrCreate(const std::string& CertFile, const std::string& KeyFile,
                                           const std::string& CommonName)
{
    // The old context goes first, so after any failure Ready() is false.
    SSL_CTX_free(Context);
    Context = nullptr;
    ErrorText.clear();
    const bool haveCert = FileExists(CertFile);
    const bool haveKey = FileExists(KeyFile);
    bool generated = false;
    // One file alone may be worth keeping, so a pair is made only when neither exists.
    if (!haveCert && !haveKey) {
        if (!CreateSelfSigned(CertFile, KeyFile, CommonName)) return Setup::Failed;
        generated = true;
    } else if (!haveCert || !haveKey) {
        ErrorText = (haveCert ? KeyFile : CertFile) + " is missing (the other file is kept as it is)";
        return Setup::Failed;
    }

    Context = NewContext(CertFile, KeyFile);
    if (Context == nullptr) return Setup::Failed;
    return generated ? Setup::Generated : Setup::Loaded;
}

bool TlsContext::Reload(const std::string& CertFile, const std::string& KeyFile)
{
    ErrorText.clear();
    for (const std::string* file : {&CertFile, &KeyFile}) {
        if (!FileExists(*file)) {
            ErrorText = *file + " is missing";
            return false;
        }
    }
    SSL_CTX* context = NewContext(CertFile, KeyFile);
    if (context == nullptr) return false;
    // Sessions made with the old context keep it alive until they end.
    SSL_CTX_free(Context);
    Context = context;
    return true;
}

std::string TlsContext::Description() const
{
    X509* cert = Context != nullptr ? SSL_CTX_get0_certificate(Context) : nullptr;
    if (cert == nullptr) return "no certificate";
    char subject[256] = "";
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    std::string text = subject;
    BIO* out = BIO_new(BIO_s_mem());
    if (out != nullptr && ASN1_TIME_print(out, X509_get0_notAfter(cert)) == 1) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(out, &data);
        if (length > 0) text += ", valid until " + std::string(data, static_cast<std::size_t>(length));
    }
    BIO_free(out);
    // Errors that a failed BIO or time print left queued are dropped, so a later SSL_get_error
    // does not see them.
    ERR_clear_error();
    return text;
}

SSL_CTX* TlsContext::NewContext(const std::string& CertFile, const std::string& KeyFile)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) {
        ErrorText = OpenSslError("SSL_CTX_new");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // No renegotiation and no session tickets: nothing but the client's data makes the session
    // write while we read, which keeps the non-blocking reads and writes independent.
    SSL_CTX_set_options(context,
                        SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // The count of TLS 1.3 tickets sent after the handshake is set to none as well.
    SSL_CTX_set_num_tickets(context, 0);
    // Partial writes as on a plain socket; the unsent rest is offered again from the owner's
    // send buffer, at another address. Idle connections give their buffers back.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                  SSL_MODE_RELEASE_BUFFERS);
    if (SSL_CTX_use_certificate_chain_file(context, CertFile.c_str()) != 1) {
        ErrorText = OpenSslError(CertFile.c_str());
    } else if (SSL_CTX_use_PrivateKey_file(context, KeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        ErrorText = OpenSslError(KeyFile.c_str());
    } else if (SSL_CTX_check_private_key(context) != 1) {
        ErrorText = OpenSslError("the key does not belong to the certificate");
    }
    // ErrorText was empty on entry, so text here means one of the three steps above failed.
    if (!ErrorText.empty()) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

bool TlsContext::CreateSelfSigned(const std::string& CertFile, const std::string& KeyFile,
                                  const std::string& CommonName)
{
    // An EC key: made in a moment, and every TLS client of today accepts it.
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    CertPtr cert(X509_new());
    if (key == nullptr || cert == nullptr) {
        ErrorText = OpenSslError("key generation");
        return false;
    }
    // A longer name is cut to 64 characters, the most X.509 allows for a common name.
    const std::string name = CommonName.empty() ? std::string("localhost") : CommonName.substr(0, 64);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        ErrorText = OpenSslError("RAND_bytes");
        return false;
    }
    // DER integers are signed, so clearing the top bit keeps the 128-bit serial positive.
    serial[0] &= 0x7F; // a positive serial number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serialSet = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    const std::string altName = "DNS:" + name;
    // Each step runs only if the ones before it succeeded; version value 2 means X.509 v3, which
    // extensions need, and validity starts an hour back for clients whose clock runs slightly
    // behind.
    const bool built =
        serialSet && X509_set_version(cert.get(), 2) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), CertificateDays * 24 * 3600) != nullptr &&
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0) == 1 &&
        X509_set_issuer_name(cert.get(), subject) == 1 && X509_set_pubkey(cert.get(), key.get()) == 1 &&
        AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
        AddExtension(cert.get(), NID_subject_alt_name, altName.c_str()) &&
        X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!built) {
        ErrorText = OpenSslError("certificate");
        return false;
    }
    // The key goes first, readable by its owner only; the certificate is world-readable.
    if (!WriteNewPemFile(KeyFile, 0600, [&](FILE* file) {
            return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        })) {
        ErrorText = KeyFile + ": " + std::strerror(errno);
        return false;
    }
    if (!WriteNewPemFile(CertFile, 0644, [&](FILE* file) { return PEM_write_X509(file, cert.get()); })) {
        ErrorText = CertFile + ": " + std::strerror(errno);
        // A key without its certificate would make the next LoadOrCreate fail as a half pair.
        unlink(KeyFile.c_str());
        return false;
    }
    return true;
}

// ---- TlsSession -------------------------------------------------------------------------------

TlsSession::TlsSession(const TlsContext& Context, int Fd)
{
    // A context without a certificate gives a session that is broken from the start.
    if (!Context.Ready()) {
        Failed = true;
        return;
    }
    Ssl = SSL_new(Context.Handle());
    if (Ssl == nullptr || SSL_set_fd(Ssl, Fd) != 1) {
        ERR_clear_error();
        Failed = true;
        return;
    }
    SSL_set_accept_state(Ssl);
}

TlsSession::~TlsSession()
{
    SSL_free(Ssl);
}

TlsSession::Progress TlsSession::Handshake()
{
    if (Failed) return Progress::Failed;
    if (HandshakeDone) return Progress::Done;
    // SSL_get_error reads the thread's error queue, so leftovers from earlier calls would turn a
    // wait into a failure.
    ERR_clear_error();
    const int result = SSL_do_handshake(Ssl);
    if (result == 1) {
        HandshakeDone = true;
        return Progress::Done;
    }
    switch (SSL_get_error(Ssl, result)) {
    case SSL_ERROR_WANT_READ:
        return Progress::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return Progress::WantWrite;
    default:
        // Garbage, a plain-text client on the TLS port, or a client that went away.
        ERR_clear_error();
        Failed = true;
        return Progress::Failed;
    }
}

long TlsSession::Read(char* Buffer, std::size_t Size)
{
    WaitsForWrite = false;
    // A read before the handshake, or of size 0, gives 0; after a failure it gives -1.
    if (Failed || !HandshakeDone || Size == 0) return Failed ? -1 : 0;
    ERR_clear_error();
    // SSL_read takes an int length, so at most 2^30 bytes are asked for at a time.
    const int result = SSL_read(Ssl, Buffer, static_cast<int>(std::min<std::size_t>(Size, 1 << 30)));
    if (result > 0) return result;
    switch (SSL_get_error(Ssl, result)) {
    case SSL_ERROR_WANT_READ:
        return 0;
    case SSL_ERROR_WANT_WRITE:
        // OpenSSL must send before the read can go on; WantsWrite tells the owner to wait for
        // writability.
        WaitsForWrite = true;
        return 0;
    case SSL_ERROR_ZERO_RETURN: // the peer said goodbye
        // Failed is not set, so Shutdown can still answer the client's close_notify.
        return -1;
    default:
        ERR_clear_error();
        Failed = true;
        return -1;
    }
}

long TlsSession::Write(std::string_view Data)
{
    WaitsForWrite = false;
    // Unlike Read, a write before the handshake is done gives -1; only empty data gives 0.
    if (Failed || !HandshakeDone || Data.empty()) return Failed || !HandshakeDone ? -1 : 0;
    ERR_clear_error();
    const int result =
        SSL_write(Ssl, Data.data(), static_cast<int>(std::min<std::size_t>(Data.size(), 1 << 30)));
    if (result > 0) return result;
    switch (SSL_get_error(Ssl, result)) {
    case SSL_ERROR_WANT_WRITE:
        WaitsForWrite = true;
        return -1;
    // The write waits for the peer's data, so WaitsForWrite stays false.
    case SSL_ERROR_WANT_READ:
        return -1;
    default:
        ERR_clear_error();
        Failed = true;
        return -1;
    }
}

std::size_t TlsSession::Pending() const
{
    // Bytes OpenSSL has already decrypted do not make the socket readable, so the owner has to
    // drain them by this count.
    if (Ssl == nullptr || Failed) return 0;
    const int pending = SSL_pending(Ssl);
    return pending > 0 ? static_cast<std::size_t>(pending) : 0;
}

void TlsSession::Shutdown()
{
    // Before a handshake there is nothing to close, and a broken session must not write again.
    if (Ssl == nullptr || Failed || !HandshakeDone) return;
    ERR_clear_error();
    // A single call sends close_notify as far as the socket takes it; the peer's reply is not
    // awaited.
    SSL_shutdown(Ssl);
    ERR_clear_error();
}
