// CAP negotiation, SASL PLAIN into NickServ, and the helpers that give each capability its lines.

#include "server/irc/Capabilities.h"

#include "common/Base64.h"
#include "common/Clock.h"
#include "common/Text.h"
#include "server/channels/IRCChannel.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/Commands.h"
#include "server/irc/IRCConnection.h"
#include "server/irc/Numerics.h"
#include "server/irc/Tokens.h"
#include "server/lists/Masks.h"
#include "server/lists/WatchTable.h"
#include "server/services/ServiceRouter.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unordered_set>
#include <utility>
#include <vector>

namespace
{

struct CapabilityRow {
    std::string_view Name;
    std::uint32_t Bit;
    std::string_view Value; // shown after "=" to clients that ask with CAP LS 302
};

constexpr CapabilityRow Capabilities[] = {
    {"account-notify", Cap::AccountNotify, ""},
    {"account-tag", Cap::AccountTag, ""},
    {"away-notify", Cap::AwayNotify, ""},
    {"batch", Cap::Batch, ""},
    {"cap-notify", Cap::CapNotify, ""},
    {"draft/chathistory", Cap::ChatHistory, ""},
    {"draft/event-playback", Cap::EventPlayback, ""},
    {"draft/read-marker", Cap::ReadMarker, ""},
    {"echo-message", Cap::EchoMessage, ""},
    {"extended-join", Cap::ExtendedJoin, ""},
    {"extended-monitor", Cap::ExtendedMonitor, ""},
    {"invite-notify", Cap::InviteNotify, ""},
    {"labeled-response", Cap::LabeledResponse, ""},
    {"message-tags", Cap::MessageTags, ""},
    {"multi-prefix", Cap::MultiPrefix, ""},
    {"sasl", Cap::Sasl, "PLAIN"},
    {"server-time", Cap::ServerTime, ""},
    {"setname", Cap::SetName, ""},
    {"standard-replies", Cap::StandardReplies, ""},
    {"userhost-in-names", Cap::UserhostInNames, ""},
};

const CapabilityRow* FindCapability(std::string_view Name)
{
    for (const CapabilityRow& row : Capabilities)
        if (row.Name == Name) return &row;
    return nullptr;
}

std::string CapHead(const IRCConnection& Conn, std::string_view Sub)
{
    return ":" + Conn.bindServer->LHName + " CAP " + (Conn.Nick.empty() ? std::string("*") : Conn.Nick) +
           " " + std::string(Sub) + " :";
}

// Registration waits while a client negotiates; CAP END lets it go on.
void HoldRegistration(IRCConnection& Conn)
{
    if (Conn.State < ConnState::Registered) Conn.CapNegotiating = true;
}

void CapLs(IRCConnection& Conn, std::string_view Version)
{
    HoldRegistration(Conn);
    const bool values = NumericValue(Version) >= 302;
    // A client that knows version 302 is told of changes to the list without asking.
    if (values) Conn.Caps |= Cap::CapNotify;
    std::string list;
    for (const CapabilityRow& row : Capabilities) {
        if (!list.empty()) list += ' ';
        list += row.Name;
        if (values && !row.Value.empty()) list.append("=").append(row.Value);
    }
    Conn.SendLine(CapHead(Conn, "LS") + list);
}

void CapList(IRCConnection& Conn)
{
    std::string list;
    for (const CapabilityRow& row : Capabilities)
        if ((Conn.Caps & row.Bit) != 0) list.append(list.empty() ? "" : " ").append(row.Name);
    Conn.SendLine(CapHead(Conn, "LIST") + list);
}

// All or nothing: one unknown name declines the whole request.
void CapReq(IRCConnection& Conn, const std::string& Request)
{
    HoldRegistration(Conn);
    std::uint32_t add = 0;
    std::uint32_t remove = 0;
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < Request.size();) {
        const std::size_t space = Request.find(' ', pos);
        std::string_view word = std::string_view(Request).substr(pos, space - pos);
        pos = space == std::string::npos ? Request.size() : space + 1;
        if (word.empty()) continue;
        const bool removing = word.front() == '-';
        if (removing) word.remove_prefix(1);
        const CapabilityRow* row = FindCapability(LowerCase(word));
        if (row == nullptr || ++count > std::size(Capabilities) * 2) {
            Conn.SendLine(CapHead(Conn, "NAK") + std::string(TrimSpaces(Request)));
            return;
        }
        (removing ? remove : add) |= row->Bit;
    }
    Conn.Caps = (Conn.Caps | add) & ~remove;
    Conn.SendLine(CapHead(Conn, "ACK") + std::string(TrimSpaces(Request)));
}

