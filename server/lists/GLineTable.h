#pragma once
// The G-line list: up to 128 user masks refused at registration, kept in the record database.

#include "server/lists/BanEntry.h"

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

// Entries keep their places (a new line takes the first free one; listing and saving go in order).
// For the check at registration every mask is filed under a key that any text it matches must show:
// the whole text for a mask without "*", the host for "*!*@host", the end of the text for a mask
// that ends in plain text, the end of the nick for "nick!*@*". A user's texts give a handful of keys,
// so the check reads only the lines that can match, whatever the list holds. Masks of no such shape
// (and users whose texts hold "!" or "@" in odd places) are checked one by one.
class GLineTable
{
public:
    static constexpr int MaxEntries = 128;

    // Entry 0 to 127; its Mask is empty when it is free.
    const BanEntry& At(int Index) const { return Entries[static_cast<std::size_t>(Index)]; }
    // -1 when none.
    int FirstFree() const;
    int FindExact(std::string_view Mask) const;
    int FindNoCase(std::string_view Mask) const;
    void Set(int Index, const BanEntry& Entry);
    void Clear(int Index);
    // Whether a line matches the nick!user@host texts of the shown and of the real host.
    bool Matches(std::string_view ShownId, std::string_view ShownHost, std::string_view RealId,
                 std::string_view RealHost) const;

private:
    using KeyIndex = std::unordered_map<std::string, std::set<int>>;
    // The longest key taken from the end of a text or a nick.
    static constexpr std::size_t TailKey = 3;

    KeyIndex* IndexOf(const std::string& Mask, std::string& Key);
    bool MatchesEntry(int Entry, std::string_view ShownId, std::string_view RealId) const;
    bool AnyIn(const KeyIndex& Where, const std::string& Key, std::string_view ShownId,
               std::string_view RealId) const;
    bool WalkAll(std::string_view ShownId, std::string_view RealId) const;

    std::array<BanEntry, MaxEntries> Entries{};
    KeyIndex ByMask;                             // exact mask
    KeyIndex ByLowerMask;                        // lower-cased mask
    KeyIndex ByText;                             // masks without "*", lower-cased
    KeyIndex ByHost;                             // "...@host" with a plain host, by the lower-cased host
    std::array<KeyIndex, TailKey + 1> ByTextEnd; // masks ending in plain text, by its last 1..3 characters
    std::array<KeyIndex, TailKey + 1> ByNickEnd; // "...nick!..." masks ending in "*", by the nick's last 0..3
    std::set<int> Others;
};
