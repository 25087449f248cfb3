/*
 * Holds the 128 G-line slots plus indexes that file each slot number under a key taken from its
 * mask. Set and Clear both derive that key through IndexOf from the stored mask, so a slot leaves
 * exactly the sets it joined. Matches turns a user's texts into a few candidate keys. It runs
 * MatchMask only on the slots filed under those keys and on Others, and tests every slot when the
 * texts have an unusual shape.
 */
#include "server/lists/GLineTable.h"

#include "common/Text.h"
#include "server/lists/Masks.h"

#include <algorithm>

namespace
{

// The sets are ordered, so this is the lowest slot holding the key; -1 when the key is absent or
// its set is empty.
int FirstOf(const std::unordered_map<std::string, std::set<int>>& Where, const std::string& Key)
{
    const auto found = Where.find(Key);
    return found == Where.end() || found->second.empty() ? -1 : *found->second.begin();
}

// Emptied sets are dropped, so the maps hold only keys with slots filed under them.
void RemoveFrom(std::unordered_map<std::string, std::set<int>>& Where, const std::string& Key, int Entry)
{
    const auto found = Where.find(Key);
    if (found == Where.end()) return;
    found->second.erase(Entry);
    if (found->second.empty()) Where.erase(found);
}

// Returns the last Length characters, lower-cased: the whole text when it is shorter, and "" for
// Length 0. Tail("JimBob", 3) gives "bob".
std::string Tail(std::string_view Text, std::size_t Length)
{
    return LowerCase(Text.substr(Text.size() - std::min(Length, Text.size())));
}

} // namespace

int GLineTable::FirstFree() const
{
    for (int i = 0; i < MaxEntries; ++i)
        if (Entries[static_cast<std::size_t>(i)].Mask.empty()) return i;
    return -1;
}

int GLineTable::FindExact(std::string_view Mask) const
{
    return FirstOf(ByMask, std::string(Mask));
}

int GLineTable::FindNoCase(std::string_view Mask) const
{
    return FirstOf(ByLowerMask, LowerCase(Mask));
}

// Where a mask is filed for the check, and under which key; nullptr for the masks checked one by one.
// A mask with "*" matches only texts that end with its last piece (the part after the last "*"); when
// that piece is empty, its first piece must still occur in the text, and if that piece holds the "!"
// that ends the nick, the text before it is the end of the user's nick.
GLineTable::KeyIndex* GLineTable::IndexOf(const std::string& Mask, std::string& Key)
{
    const std::size_t lastStar = Mask.rfind('*');
    if (lastStar == std::string::npos) {
        Key = LowerCase(Mask);
        return &ByText;
    }
    const std::size_t at = Mask.rfind('@');
    // The "@" must follow the last star and have text after it, so the host part is plain:
    // "*!*@host.net" is filed under "host.net".
    if (at != std::string::npos && at > lastStar && at + 1 < Mask.size()) {
        Key = LowerCase(std::string_view(Mask).substr(at + 1));
        return &ByHost;
    }
    const std::string_view last = std::string_view(Mask).substr(lastStar + 1);
    // Any match ends with this piece, so its last three characters, lower-cased, make a key:
    // "*!*@*.net" goes to ByTextEnd[3] under "net".
    if (!last.empty()) {
        Key = Tail(last, TailKey);
        return &ByTextEnd[Key.size()];
    }
    const std::string_view first = std::string_view(Mask).substr(0, Mask.find('*'));
    const std::size_t bang = first.find('!');
    // When the mask ends in a star, its first piece must still occur. "Bob!*@*" goes to
    // ByNickEnd[3] under "bob", which "jimbob!u@h" also shows.
    if (bang != std::string_view::npos) {
        Key = Tail(first.substr(0, bang), TailKey);
        return &ByNickEnd[Key.size()];
    }
    return nullptr;
}