void CapEnd(IRCConnection& Conn)
{
    if (Conn.State >= ConnState::Registered || !Conn.CapNegotiating) return;
    Conn.CapNegotiating = false;
    // Registering in the middle of SASL ends the exchange: the client comes in unidentified.
    if (Conn.SaslStep != SaslPhase::None) {
        Conn.SaslStep = SaslPhase::None;
        Conn.SaslAnswer.clear();
        Conn.Reply(ERR_SASLABORTED, TextSaslAborted);
    }
    if (RegistrationReady(Conn)) Conn.SendPing();
}

// ---- SASL ---------------------------------------------------------------------------------------

// A client may send its answer in pieces of 400; more than this is no PLAIN answer.
constexpr std::size_t SaslPieceLength = 400;
constexpr std::size_t MaxSaslAnswer = 1200;
constexpr int MaxSaslFailures = 3;

void SaslFail(IRCConnection& Conn)
{
    Conn.SaslStep = SaslPhase::None;
    Conn.SaslAnswer.clear();
    ++Conn.SaslFailures;
    Conn.Reply(ERR_SASLFAIL, TextSaslFailed);
}

// "authzid NUL authcid NUL password": the account is the authcid, and one may not log in as
// somebody else.
void CheckPlainAnswer(IRCConnection& Conn, const std::string& Answer)
{
    const std::size_t first = Answer.find('\0');
    const std::size_t second = first == std::string::npos ? first : Answer.find('\0', first + 1);
    if (second == std::string::npos) return SaslFail(Conn);
    const std::string_view authzid = std::string_view(Answer).substr(0, first);
    const std::string_view account = std::string_view(Answer).substr(first + 1, second - first - 1);
    const std::string_view password = std::string_view(Answer).substr(second + 1);
    if (account.empty() || (!authzid.empty() && !EqualsNoCase(authzid, account)) ||
        !NS_PasswordMatches(Conn, account, password))
        return SaslFail(Conn);
    Conn.SaslStep = SaslPhase::None;
    Conn.SaslAnswer.clear();
    Conn.SaslAccount = std::string(account);
    const std::string mask = (Conn.Nick.empty() ? std::string("*") : Conn.Nick) + "!" +
                             (Conn.UserID.empty() ? std::string("*") : Conn.UserID) + "@" + Conn.XHostName;
    Conn.SendSM(RPL_LOGGEDIN, GetLangText(TextSaslLoggedIn, Conn.Language, Conn.SaslAccount), mask,
                Conn.SaslAccount);
    Conn.Reply(RPL_SASLSUCCESS, TextSaslSucceeded);
    // Registered already: identified at once, with what IDENTIFY brings after the exchange.
    if (Conn.State == ConnState::Registered) NS_IdentifyAccount(Conn, Conn.SaslAccount);
}

} // namespace

void CapCommand(IRCConnection& Conn, const Tokens& Params)
{
    const std::string sub = LowerCase(Params[1]);
    if (sub == "ls") {
        CapLs(Conn, Params[2]);
    } else if (sub == "list") {
        CapList(Conn);
    } else if (sub == "req") {
        CapReq(Conn, Params.Joined(2));
    } else if (sub == "end") {
        CapEnd(Conn);
    } else {
        Conn.SendSM(ERR_INVALIDCAPCMD, GetLangText(TextInvalidCapCommand, Conn.Language),
                    Params[1].empty() ? std::string("*") : std::string(Params[1]), "");
    }
}

