// Saving and loading of registered channels. Only channels registered with ChanServ outlive their
// members: their modes, key, topic, bans and the statuses of their identified members are kept in
// the channel's item of the record database and come back when the channel is opened again.
//
// Lists live in sub-chains that always end with one line more than they have data for; readers stop
// before that line. Writers overwrite the chain in place, extend it line by line and cut off what a
// longer earlier list left behind.

#include "server/channels/IRCChannel.h"

#include "common/Text.h"
#include "server/core/IRCServer.h"
#include "server/db/ChainHelpers.h"
#include "server/db/ItemValues.h"
#include "server/db/KvDataBase.h"
#include "server/db/TextPieces.h"
#include "server/irc/IRCConnection.h"
#include "server/support/DateTexts.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace
{

constexpr int ModeFlagCount = 14;
constexpr int LinesPerBan = 6;
constexpr std::size_t MaskPieces = 4;

// The item of a registered channel, or 0 for a channel nobody registered.
std::int32_t RegisteredID(const IRCChannel& Channel)
{
    if (Channel.Owner.empty() || Channel.bindServer == nullptr) return 0;
    KvDataBase& db = Channel.bindServer->DBase;
    if (!db.IsOpen()) return 0;
    return db.GetChanID(Channel.Name);
}

// The lines of a sub-chain that carry data: all but its last. A damaged chain that loops is cut
// where it comes back, so no reader runs forever over a bad file.
std::vector<std::int32_t> DataLines(KvDataBase& DB, std::int32_t Head)
{
    std::vector<std::int32_t> lines;
    std::unordered_set<std::int32_t> seen;
    for (std::int32_t line = Head; line >= 2 && seen.insert(line).second;) {
        const std::int32_t next = DB.GetNextItem(line);
        if (next < 2) break;
        lines.push_back(line);
        line = next;
    }
    return lines;
}

std::vector<std::string> ReadLines(KvDataBase& DB, const std::vector<std::int32_t>& Lines)
{
    std::vector<std::string> values;
    values.reserve(Lines.size());
    for (const std::int32_t line : Lines)
        values.push_back(DB.ReadValueByID(line));
    return values;
}

// Writes a list into the sub-chain whose first line value ValIndex holds, starting it when there is
// none yet.
class SubChainWriter
{
public:
    SubChainWriter(KvDataBase& DB, std::int32_t ID, std::int16_t ValIndex) : Base(DB)
    {
        Line = Base.GetSubItem(ID, ValIndex);
        if (Line < 2) Line = NewSubChain(Base, ID, ValIndex);
    }

    bool Good() const { return Line >= 2; }

    // Writes the text into the current line and moves to the next, appending one at the end.
    void Write(std::string_view Text)
    {
        if (!Good() || !Base.WriteValueByID(Line, Text)) {
            Line = 0;
            return;
        }
        const std::int32_t next = Base.GetNextItem(Line);
        Line = next >= 2 ? next : ExtendChain(Base, Line);
    }

    // The line after the last one written stays as the empty end of the chain; whatever an earlier,
    // longer list left after it is freed.
    void Finish()
    {
        if (!Good()) return;
        if (Base.GetNextItem(Line) >= 2)
            TruncateChain(Base, Line);
        else
            Base.WriteValueByID(Line, "");
    }

private:
    KvDataBase& Base;
    std::int32_t Line = 0;
};

Date StoredDate(std::string_view Text)
{
    Date date = 0;
    ReadStoredDate(Text, date);
    return date;
}

std::string StatusDigits(const ChannelSlot& Slot)
{
    std::string digits;
    for (const bool status : {Slot.StatusV, Slot.StatusH, Slot.StatusO, Slot.StatusA, Slot.StatusQ})
        digits += status ? '1' : '0';
    return digits;
}

// A digit whose value is not 0 sets the status; a missing one clears it.
bool DigitSet(std::string_view Digits, std::size_t At)
{
    return At < Digits.size() && NumericValue(Digits.substr(At, 1)) != 0;
}

// Where a new pair starts: the end line of the chain. A save cut short after adding the nick line
// leaves one line too many; that line, still empty, is taken instead.
std::int32_t NewPairLine(KvDataBase& DB, std::int32_t Head, const std::vector<std::int32_t>& Lines)
{
    if (Lines.empty()) return Head;
    if (Lines.size() % 2 == 0) return DB.GetNextItem(Lines.back());
    const std::string last = DB.ReadValueByID(Lines.back());
    return last.empty() || last[0] == '\0' ? Lines.back() : 0;
}

} // namespace

