/*
 * Stores disconnections in a ring of slots 1 to 512 and indexes each slot's position under its
 * lower-cased nick. Add takes the next slot, first unhooking the record it overwrites from its
 * nick's list, then appends the new position; Find walks one nick's positions from the back,
 * newest first.
 */
#include "server/lists/WhoWasHistory.h"

#include "common/Text.h"

#include <algorithm>

namespace
{

// A fixed-width field as it was stored: cut to its width; trailing spaces are padding.
std::string Field(std::string_view Text, std::size_t Width)
{
    return std::string(TrimRight(Text.substr(0, Width)));
}

bool SameTexts(const WhoWasEntry& a, const WhoWasEntry& b)
{
    return a.WasNick == b.WasNick && a.WasUserID == b.WasUserID && a.WasHost == b.WasHost &&
           a.WasRealName == b.WasRealName;
}

} // namespace

void WhoWasHistory::Add(std::string_view WNick, std::string_view WUser, std::string_view WRealName,
                        std::string_view WHost)
{
    // The position wraps from 512 back to 1; the first Add goes from 0 to 1.
    WhoWasPos = WhoWasPos + 1 > Size ? 1 : WhoWasPos + 1;
    WhoWasEntry& record = Records[static_cast<std::size_t>(WhoWasPos)];
    if (!record.WasNick.empty()) {
        // The record overwritten is the oldest of all, so it is the oldest of its nick too.
        const auto old = ByNick.find(LowerCase(record.WasNick));
        if (old != ByNick.end()) {
            std::erase(old->second, WhoWasPos);
            // Dropping a nick with no records left keeps ByNick from growing with nicks long gone
            // from the ring.
            if (old->second.empty()) ByNick.erase(old);
        }
    }
    record = WhoWasEntry{Now(), Field(WNick, 30), Field(WUser, 30), Field(WHost, 120), Field(WRealName, 30)};
    // A record with an empty nick is stored but never indexed, so Find cannot return it.
    if (!record.WasNick.empty()) ByNick[LowerCase(record.WasNick)].push_back(WhoWasPos);
}

std::vector<const WhoWasEntry*> WhoWasHistory::Find(std::string_view WasNick) const
{
    std::vector<const WhoWasEntry*> found;
    const auto positions = ByNick.find(LowerCase(WasNick));
    if (positions == ByNick.end()) return found;
    for (auto at = positions->second.rbegin(); at != positions->second.rend(); ++at) {
        const WhoWasEntry& record = Records[static_cast<std::size_t>(*at)];
        // Records equal in all four texts show once: a nick that disconnected ten times the same
        // way yields one record, and the walk goes on past the repeats.
        const bool seen = std::any_of(found.begin(), found.end(),
                                      [&](const WhoWasEntry* kept) { return SameTexts(*kept, record); });
        if (!seen) found.push_back(&record);
        if (found.size() >= MaxShown) break;
    }
    return found;
}