void AuthenticateCommand(IRCConnection& Conn, const Tokens& Params)
{
    const std::string& word = Params[1];
    if (word.empty()) return;
    if (word == "*") {
        if (Conn.SaslStep == SaslPhase::None) return;
        Conn.SaslStep = SaslPhase::None;
        Conn.SaslAnswer.clear();
        Conn.Reply(ERR_SASLABORTED, TextSaslAborted);
        return;
    }
    if (Conn.SaslStep == SaslPhase::None) {
        if (!Conn.SaslAccount.empty() && Conn.State < ConnState::Registered) {
            Conn.Reply(ERR_SASLALREADY, TextSaslAlready);
            return;
        }
        if (!EqualsNoCase(word, "PLAIN")) {
            Conn.SendSM(RPL_SASLMECHS, GetLangText(TextSaslMechanisms, Conn.Language), "PLAIN", "");
            Conn.Reply(ERR_SASLFAIL, TextSaslFailed);
            return;
        }
        // Guessing passwords through SASL costs as much as through IDENTIFY: a few tries.
        if (Conn.SaslFailures >= MaxSaslFailures) {
            Conn.Reply(ERR_SASLFAIL, TextSaslFailed);
            return;
        }
        Conn.SaslStep = SaslPhase::PlainAnswer;
        Conn.SendLine("AUTHENTICATE +");
        return;
    }
    if (word.size() > SaslPieceLength) {
        Conn.SaslStep = SaslPhase::None;
        Conn.SaslAnswer.clear();
        Conn.Reply(ERR_SASLTOOLONG, TextSaslTooLong);
        return;
    }
    // Piece after piece beyond any PLAIN answer: a failed try.
    if (Conn.SaslAnswer.size() + word.size() > MaxSaslAnswer) return SaslFail(Conn);
    if (word != "+") Conn.SaslAnswer += word;
    if (word.size() == SaslPieceLength) return; // more to come
    const std::optional<std::string> answer = DecodeBase64(Conn.SaslAnswer);
    if (!answer) return SaslFail(Conn);
    CheckPlainAnswer(Conn, *answer);
}

// SETNAME: a new real name, told to the user and to those of his channels who asked for it.
void SetNameCommand(IRCConnection& Conn, const Tokens& Params)
{
    // The same limit and cleaning as the name USER gives.
    constexpr std::size_t MaxRealName = 50;
    const std::string given = Params.Joined(1);
    std::string name(TrimSpaces(CleanText(given, 32, ' ')));
    // A name the server would have to cut or empty is refused, not changed behind the user's back.
    if (name.empty() || given.size() > MaxRealName) {
        StandardReply(Conn, "FAIL", "SETNAME", "INVALID_REALNAME", "",
                      GetLangText(TextInvalidRealName, Conn.Language));
        return;
    }
    Conn.RealName = std::move(name);
    NotifyCommonChannels(Conn, Cap::SetName, "SETNAME :" + Conn.RealName, true);
}

namespace
{

const RelayTags* CurrentRelay = nullptr;

// "2026-12-13T05:40:00.123Z", built once per millisecond: a line to a whole channel carries the
// same time for everyone.
const std::string& TimeValue()
{
    return ServerTimeText(GetClock().WallMs());
}

// A tag key: an optional vendor ("example.com/") and a name of letters, digits and "-".
bool IsTagKey(std::string_view Key)
{
    if (Key.empty()) return false;
    const std::size_t slash = Key.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? Key : Key.substr(slash + 1);
    if (name.empty()) return false;
    for (const char c : Key) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '.' || c == '/';
        if (!allowed) return false;
    }
    return true;
}

} // namespace

RelayScope::RelayScope(const RelayTags& Tags) : Outer(CurrentRelay)
{
    CurrentRelay = &Tags;
}

