// The statistics files byte by byte: blocks, entries, a full block, and the day's merge into the total.

#include "server/services/StatClass.h"
#include "support_lib/TestServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace
{

// Each channel owns one block of this many bytes: a 32-byte name field, 32 zero bytes, then
// 64-byte entries, each a 32-byte nick followed by two 16-byte counts.
constexpr std::size_t Block = 32768;

// Pads with spaces, or cuts, to exactly 32 bytes, the width of a name or nick field.
std::string Field(std::string_view Text)
{
    std::string field(Text);
    field.resize(32, ' ');
    return field;
}

// Words count first, then lines, each left-aligned and space-padded to 16 bytes; for example
// Counts("8", "3") gives "8" and 15 spaces, then "3" and 15 spaces.
std::string Counts(std::string_view Words, std::string_view Lines)
{
    std::string words(Words);
    std::string lines(Lines);
    words.resize(16, ' ');
    lines.resize(16, ' ');
    return words + lines;
}

// Entries start after the 64-byte block header; for example block 1, entry 0 begins at 32768 + 64
// = 32832.
std::string EntryAt(const std::string& File, std::size_t BlockIndex, std::size_t Entry)
{
    return File.substr(BlockIndex * Block + 64 + 64 * Entry, 64);
}

class StatFiles : public ::testing::Test
{
protected:
    // Both files live in a fresh directory for each test, so every test starts with empty files.
    StatFiles() { Stat.OpenStat(Dir.File("Chanstat.dat"), Dir.File("Totalcstat.dat")); }
    std::string Day() const { return Dir.Read("Chanstat.dat"); }
    std::string Total() const { return Dir.Read("Totalcstat.dat"); }
    TestDir Dir;
    StatClass Stat;
};

TEST_F(StatFiles, EachNewChannelAppendsOneBlockAndCountsAreWrittenAtOnce)
{
    Stat.Add("Ann", "#Lobby", 5, 2);
    std::string day = Day(); // read while the file is still open: nothing waits in the process
    ASSERT_EQ(day.size(), Block);
    EXPECT_EQ(day.substr(0, 32), Field("#Lobby"));
    EXPECT_EQ(day.substr(32, 32), std::string(32, '\0'));
    EXPECT_EQ(EntryAt(day, 0, 0), Field("Ann") + Counts("5", "2"));
    EXPECT_EQ(EntryAt(day, 0, 1), std::string(64, '\0'));

    // Matching ignores letter case, and the day entry takes the newest nick spelling ("ANN"),
    // while the counts add up to 5 + 3 and 2 + 1.
    Stat.Add("ANN", "#lobby", 3, 1); // nick and channel in any letter case
    Stat.Add("Bob", "#other", 1, 1);
    Stat.Add("Cid", "#LOBBY", 7, 4);
    day = Day();
    ASSERT_EQ(day.size(), 2 * Block);
    EXPECT_EQ(EntryAt(day, 0, 0), Field("ANN") + Counts("8", "3"));
    EXPECT_EQ(EntryAt(day, 0, 1), Field("Cid") + Counts("7", "4"));
    EXPECT_EQ(day.substr(Block, 32), Field("#other"));
    EXPECT_EQ(EntryAt(day, 1, 0), Field("Bob") + Counts("1", "1"));
}

TEST_F(StatFiles, LongChannelNamesFindTheirBlockAgain)
{
    // The stored name is cut to 32 bytes, so the second Add has to match the cut name; otherwise a
    // second block would appear.
    const std::string name = "#" + std::string(40, 'x');
    Stat.Add("Ann", name, 1, 1);
    Stat.Add("Ann", name, 1, 1);
    const std::string day = Day();
    ASSERT_EQ(day.size(), Block);
    EXPECT_EQ(EntryAt(day, 0, 0), Field("Ann") + Counts("2", "2"));
}

TEST_F(StatFiles, AFullBlockGivesTheEntryWithFewestWordsToTheNewcomer)
{
    // Fills every entry; N7 and N9 tie with the fewest words, 1 each.
    for (int i = 0; i < StatMaxEntries; ++i)
        Stat.Add("N" + std::to_string(i), "#full", i == 7 || i == 9 ? 1 : 5, 1);
    // Only the first entry with the fewest words is replaced, and its counts are replaced too, not
    // added.
    Stat.Add("New", "#full", 4, 2);
    const std::string day = Day();
    EXPECT_EQ(EntryAt(day, 0, 7), Field("New") + Counts("4", "2")); // the first of the two with one word
    EXPECT_EQ(EntryAt(day, 0, 9), Field("N9") + Counts("1", "1"));
    EXPECT_EQ(ReadStatEntries(day).size(), static_cast<std::size_t>(StatMaxEntries));
}

TEST_F(StatFiles, NewDayAddsTheDayIntoTheTotalAndEmptiesTheDay)
{
    Stat.Add("Ann", "#a", 5, 2);
    Stat.Add("Bob", "#a", 1, 1);
    Stat.Add("Cid", "#b", 2, 2);
    Stat.NewDay();
    Stat.Add("bob", "#a", 4, 3);
    Stat.Add("Dan", "#a", 6, 1);
    // At this merge, bob matches Bob in the total: 1 + 4 words and 1 + 3 lines.
    Stat.NewDay();

    const std::string day = Day();
    const std::string total = Total();
    ASSERT_EQ(day.size(), 2 * Block);
    ASSERT_EQ(total.size(), 2 * Block);
    EXPECT_EQ(day.substr(0, 32), Field("#a")); // names keep the order for the next day
    EXPECT_EQ(day.substr(Block, 32), Field("#b"));
    EXPECT_TRUE(ReadStatEntries(day.substr(0, Block)).empty());
    // Only the entries are zeroed; the channel names remain.
    EXPECT_EQ(day.substr(64, 3 * 64), std::string(3 * 64, '\0'));

    EXPECT_EQ(total.substr(0, 32), Field("#a"));
    EXPECT_EQ(EntryAt(total, 0, 0), Field("Ann") + Counts("5", "2"));
    EXPECT_EQ(EntryAt(total, 0, 1), Field("Bob") + Counts("5", "4")); // the total keeps the first spelling
    EXPECT_EQ(EntryAt(total, 0, 2), Field("Dan") + Counts("6", "1"));
    EXPECT_EQ(EntryAt(total, 0, 3), std::string(64, '\0'));
    EXPECT_EQ(total.substr(Block, 32), Field("#b"));
    EXPECT_EQ(EntryAt(total, 1, 0), Field("Cid") + Counts("2", "2"));
}

TEST_F(StatFiles, AFullTotalKeepsTheBusiestNicks)
{
    // In the total after the first NewDay, N3 holds the fewest words, 2.
    for (int i = 0; i < StatMaxEntries; ++i)
        Stat.Add("N" + std::to_string(i), "#full", i == 3 ? 2 : 10, 1);
    Stat.NewDay();
    // A newcomer gets into a full total only with strictly more words than the fewest, and it then
    // replaces that entry outright.
    Stat.Add("Quiet", "#full", 2, 1); // not more than the fewest: dropped
    Stat.Add("Busy", "#full", 3, 1);  // more: takes the place of N3
    Stat.NewDay();
    const std::string total = Total();
    EXPECT_EQ(EntryAt(total, 0, 3), Field("Busy") + Counts("3", "1"));
    EXPECT_EQ(total.find(Field("Quiet")), std::string::npos);
}

TEST_F(StatFiles, AReopenedDayFileFindsItsBlocks)
{
    Stat.Add("Ann", "#a", 1, 1);
    Stat.Add("Ann", "#b", 1, 1);
    // The new StatClass has to rebuild its channel-to-block lookup from the file, so "#B" finds
    // block 1 and no third block is appended.
    Stat.CloseStat();
    StatClass again;
    again.OpenStat(Dir.File("Chanstat.dat"), Dir.File("Totalcstat.dat"));
    again.Add("Ann", "#B", 2, 1);
    const std::string day = Day();
    ASSERT_EQ(day.size(), 2 * Block);
    EXPECT_EQ(EntryAt(day, 1, 0), Field("Ann") + Counts("3", "2"));
}

} // namespace
