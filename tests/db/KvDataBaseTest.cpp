#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "DbTestSupport.h"
#include "common/Text.h"
#include "server/db/ChainHelpers.h"
#include "server/db/GlobalSlots.h"
#include "server/db/ItemValues.h"

using namespace Kdb;

class KvDataBaseTest : public DbTest
{
};

namespace
{

// The item lines a chain walks through, first line first.
std::vector<std::int32_t> ChainOf(const std::string& Image, std::int32_t First)
{
    // Follows header fields from First until one reads below 2, as the end mark 1 does; the cap of
    // 1000 keeps a looping chain from hanging the test.
    std::vector<std::int32_t> lines;
    for (std::int32_t p = First; p >= 2 && lines.size() < 1000; p = FieldNumber(At(Image, p, FieldSize)))
        lines.push_back(p);
    return lines;
}

// Lookup as the file format defines it, straight from the bytes: the first entry along the chain
// whose key, trailing spaces removed, equals the lower-cased name.
std::int32_t LookupInFile(const std::string& Image, std::int32_t Start, const std::string& Name)
{
    const std::string query = LowerCase(Name);
    // Index blocks chain through the first field of their header, which holds the next block's
    // position once an overflow block is linked; the walk ends when that field reads 0.
    for (std::int32_t block = Start; block != 0; block = FieldNumber(At(Image, block, FieldSize)))
        for (std::int32_t line = 1; line < LinesPerBlock; ++line) {
            const std::string entry = At(Image, block + line * LineSize, LineSize);
            // Keys are stored padded to the field, hence the trim; the item position is the second
            // half of the entry.
            if (std::string(TrimTrailingSpaces(entry.substr(0, FieldSize))) == query)
                return FieldNumber(entry.substr(FieldSize));
        }
    return 0;
}

} // namespace

TEST_F(KvDataBaseTest, NewFileIsExactlyTheEmptyDatabase)
{
    KvDataBase db;
    Open(db);
    // State 1 is an open database; a failed open leaves it at 0.
    EXPECT_EQ(db.State, 1);
    EXPECT_EQ(db.UserCount, 0);
    EXPECT_EQ(db.ChanCount, 0);

    // 79872 = 10240 bytes of slots plus 17 blocks of 4096 bytes, of which only block 0 (the user
    // index at 10241) and block 1 (the channel index at 14337) are set up.
    std::string expected(79872, '\0');
    // Slots 0 and 1 are the user and channel counters; slots 2 and 3 hold the positions of the two
    // index blocks.
    Put(expected, 1, Field("0"));
    Put(expected, 33, Field("0"));
    Put(expected, 65, Field("10241"));
    Put(expected, 97, Field("14337"));
    Put(expected, 10241, TestStamp); // stamps and titles unpadded: the rest of each field stays NUL
    Put(expected, 10273, "Index (Users)");
    Put(expected, 14337, TestStamp);
    Put(expected, 14369, "Index (Channels)");
    const std::string actual = Image();
    EXPECT_TRUE(actual == expected) << FirstDifference(actual, expected);

    EXPECT_EQ(db.GetGlobalVal(0), "0");
    EXPECT_EQ(db.GetGlobalVal(1), "0");
    EXPECT_EQ(db.GetGlobalVal(2), "10241");
    EXPECT_EQ(db.GetGlobalVal(3), "14337");
    EXPECT_TRUE(Errors.empty());
}

TEST_F(KvDataBaseTest, FirstFreeLineClaimsBlockTwoAsData)
{
    KvDataBase db;
    Open(db);
    EXPECT_EQ(db.GetNextFreeLine(), 18497);
    const std::string image = Image();
    EXPECT_EQ(At(image, 18433, 64), Field(TestStamp) + Field("Data"));
    EXPECT_EQ(image.size(), 79872u);
    // The line is handed out, not marked: asking again gives the same one.
    EXPECT_EQ(db.GetNextFreeLine(), 18497);
}

TEST_F(KvDataBaseTest, CreateUserWritesEntryAndItemLines)
{
    KvDataBase db;
    Open(db);
    ASSERT_EQ(db.CreateUser("Alice", "secret", "alice@example.org", "en"), 0);
    EXPECT_EQ(db.UserCount, 1);
    const std::string image = Image();
    EXPECT_EQ(At(image, 10305, 64), Field("alice") + Field("18497"));
    EXPECT_EQ(At(image, 1, 32), Field("1"));

    const std::map<int, std::string> written = {{0, "Alice"},
                                                {1, "secret"},
                                                {2, "alice@example.org"},
                                                {5, TestStamp.substr(2)},
                                                {6, TestStamp.substr(2)},
                                                {11, "en"}};
    // The item is twelve consecutive lines, with value v at 18497 + 64 * v; each header links to
    // the next line, and the last holds the end mark 1.
    for (int v = 0; v <= 11; ++v) {
        SCOPED_TRACE("value " + std::to_string(v));
        const std::int32_t line = 18497 + 64 * v;
        EXPECT_EQ(At(image, line, 32), Field(v < 11 ? std::to_string(line + 64) : "1"));
        const auto value = written.find(v);
        // Lines created only to reach a later value keep the NULs of the fresh block.
        EXPECT_EQ(At(image, line + 32, 32),
                  value != written.end() ? Field(value->second) : std::string(32, '\0'));
        EXPECT_EQ(db.ReadValue(18497, static_cast<std::int16_t>(v)),
                  value != written.end() ? value->second : "");
    }
    // ReadValueByID returns the raw field, NULs included, while ReadValue of the same unwritten
    // value returns an empty string.
    EXPECT_EQ(db.ReadValueByID(18497 + 64 * 3), std::string(32, '\0'));
    // The line after the item is still untouched.
    EXPECT_EQ(At(image, 18497 + 64 * 12, 1), std::string(1, '\0'));
}