RelayScope::~RelayScope()
{
    CurrentRelay = Outer;
}

const std::string& ServerTimeText(std::int64_t Ms)
{
    static std::int64_t cachedMs = -1;
    static std::string cached;
    if (Ms == cachedMs) return cached;
    const std::time_t seconds = static_cast<std::time_t>(Ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(Ms % 1000));
    cachedMs = Ms;
    cached = text;
    return cached;
}

RelayTags NewRelayTags(const IRCConnection& Sender, std::string ClientTags)
{
    return RelayTags{NewMsgId(), Sender.IdentNick, std::move(ClientTags), GetClock().WallMs(), {}};
}

std::string NewMsgId()
{
    static const std::int64_t start = GetClock().WallMs();
    static std::uint64_t next = 0;
    return std::to_string(start) + "-" + std::to_string(++next);
}

std::string TagsFor(const IRCConnection& Receiver)
{
    const std::uint32_t caps = Receiver.Caps;
    const bool inBatch = CurrentRelay != nullptr && !CurrentRelay->Batch.empty() && (caps & Cap::Batch) != 0;
    if ((caps & (Cap::ServerTime | Cap::MessageTags | Cap::AccountTag)) == 0 && !inBatch) return {};
    std::string tags;
    const auto add = [&tags](std::string_view Tag) { tags.append(tags.empty() ? "@" : ";").append(Tag); };
    if (inBatch) add("batch=" + CurrentRelay->Batch);
    if ((caps & Cap::ServerTime) != 0) {
        const bool fixed = CurrentRelay != nullptr && CurrentRelay->TimeMs != 0;
        add("time=" + (fixed ? ServerTimeText(CurrentRelay->TimeMs) : TimeValue()));
    }
    if (CurrentRelay != nullptr) {
        if ((caps & Cap::MessageTags) != 0) {
            if (!CurrentRelay->MsgId.empty()) add("msgid=" + CurrentRelay->MsgId);
            if (!CurrentRelay->ClientTags.empty()) add(CurrentRelay->ClientTags);
        }
        if ((caps & Cap::AccountTag) != 0 && !CurrentRelay->Account.empty())
            add("account=" + CurrentRelay->Account);
    }
    if (!tags.empty()) tags += ' ';
    return tags;
}

std::optional<ReceivedTags> ParseReceivedTags(std::string_view Section)
{
    // A client may send 4094 bytes of tags (4096 with the "@" and the space after them).
    constexpr std::size_t MaxSection = 4094;
    if (Section.size() > MaxSection) return std::nullopt;
    // Labels longer than this are not labels a client may send: the line goes unlabeled.
    constexpr std::size_t MaxLabel = 64;
    ReceivedTags received;
    std::vector<std::pair<std::string_view, std::string_view>> kept;
    for (std::size_t pos = 0; pos <= Section.size();) {
        const std::size_t end = std::min(Section.find(';', pos), Section.size());
        const std::string_view tag = Section.substr(pos, end - pos);
        pos = end + 1;
        if (tag.empty()) continue;
        const std::size_t equals = tag.find('=');
        const std::string_view key = tag.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : tag.substr(equals + 1);
        const bool clientOnly = !key.empty() && key.front() == '+';
        // A malformed tag is left out; a value holds no byte that would end the tags or the line
        // (the dispatcher never passes one, but nothing here relies on that).
        if (!IsTagKey(clientOnly ? key.substr(1) : key) ||
            value.find_first_of(std::string_view(" \r\n\0", 4)) != std::string_view::npos)
            continue;
        if (!clientOnly) {
            // Tags meant for the server are not passed on; the label is kept for the answer.
            if (key == "label" && value.size() <= MaxLabel) received.Label = std::string(value);
            continue;
        }
        // A later value of the same key replaces the earlier one.
        std::erase_if(kept, [key](const auto& Kept) { return Kept.first == key; });
        kept.emplace_back(key, value);
    }
    std::string& out = received.ClientTags;
    for (const auto& [key, value] : kept) {
        out.append(out.empty() ? "" : ";").append(key);
        if (!value.empty()) out.append("=").append(value);
    }
    return received;
}

