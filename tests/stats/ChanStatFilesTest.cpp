// Reading the statistics files back: files as the server writes them, full blocks, and files damaged
// or cut short in the ways a crash, a full disk or a careless copy leave them.

#include "server/stats/ChanStatFiles.h"
#include "StatFileBytes.h"
#include "server/services/StatClass.h"
#include "support_lib/TestServer.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{

// One row of the table: Day and Total are the raw bytes written as Chanstat.dat and
// Totalcstat.dat, where an empty optional leaves the file out entirely but an empty string still
// creates a file of no bytes; Expected is what Describe prints for the channels read.
struct ReadCase {
    std::string What;
    std::optional<std::string> Day; // Chanstat.dat; nothing: no such file
    std::optional<std::string> Total;
    std::string Expected;
};

// Overwrites the channel name field at offset 0 and the first entry's nick field with text padded
// by NUL bytes rather than PaddedField's default spaces; each replacement is exactly StatFieldSize
// bytes, so the block keeps its size and every later field keeps its offset.
std::string WithNulPaddedNames(std::string Block)
{
    Block.replace(0, StatFieldSize, PaddedField("#nul", StatFieldSize, '\0'));
    Block.replace(StatNickOffset(0), StatFieldSize, PaddedField("Ann", StatFieldSize, '\0'));
    return Block;
}

std::vector<ReadCase> ReadCases()
{
    // Two entries reused by several cases, both as a whole file and as the leading block before
    // damaged ones.
    const std::string a = BlockBytes("#a", {{"Ann", "5", "2"}, {"Bob", "1", "1"}});
    // A count field of NUL bytes, which is how a count the server never wrote looks in the file.
    const std::string nulCounts(StatCountDigits, '\0');
    std::vector<FileEntry> full;
    std::string fullExpected = "#full today[";
    // Every entry gets j + 1 words, never 0, so no entry ends the list early, and the expected
    // text is built in the same loop so it follows StatMaxEntries: j = 0 adds "N0 1/1", j = 1 adds
    // " N1 2/1".
    for (int j = 0; j < StatMaxEntries; ++j) {
        full.push_back({"N" + std::to_string(j), std::to_string(j + 1), "1"});
        fullExpected += (j == 0 ? "" : " ") + full.back().Nick + " " + full.back().Words + "/1";
    }
    fullExpected += "] before[]";
    // Its case expects this name back whole, with no padding byte left to strip.
    const std::string longName(32, 'x');

    // Leading spaces in a count are skipped and reading stops at the first non-digit, so "3x" is 3
    // and "7abc" is 7, while an empty lines field reads 0 but an empty words field ends the list.
    // The short total block is cut through the third entry's nick and five bytes of its words, so
    // Cut goes while Old and Two stay. With both files, the day file's name wins for block k.
    // Empty files still count as existing.
    return {
        {"one block, entries in file order", a, std::nullopt, "#a today[Ann 5/2 Bob 1/1] before[]"},
        {"an entry with no words ends the list",
         BlockBytes("#a", {{"Ann", "5", "2"}, {"Gap", "0", "3"}, {"Cid", "7", "4"}}), std::nullopt,
         "#a today[Ann 5/2] before[]"},
        {"blank word counts end it too",
         BlockBytes("#a", {{"Ann", "5", "2"}, {"Gap", "", "3"}, {"Cid", "7", "4"}}), std::nullopt,
         "#a today[Ann 5/2] before[]"},
        {"and counts never written (NUL bytes)",
         BlockBytes("#a", {{"Ann", "5", "2"}, {"Gap", nulCounts, nulCounts}, {"Cid", "7", "4"}}),
         std::nullopt, "#a today[Ann 5/2] before[]"},
        {"counts are the leading number of their field",
         BlockBytes("#a", {{"Ann", "  12", "3x"}, {"Bob", "7abc", ""}, {"Max", "9999999999999999", "1"}}),
         std::nullopt, "#a today[Ann 12/3 Bob 7/0 Max 9999999999999999/1] before[]"},
        {"names padded with NUL bytes or filling the field", WithNulPaddedNames(a) + BlockBytes(longName, {}),
         std::nullopt, "#nul today[Ann 5/2 Bob 1/1] before[]; " + longName + " today[] before[]"},
        {"a full block holds 511 entries", BlockBytes("#full", full), std::nullopt, fullExpected},
        {"the day file's torn last block is left out, as the server does",
         a + BlockBytes("#b", {{"Bob", "1", "1"}}).substr(0, 500), std::nullopt,
         "#a today[Ann 5/2 Bob 1/1] before[]"},
        {"a short total block keeps its whole entries", BlockBytes("#a", {{"Ann", "1", "1"}}),
         BlockBytes("#a", {{"Old", "9", "9"}, {"Two", "3", "3"}, {"Cut", "4", "4"}})
             .substr(0, StatNickOffset(2) + StatFieldSize + 5),
         "#a today[Ann 1/1] before[Old 9/9 Two 3/3]"},
        {"total block k is the day's channel k, under the day's name", BlockBytes("#new", {}),
         BlockBytes("#old", {{"Ann", "2", "2"}}), "#new today[] before[Ann 2/2]"},
        {"total blocks beyond the day file keep their own names", BlockBytes("#a", {}),
         BlockBytes("#a", {{"Ann", "1", "1"}}) + BlockBytes("#gone", {{"Bob", "2", "1"}}),
         "#a today[] before[Ann 1/1]; #gone today[] before[Bob 2/1]"},
        {"only the total file", std::nullopt, a, "#a today[] before[Ann 5/2 Bob 1/1]"},
        {"a block of NUL bytes is no channel", a + std::string(StatBlockSize, '\0') + BlockBytes("#c", {}),
         std::nullopt, "#a today[Ann 5/2 Bob 1/1] before[]; #c today[] before[]"},
        {"a block whose name was never written keeps its entries",
         std::string(StatFieldSize, '\0') + a.substr(StatFieldSize), std::nullopt,
         " today[Ann 5/2 Bob 1/1] before[]"},
        {"empty files", "", "", ""},
    };
}

