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
constexpr std::uint32_t ExtendedMonitor = 1u << 13;
constexpr std::uint32_t Batch = 1u << 14;
constexpr std::uint32_t LabeledResponse = 1u << 15;
constexpr std::uint32_t StandardReplies = 1u << 16;
constexpr std::uint32_t ReadMarker = 1u << 17;
constexpr std::uint32_t ChatHistory = 1u << 18;   // draft/chathistory
constexpr std::uint32_t EventPlayback = 1u << 19; // draft/event-playback
} // namespace Cap

// The tags of one message (PRIVMSG, NOTICE, TAGMSG) while it is relayed: every line queued
// meanwhile is that message, and each recipient gets the tags it asked for.
struct RelayTags {
    std::string MsgId;
    std::string Account;    // the sender's, empty when not identified
    std::string ClientTags; // "+key=value;+key", checked, empty when none
    // The message's server time (milliseconds since 1970): every copy and the history carry the
    // same one. 0: the time each line is queued.
    std::int64_t TimeMs = 0;
    // The batch the lines belong to (a history played back); empty: none.
    std::string Batch;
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
// The tags of a new message or event from Sender: a new message id, his account and the time now.
RelayTags NewRelayTags(const IRCConnection& Sender, std::string ClientTags = {});
// "2026-12-13T05:40:00.123Z": a time in milliseconds since 1970 as the time tag shows it.
const std::string& ServerTimeText(std::int64_t Ms);
// "@tag;tag " for the line Receiver is about to get, or "" when it asked for no tags.
std::string TagsFor(const IRCConnection& Receiver);
// What the server takes from the tags a client sends with a line.
struct ReceivedTags {
    std::string ClientTags; // the client-only tags, in the form they are passed on in
    std::string Label;      // labeled-response: the label, empty when none (or unusable)
};
// The tags section of a received line ("@" already off), malformed tags left out; nothing when
// the section is longer than a client may send.
std::optional<ReceivedTags> ParseReceivedTags(std::string_view Section);

// labeled-response: once a labeled command is done, what it made this client get goes out as one
// labeled line, a labeled batch, or an ACK when it made nothing.
void FinishLabeledResponse(IRCConnection& Conn);
// "FAIL", "WARN" or "NOTE": a reply that has no numeric, ":server KIND COMMAND CODE [CONTEXT] :text".
void StandardReply(IRCConnection& Conn, std::string_view Kind, std::string_view Command,
                   std::string_view Code, std::string_view Context, std::string_view Text);

// The ACCOUNT, AWAY and SETNAME lines that clients with the matching capability get about a user
// (to the user himself too when Self): sent once to every member of his channels and to those
// who monitor him with extended-monitor.
void NotifyCommonChannels(IRCConnection& Conn, std::uint32_t Capability, std::string_view Line, bool Self);
// The JOIN line; the extended form (for extended-join) names the account and the real name.
std::string JoinLine(const IRCConnection& Joiner, std::string_view Channel, bool Extended);