namespace
{

// Line with Tag added in front of the tags it has.
std::string WithTag(std::string_view Line, std::string_view Tag)
{
    std::string out = "@";
    out.append(Tag);
    if (!Line.empty() && Line.front() == '@')
        out.append(";").append(Line.substr(1));
    else
        out.append(" ").append(Line);
    return out;
}

} // namespace

void FinishLabeledResponse(IRCConnection& Conn)
{
    if (Conn.ResponseLabel.empty()) return;
    const std::string label = "label=" + std::exchange(Conn.ResponseLabel, std::string());
    const std::vector<std::string> lines = std::exchange(Conn.LabeledLines, {});
    const std::string server = ":" + Conn.bindServer->LHName;
    if (lines.empty()) {
        Conn.QueueFormedLine(WithTag(TagsFor(Conn) + server + " ACK", label));
    } else if (lines.size() == 1) {
        Conn.QueueFormedLine(WithTag(lines.front(), label));
    } else if ((Conn.Caps & Cap::Batch) == 0) {
        // Without batches several lines cannot carry one label: they go as they are.
        for (const std::string& line : lines)
            Conn.QueueFormedLine(line);
    } else {
        static std::uint64_t batches = 0;
        const std::string id = "L" + std::to_string(++batches);
        Conn.QueueFormedLine(WithTag(TagsFor(Conn) + server + " BATCH +" + id + " labeled-response", label));
        for (const std::string& line : lines)
            Conn.QueueFormedLine(WithTag(line, "batch=" + id));
        Conn.QueueFormedLine(TagsFor(Conn) + server + " BATCH -" + id);
    }
}

void StandardReply(IRCConnection& Conn, std::string_view Kind, std::string_view Command,
                   std::string_view Code, std::string_view Context, std::string_view Text)
{
    std::string line = ":" + Conn.bindServer->LHName + " ";
    line.append(Kind).append(" ").append(Command).append(" ").append(Code);
    if (!Context.empty()) line.append(" ").append(Context);
    Conn.SendLine(line.append(" :").append(Text));
}

void NotifyCommonChannels(IRCConnection& Conn, std::uint32_t Capability, std::string_view Line, bool Self)
{
    const std::string line = ":" + Conn.uID(0) + " " + std::string(FirstLine(Line));
    // A member of several of the user's channels hears it once.
    std::unordered_set<const IRCConnection*> told;
    if (!Self) told.insert(&Conn);
    const auto tell = [&](IRCConnection& Receiver) {
        if ((Receiver.Caps & Capability) == 0 || Receiver.State != ConnState::Registered) return;
        if (told.insert(&Receiver).second) Receiver.QueueLine(line);
    };
    if (Self) tell(Conn);
    for (const ChannelSlot& slot : Conn.ChannelSlots) {
        if (!slot.InUse || slot.Channel == nullptr) continue;
        for (IRCConnection* member : slot.Channel->Users)
            tell(*member);
    }
    const WatchTable& watches = Conn.bindServer->WatchList;
    const std::string key = WatchTable::Key(Conn.Nick);
    for (const std::size_t position : watches.ForKey(key)) {
        const WatchEntry& entry = watches.At(position);
        if (entry.Monitor && entry.WatchNick == key && entry.Watcher != nullptr &&
            (entry.Watcher->Caps & Cap::ExtendedMonitor) != 0)
            tell(*entry.Watcher);
    }
}

std::string JoinLine(const IRCConnection& Joiner, std::string_view Channel, bool Extended)
{
    std::string line = ":" + Joiner.uID(0) + " JOIN ";
    if (!Extended) return line + ":" + std::string(Channel);
    const std::string account = Joiner.IdentNick.empty() ? std::string("*") : Joiner.IdentNick;
    return line + std::string(Channel) + " " + account + " :" + Joiner.RealName;
}