void GLineTable::Set(int Entry, const BanEntry& Value)
{
    if (Entry < 0 || Entry >= MaxEntries) return;
    // Clearing first unfiles the old mask, so a slot reused for another mask is not left in its
    // old sets.
    Clear(Entry);
    BanEntry& slot = Entries[static_cast<std::size_t>(Entry)];
    slot.SetDate = Value.SetDate;
    slot.SetBy = std::string(TrimSpaces(std::string_view(Value.SetBy).substr(0, BanEntry::SetByLength)));
    slot.Mask = std::string(TrimSpaces(std::string_view(Value.Mask).substr(0, BanEntry::MaskLength)));
    if (slot.Mask.empty()) return;
    ByMask[slot.Mask].insert(Entry);
    ByLowerMask[LowerCase(slot.Mask)].insert(Entry);
    std::string key;
    KeyIndex* where = IndexOf(slot.Mask, key);
    if (where == nullptr)
        Others.insert(Entry);
    else
        (*where)[key].insert(Entry);
}

void GLineTable::Clear(int Entry)
{
    if (Entry < 0 || Entry >= MaxEntries) return;
    BanEntry& slot = Entries[static_cast<std::size_t>(Entry)];
    if (!slot.Mask.empty()) {
        RemoveFrom(ByMask, slot.Mask, Entry);
        RemoveFrom(ByLowerMask, LowerCase(slot.Mask), Entry);
        std::string key;
        // The key comes from the stored mask, so it must be worked out before the slot is reset
        // below.
        KeyIndex* where = IndexOf(slot.Mask, key);
        if (where == nullptr)
            Others.erase(Entry);
        else
            RemoveFrom(*where, key, Entry);
    }
    slot = BanEntry{};
}

bool GLineTable::MatchesEntry(int Entry, std::string_view ShownId, std::string_view RealId) const
{
    const std::string& mask = Entries[static_cast<std::size_t>(Entry)].Mask;
    return !mask.empty() && (MatchMask(mask, ShownId) || MatchMask(mask, RealId));
}

bool GLineTable::AnyIn(const KeyIndex& Where, const std::string& Key, std::string_view ShownId,
                       std::string_view RealId) const
{
    const auto found = Where.find(Key);
    if (found == Where.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](int entry) { return MatchesEntry(entry, ShownId, RealId); });
}

bool GLineTable::WalkAll(std::string_view ShownId, std::string_view RealId) const
{
    for (int i = 0; i < MaxEntries; ++i)
        if (MatchesEntry(i, ShownId, RealId)) return true;
    return false;
}

bool GLineTable::Matches(std::string_view ShownId, std::string_view ShownHost, std::string_view RealId,
                         std::string_view RealHost) const
{
    // The keys hold for texts of the usual shape: the nick's "!" the only one, no "@" in a host.
    const auto usual = [](std::string_view Id, std::string_view Host) {
        return !Host.empty() && Host.find('@') == std::string_view::npos &&
               std::count(Id.begin(), Id.end(), '!') == 1;
    };
    // Texts of another shape could match a mask without showing its key, so every slot is tried.
    if (!usual(ShownId, ShownHost) || !usual(RealId, RealHost)) return WalkAll(ShownId, RealId);
    if (std::any_of(Others.begin(), Others.end(),
                    [&](int entry) { return MatchesEntry(entry, ShownId, RealId); }))
        return true;
    const auto check = [&](const KeyIndex& Where, const std::string& Key) {
        return AnyIn(Where, Key, ShownId, RealId);
    };
    const std::string_view nick = ShownId.substr(0, ShownId.find('!'));
    // This covers nick ends of 0 to 3 characters. ByNickEnd[0] holds masks whose nick piece is
    // empty, such as "!*@*".
    for (std::size_t length = 0; length <= TailKey && length <= nick.size(); ++length)
        if (check(ByNickEnd[length], Tail(nick, length))) return true;
    for (const std::string_view id : {ShownId, RealId}) {
        if (check(ByText, LowerCase(id))) return true;
        // Starts at 1, because ByTextEnd keys hold at least one character; a text shorter than
        // three gives itself whole at its own length.
        for (std::size_t length = 1; length <= TailKey && length <= id.size(); ++length)
            if (check(ByTextEnd[length], Tail(id, length))) return true;
    }
    const std::string shown = LowerCase(ShownHost);
    const std::string real = LowerCase(RealHost);
    return check(ByHost, shown) || (real != shown && check(ByHost, real));
}