TEST_F(KvDataBaseTest, NickKeyIgnoresCase)
{
    KvDataBase db;
    Open(db);
    EXPECT_EQ(db.CreateUser("Alice", "a", "", "en"), 0);
    // Keys are lower-cased, so ALICE is a duplicate: CreateUser returns 1, and the first entry and
    // its password stay.
    EXPECT_EQ(db.CreateUser("ALICE", "b", "", "en"), 1);
    EXPECT_EQ(db.GetUserID("aLiCe"), 18497);
    EXPECT_EQ(db.ReadValue(db.GetUserID("alice"), UserValue::Password), "a");
    EXPECT_EQ(db.UserCount, 1);
    EXPECT_EQ(db.GetUserID("bob"), 0);
}

TEST_F(KvDataBaseTest, SixtyFourthNickClaimsAnOverflowIndexBlock)
{
    KvDataBase db;
    Open(db);
    for (int i = 0; i < 63; ++i)
        ASSERT_EQ(db.CreateUser("nick" + std::to_string(i), "pw", "", "en"), 0);
    // 63 nicks fill the 63 entry lines of block 0; its first header field still holds the stamp,
    // so no overflow block is linked yet.
    EXPECT_EQ(At(Image(), 10241, 32), TestStamp + std::string(11, '\0'));

    ASSERT_EQ(db.CreateUser("nick63", "pw", "", "en"), 0);
    const std::string image = Image();
    // 63 items of 12 lines fill data blocks 2 to 13, so the overflow block is block 14 and the new
    // item starts in block 15.
    EXPECT_EQ(At(image, 10241, 32), Field("67585"));
    // Linking the overflow block replaced the stamp with the block's position and left the title
    // field as it was.
    EXPECT_EQ(At(image, 10273, 32), "Index (Users)" + std::string(19, '\0'));
    EXPECT_EQ(At(image, 67585, 64), Field(TestStamp) + Field("Index (Users)"));
    EXPECT_EQ(At(image, 67649, 64), Field("nick63") + Field("71745"));
    EXPECT_EQ(At(image, 71681, 64), Field(TestStamp) + Field("Data"));
    EXPECT_EQ(db.GetUserID("NICK63"), 71745);
    EXPECT_EQ(db.UserCount, 64);

    // After reopening, all 64 entries must be found by following the link stored in the file.
    db.CloseDataBase();
    KvDataBase again;
    Open(again);
    EXPECT_EQ(again.UserCount, 64);
    for (int i = 0; i < 64; ++i) {
        const std::string nick = "nick" + std::to_string(i);
        EXPECT_EQ(again.GetUserID(nick), LookupInFile(image, 10241, nick)) << nick;
        EXPECT_EQ(again.ReadValue(again.GetUserID(nick), UserValue::Nick), nick);
    }
}

TEST_F(KvDataBaseTest, RemovedEntryIsNulBytesAndIsReused)
{
    KvDataBase db;
    Open(db);
    ASSERT_EQ(db.CreateUser("Ann", "1", "", "en"), 0);
    ASSERT_EQ(db.CreateUser("Bob", "2", "", "en"), 0);
    ASSERT_EQ(db.CreateUser("Cid", "3", "", "en"), 0);
    // Bob's entry is the second line of block 0, at 10369.
    const std::int32_t bob = db.GetUserID("bob");

    EXPECT_EQ(db.RemoveUser("BOB"), 0);
    std::string image = Image();
    // A removed entry becomes 64 NUL bytes, and both the counter and slot 0 drop to 2.
    EXPECT_EQ(At(image, 10369, 64), std::string(64, '\0'));
    EXPECT_EQ(db.GetUserID("bob"), 0);
    EXPECT_EQ(db.UserCount, 2);
    EXPECT_EQ(db.GetGlobalVal(GlobalSlot::UserCount), "2");
    // The item's lines are free again.
    EXPECT_EQ(At(image, bob, 64), std::string(64, ' '));
    EXPECT_EQ(db.RemoveUser("bob"), 0); // nothing left to remove: nothing changes
    EXPECT_EQ(db.UserCount, 2);

    // The first free entry and the first free line are reused, so Dan takes both of Bob's old
    // places.
    ASSERT_EQ(db.CreateUser("Dan", "4", "", "en"), 0);
    image = Image();
    EXPECT_EQ(At(image, 10369, 64), Field("dan") + Field(std::to_string(bob)));
    EXPECT_EQ(db.GetUserID("dan"), bob);
    EXPECT_EQ(db.GetUserID("ann"), 18497);
    // Cid's entry lies past the hole and must still be found.
    EXPECT_EQ(db.GetUserID("cid"), LookupInFile(image, 10241, "cid"));
}

