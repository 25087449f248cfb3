// CHATHISTORY: what was said in a channel the user is in, or in his own private conversations,
// played back in a batch. Only clients that asked for draft/chathistory get it; the others never
// see the command exist.

#include "server/irc/History.h"

#include "common/Text.h"
#include "server/channels/IRCChannel.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/IRCConnection.h"
#include "server/irc/Numerics.h"
#include "server/irc/Tokens.h"
#include "server/services/ServiceRouter.h"

#include <charconv>
#include <ctime>
#include <utility>

namespace
{

constexpr int MaxLimit = ChatHistoryLimit;

void Fail(IRCConnection& Conn, std::string_view Code, std::string_view Context, int TextId)
{
    StandardReply(Conn, "FAIL", "CHATHISTORY", Code, Context, GetLangText(TextId, Conn.Language));
}

// A number of exactly Digits digits at Text[At].
bool Digits(std::string_view Text, std::size_t At, std::size_t Count, int& Value)
{
    if (At + Count > Text.size()) return false;
    const char* first = Text.data() + At;
    const auto [end, ec] = std::from_chars(first, first + Count, Value);
    return ec == std::errc() && end == first + Count;
}

// "2026-12-13T05:40:00.123Z" (the fraction may be missing or shorter) as milliseconds since 1970.
bool ReadTimestamp(std::string_view Text, std::int64_t& Ms)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (Text.size() < 20 || Text.back() != 'Z' || !Digits(Text, 0, 4, year) || Text[4] != '-' ||
        !Digits(Text, 5, 2, month) || Text[7] != '-' || !Digits(Text, 8, 2, day) || Text[10] != 'T' ||
        !Digits(Text, 11, 2, hour) || Text[13] != ':' || !Digits(Text, 14, 2, minute) || Text[16] != ':' ||
        !Digits(Text, 17, 2, second))
        return false;
    int millis = 0;
    const std::string_view fraction = Text.substr(19, Text.size() - 20);
    if (!fraction.empty()) {
        if (fraction.front() != '.' || fraction.size() < 2 || fraction.size() > 4) return false;
        int value = 0;
        if (!Digits(fraction, 1, fraction.size() - 1, value)) return false;
        millis = value * (fraction.size() == 2 ? 100 : fraction.size() == 3 ? 10 : 1);
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    Ms = static_cast<std::int64_t>(timegm(&parts)) * 1000 + millis;
    return true;
}

// "timestamp=..." or "msgid=...".
bool ReadPoint(std::string_view Text, HistoryPoint& Point)
{
    constexpr std::string_view timestamp = "timestamp=", msgid = "msgid=";
    if (Text.rfind(timestamp, 0) == 0) {
        Point.IsTime = true;
        return ReadTimestamp(Text.substr(timestamp.size()), Point.TimeMs);
    }
    if (Text.rfind(msgid, 0) == 0 && Text.size() > msgid.size()) {
        Point.IsTime = false;
        Point.MsgId = std::string(Text.substr(msgid.size()));
        return true;
    }
    return false;
}

// A limit of 1 or more; more than the server gives is the server's most.
bool ReadLimit(std::string_view Text, int& Limit)
{
    long long value = 0;
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (Text.empty() || end != Text.data() + Text.size() ||
        (ec != std::errc() && ec != std::errc::result_out_of_range) || (ec == std::errc() && value < 1))
        return false;
    Limit = ec == std::errc() && value < MaxLimit ? static_cast<int>(value) : MaxLimit;
    return true;
}

// Line with the label of a labeled command in front of its tags.
std::string Labeled(std::string_view Line, std::string_view Label)
{
    if (Label.empty()) return std::string(Line);
    std::string out = "@label=" + std::string(Label);
    if (!Line.empty() && Line.front() == '@') return out + ";" + std::string(Line.substr(1));
    return out + " " + std::string(Line);
}

// The batch around an answer, for a client that takes batches; a client that sent a label gets it
// on the batch's first line, which then is the whole labeled answer.
class AnswerBatch
{
public:
    AnswerBatch(IRCConnection& Conn, std::string_view Type, std::string_view Target) : Receiver(Conn)
    {
        if ((Conn.Caps & Cap::Batch) == 0) return;
        static std::uint64_t batches = 0;
        Id = "h" + std::to_string(++batches);
        const std::string label = std::exchange(Conn.ResponseLabel, std::string());
        std::string line =
            TagsFor(Conn) + ":" + Conn.bindServer->LHName + " BATCH +" + Id + " " + std::string(Type);
        if (!Target.empty()) line.append(" ").append(Target);
        Conn.QueueFormedLine(Labeled(line, label));
    }
    ~AnswerBatch()
    {
        if (!Id.empty())
            Receiver.QueueFormedLine(TagsFor(Receiver) + ":" + Receiver.bindServer->LHName + " BATCH -" + Id);
    }
    AnswerBatch(const AnswerBatch&) = delete;
    AnswerBatch& operator=(const AnswerBatch&) = delete;

