/*
 * Turns the joined channel records into the figures that the page and the JSON show.
 * MakeStatFigures merges each channel's entries by lower-cased nick and adds today's into the
 * earlier days'. It folds every channel into the server sums, and ranks the nicks of the channels
 * it keeps with Rank.
 */
#include "server/stats/StatFigures.h"

#include "common/Text.h"
#include "server/stats/Utf8Text.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace
{

// Sums over many entries may pass what one count field holds; they stop at the largest number.
std::int64_t AddSaturated(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    // __builtin_add_overflow reports the overflow instead of wrapping, and the sum then stays at
    // the int64 maximum.
    if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::int64_t>::max();
    return sum;
}

void AddToSums(StatSums& Sums, const StatEntry& Entry)
{
    Sums.Words = AddSaturated(Sums.Words, Entry.Words);
    Sums.Lines = AddSaturated(Sums.Lines, Entry.Lines);
}

TopTalkers Rank(std::vector<StatEntry> Entries, std::size_t TopCount)
{
    TopTalkers ranked;
    for (const StatEntry& entry : Entries)
        AddToSums(ranked.Sums, entry);
    // Sums and Talkers cover every entry, not only the TopCount kept; the callers pass lists
    // already merged by nick, so their length is the talker count.
    ranked.Sums.Talkers = Entries.size();
    std::stable_sort(Entries.begin(), Entries.end(), [](const StatEntry& a, const StatEntry& b) {
        return a.Words != b.Words ? a.Words > b.Words : a.Lines > b.Lines;
    });
    if (Entries.size() > TopCount) Entries.resize(TopCount);
    ranked.Top = std::move(Entries);
    return ranked;
}

// Adds a channel's nicks into the server's sums; a nick talking in several channels is one talker.
void AddToServer(StatSums& Sums, std::unordered_set<std::string>& Talkers,
                 const std::vector<StatEntry>& Entries)
{
    for (const StatEntry& entry : Entries) {
        AddToSums(Sums, entry);
        Talkers.insert(LowerCase(entry.Nick));
    }
    // The set is shared across channels, so after each channel Talkers counts the distinct
    // lower-cased nicks seen so far.
    Sums.Talkers = Talkers.size();
}

} // namespace

std::vector<StatEntry> MergeByNick(const std::vector<StatEntry>& Entries)
{
    std::vector<StatEntry> merged;
    std::unordered_map<std::string, std::size_t> byNick;
    for (const StatEntry& entry : Entries) {
        // The stored index into merged keeps a nick's first spelling and position; later entries
        // only add their counts.
        const auto [found, added] = byNick.emplace(LowerCase(entry.Nick), merged.size());
        if (added) {
            merged.push_back(entry);
            continue;
        }
        StatEntry& into = merged[found->second];
        into.Words = AddStatCounts(into.Words, entry.Words);
        into.Lines = AddStatCounts(into.Lines, entry.Lines);
    }
    return merged;
}

StatFigures MakeStatFigures(const std::vector<ChannelStats>& Channels, std::size_t TopCount,
                            std::string_view OnlyChannel)
{
    StatFigures figures;
    std::unordered_set<std::string> talkersToday;
    std::unordered_set<std::string> talkersTotal;
    for (const ChannelStats& channel : Channels) {
        std::vector<StatEntry> today = MergeByNick(channel.Today);
        std::vector<StatEntry> total = channel.Before;
        // Today's entries come after the earlier days', so a nick's spelling in the total list is
        // the one from before today whenever it has one.
        total.insert(total.end(), today.begin(), today.end());
        total = MergeByNick(total);

        ++figures.Channels;
        if (!today.empty()) ++figures.ChannelsToday;
        AddToServer(figures.Today, talkersToday, today);
        AddToServer(figures.Total, talkersTotal, total);
        // The name as stored or as a UTF-8 terminal types it.
        if (!OnlyChannel.empty() && !EqualsNoCase(channel.Channel, OnlyChannel) &&
            !EqualsNoCase(TextAsUtf8(channel.Channel), OnlyChannel))
            continue;
        figures.ChannelList.push_back(
            {channel.Channel, Rank(std::move(today), TopCount), Rank(std::move(total), TopCount)});
    }
    // Stable, so channels with equal all-day word counts keep their block order.
    std::stable_sort(figures.ChannelList.begin(), figures.ChannelList.end(),
                     [](const ChannelFigures& a, const ChannelFigures& b) {
                         return a.Total.Sums.Words > b.Total.Sums.Words;
                     });
    return figures;
}
