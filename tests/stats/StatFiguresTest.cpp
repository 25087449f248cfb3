// From the channels' entries to what is shown: the busiest nicks, the sums of a channel and of the
// server, the channel chosen, and sums that pass what a count field holds.

#include "server/stats/StatFigures.h"
#include "StatFileBytes.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

// Prints sums as "25w 9l 5n": words, lines and talkers.
std::string Describe(const StatSums& Sums)
{
    return std::to_string(Sums.Words) + "w " + std::to_string(Sums.Lines) + "l " +
           std::to_string(Sums.Talkers) + "n";
}

// Prints the server's channel count, ChannelsToday (which the cases expect to count channels with
// any entry today), the server's sums, and then each listed channel. ::Describe picks the
// entry-list overload at global scope, which the overloads here would hide from ordinary lookup.
std::string Describe(const StatFigures& Figures)
{
    std::string text = "server " + std::to_string(Figures.Channels) + "c " +
                       std::to_string(Figures.ChannelsToday) + "t, today " + Describe(Figures.Today) +
                       ", total " + Describe(Figures.Total);
    for (const ChannelFigures& channel : Figures.ChannelList)
        text += " | " + channel.Channel + " today " + Describe(channel.Today.Sums) +
                ::Describe(channel.Today.Top) + " total " + Describe(channel.Total.Sums) +
                ::Describe(channel.Total.Top);
    return text;
}

// Top caps each nick list, and an empty OnlyChannel keeps every channel in the list.
struct FigureCase {
    std::string What;
    std::vector<ChannelStats> Channels;
    std::size_t Top;
    std::string OnlyChannel;
    std::string Expected;
};

// Built once as a static and returned by reference.
const std::vector<FigureCase>& FigureCases()
{
    // In the first case, Cid and Dan tie with Ann on 5 words but have more lines, Dan follows Cid
    // by file order, and the cut at 3 drops Ann and Eve from the list but not from the sums. In
    // the second, Ann's total is 2 + 5 words and 1 + 2 lines, listed as "Ann". In the fourth, ann
    // and Ann count as one talker of the server, and channels are ordered by total words: 13, 1
    // and 0.
    static const std::vector<FigureCase> cases = {
        {"most words first, then most lines, then file order; the list is cut after Top",
         {{"#a", {{"Ann", 5, 1}, {"Bob", 9, 3}, {"Cid", 5, 2}, {"Dan", 5, 2}, {"Eve", 1, 1}}, {}}},
         3,
         "",
         "server 1c 1t, today 25w 9l 5n, total 25w 9l 5n | #a today 25w 9l 5n[Bob 9/3 Cid 5/2 Dan 5/2] total "
         "25w "
         "9l 5n[Bob 9/3 Cid 5/2 Dan 5/2]"},
        {"all days include today; a nick in any letter case is one, spelled as met first",
         {{"#a", {{"ANN", 2, 1}, {"Bob", 1, 1}}, {{"Ann", 5, 2}, {"Old", 1, 1}}}},
         10,
         "",
         "server 1c 1t, today 3w 2l 2n, total 9w 5l 3n | #a today 3w 2l 2n[ANN 2/1 Bob 1/1] total 9w 5l "
         "3n[Ann "
         "7/3 Old 1/1 Bob 1/1]"},
        {"a nick twice in one day's block (a damaged file) counts once",
         {{"#a", {{"Ann", 2, 1}, {"ann", 3, 1}}, {}}},
         10,
         "",
         "server 1c 1t, today 5w 2l 1n, total 5w 2l 1n | #a today 5w 2l 1n[Ann 5/2] total 5w 2l 1n[Ann 5/2]"},
        {"the server counts a nick of several channels once; busiest channel of all days first",
         {{"#quiet", {{"Ann", 1, 1}}, {}}, {"#busy", {}, {{"ann", 9, 3}, {"Bob", 4, 1}}}, {"#also", {}, {}}},
         10,
         "",
         "server 3c 1t, today 1w 1l 1n, total 14w 5l 2n | #busy today 0w 0l 0n[] total 13w 4l 2n[ann 9/3 Bob "
         "4/1] "
         "| #quiet today 1w 1l 1n[Ann 1/1] total 1w 1l 1n[Ann 1/1] | #also today 0w 0l 0n[] total 0w 0l "
         "0n[]"},
        {"one channel, named in any letter case; the server's sums still cover all",
         {{"#Lobby", {{"Ann", 1, 1}}, {}}, {"#other", {{"Bob", 2, 1}}, {}}},
         10,
         "#LOBBY",
         "server 2c 2t, today 3w 2l 2n, total 3w 2l 2n | #Lobby today 1w 1l 1n[Ann 1/1] total 1w 1l 1n[Ann "
         "1/1]"},
        {"a name stored in Windows-1252 is found as a UTF-8 terminal types it",
         {{"#caf\xE9", {{"Ann", 1, 1}}, {}}},
         10,
         "#CAF\xC3\xA9",
         "server 1c 1t, today 1w 1l 1n, total 1w 1l 1n | #caf\xE9 today 1w 1l 1n[Ann 1/1] total 1w 1l 1n[Ann "
         "1/1]"},
        {"an unknown channel: no list, the server's sums all the same",
         {{"#a", {{"Ann", 1, 1}}, {}}},
         10,
         "#none",
         "server 1c 1t, today 1w 1l 1n, total 1w 1l 1n"},
    };
    return cases;
}

TEST(StatFigures, Table)
{
    for (const FigureCase& c : FigureCases()) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Describe(MakeStatFigures(c.Channels, c.Top, c.OnlyChannel)), c.Expected);
    }
}

// Every count of a full block at the field's largest value, in many channels: the server's sums stop
// at the largest number instead of wrapping, and a nick's own total stops where its field does.
TEST(StatFigures, SumsStopAtTheLargestNumber)
{
    // Each nick is at StatMaxCount for both counts, in today and in before.
    std::vector<StatEntry> full;
    for (int j = 0; j < StatMaxEntries; ++j)
        full.push_back({"N" + std::to_string(j), StatMaxCount, StatMaxCount});
    // Four copies of one channel, so every nick appears in four channels.
    const std::vector<ChannelStats> channels(4, ChannelStats{"#a", full, full});
    const StatFigures figures = MakeStatFigures(channels, 1);
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    // The server's sums over all copies reach the largest int64 and stop there.
    EXPECT_EQ(figures.Today.Words, largest);
    EXPECT_EQ(figures.Total.Lines, largest);
    // A channel's total is the sum of its nicks' capped totals: each nick's today plus before
    // stops at StatMaxCount, so StatMaxEntries of them give exactly StatMaxEntries * StatMaxCount.
    EXPECT_EQ(figures.ChannelList[0].Total.Sums.Words, StatMaxEntries * StatMaxCount);
    EXPECT_EQ(figures.ChannelList[0].Total.Top[0].Words, StatMaxCount);
    // The same nicks in all four channels count once each for the server.
    EXPECT_EQ(figures.Total.Talkers, static_cast<std::size_t>(StatMaxEntries));
}

} // namespace
