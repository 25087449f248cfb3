/*
 * Checks the chain helpers on a freshly opened database: truncating, freeing, surviving a looping
 * link, and starting a chain from an item's value or from a global slot. Chains are built with
 * MakeChain and walked with Lines, which follows GetNextItem. Each check compares slices of the
 * raw database image, taken with the fixture's Image, At and Field, so the stored layout of each
 * line and which line is handed out next are both verified, not just what the helpers return.
 */
#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "server/db/ChainHelpers.h"
#include "server/db/GlobalSlots.h"
#include "server/db/ItemValues.h"

using namespace Kdb;

class ChainHelpersTest : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        Open(DB);
    }

    // A chain of Count lines whose values are "v0", "v1", ...; returns its first line.
    std::int32_t MakeChain(int Count)
    {
        // The chain starts at the next free line, and each value index gets a line of its own:
        // MakeChain(3) walks as three lines.
        const std::int32_t first = DB.GetNextFreeLine();
        for (int v = 0; v < Count; ++v)
            EXPECT_EQ(DB.WriteValue(first, static_cast<std::int16_t>(v), "v" + std::to_string(v)), 0);
        return first;
    }

    std::vector<std::int32_t> Lines(std::int32_t First)
    {
        std::vector<std::int32_t> lines;
        // A link below 2 ends the walk, and the 100-line cap stops it on a looping chain like the
        // one built in HelpersStopOnALoopingChain.
        for (std::int32_t p = First; p >= 2 && lines.size() < 100; p = DB.GetNextItem(p))
            lines.push_back(p);
        return lines;
    }

    KvDataBase DB;
};

TEST_F(ChainHelpersTest, TruncateLeavesAOneLineChainUnchanged)
{
    const std::int32_t first = MakeChain(1);
    // A one-line chain has nothing to cut, so the whole image must stay byte-identical and the
    // value must survive.
    const std::string before = Image();
    TruncateChain(DB, first);
    EXPECT_EQ(Image(), before);
    EXPECT_EQ(DB.ReadValueByID(first), "v0");
}

TEST_F(ChainHelpersTest, TruncateKeepsTheFirstLineEmptyAndFreesTheRest)
{
    const std::int32_t first = MakeChain(3);
    const std::vector<std::int32_t> lines = Lines(first);
    ASSERT_EQ(lines.size(), 3u);
    TruncateChain(DB, first);
    const std::string image = Image();
    // The head keeps its line number but is reset to the fields "1" and ""; the two freed lines
    // become blank, and the first of them is the next line handed out.
    EXPECT_EQ(At(image, first, 64), Field("1") + Field(""));
    EXPECT_EQ(At(image, lines[1], 64), std::string(64, ' '));
    EXPECT_EQ(At(image, lines[2], 64), std::string(64, ' '));
    EXPECT_EQ(DB.GetNextFreeLine(), lines[1]);
}

TEST_F(ChainHelpersTest, FreeChainFreesEveryLine)
{
    // This chain is built first, next to the freed one, to show that FreeChain stops at the end of
    // its own chain.
    const std::int32_t keep = MakeChain(2);
    const std::int32_t first = MakeChain(4);
    const std::vector<std::int32_t> lines = Lines(first);
    ASSERT_EQ(lines.size(), 4u);
    FreeChain(DB, first);
    const std::string image = Image();
    for (const std::int32_t line : lines)
        EXPECT_EQ(At(image, line, 64), std::string(64, ' ')) << line;
    EXPECT_EQ(Lines(keep).size(), 2u);
    EXPECT_EQ(DB.GetNextFreeLine(), first);
}

TEST_F(ChainHelpersTest, HelpersStopOnALoopingChain)
{
    const std::int32_t first = MakeChain(3);
    const std::vector<std::int32_t> lines = Lines(first);
    // The last line now links back to the second, so the chain runs lines[1], lines[2], lines[1]
    // and so on; TruncateChain must still return, reset the head and blank lines[2].
    ASSERT_TRUE(DB.WriteHeaderByID(lines[2], std::to_string(lines[1]))); // damage: the last line points back
    TruncateChain(DB, first);
    EXPECT_EQ(At(Image(), first, 64), Field("1") + Field(""));
    EXPECT_EQ(At(Image(), lines[2], 64), std::string(64, ' '));

    const std::int32_t other = MakeChain(2);
    // Here the loop runs back through the head itself, so FreeChain meets an already-freed line.
    ASSERT_TRUE(DB.WriteHeaderByID(Lines(other)[1], std::to_string(other)));
    FreeChain(DB, other);
    EXPECT_EQ(At(Image(), other, 64), std::string(64, ' '));
}

TEST_F(ChainHelpersTest, NewSubChainStoresItsFirstLineInTheValue)
{
    ASSERT_EQ(DB.CreateUser("Ann", "pw", "", "en"), 0);
    const std::int32_t id = DB.GetUserID("ann");
    // The head's line number is stored as the item's MemoChain value; it is at least 2, since a
    // link below 2 ends a chain.
    const std::int32_t head = NewSubChain(DB, id, UserValue::MemoChain);
    ASSERT_GE(head, 2);
    EXPECT_EQ(DB.GetSubItem(id, UserValue::MemoChain), head);
    EXPECT_EQ(At(Image(), head, 64), Field("1") + Field(""));

    // ExtendChain appends a line that holds only "1" and links it after the head.
    const std::int32_t second = ExtendChain(DB, head);
    ASSERT_GE(second, 2);
    EXPECT_EQ(DB.GetNextItem(head), second);
    EXPECT_EQ(At(Image(), second, 32), Field("1"));
    EXPECT_EQ(Lines(head), (std::vector<std::int32_t>{head, second}));
}

TEST_F(ChainHelpersTest, NewSubChainReachesAValueBeyondTheChain)
{
    const std::int32_t item = MakeChain(1);
    // The item has one line, so storing value 10 first grows its chain to 11 lines, for values 0
    // to 10.
    const std::int32_t head = NewSubChain(DB, item, 10);
    ASSERT_GE(head, 2);
    EXPECT_EQ(Lines(item).size(), 11u);
    EXPECT_EQ(DB.GetSubItem(item, 10), head);
}

TEST_F(ChainHelpersTest, NewSlotChainStoresItsFirstLineInTheSlot)
{
    // The head's line number is stored in the slot as decimal text.
    const std::int32_t head = NewSlotChain(DB, GlobalSlot::GLineChain);
    ASSERT_GE(head, 2);
    EXPECT_EQ(DB.GetGlobalVal(GlobalSlot::GLineChain), std::to_string(head));
    EXPECT_EQ(At(Image(), head, 64), Field("1") + Field(""));
}