    std::string Id; // empty: no batch

private:
    IRCConnection& Receiver;
};

// The history a user may read under a target name: a channel he is in, or a conversation of his
// own. Kept false: nothing is kept there (the answer is an empty batch).
struct Readable {
    std::string Key;
    bool Allowed = false;
    bool Kept = false;
    std::int64_t FromMs = 0; // lines before it are not for this reader
};

Readable ReadableTarget(const IRCConnection& Conn, std::string_view Target)
{
    Readable readable;
    const IRCServer& server = *Conn.bindServer;
    if (!Target.empty() && (Target.front() == '#' || Target.front() == '&')) {
        // Members only: whatever keeps a user out of a channel (key, invitation, ban, secrecy)
        // keeps him out of its history too.
        const IRCChannel* chan = server.FindOpenChannel(Target);
        const int slot = chan == nullptr ? -1 : Conn.FindChannelSlot(*chan);
        if (slot < 0) return readable;
        readable.Allowed = true;
        readable.Key = ChannelHistoryKey(chan->Name);
        readable.Kept = KeepsHistory(*chan);
        // Where members read from their join, the grace covers a reconnect.
        if (server.HistoryFromJoin)
            readable.FromMs = Conn.ChannelSlots[static_cast<std::size_t>(slot)].JoinedMs -
                              static_cast<std::int64_t>(server.HistoryGraceMinutes) * 60'000;
        return readable;
    }
    if (Target.empty() || Target.find_first_of(",*?!@") != std::string_view::npos || IsServiceName(Target))
        return readable;
    readable.Allowed = true;
    // Conversations are kept for accounts: without one there is nothing of one's own to read.
    const std::string owner = AccountHistoryKey(*Conn.bindServer, Conn.IdentNick);
    if (owner.empty()) return readable;
    readable.Key = PrivateHistoryKey(owner, HistoryPartyByName(*Conn.bindServer, Target));
    readable.Kept = true;
    return readable;
}

void PlayBack(IRCConnection& Conn, std::string_view Target, const std::vector<HistoryLine>& Lines)
{
    const AnswerBatch batch(Conn, "chathistory", Target);
    for (const HistoryLine& line : Lines) {
        if (line.Kind == HistoryKind::Tagmsg && (Conn.Caps & Cap::MessageTags) == 0) continue;
        const RelayTags tags{line.MsgId, line.Account, line.ClientTags, line.TimeMs, batch.Id};
        const RelayScope relay(tags);
        Conn.QueueLine(line.Line);
    }
}

void Targets(IRCConnection& Conn, const Tokens& Params)
{
    HistoryPoint from, to;
    int limit = 0;
    if (Params[4].empty()) return Fail(Conn, "NEED_MORE_PARAMS", "TARGETS", TextChatHistoryMissing);
    if (!ReadPoint(Params[2], from) || !from.IsTime || !ReadPoint(Params[3], to) || !to.IsTime ||
        !ReadLimit(Params[4], limit))
        return Fail(Conn, "INVALID_PARAMS", "TARGETS", TextChatHistoryParams);
    HistoryStore& store = Conn.bindServer->History;
    if (!store.IsOpen()) return Fail(Conn, "MESSAGE_ERROR", "TARGETS", TextHistoryUnavailable);
    std::vector<std::string> channels;
    for (const ChannelSlot& slot : Conn.ChannelSlots)
        if (slot.InUse && slot.Channel != nullptr && KeepsHistory(*slot.Channel))
            channels.push_back(ChannelHistoryKey(slot.Channel->Name));
    const std::string owner = AccountHistoryKey(*Conn.bindServer, Conn.IdentNick);
    const std::string prefix = owner.empty() ? std::string() : PrivateHistoryKey(owner, "");
    const std::int64_t after = std::min(from.TimeMs, to.TimeMs), before = std::max(from.TimeMs, to.TimeMs);
    const std::vector<HistoryTarget> found = store.Targets(channels, prefix, after, before, limit);
    const AnswerBatch batch(Conn, "draft/chathistory-targets", "");
    const RelayTags tags{"", "", "", 0, batch.Id};
    const RelayScope relay(tags);
    const std::string head = ":" + Conn.bindServer->LHName + " CHATHISTORY TARGETS ";
    for (const HistoryTarget& target : found)
        Conn.QueueLine(head + target.Name + " " + ServerTimeText(target.TimeMs));
}

struct SubcommandRow {
    std::string_view Word; // lower case
    HistorySelector Selector;
    int Points; // message references before the limit
};

constexpr SubcommandRow Subcommands[] = {
    {"latest", HistorySelector::Latest, 1},   {"before", HistorySelector::Before, 1},
    {"after", HistorySelector::After, 1},     {"around", HistorySelector::Around, 1},
    {"between", HistorySelector::Between, 2},
};

} // namespace