void IRCChannel::SaveChanVals()
{
    const std::int32_t id = RegisteredID(*this);
    if (id == 0) return;
    KvDataBase& db = bindServer->DBase;
    std::string flags;
    for (int mode = 1; mode <= ModeFlagCount; ++mode)
        flags += GetMode(mode) != 0 ? '1' : '0';
    db.WriteValue(id, ChanValue::SaveDate, StoredDateText(Now()));
    db.WriteValue(id, ChanValue::WriteStat, WriteStat ? "1" : "0");
    db.WriteValue(id, ChanValue::ModeKStr, GetMode(ChanMode::Key) != 0 ? ModeKStr : "");
    db.WriteValue(id, ChanValue::ModeFlags, flags);
    SaveBanlist();
    db.Sync();
}

void IRCChannel::LoadChanVals()
{
    const std::int32_t id = bindServer->DBase.IsOpen() ? bindServer->DBase.GetChanID(Name) : 0;
    if (id != 0) {
        KvDataBase& db = bindServer->DBase;
        // The registered spelling, unless the item has lost it: the name index knows the channel
        // by this name.
        const std::string registered = db.ReadValue(id, ChanValue::Name);
        if (EqualsNoCase(registered, Name)) Name = registered;
        Owner = db.ReadValue(id, ChanValue::Owner);
        ModeKStr = db.ReadValue(id, ChanValue::ModeKStr);
        FoundDate = StoredDate(db.ReadValue(id, ChanValue::FoundDate));
        TopicDate = StoredDate(db.ReadValue(id, ChanValue::TopicDate));
        TopicSetter = db.ReadValue(id, ChanValue::TopicSetter);
        WriteStat = NumericValue(db.ReadValue(id, ChanValue::WriteStat)) != 0;
        const std::string flags = db.ReadValue(id, ChanValue::ModeFlags);
        for (int mode = 1; mode <= ModeFlagCount; ++mode)
            ModeFlags[static_cast<std::size_t>(mode)] =
                DigitSet(flags, static_cast<std::size_t>(mode - 1)) ? -1 : 0;
    }
    LoadBanlist();
    LoadTopic();
}

void IRCChannel::SaveTopic()
{
    if (Topic.empty()) return;
    const std::int32_t id = RegisteredID(*this);
    if (id == 0) return;
    KvDataBase& db = bindServer->DBase;
    db.WriteValue(id, ChanValue::TopicDate, StoredDateText(TopicDate));
    // The value holds a nick: the mask of the running server's 333 would not fit its 32 bytes.
    db.WriteValue(id, ChanValue::TopicSetter, std::string_view(TopicSetter).substr(0, TopicSetter.find('!')));
    SubChainWriter chain(db, id, ChanValue::TopicChain);
    for (const std::string& piece : CutPieces(Topic))
        chain.Write(piece);
    chain.Finish();
    db.Sync();
}

void IRCChannel::LoadTopic()
{
    Topic.clear();
    const std::int32_t id = RegisteredID(*this);
    if (id == 0) return;
    KvDataBase& db = bindServer->DBase;
    const std::int32_t head = db.GetSubItem(id, ChanValue::TopicChain);
    if (head < 2) return;
    Topic = JoinPieces(ReadLines(db, DataLines(db, head)));
}

void IRCChannel::SaveBanlist()
{
    const std::int32_t id = RegisteredID(*this);
    if (id == 0) return;
    KvDataBase& db = bindServer->DBase;
    SubChainWriter chain(db, id, ChanValue::BanChain);
    for (int i = 1; i <= BanCount; ++i) {
        const BanEntry& ban = BanList[static_cast<std::size_t>(i)];
        const std::string_view mask = TrimSpaces(ban.Mask);
        if (mask.empty() || mask[0] == '\0') continue; // the saved list is compact
        chain.Write(ban.SetBy);
        chain.Write(StoredDateText(ban.SetDate));
        for (std::size_t piece = 0; piece < MaskPieces; ++piece)
            chain.Write(piece * PieceLength < mask.size() ? mask.substr(piece * PieceLength, PieceLength)
                                                          : "");
    }
    chain.Finish();
}

