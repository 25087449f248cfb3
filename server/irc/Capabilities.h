#pragma once
// IRCv3 capabilities: what a client may ask for with CAP, and what each changes in the lines it
// gets. A client that asks for nothing gets exactly the lines it always got.

#include <cstdint>
#include <string>
#include <string_view>

class IRCConnection;

namespace Cap
{
// One bit each in IRCConnection::Caps.
constexpr std::uint32_t MultiPrefix = 1u << 0;
constexpr std::uint32_t UserhostInNames = 1u << 1;
constexpr std::uint32_t AwayNotify = 1u << 2;
constexpr std::uint32_t AccountNotify = 1u << 3;
constexpr std::uint32_t ExtendedJoin = 1u << 4;
constexpr std::uint32_t ServerTime = 1u << 5;
constexpr std::uint32_t EchoMessage = 1u << 6;
constexpr std::uint32_t InviteNotify = 1u << 7;
constexpr std::uint32_t CapNotify = 1u << 8;
constexpr std::uint32_t Sasl = 1u << 9;
constexpr std::uint32_t SetName = 1u << 10;
} // namespace Cap

// "@time=2026-12-13T05:40:00.123Z ", the tag a server-time client gets before every line.
std::string ServerTimeTag();

// The ACCOUNT, AWAY and JOIN lines that clients with the matching capability get about a user
// (to the user himself too when Self): sent to every member of his channels once.
void NotifyCommonChannels(IRCConnection& Conn, std::uint32_t Capability, std::string_view Line, bool Self);
// The JOIN line for one receiver: with extended-join it names the account and the real name.
std::string JoinLineFor(const IRCConnection& Receiver, const IRCConnection& Joiner, std::string_view Channel);