TEST_F(KvDataBaseTest, RemoveUserFreesMemoSubChain)
{
    KvDataBase db;
    Open(db);
    ASSERT_EQ(db.CreateUser("Ann", "1", "", "en"), 0);
    const std::int32_t id = db.GetUserID("ann");
    const std::int32_t head = NewSubChain(db, id, UserValue::MemoChain);
    ASSERT_GE(head, 2);
    const std::int32_t second = ExtendChain(db, head);
    const std::int32_t third = ExtendChain(db, second);
    ASSERT_GE(third, 2);
    EXPECT_EQ(db.GetSubItem(id, UserValue::MemoChain), head);

    // The item's lines are taken before the removal, since freed lines no longer link to each
    // other.
    const std::vector<std::int32_t> item = ChainOf(Image(), id);
    ASSERT_EQ(item.size(), 12u);
    EXPECT_EQ(db.RemoveUser("Ann"), 0);
    const std::string image = Image();
    for (const std::int32_t line : item)
        EXPECT_EQ(At(image, line, 64), std::string(64, ' ')) << line;
    // The memo lines, reached only through the memo value, must be freed together with the item.
    for (const std::int32_t line : {head, second, third})
        EXPECT_EQ(At(image, line, 64), std::string(64, ' ')) << line;
}

TEST_F(KvDataBaseTest, WriteValueExtendsChainLineByLine)
{
    KvDataBase db;
    Open(db);
    // The position comes from GetNextFreeLine and stays unmarked until WriteValue writes it.
    const std::int32_t id = db.GetNextFreeLine();
    ASSERT_EQ(db.WriteValue(id, 0, "zero"), 0);
    ASSERT_EQ(db.WriteValue(id, 6, "six"), 0);
    // Writing value 6 of a fresh item creates values 0 to 6, which is seven lines.
    ASSERT_EQ(ChainOf(Image(), id).size(), 7u);
    std::int32_t last = 0;
    // For a value past the end, GetValPos returns minus the number of lines in the chain (7 here)
    // and sets last to the final line, value 6 at id + 6 * 64.
    EXPECT_EQ(db.GetValPos(id, 11, last), -7);
    EXPECT_EQ(last, id + 6 * 64);

    ASSERT_EQ(db.WriteValue(id, 11, "eleven"), 0);
    const std::string image = Image();
    const std::vector<std::int32_t> lines = ChainOf(image, id);
    ASSERT_EQ(lines.size(), 12u);
    for (std::size_t v = 7; v < 12; ++v) {
        SCOPED_TRACE("value " + std::to_string(v));
        const std::string header = At(image, lines[v], 32);
        EXPECT_EQ(header, Field(v < 11 ? std::to_string(lines[v + 1]) : "1"));
    }
    EXPECT_EQ(db.ReadValue(id, 11), "eleven");
    EXPECT_EQ(db.ReadValue(id, 6), "six");
    // Value 9 exists only to reach value 11, so it reads as empty.
    EXPECT_EQ(db.ReadValue(id, 9), "");
    EXPECT_EQ(db.GetValPos(id, 11, last), lines[11]);
    // With twelve lines, value 12 is one past the end, which gives -12.
    EXPECT_EQ(db.GetValPos(id, 12, last), -12);

    // Rewriting a value that exists changes only its value field.
    ASSERT_EQ(db.WriteValue(id, 3, "three"), 0);
    EXPECT_EQ(ChainOf(Image(), id), lines);
    EXPECT_EQ(db.ReadValue(id, 3), "three");
}

TEST_F(KvDataBaseTest, WriteValueOnAnUnwrittenLineNeverLinksItToItself)
{
    KvDataBase db;
    Open(db);
    const std::int32_t id = db.GetNextFreeLine(); // handed out, not yet marked
    // The first line is still unmarked, so the free-line search could offer it again while the
    // chain grows; the chain must still come out as three distinct, consecutive lines.
    ASSERT_EQ(db.WriteValue(id, 2, "two"), 0);
    const std::vector<std::int32_t> lines = ChainOf(Image(), id);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines, (std::vector<std::int32_t>{id, id + 64, id + 128}));
    EXPECT_EQ(db.ReadValue(id, 2), "two");
}

TEST_F(KvDataBaseTest, GetValPosOfValueZeroReadsNothing)
{
    KvDataBase closed;
    std::int32_t last = -5;
    // Value 0 is the item's own line, so GetValPos returns it without reading, even with no file
    // open, and leaves last as it was.
    EXPECT_EQ(closed.GetValPos(12345, 0, last), 12345);
    EXPECT_EQ(last, -5);
}

