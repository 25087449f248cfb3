#pragma once
// Helpers of the socket layer: addresses, the local host name and the error text table.

#include <cstdint>
#include <string>
#include <string_view>

struct sockaddr;

// The IPv4 address (host byte order) of a dotted address; -1 for anything else, names included:
// looking a name up blocks, so that is left to the lookup worker (DnsRevRes.h). 255.255.255.255
// counts as "not a dotted address".
std::int64_t GetHostAddress(std::string_view Host);
// The local host name without surrounding spaces; "" on any error.
std::string GetLocalHostName();
std::string GetPeerAddress(int Socket);
// The text of an IPv4 or IPv6 address: dotted decimal for IPv4, also for an IPv4 client on an
// IPv6 socket (::ffff:a.b.c.d); the usual IPv6 text otherwise, with a "0" before a leading ":"
// (0::1), so that it never reads as the start of a last parameter in a protocol line.
// "" for other families.
std::string AddressText(const sockaddr* Address);
long AddressPort(const sockaddr* Address);
long GetPeerPort(int Socket);
// The text for a Windows Sockets error number; "" for a number not in the table.
std::string GetErrorText(int Number);
// Maps an errno value to the Windows Sockets number of the same meaning (ECONNREFUSED to
// 10061, ...); 0 for errno 0, and the errno itself when there is no counterpart.
int MapErrno(int Errno);
// Sets and reads back the linger option: 0 on success, -1 when either step fails.
int SetLinger(int Socket, int OnOff, int Seconds);