// Each case gets a fresh TestDir, so no file of one case is seen by the next.
TEST(ChanStatFiles, Table)
{
    for (const ReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.What);
        TestDir dir;
        if (c.Day) dir.Write("Chanstat.dat", *c.Day);
        if (c.Total) dir.Write("Totalcstat.dat", *c.Total);
        const ChanStats stats = ReadChanStats(dir.Path());
        EXPECT_EQ(Describe(stats.Channels), c.Expected);
        EXPECT_EQ(stats.Day.Exists, c.Day.has_value());
        EXPECT_EQ(stats.Total.Exists, c.Total.has_value());
        // Day.TornBytes must be the bytes past the last whole block, so a full block plus 500
        // bytes gives 500 and a missing day file gives 0; the total file's torn bytes are not
        // checked here.
        EXPECT_EQ(stats.Day.TornBytes, c.Day ? static_cast<std::int64_t>(c.Day->size() % StatBlockSize) : 0);
        // None of these cases, torn and empty files included, may produce an Error.
        EXPECT_TRUE(stats.Day.Error.empty() && stats.Total.Error.empty());
    }
}

TEST(ChanStatFiles, AFileThatCannotBeReadSaysWhy)
{
    TestDir dir;
    // A directory under the file's name makes Chanstat.dat exist but not be readable as a file.
    ASSERT_EQ(mkdir(dir.File("Chanstat.dat").c_str(), 0755), 0);
    // The reported Path must equal dir.File(...) even though the directory is passed with a
    // trailing separator.
    const ChanStats stats = ReadChanStats(dir.Path() + "/"); // with the separator, too
    EXPECT_TRUE(stats.Day.Exists);
    EXPECT_EQ(stats.Day.Error, "not a regular file");
    EXPECT_EQ(stats.Day.Path, dir.File("Chanstat.dat"));
    // A missing file is not an error: Exists is false and Error stays empty.
    EXPECT_FALSE(stats.Total.Exists);
    EXPECT_TRUE(stats.Total.Error.empty());
}

// The server's own writer makes the files: new channels, the day's merge, a full block whose
// quietest nick gives way, and a nick in other letter case.
TEST(ChanStatFiles, ReadsWhatTheServerWrites)
{
    TestDir dir;
    {
        // The writer lives only in this inner scope, so its destructor has run before
        // ReadChanStats opens the files.
        StatClass stat;
        stat.OpenStat(dir.File("Chanstat.dat"), dir.File("Totalcstat.dat"));
        // #Lobby and #lobby are expected as one channel under the first spelling, "#Lobby".
        stat.Add("Ann", "#Lobby", 5, 2);
        stat.Add("Bob", "#lobby", 1, 1);
        stat.Add("Cid", "#other", 2, 2);
        // After NewDay the earlier counts are expected under before, which leaves #other with an
        // empty today.
        stat.NewDay();
        // BOB is expected as its own today entry in that spelling, while before keeps "Bob 1/1".
        stat.Add("BOB", "#LOBBY", 4, 3);
        stat.Add("J\xFCrgen", "#lobby", 6, 1);
        // Fills #full to StatMaxEntries nicks with N2 the quietest at 1 word; Late then takes N2's
        // place at index 2, and the block stays at StatMaxEntries entries.
        for (int i = 0; i < StatMaxEntries; ++i)
            stat.Add("N" + std::to_string(i), "#full", i == 2 ? 1 : 3, 1);
        stat.Add("Late", "#full", 2, 2);
    }
    const ChanStats stats = ReadChanStats(dir.Path());
    ASSERT_EQ(stats.Channels.size(), 3u);
    EXPECT_EQ(Describe({stats.Channels[0], stats.Channels[1]}),
              "#Lobby today[BOB 4/3 J\xFCrgen 6/1] before[Ann 5/2 Bob 1/1]; #other today[] before[Cid 2/2]");
    const ChannelStats& full = stats.Channels[2];
    EXPECT_EQ(full.Channel, "#full");
    ASSERT_EQ(full.Today.size(), static_cast<std::size_t>(StatMaxEntries));
    EXPECT_EQ(Describe({full.Today[2]}), "[Late 2/2]");
    // #full first appears after NewDay, so nothing of it reached the total file.
    EXPECT_TRUE(full.Before.empty());
}

} // namespace