void ChatHistoryCommand(IRCConnection& Conn, const Tokens& Params)
{
    // Without the capability the command does not exist, as before it did.
    if ((Conn.Caps & Cap::ChatHistory) == 0) {
        Conn.Reply(ERR_UNKNOWNCOMMAND, TextUnknownCommand, Params[0]);
        return;
    }
    const std::string sub = LowerCase(Params[1]);
    const std::string& shown = Params[1];
    if (sub.empty()) return Fail(Conn, "NEED_MORE_PARAMS", "*", TextChatHistoryMissing);
    if (sub == "targets") return Targets(Conn, Params);
    const SubcommandRow* row = nullptr;
    for (const SubcommandRow& candidate : Subcommands)
        if (candidate.Word == sub) row = &candidate;
    if (row == nullptr) return Fail(Conn, "UNKNOWN_COMMAND", shown, TextChatHistoryUnknown);
    const std::string& target = Params[2];
    const int limitAt = 3 + row->Points;
    if (Params[limitAt].empty()) return Fail(Conn, "NEED_MORE_PARAMS", shown, TextChatHistoryMissing);

    HistoryPoint points[2];
    bool none = false; // LATEST "*": up to the newest, without a bound
    for (int i = 0; i < row->Points; ++i) {
        const std::string& text = Params[3 + i];
        if (row->Selector == HistorySelector::Latest && text == "*") {
            none = true;
            continue;
        }
        if (!ReadPoint(text, points[i]))
            return Fail(Conn, "INVALID_PARAMS", shown + " " + text, TextChatHistoryParams);
    }
    int limit = 0;
    if (!ReadLimit(Params[limitAt], limit))
        return Fail(Conn, "INVALID_PARAMS", shown + " " + Params[limitAt], TextChatHistoryParams);

    const Readable readable = ReadableTarget(Conn, target);
    if (!readable.Allowed) return Fail(Conn, "INVALID_TARGET", shown + " " + target, TextChatHistoryTarget);
    HistoryStore& store = Conn.bindServer->History;
    if (!store.IsOpen()) return Fail(Conn, "MESSAGE_ERROR", shown + " " + target, TextHistoryUnavailable);
    std::vector<HistoryLine> lines;
    if (readable.Kept)
        lines = store.Select(readable.Key, row->Selector, none ? nullptr : &points[0],
                             row->Points == 2 ? &points[1] : nullptr, limit,
                             (Conn.Caps & Cap::EventPlayback) != 0);
    std::erase_if(lines, [&](const HistoryLine& Line) { return Line.TimeMs < readable.FromMs; });
    PlayBack(Conn, target, lines);
}