TEST_F(KvDataBaseTest, GlobalSlotsReadTrimmedText)
{
    struct SlotCase {
        int Slot;
        std::string Written, Read;
    };
    // Slots are read with the surrounding spaces trimmed, and a value longer than the 32-byte
    // field is cut to the field.
    const SlotCase cases[] = {
        {GlobalSlot::NetworkName, "  abc  ", "abc"},
        {GlobalSlot::LHName, std::string(40, 'n'), std::string(32, 'n')}, // cut to the field
        {GlobalSlot::SmtpServer, "", ""},
        {GlobalSlot::Logging, "3", "3"},
        {GlobalSlot::DefaultLang, "Deutsch", "Deutsch"},
    };
    KvDataBase db;
    Open(db);
    for (const SlotCase& c : cases) {
        SCOPED_TRACE("slot " + std::to_string(c.Slot));
        EXPECT_TRUE(db.SetGlobalVal(c.Slot, c.Written));
        EXPECT_EQ(db.GetGlobalVal(c.Slot), c.Read);
    }
    EXPECT_EQ(db.GetGlobalVal(30), ""); // never written
    // The logging level has its own slot, right after the away mode, inside the global area.
    EXPECT_EQ(At(Image(), 32 * 24 + 1, 32), Field("3"));
    EXPECT_EQ(db.GetGlobalVal(GlobalSlot::DefaultLang), "Deutsch");

    // Slot 320 would start at 32 * 320 + 1 = 10241, the first byte of the user index block, so it
    // is refused and logged.
    EXPECT_FALSE(db.SetGlobalVal(320, "x")); // would land in the user index block
    // A negative slot reads as empty and also logs an error, which makes two errors in all.
    EXPECT_EQ(db.GetGlobalVal(-1), "");
    ASSERT_EQ(Errors.size(), 2u);
    EXPECT_EQ(Errors[0], "ERROR SetGlobalVal there is no slot 320");
}

TEST_F(KvDataBaseTest, SettingsSurviveReopening)
{
    std::map<int, std::string> settings;
    // Every slot from InstDate to Logging gets a distinct text, so a mix-up between slots would
    // show.
    for (int slot = GlobalSlot::InstDate; slot <= GlobalSlot::Logging; ++slot)
        settings[slot] = "value of slot " + std::to_string(slot);
    {
        KvDataBase db;
        Open(db);
        for (const auto& [slot, value] : settings)
            ASSERT_TRUE(db.SetGlobalVal(slot, value));
        EXPECT_TRUE(db.Sync());
    }
    KvDataBase db;
    Open(db);
    for (const auto& [slot, value] : settings)
        EXPECT_EQ(db.GetGlobalVal(slot), value) << "slot " << slot;
    // Writing the settings must not have touched the index position in slot 2.
    EXPECT_EQ(db.GetGlobalVal(GlobalSlot::UserIndexBlock), "10241");
}

TEST_F(KvDataBaseTest, SecondOpenerIsRefusedWhileTheFirstHoldsTheFile)
{
    KvDataBase first;
    Open(first);
    KvDataBase second;
    // The first opener holds the file, so the second is refused with InUse and stays closed.
    EXPECT_FALSE(second.OpenDataBase(Path));
    EXPECT_EQ(second.State, 0);
    EXPECT_EQ(second.LastOpenFailure, OpenFailure::InUse);
    EXPECT_NE(second.OpenFailureText.find("in use by another server"), std::string::npos)
        << second.OpenFailureText;
    // A refused opener reads nothing.
    EXPECT_EQ(second.GetGlobalVal(2), "");

    first.CloseDataBase();
    // Once the first opener closes, the same object can open the file.
    EXPECT_TRUE(second.OpenDataBase(Path)) << second.OpenFailureText;
    EXPECT_EQ(second.LastOpenFailure, OpenFailure::None);
}

TEST_F(KvDataBaseTest, OpeningReportsWhyItFailed)
{
    KvDataBase db;
    db.LogError = [this](const std::string& Line) { Errors.push_back(Line); };
    // A path in a missing directory cannot be opened at all.
    EXPECT_FALSE(db.OpenDataBase(Dir + "/missing/KorvaneIRCD.kdb"));
    EXPECT_EQ(db.LastOpenFailure, OpenFailure::CannotOpen);

    // A file that is not a database is reported as Damaged and left byte for byte as it was.
    WriteFileBytes(Path, std::string(100000, 'x'));
    EXPECT_FALSE(db.OpenDataBase(Path));
    EXPECT_EQ(db.LastOpenFailure, OpenFailure::Damaged);
    EXPECT_EQ(ReadFileBytes(Path), std::string(100000, 'x')); // a foreign file is left alone

    // 100 NUL bytes are refused as well, and State stays 0.
    WriteFileBytes(Path, std::string(100, '\0'));
    EXPECT_FALSE(db.OpenDataBase(Path));
    EXPECT_EQ(db.LastOpenFailure, OpenFailure::Damaged);
    EXPECT_EQ(db.State, 0);
}

TEST_F(KvDataBaseTest, EmptyFileBecomesANewDatabase)
{
    // An empty file is turned into the full empty database, with the same size and first free line
    // as a new one.
    WriteFileBytes(Path, "");
    KvDataBase db;
    Open(db);
    EXPECT_EQ(Image().size(), 79872u);
    EXPECT_EQ(db.GetGlobalVal(3), "14337");
    EXPECT_EQ(db.GetNextFreeLine(), 18497);
}

