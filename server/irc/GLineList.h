#pragma once
// The G-line list: up to 128 user masks refused at registration, kept in the record database.

#include "server/channels/IRCChannel.h"

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

class IRCConnection;

// Entries keep their places (a new line takes the first free one; listing and saving go in order).
// Masks whose host part is plain text are indexed by that host, so the check at registration reads
// only the lines that can match this user's hosts plus the few with wildcards in the host.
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
    bool MatchesEntry(int Index, std::string_view ShownId, std::string_view RealId) const;
    bool AnyOf(const std::string& Host, std::string_view ShownId, std::string_view RealId) const;

    std::array<BanEntry, MaxEntries> Entries{};
    std::unordered_map<std::string, std::set<int>> ByMask;      // exact mask
    std::unordered_map<std::string, std::set<int>> ByLowerMask; // lower-cased mask
    std::unordered_map<std::string, std::set<int>> ByHost;      // lower-cased plain host part
    std::set<int> WildHosts; // entries whose host part has a wildcard (or no "@")
};
