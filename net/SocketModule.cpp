/*
 * Converts between socket addresses and their text, reads the local host name, and translates
 * errno values into Windows Sockets numbers whose text can then be looked up. MapErrno turns an
 * errno into a number through ErrnoNumbers, and GetErrorText finds that number's message in
 * ErrorTexts; the two tables are linked only through those numbers. GetPeerAddress and GetPeerPort
 * fetch the connected peer with getpeername and pass it to AddressText and AddressPort, which read
 * IPv4 and IPv6 addresses.
 */
#include "net/SocketModule.h"

#include "common/Text.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace
{

struct ErrorText {
    int Number;
    const char* Text;
};

// Keyed by the Windows Sockets numbers, which are what the owners of sockets and the log know.
constexpr ErrorText ErrorTexts[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Permission Denied."},
    {10014, "Bad Address."},
    {10022, "Invalid Argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on nonsocket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Protocol not available."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Can't assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Network dropped connection."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Can't send after socket shutdown."},
    {10059, "Too many references: can't splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty."},
    {10067, "Too many processes."},
    {10068, "Too many users."},
    {10069, "Disk quota exceeded."},
    {10070, "Stale NFS file handle."},
    {10071, "Too many levels of remote in path."},
    {10091, "Network subsystem is unusable."},
    {10092, "Winsock DLL cannot support this application."},
    {10093, "Winsock not initialized."},
    {10101, "Disconnect."},
    {11001, "Host not found."},
    {11002, "Nonauthoritative host not found."},
    {11003, "Nonrecoverable error."},
    {11004, "Valid name, no data record of requested type."},
};

struct ErrnoNumber {
    int Errno;
    int Number;
};

// A table rather than a switch: several errno names share a value on Linux (EAGAIN and
// EWOULDBLOCK, ENOTSUP and EOPNOTSUPP); the first row wins.
constexpr ErrnoNumber ErrnoNumbers[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},          {EPERM, 10013},
    {EFAULT, 10014},       {EINVAL, 10022},          {EMFILE, 10024},          {ENFILE, 10024},
    {EAGAIN, 10035},       {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},     {EALREADY, 10037},
    {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046}, {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},     {ENETUNREACH, 10051},     {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {ECONNRESET, 10054},   {ENOBUFS, 10055},         {ENOMEM, 10055},          {EISCONN, 10056},
    {ENOTCONN, 10057},     {ESHUTDOWN, 10058},       {EPIPE, 10058},           {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},    {ELOOP, 10062},           {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},       {EUSERS, 10068},
    {EDQUOT, 10069},       {ESTALE, 10070},          {EREMOTE, 10071},
};

} // namespace

std::int64_t GetHostAddress(std::string_view Host)
{
    // inet_addr needs a NUL-terminated string, which a string_view does not guarantee.
    const std::string host(Host);
    // inet_addr takes the classic dotted forms ("127.1" too); its error value is the all-ones
    // address, so 255.255.255.255 counts as no address.
    const in_addr_t dotted = inet_addr(host.c_str());
    if (dotted == INADDR_NONE) return -1;
    // Back to host byte order; in a 64-bit result every IPv4 address is non-negative, so -1 can
    // only mean no address.
    return ntohl(dotted);
}

std::string GetLocalHostName()
{
    char name[256] = {};
    // One byte short of the zeroed buffer, so the name stays terminated even when gethostname cuts
    // it.
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return std::string(TrimSpaces(std::string_view(name)));
}

std::string AddressText(const sockaddr* Address)
{
    // INET6_ADDRSTRLEN fits the longest text of either family.
    char text[INET6_ADDRSTRLEN] = {};
    if (Address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(Address);
        return inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr ? text : "";
    }
    if (Address->sa_family != AF_INET6) return "";
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(Address);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
        return inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text) != nullptr ? text : "";
    if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) return "";
    // ::1 comes out as 0::1, and :: as 0::.
    return text[0] == ':' ? "0" + std::string(text) : std::string(text);
}

long AddressPort(const sockaddr* Address)
{
    // Ports come in network byte order; any other family has no port here and gives 0.
    if (Address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(Address)->sin_port);
    if (Address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(Address)->sin6_port);
    return 0;
}

std::string GetPeerAddress(int Socket)
{
    // sockaddr_storage is big enough for either family, so an IPv6 peer is not cut short.
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // A socket that is not connected, or is no socket, gives an empty string, as an unknown family
    // does.
    if (getpeername(Socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "";
    return AddressText(reinterpret_cast<const sockaddr*>(&peer));
}

long GetPeerPort(int Socket)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(Socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return 0;
    return AddressPort(reinterpret_cast<const sockaddr*>(&peer));
}

std::string GetErrorText(int Number)
{
    // A linear search in table order; a number without a row gives an empty string.
    for (const ErrorText& entry : ErrorTexts)
        if (entry.Number == Number) return entry.Text;
    return "";
}

int MapErrno(int Errno)
{
    if (Errno == 0) return 0;
    // Several errno values share one number: EACCES and EPERM both give 10013, and ENOMEM shares
    // 10055 with ENOBUFS.
    for (const ErrnoNumber& entry : ErrnoNumbers)
        if (entry.Errno == Errno) return entry.Number;
    // Linux errno values lie far below 10004, where the table starts, so a passed-through value
    // cannot be taken for a mapped one.
    return Errno;
}

int SetLinger(int Socket, int OnOff, int Seconds)
{
    linger wanted{};
    wanted.l_onoff = OnOff;
    wanted.l_linger = Seconds;
    // With OnOff set and Seconds 0, a later close drops unsent data and resets the connection
    // instead of finishing the send.
    if (setsockopt(Socket, SOL_SOCKET, SO_LINGER, &wanted, sizeof wanted) != 0) return -1;
    linger actual{};
    socklen_t length = sizeof actual;
    if (getsockopt(Socket, SOL_SOCKET, SO_LINGER, &actual, &length) != 0) return -1;
    return 0;
}