TEST_F(KvDataBaseTest, ClosedDatabaseFailsHarmlessly)
{
    // With no OpenDataBase call, every operation returns its failure value and nothing is logged.
    KvDataBase db;
    db.LogError = [this](const std::string& Line) { Errors.push_back(Line); };
    EXPECT_EQ(db.GetGlobalVal(GlobalSlot::LHName), "");
    EXPECT_FALSE(db.SetGlobalVal(GlobalSlot::LHName, "x"));
    EXPECT_EQ(db.CreateUser("Ann", "", "", ""), -1);
    EXPECT_EQ(db.CreateChannel("#a", "", ""), -1);
    EXPECT_EQ(db.GetUserID("Ann"), 0);
    EXPECT_EQ(db.RemoveUser("Ann"), -1);
    EXPECT_EQ(db.ReadValue(18497, 1), "");
    EXPECT_EQ(db.WriteValue(18497, 1, "x"), -1);
    EXPECT_EQ(db.GetNextFreeLine(), 0);
    EXPECT_EQ(db.GetSubItem(18497, 7), 0);
    EXPECT_FALSE(db.Sync());
    EXPECT_TRUE(Errors.empty()); // the failed opening was reported once, to the caller
}

TEST_F(KvDataBaseTest, TruncatedFileGivesErrorsNotCrashes)
{
    KvDataBase db;
    Open(db);
    ASSERT_EQ(db.CreateUser("Ann", "pw", "", "en"), 0);
    const std::int32_t id = db.GetUserID("ann");
    // Cut by hand behind the item's first line, while the server runs.
    ASSERT_EQ(truncate(Path.c_str(), 18497 + 63), 0);

    // The cut at 18497 + 63 = 18560 keeps the item's first line whole, so the nick (value 0) still
    // reads; the password is value 1, and its field at 18561 + 32 = 18593 lies past the end.
    EXPECT_EQ(db.ReadValue(id, UserValue::Password), "");
    ASSERT_FALSE(Errors.empty());
    EXPECT_EQ(Errors.back().rfind("ERROR ReadValue read of 32 bytes at position 18593", 0), 0u)
        << Errors.back();
    // Writes past the end fail too, and the error is logged under WriteValue.
    EXPECT_EQ(db.WriteValue(id, UserValue::AwayMsg, "away"), -1);
    EXPECT_EQ(Errors.back().rfind("ERROR WriteValue ", 0), 0u) << Errors.back();
    // The index block lies before the cut and still answers lookups.
    EXPECT_EQ(db.GetUserID("ann"), id);
    EXPECT_EQ(db.ReadValue(id, UserValue::Nick), "Ann");
    db.CloseDataBase();

    // Reopened, a file that no longer ends on a block boundary is refused like other damage.
    KvDataBase again;
    // 18560 - 10240 = 8320 is not a multiple of 4096, so reopening refuses the file.
    EXPECT_FALSE(again.OpenDataBase(Path));
    EXPECT_EQ(again.LastOpenFailure, OpenFailure::Damaged);
}

TEST_F(KvDataBaseTest, FailedWritesAreReportedAndLeaveNothingHalfDone)
{
    KvDataBase db;
    Open(db);
    // FailWritesAfter(0) refuses every write from this point on.
    db.FailWritesAfter(0);
    EXPECT_FALSE(db.SetGlobalVal(GlobalSlot::LHName, "irc.example"));
    ASSERT_EQ(Errors.size(), 1u);
    // LHName is slot 8, whose field starts at 32 * 8 + 1 = 257.
    EXPECT_EQ(Errors[0],
              "ERROR SetGlobalVal write of 32 bytes at position 257 refused: writing has been stopped");
    // A refused CreateUser leaves neither an entry nor a count.
    EXPECT_EQ(db.CreateUser("Ann", "pw", "", "en"), -1);
    EXPECT_EQ(db.GetUserID("ann"), 0);
    EXPECT_EQ(db.UserCount, 0);

    // -1 lets writes through again; Ann then gets the first data line, 18497, as in a fresh file.
    db.FailWritesAfter(-1);
    EXPECT_EQ(db.CreateUser("Ann", "pw", "", "en"), 0);
    EXPECT_EQ(db.GetUserID("ann"), 18497);
}

TEST_F(KvDataBaseTest, CountersFollowTheIndexAtOpening)
{
    {
        KvDataBase db;
        Open(db);
        ASSERT_EQ(db.CreateUser("Ann", "", "", ""), 0);
        ASSERT_EQ(db.CreateUser("Bob", "", "", ""), 0);
        ASSERT_EQ(db.CreateChannel("#c", "Ann", ""), 0);
    }
    std::string image = Image();
    // Slot 0 is set to 7 and slot 1 to 0 while no database has the file open.
    Put(image, 1, Field("7"));
    Put(image, 33, Field("0"));
    WriteFileBytes(Path, image);

    KvDataBase db;
    Open(db);
    // Opening counts the index entries and writes those counts back into the slots.
    EXPECT_EQ(db.UserCount, 2);
    EXPECT_EQ(db.ChanCount, 1);
    EXPECT_EQ(db.GetGlobalVal(0), "2");
    EXPECT_EQ(db.GetGlobalVal(1), "1");
}