void IRCChannel::LoadBanlist()
{
    const std::int32_t id = RegisteredID(*this);
    if (id == 0) return;
    KvDataBase& db = bindServer->DBase;
    const std::int32_t head = db.GetSubItem(id, ChanValue::BanChain);
    if (head < 2) return;
    const std::vector<std::string> lines = ReadLines(db, DataLines(db, head));
    int taken = 0;
    for (std::size_t at = 0; at < lines.size() && taken < MaxBans; at += LinesPerBan) {
        BanEntry& ban = BanList[static_cast<std::size_t>(++taken)];
        ban = BanEntry{};
        ban.SetBy = lines[at].substr(0, BanEntry::SetByLength);
        if (at + 1 < lines.size()) ban.SetDate = StoredDate(lines[at + 1]);
        // Masks hold no spaces: the pieces join as they are.
        for (std::size_t piece = 0; piece < MaskPieces && at + 2 + piece < lines.size(); ++piece)
            ban.Mask += lines[at + 2 + piece];
        ban.Mask.resize(std::min(ban.Mask.size(), BanEntry::MaskLength));
    }
    BanCount = taken;
}

void IRCConnection::SaveUChanVals(int ChannelIndex)
{
    if (ChannelIndex < 0 || ChannelIndex >= MaxChannelSlots) return;
    const ChannelSlot& slot = ChannelSlots[ChannelIndex];
    if (!slot.InUse || slot.Channel == nullptr || IdentNick.empty()) return;
    const std::int32_t id = RegisteredID(*slot.Channel);
    if (id == 0) return;
    KvDataBase& db = bindServer->DBase;
    const std::string digits = StatusDigits(slot);
    const bool keep = digits.find('1') != std::string::npos;

    std::int32_t head = db.GetSubItem(id, ChanValue::MemberChain);
    if (head < 2 && !keep) return; // nothing saved, nothing to save
    if (head < 2) head = NewSubChain(db, id, ChanValue::MemberChain);
    if (head < 2) return;
    // Pairs of lines: the identified nick, then its five status digits. The user's own pair is
    // taken first, so that no older pair of his can come back once this one is freed; otherwise
    // the first free pair; otherwise a new pair at the end.
    const std::vector<std::int32_t> lines = DataLines(db, head);
    std::int32_t chosen = 0;
    std::int32_t firstFree = 0;
    for (std::size_t at = 0; at + 1 < lines.size(); at += 2) {
        const std::string nick = db.ReadValueByID(lines[at]);
        if (!nick.empty() && nick[0] != '\0' && EqualsNoCase(nick, IdentNick)) {
            chosen = lines[at];
            break;
        }
        if (firstFree == 0 && (nick.empty() || nick[0] == '\0')) firstFree = lines[at];
    }
    if (chosen == 0 && !keep) return; // no pair of his: nothing to free
    if (chosen == 0) chosen = firstFree;
    if (chosen == 0) chosen = NewPairLine(db, head, lines);
    if (chosen < 2) return;
    std::int32_t statusLine = db.GetNextItem(chosen);
    if (statusLine < 2) statusLine = ExtendChain(db, chosen);
    if (statusLine < 2) return;
    if (db.GetNextItem(statusLine) < 2 && ExtendChain(db, statusLine) < 2) return;
    // Digits before the nick: until the nick is there the pair does not count for anybody.
    if (keep) {
        db.WriteValueByID(statusLine, digits);
        db.WriteValueByID(chosen, IdentNick);
    } else {
        db.WriteValueByID(chosen, "");
        db.WriteValueByID(statusLine, "");
    }
    db.Sync();
}

void IRCConnection::LoadUChanVals(int ChannelIndex)
{
    if (ChannelIndex < 0 || ChannelIndex >= MaxChannelSlots) return;
    ChannelSlot& slot = ChannelSlots[ChannelIndex];
    if (!slot.InUse || slot.Channel == nullptr || IdentNick.empty()) return;
    const std::int32_t id = RegisteredID(*slot.Channel);
    if (id == 0) return;
    KvDataBase& db = bindServer->DBase;
    const std::int32_t head = db.GetSubItem(id, ChanValue::MemberChain);
    if (head < 2) return;
    const std::vector<std::int32_t> lines = DataLines(db, head);
    for (std::size_t at = 0; at + 1 < lines.size(); at += 2) {
        const std::string nick = db.ReadValueByID(lines[at]);
        if (nick.empty() || nick[0] == '\0' || !EqualsNoCase(nick, IdentNick)) continue;
        const std::string digits = db.ReadValueByID(lines[at + 1]);
        slot.StatusV = DigitSet(digits, 0);
        slot.StatusH = DigitSet(digits, 1);
        slot.StatusO = DigitSet(digits, 2);
        slot.StatusA = DigitSet(digits, 3);
        slot.StatusQ = DigitSet(digits, 4);
        return;
    }
}
