#pragma once
// IRCv3 capabilities: what a client may ask for with CAP, and what each changes in the lines it
// gets. A client that asks for nothing gets exactly the lines it always got.

#include <cstdint>
#include <optional>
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
constexpr std::uint32_t MessageTags = 1u << 11;
constexpr std::uint32_t AccountTag = 1u << 12;
} // namespace Cap

// The tags of one message (PRIVMSG, NOTICE, TAGMSG) while it is relayed: every line queued
// meanwhile is that message, and each recipient gets the tags it asked for.
struct RelayTags {
    std::string MsgId;
    std::string Account;    // the sender's, empty when not identified
    std::string ClientTags; // "+key=value;+key", checked, empty when none
};

class RelayScope
{
public:
    explicit RelayScope(const RelayTags& Tags);
    ~RelayScope();
    RelayScope(const RelayScope&) = delete;
    RelayScope& operator=(const RelayScope&) = delete;

private:
    const RelayTags* Outer;
};

// A new message id, unique for this server's run.
std::string NewMsgId();
// "@tag;tag " for the line Receiver is about to get, or "" when it asked for no tags.
std::string TagsFor(const IRCConnection& Receiver);
// The client-only tags of a received tags section ("@" already off), in the form they are passed
// on in (malformed ones left out); nothing when the section is longer than the limits.
std::optional<std::string> ClientOnlyTags(std::string_view Section);

// The ACCOUNT, AWAY and JOIN lines that clients with the matching capability get about a user
// (to the user himself too when Self): sent to every member of his channels once.
void NotifyCommonChannels(IRCConnection& Conn, std::uint32_t Capability, std::string_view Line, bool Self);
// The JOIN line; the extended form (for extended-join) names the account and the real name.
std::string JoinLine(const IRCConnection& Joiner, std::string_view Channel, bool Extended);