TEST_F(KvDataBaseTest, CreateChannelWritesItsValues)
{
    KvDataBase db;
    Open(db);
    ASSERT_EQ(db.CreateChannel("#Lobby", "Ann", "secret"), 0);
    // Channel keys are case-folded just like nick keys.
    EXPECT_EQ(db.CreateChannel("#LOBBY", "Bob", "x"), 1);
    EXPECT_EQ(db.ChanCount, 1);
    const std::string image = Image();
    EXPECT_EQ(At(image, 14401, 64), Field("#lobby") + Field("18497"));
    const std::int32_t id = db.GetChanID("#lobby");
    ASSERT_EQ(id, 18497);
    // A channel item is eleven lines, one fewer than a nick's twelve.
    EXPECT_EQ(ChainOf(image, id).size(), 11u);
    EXPECT_EQ(db.ReadValue(id, ChanValue::Name), "#Lobby");
    EXPECT_EQ(db.ReadValue(id, ChanValue::Owner), "Ann");
    EXPECT_EQ(db.ReadValue(id, ChanValue::Password), "secret");
    EXPECT_EQ(db.ReadValue(id, ChanValue::FoundDate), TestStamp.substr(2));
    EXPECT_EQ(db.ReadValue(id, ChanValue::SaveDate), TestStamp.substr(2));
    // A list head of spaces means there is no sub-chain, so GetSubItem returns 0.
    EXPECT_EQ(At(image, id + 10 * 64 + 32, 32), std::string(32, ' ')); // the empty ban list head
    EXPECT_EQ(db.GetSubItem(id, ChanValue::BanChain), 0);
    EXPECT_EQ(db.GetUserID("#lobby"), 0); // nicks and channels have separate indexes
}

TEST_F(KvDataBaseTest, ChannelNamesLongerThanTheKeyAreFoundAgain)
{
    // 40 characters, longer than the 32-byte key.
    const std::string name = "#" + std::string(39, 'L');
    KvDataBase db;
    Open(db);
    ASSERT_EQ(db.CreateChannel(name, "Ann", ""), 0);
    // The key keeps the first 32 characters, lower-cased, and lookup and removal cut the name the
    // same way, so the long name still finds its entry.
    EXPECT_EQ(At(Image(), 14401, 32), LowerCase(name.substr(0, 32)));
    EXPECT_EQ(db.GetChanID(name), 18497);
    // The stored name value is cut to the field as well.
    EXPECT_EQ(db.ReadValue(18497, ChanValue::Name), name.substr(0, 32));
    EXPECT_EQ(db.RemoveChan(name), 0);
    EXPECT_EQ(db.GetChanID(name), 0);
    EXPECT_EQ(db.ChanCount, 0);
}

TEST_F(KvDataBaseTest, NamesThatCannotBeKeysAreRefused)
{
    KvDataBase db;
    Open(db);
    // An empty name or one with a leading space cannot be a key and is refused with -1.
    EXPECT_EQ(db.CreateUser("", "", "", ""), -1);
    EXPECT_EQ(db.CreateUser(" Ann", "", "", ""), -1);
    // CreateRootItem returns 0 for an empty key or a block that is not an index, and nothing
    // reaches the first entry line.
    EXPECT_EQ(db.CreateRootItem(10241, ""), 0);
    EXPECT_EQ(db.CreateRootItem(18433, "x"), 0); // not an index
    EXPECT_EQ(db.UserCount, 0);
    EXPECT_EQ(At(Image(), 10305, 64), std::string(64, '\0'));
}

TEST_F(KvDataBaseTest, CreateRootItemAloneMakesAReachableOneLineItem)
{
    KvDataBase db;
    Open(db);
    // CreateRootItem returns the item's first line; a second call with the same key returns 0.
    EXPECT_EQ(db.CreateRootItem(14337, "#x"), 18497);
    EXPECT_EQ(db.CreateRootItem(14337, "#x"), 0);
    EXPECT_EQ(db.GetChanID("#X"), 18497);
    // The item is a single line whose header is the end mark.
    EXPECT_EQ(At(Image(), 18497, 32), Field("1"));
}

TEST_F(KvDataBaseTest, FreedLinesAreHandedOutAgain)
{
    KvDataBase db;
    Open(db);
    const std::int32_t first = db.GetNextFreeLine();
    // 71 lines are more than the 63 a data block holds, so the chain spills into the next block.
    ASSERT_EQ(db.WriteValue(first, 70, "x"), 0); // two blocks' worth
    const std::int32_t next = db.GetNextFreeLine();
    // The next free line lies past all 63 lines of block 2.
    EXPECT_GT(next, first + 63 * 64);
    std::int32_t last = 0;
    const std::int32_t middle = db.GetValPos(first, 5, last);
    // Emptying a line's header marks the line free, and the free-line search then hands it out.
    ASSERT_TRUE(db.WriteHeaderByID(middle, ""));
    EXPECT_EQ(db.GetNextFreeLine(), middle);
}

TEST_F(KvDataBaseTest, LookupsAnswerAsAWalkOfTheFileWould)
{
    // A fixed seed makes the 400 steps the same on every run.
    std::mt19937 random(4);
    std::vector<std::string> names;
    // Every third name starts with an upper-case letter, so the keys and the stored names differ
    // in case.
    for (int i = 0; i < 90; ++i)
        names.push_back((i % 3 == 0 ? "Nick" : "nick") + std::to_string(i));
    KvDataBase db;
    Open(db);
    for (int step = 0; step < 400; ++step) {
        const std::string& name = names[random() % names.size()];
        if (random() % 3 == 0) {
            // Removing a name that is not registered also returns 0.
            ASSERT_EQ(db.RemoveUser(name), 0);
        } else {
            // Creating a registered name returns 1, so both 0 and 1 are accepted.
            ASSERT_GE(db.CreateUser(name, "pw", "", "en"), 0);
        }
        if (random() % 4 == 0) {
            ASSERT_GE(db.CreateChannel("#" + name, name, ""), 0);
        }
    }
    const std::string image = Image();
    int registered = 0;
    for (const std::string& name : names) {
        // Each lookup must agree with a walk of the raw bytes, for nicks and channels alike.
        EXPECT_EQ(db.GetUserID(name), LookupInFile(image, 10241, name)) << name;
        EXPECT_EQ(db.GetChanID("#" + name), LookupInFile(image, 14337, "#" + name)) << name;
        registered += db.GetUserID(name) != 0;
    }
    EXPECT_EQ(db.UserCount, registered);
    db.CloseDataBase();
    KvDataBase again;
    Open(again);
    // After reopening, the same entries must be found from the file alone, and the counter must be
    // rebuilt to the same number.
    for (const std::string& name : names)
        EXPECT_EQ(again.GetUserID(name), LookupInFile(image, 10241, name)) << name;
    EXPECT_EQ(again.UserCount, registered);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(KvDataBaseTest, ByPositionWritesStayOutOfIndexAndHeaderLines)
{
    KvDataBase db;
    Open(db);
    ASSERT_EQ(db.CreateUser("Ann", "", "", ""), 0);
    const std::string before = Image();
    // By-position writes must refuse index entries, block headers, the global slot area and
    // positions that do not start a line; each refusal logs one error and changes no byte.
    EXPECT_FALSE(db.WriteValueByID(10305, "hijack")); // the user index entry of ann
    EXPECT_FALSE(db.WriteHeaderByID(18433, "x"));     // a block header
    EXPECT_FALSE(db.WriteHeaderByID(5, "x"));         // the global slots
    EXPECT_FALSE(db.WriteHeaderByID(18500, "x"));     // not the start of a line
    EXPECT_EQ(Image(), before);
    EXPECT_EQ(Errors.size(), 4u);
    EXPECT_EQ(db.GetUserID("ann"), 18497);
}

TEST_F(KvDataBaseTest, ChangedIndexLinesAreSeenByLookups)
{
    KvDataBase db;
    Open(db);
    ASSERT_EQ(db.CreateUser("Ann", "", "", ""), 0);
    ASSERT_EQ(db.CreateUser("Bob", "", "", ""), 0);
    // Growing the index rewrites the first block's link; lookups must follow the new chain.
    for (int i = 0; i < 70; ++i)
        ASSERT_EQ(db.CreateChannel("#c" + std::to_string(i), "Ann", ""), 0);
    // Every seventh channel (0, 7, ..., 63) is removed, ten of 70, leaving 60; the upper-case
    // names check that removal folds case.
    for (int i = 0; i < 70; i += 7)
        EXPECT_EQ(db.RemoveChan("#C" + std::to_string(i)), 0);
    const std::string image = Image();
    for (int i = 0; i < 70; ++i) {
        const std::string name = "#c" + std::to_string(i);
        EXPECT_EQ(db.GetChanID(name), LookupInFile(image, 14337, name)) << name;
    }
    EXPECT_EQ(db.ChanCount, 60);
    // The user index is untouched by the channel overflow and still answers.
    EXPECT_EQ(db.GetUserID("bob"), LookupInFile(image, 10241, "bob"));
}

// Every length a cut can leave that is not a whole number of blocks is refused, and the file is
// left as it was for the administrator to look at.
TEST_F(KvDataBaseTest, FileCutOffTheBlockBoundaryIsRefused)
{
    {
        KvDataBase db;
        Open(db);
        ASSERT_EQ(db.CreateUser("Ann", "pw", "a@example.org", "en"), 0);
    }
    const std::string whole = ReadFileBytes(Path);
    ASSERT_EQ(whole.size(), 79872u);
    // 79871 is one byte short, 75777 is one byte into the last block, 18560 ends inside a line,
    // and 14437 ends inside the channel index block; none is 10240 plus a whole number of
    // 4096-byte blocks.
    for (const std::size_t length : {79871u, 79872u - 4096u + 1u, 18497u + 63u, 14337u + 100u}) {
        SCOPED_TRACE("length " + std::to_string(length));
        WriteFileBytes(Path, whole.substr(0, length));
        KvDataBase db;
        EXPECT_FALSE(db.OpenDataBase(Path));
        EXPECT_EQ(db.LastOpenFailure, OpenFailure::Damaged);
        EXPECT_NE(db.OpenFailureText.find("block"), std::string::npos) << db.OpenFailureText;
        // A refused file is neither repaired nor cut further.
        EXPECT_EQ(ReadFileBytes(Path).size(), length);
    }
    // A file cut exactly on a block boundary is still a whole database.
    WriteFileBytes(Path, whole.substr(0, 79872u - 4096u));
    KvDataBase db;
    // 75776 bytes drop only block 16, which held nothing, so the file opens normally.
    Open(db);
    EXPECT_GT(db.GetUserID("Ann"), 0);
}

// The file holds every password and e-mail address: only the server's own user may read it,
// whether the file is new or was left readable by an earlier version.
TEST_F(KvDataBaseTest, FileIsReadableByItsOwnerOnly)
{
    const auto mode = [this] {
        struct stat info = {};
        EXPECT_EQ(stat(Path.c_str(), &info), 0);
        // Only the permission bits are compared.
        return info.st_mode & 0777;
    };
    {
        KvDataBase db;
        Open(db);
        EXPECT_EQ(mode(), 0600u);
    }
    // Loosening the mode to 0644 between opens must be undone by the next open.
    ASSERT_EQ(chmod(Path.c_str(), 0644), 0);
    KvDataBase db;
    Open(db);
    EXPECT_EQ(mode(), 0600u);
}

// A backup while the file is open: the copy is the file as it stands, readable by its owner only,
// put in place whole or not at all.
TEST_F(KvDataBaseTest, CopyIsTheWholeFileInPlaceInOneStep)
{
    KvDataBase db;
    Open(db);
    for (int i = 0; i < 70; ++i) // an overflow index block and a few data blocks
        ASSERT_EQ(db.CreateUser("Nick" + std::to_string(i), "pw", "n@example.org", "EN"), 0);
    const std::string copy = Dir + "/KorvaneIRCD.kdb.bak";
    // An older copy, left readable by others, is replaced and tightened.
    WriteFileBytes(copy, "an older copy");
    ASSERT_EQ(chmod(copy.c_str(), 0644), 0);
    std::int64_t bytes = 0;
    std::string why;
    // WriteCopy reports the number of bytes written and, on failure, a reason.
    ASSERT_TRUE(db.WriteCopy(copy, bytes, why)) << why;
    // The copy equals the file as it stands and passes the checker.
    EXPECT_EQ(ReadFileBytes(copy), Image());
    EXPECT_EQ(bytes, static_cast<std::int64_t>(Image().size()));
    struct stat info = {};
    ASSERT_EQ(stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(CheckDataBaseFile(copy).ExitStatus, 0);

    // Where the copy cannot be put, the old one stays and nothing is left behind.
    const std::string before = ReadFileBytes(copy);
    const struct {
        std::string What, Path;
    } failures[] = {
        {"no such directory", Dir + "/missing/KorvaneIRCD.kdb.bak"},
        {"a directory in the way", Dir + "/in-the-way"},
    };
    // A directory at the target path keeps the copy from being put there.
    ASSERT_EQ(mkdir((Dir + "/in-the-way").c_str(), 0700), 0);
    for (const auto& f : failures) {
        SCOPED_TRACE(f.What);
        EXPECT_FALSE(db.WriteCopy(f.Path, bytes, why));
        // The reason names the path that failed.
        EXPECT_NE(why.find(f.Path), std::string::npos) << why;
    }
    // The earlier copy is unchanged, and the listing shows no leftover files beside the three
    // expected entries.
    EXPECT_EQ(ReadFileBytes(copy), before);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(Dir))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"KorvaneIRCD.kdb", "KorvaneIRCD.kdb.bak", "in-the-way"}));

    db.CloseDataBase();
    // A closed database writes no copy and leaves the old one in place.
    EXPECT_FALSE(db.WriteCopy(copy, bytes, why));
    EXPECT_EQ(ReadFileBytes(copy), before);
}

// Another program (chanstats) reads a slot while the server holds the database open and locked;
// what is not there reads as empty.
TEST_F(KvDataBaseTest, PeekReadsASlotOfADatabaseInUse)
{
    // Before any database file exists, the peek reads as empty.
    EXPECT_EQ(PeekGlobalValue(Path, GlobalSlot::NetworkName), "");
    KvDataBase db;
    Open(db);
    ASSERT_TRUE(db.SetGlobalVal(GlobalSlot::NetworkName, "Testnet"));
    struct Case {
        int Slot;
        std::string Value;
    };
    // An unwritten slot reads as empty, -1 and SlotCount lie outside the slots, and slot 2 shows
    // the index position.
    const Case cases[] = {{GlobalSlot::NetworkName, "Testnet"},
                          {GlobalSlot::LHName, ""},
                          {2, "10241"},
                          {-1, ""},
                          {SlotCount, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(PeekGlobalValue(Path, c.Slot), c.Value) << c.Slot;
    // A missing file also reads as empty.
    EXPECT_EQ(PeekGlobalValue(Dir + "/missing.kdb", 2), "");
}
