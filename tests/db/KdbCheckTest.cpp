/*
 * Checks the database consistency checker against files built through KvDataBase and, for the
 * failure cases, against byte copies damaged on purpose. Each case looks for a fragment of one
 * report line and for the exit status: 0 for a consistent file, where notes may still appear, 1
 * for damage, and 2 for a file that cannot be read. Damage is always applied to a copy, so Path
 * keeps the undamaged image and every case starts from the same bytes. The last tests run the
 * built kdbcheck program itself and confirm that passwords never appear in a report.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "DbTestSupport.h"
#include "server/db/ChainHelpers.h"
#include "server/db/GlobalSlots.h"
#include "server/db/ItemValues.h"
#include "server/db/KdbCheck.h"

using namespace Kdb;

namespace
{

// Matches a fragment anywhere in any line, so expected texts need not quote a whole report line.
bool HasLine(const KdbCheckReport& Report, const std::string& Part)
{
    return std::any_of(Report.Lines.begin(), Report.Lines.end(),
                       [&](const std::string& Line) { return Line.find(Part) != std::string::npos; });
}

// Writes the lines of a memo: a header line and the text, as MemoServ lays them out.
void AddMemo(KvDataBase& DB, std::int32_t Item, const std::string& Text)
{
    // A head below 1 means the nick has no memo list yet, so one is started in its memo value.
    std::int32_t line = DB.GetSubItem(Item, UserValue::MemoChain);
    if (line < 1) line = NewSubChain(DB, Item, UserValue::MemoChain);
    // A header of 2 or more links to the next line and anything lower ends the chain, so this
    // stops on the chain's last line.
    while (DB.GetNextItem(line) >= 2)
        line = DB.GetNextItem(line);
    // Each value fills the current last line, and ExtendChain then appends a fresh one, so the
    // chain always ends on an unwritten line that the next memo fills first; two memos give six
    // written lines and one empty one.
    for (const std::string& value :
         {std::string("|>TIME:2023-11-14 22:13:20"), std::string("Sender"), Text}) {
        DB.WriteValueByID(line, value);
        line = ExtendChain(DB, line);
    }
}

} // namespace

class KdbCheckTest : public DbTest
{
protected:
    // Three nicks, alice with two memos, a channel with a topic and bans, and a G-line list.
    void MakeSmallFile()
    {
        // The database object lives only for this call, so when LineOf or a check later opens
        // Path, no other opener is holding the file.
        KvDataBase db;
        Open(db);
        ASSERT_EQ(db.CreateUser("Alice", "pw", "a@example.org", "en"), 0);
        ASSERT_EQ(db.CreateUser("Bob", "pw", "", "en"), 0);
        ASSERT_EQ(db.CreateUser("Cid", "pw", "", "en"), 0);
        AddMemo(db, db.GetUserID("alice"), "hello");
        AddMemo(db, db.GetUserID("alice"), "again");
        ASSERT_EQ(db.CreateChannel("#Lobby", "Alice", "pw"), 0);
        const std::int32_t lobby = db.GetChanID("#lobby");
        // Each list gets one written line followed by an empty line appended by ExtendChain.
        const std::int32_t topic = NewSubChain(db, lobby, ChanValue::TopicChain);
        db.WriteValueByID(topic, "the topic");
        ExtendChain(db, topic);
        const std::int32_t bans = NewSubChain(db, lobby, ChanValue::BanChain);
        db.WriteValueByID(bans, "Alice");
        ExtendChain(db, bans);
        const std::int32_t glines = NewSlotChain(db, GlobalSlot::GLineChain);
        db.WriteValueByID(glines, "Oper");
        ExtendChain(db, glines);
    }

    // Damage works on the current bytes, and the result goes to copy.kdb, so Path is never changed
    // and later cases see the undamaged file.
    KdbCheckReport CheckCopy(const std::function<void(std::string&)>& Damage)
    {
        std::string image = Image();
        Damage(image);
        const std::string copy = Dir + "/copy.kdb";
        WriteFileBytes(copy, image);
        return CheckDataBaseFile(copy);
    }

    // The position of line v of the item of a nick, read from the file.
    std::int32_t LineOf(const std::string& Nick, int Value)
    {
        // Opens Path itself, which is refused while another KvDataBase holds the file, so callers
        // must not have one open.
        KvDataBase db;
        Open(db, Path);
        std::int32_t last = 0;
        // Value 0 is the item's first line, the one the index entry points to; other values are
        // found by walking the item chain, and the last-line output of GetValPos is not needed
        // here.
        return Value == 0 ? db.GetUserID(Nick)
                          : db.GetValPos(db.GetUserID(Nick), static_cast<std::int16_t>(Value), last);
    }
};

TEST_F(KdbCheckTest, FreshFileIsConsistent)
{
    {
        KvDataBase db;
        Open(db);
    }
    const KdbCheckReport report = CheckDataBaseFile(Path);
    EXPECT_EQ(report.ExitStatus, 0) << Joined(report);
    EXPECT_EQ(report.Lines.back(), "result: consistent");
    // 79872 bytes are the 10240 bytes of global slots followed by 17 blocks of 4096 bytes; in a
    // fresh file only the two index blocks are in use.
    EXPECT_TRUE(
        HasLine(report, "file: 79872 bytes, 17 blocks (1 user index, 1 channel index, 0 data, 15 free)"))
        << Joined(report);
    // Slot 2 holds the position of the user index block, block 0 at byte 10241.
    EXPECT_TRUE(HasLine(report, "slot 2 (UserIndexBlock): \"10241\"")) << Joined(report);
    EXPECT_FALSE(HasLine(report, "note:")) << Joined(report);
}

TEST_F(KdbCheckTest, BusyFileIsConsistentAndListsItsNames)
{
    KvDataBase db;
    Open(db);
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(db.CreateUser("User" + std::to_string(i), "pw", "", "en"), 0);
    for (int i = 0; i < 70; ++i)
        ASSERT_EQ(db.CreateChannel("#Chan" + std::to_string(i), "User1", ""), 0);
    // Every third nick gets a memo and a value far past the usual twelve, so its item chain has to
    // grow beyond its created lines.
    for (int i = 0; i < 150; i += 3) {
        const std::int32_t id = db.GetUserID("user" + std::to_string(i));
        AddMemo(db, id, "memo for " + std::to_string(i));
        ASSERT_EQ(db.WriteValue(id, UserValue::ServerOpModes, "0"), 0);
        ASSERT_EQ(db.WriteValue(id, 20, "far beyond the usual values"), 0);
    }
    for (int i = 0; i < 70; i += 2) {
        const std::int32_t id = db.GetChanID("#chan" + std::to_string(i));
        std::int32_t topic = NewSubChain(db, id, ChanValue::TopicChain);
        for (int piece = 0; piece < 4; ++piece) {
            db.WriteValueByID(topic, "piece " + std::to_string(piece));
            topic = ExtendChain(db, topic);
        }
        ASSERT_GE(NewSubChain(db, id, ChanValue::MemberChain), 2);
        // The topic is written in four pieces and then cut back; since no note may appear, every
        // line the cut drops must end up free, not merely unlinked.
        TruncateChain(db, db.GetSubItem(id, ChanValue::TopicChain));
    }
    // Every fourth nick is removed, including some with memos; the listing check below expects
    // these to be absent.
    for (int i = 0; i < 150; i += 4)
        ASSERT_EQ(db.RemoveUser("user" + std::to_string(i)), 0);
    for (int i = 0; i < 70; i += 5)
        ASSERT_EQ(db.RemoveChan("#chan" + std::to_string(i)), 0);
    // The late nicks land in the entries and lines that the removals freed.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(db.CreateUser("Late" + std::to_string(i), "pw", "", "en"), 0);
    AddMemo(db, db.GetUserID("user3"), "one more");
    ASSERT_TRUE(db.SetGlobalVal(GlobalSlot::Logging, "2"));
    ASSERT_TRUE(db.SetGlobalVal(GlobalSlot::ChannelsPerAddress, "0"));

    // The report is made while db still holds the file open, so the checker has to read a file
    // that is in use.
    const KdbCheckReport report = CheckDataBaseFile(Path); // while the server holds the file
    EXPECT_EQ(report.ExitStatus, 0) << Joined(report);
    EXPECT_FALSE(HasLine(report, "note:")) << Joined(report);
    EXPECT_TRUE(HasLine(report, "slot 24 (Logging): \"2\"")) << Joined(report);
    EXPECT_TRUE(HasLine(report, "slot 28 (ChannelsPerAddress): \"0\"")) << Joined(report);
    // The slot must match db.UserCount: 150 created, 38 removed (0, 4, ..., 148) and 20 added give
    // 132.
    EXPECT_TRUE(HasLine(report, "slot 0 (UserCount): \"" + std::to_string(db.UserCount) + "\""));
    for (int i = 0; i < 150; ++i) {
        const std::string nick = "user" + std::to_string(i);
        const std::string listed = "nick " + nick + " item " + std::to_string(db.GetUserID(nick));
        // A remaining nick is listed exactly once, with the item position the database reports; a
        // removed one (i divisible by 4) is not listed.
        EXPECT_EQ(std::count(report.Lines.begin(), report.Lines.end(), listed), i % 4 == 0 ? 0 : 1) << listed;
    }
    EXPECT_TRUE(HasLine(report, "channel #chan1 item " + std::to_string(db.GetChanID("#chan1"))));
}

TEST_F(KdbCheckTest, ServerPasswordIsNotShown)
{
    {
        KvDataBase db;
        Open(db);
        ASSERT_TRUE(db.SetGlobalVal(GlobalSlot::ServerPassword, "hunter2"));
    }
    const KdbCheckReport report = CheckDataBaseFile(Path);
    // The server password slot is reported only as set, never with its text.
    EXPECT_TRUE(HasLine(report, "slot 5 (ServerPassword): set"));
    EXPECT_FALSE(HasLine(report, "hunter2"));
}

TEST_F(KdbCheckTest, FindsEachKindOfDamage)
{
    MakeSmallFile();
    // Positions are read from the undamaged Path before any case runs, so each case can aim at an
    // exact line.
    const std::int32_t alice = LineOf("alice", 0);
    const std::int32_t alice3 = LineOf("alice", 3);
    const std::int32_t alice5 = LineOf("alice", 5);
    const std::int32_t alice7 = LineOf("alice", 7);
    // Value 11 is bob's last item line, and its header normally ends his chain.
    const std::int32_t bobLast = LineOf("bob", 11);
    // Slot 12 lies at 32 * 12 + 1 and holds the head of the G-line list that MakeSmallFile
    // created.
    const std::int32_t gline = FieldNumber(At(Image(), 32 * 12 + 1, 32));
    std::string freeLine;
    {
        KvDataBase db;
        Open(db);
        // GetNextFreeLine hands the line out without marking it, so the line is still free in the
        // file the cases damage.
        freeLine = std::to_string(db.GetNextFreeLine());
    }
    struct DamageCase {
        std::string Name;
        std::function<void(std::string&)> Damage;
        std::string Expected;
    };
    // Put at a line's position rewrites its header field, and at position plus 32 its value field.
    // Entry 10305 is alice's, the first in the user index, and its second half is her item
    // position. 10241 is the user index block, and linking it to itself makes a loop. 1058817 is
    // block 256, far past the file's 17 blocks; 18433 is data block 2. 10625 is entry 6 (10305 + 5
    // * 64), which gets a copy of alice's entry. 75777 is block 16.
    const std::vector<DamageCase> cases = {
        {"index entry to a free line", [&](std::string& f) { Put(f, 10305 + 32, Field(freeLine)); },
         "user index entry \"alice\" at 10305 leads to free line " + freeLine},
        {"item's first line freed", [&](std::string& f) { Put(f, alice, std::string(64, ' ')); },
         "leads to free line " + std::to_string(alice)},
        {"index entry into the channel index", [&](std::string& f) { Put(f, 10305 + 32, Field("14401")); },
         "leads to line 14401, which is not in a data block"},
        {"two chains share a line", [&](std::string& f) { Put(f, bobLast, Field(std::to_string(alice3))); },
         "line " + std::to_string(alice3) + " is reachable from two chains: nick alice and nick bob"},
        {"chain loops", [&](std::string& f) { Put(f, alice5, Field(std::to_string(alice + 64))); },
         "the chain of nick alice loops back to line " + std::to_string(alice + 64)},
        {"chain leaves the file", [&](std::string& f) { Put(f, alice5, Field("99999937")); },
         "leads to position 99999937, outside the file"},
        {"memo chain to a free line", [&](std::string& f) { Put(f, alice7 + 32, Field(freeLine)); },
         "value 7 of nick alice leads to free line " + freeLine},
        {"G-line slot to a free line", [&](std::string& f) { Put(f, 32 * 12 + 1, Field(freeLine)); },
         "slot 12 leads to free line " + freeLine},
        {"G-line chain into an item", [&](std::string& f) { Put(f, gline, Field(std::to_string(alice3))); },
         "is reachable from two chains: nick alice and the G-line list"},
        {"user counter", [&](std::string& f) { Put(f, 1, Field("9")); },
         "inconsistent: slot 0 counts 9 registered nicks but the user index holds 3"},
        {"channel counter", [&](std::string& f) { Put(f, 33, Field("3")); },
         "inconsistent: slot 1 counts 3 registered channels but the channel index holds 1"},
        {"both counters one off",
         [&](std::string& f) {
             // One counter one away from its index is only a note, as the leftover test shows;
             // with both counters off at once, the report calls the file inconsistent.
             Put(f, 1, Field("4"));
             Put(f, 33, Field("0"));
         },
         "inconsistent: slot 1 counts 0 registered channels"},
        {"index loops", [&](std::string& f) { Put(f, 10241, Field("10241")); },
         "the user index loops back to block 10241"},
        {"index leaves the file", [&](std::string& f) { Put(f, 14337, Field("1058817")); },
         "links to block 1058817, outside the file"},
        {"index link into a data block", [&](std::string& f) { Put(f, 14337, Field("18433")); },
         "links to block 18433, which is not a block titled \"Index (Channels)\" in use"},
        {"slot 2 lost", [&](std::string& f) { Put(f, 65, Field("")); },
         "slot 2 does not hold the first block of the user index"},
        {"key registered twice", [&](std::string& f) { Put(f, 10305 + 64 * 5, At(f, 10305, 64)); },
         "nick \"alice\" is registered twice (entries 10305 and 10625)"},
        {"key not lower case", [&](std::string& f) { Put(f, 10305, "Alice"); },
         "user index entry \"Alice\" at 10305 is not in lower case"},
        {"unknown block title", [&](std::string& f) { Put(f, 75777, Field("# x") + Field("Stuff")); },
         "block 75777 is in use but has the unknown title \"Stuff\""},
        {"file cut short", [&](std::string& f) { f.resize(50000); },
         "the file is 50000 bytes long; a record database has at least 79872"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const KdbCheckReport report = CheckCopy(c.Damage);
        // Every listed kind of damage makes the file inconsistent, which gives exit status 1.
        EXPECT_EQ(report.ExitStatus, 1) << Joined(report);
        EXPECT_TRUE(HasLine(report, c.Expected)) << Joined(report);
    }
}

// Each case leaves something a process killed between two writes could leave; the checker notes it
// but still exits 0.
TEST_F(KdbCheckTest, LeftoversOfACrashAreOnlyNoted)
{
    MakeSmallFile();
    const std::int32_t freeLine = [&] {
        KvDataBase db;
        Open(db);
        return db.GetNextFreeLine();
    }();
    struct LeftoverCase {
        std::string Name;
        std::function<void(std::string&)> Leave;
        std::string Expected;
    };
    // A header of 1 marks a line as the end of a chain, so the free line looks in use although no
    // chain reaches it. Block 16 at 75777 gets an index header, but no index block links to it.
    const std::vector<LeftoverCase> cases = {
        {"line marked, never linked", [&](std::string& f) { Put(f, freeLine, Field("1")); },
         "note: 1 line(s) in use belong to no chain"},
        {"counter behind by one", [&](std::string& f) { Put(f, 1, Field("2")); },
         "note: slot 0 counts 2 registered nicks but the user index holds 3"},
        {"counter ahead by one", [&](std::string& f) { Put(f, 33, Field("2")); },
         "note: slot 1 counts 2 registered channels but the channel index holds 1"},
        {"overflow block never linked",
         [&](std::string& f) { Put(f, 75777, Field("# x") + Field("Index (Users)")); },
         "note: index block 75777 belongs to no index chain"},
    };
    for (const LeftoverCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const KdbCheckReport report = CheckCopy(c.Leave);
        EXPECT_EQ(report.ExitStatus, 0) << Joined(report);
        EXPECT_TRUE(HasLine(report, c.Expected)) << Joined(report);
    }
}

TEST_F(KdbCheckTest, UnreadableAndEmptyFiles)
{
    const KdbCheckReport missing = CheckDataBaseFile(Dir + "/none.kdb");
    // A missing path, like a directory below, cannot be read and gives 2.
    EXPECT_EQ(missing.ExitStatus, 2);
    EXPECT_TRUE(HasLine(missing, "cannot open")) << Joined(missing);

    const KdbCheckReport directory = CheckDataBaseFile(Dir);
    EXPECT_EQ(directory.ExitStatus, 2) << Joined(directory);

    // An empty file is what opening turns into a new database, so the checker reports it as
    // consistent with a note.
    WriteFileBytes(Path, "");
    const KdbCheckReport empty = CheckDataBaseFile(Path);
    EXPECT_EQ(empty.ExitStatus, 0) << Joined(empty);
    EXPECT_TRUE(HasLine(empty, "note: the file is empty"));
}

TEST_F(KdbCheckTest, ToolReportsThroughItsExitStatus)
{
    MakeSmallFile();
    const std::string tool = std::string(KORV_BUILD_DIR) + "/kdbcheck";
    // KORV_BUILD_DIR comes from the build; the test is skipped when the program is not there.
    if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "kdbcheck is not built";
    const std::string quiet = " > " + Dir + "/out.txt 2>&1";
    // std::system returns a wait status, and WEXITSTATUS takes the program's exit code out of it;
    // the output goes to out.txt so the listing can be searched.
    EXPECT_EQ(WEXITSTATUS(std::system((tool + " " + Path + quiet).c_str())), 0);
    // alice's item is the first data line, 18497.
    EXPECT_NE(ReadFileBytes(Dir + "/out.txt").find("nick alice item 18497"), std::string::npos);
    std::string image = Image();
    Put(image, 1, Field("9"));
    WriteFileBytes(Dir + "/bad.kdb", image);
    EXPECT_EQ(WEXITSTATUS(std::system((tool + " " + Dir + "/bad.kdb" + quiet).c_str())), 1);
    EXPECT_EQ(WEXITSTATUS(std::system((tool + " " + Dir + "/none.kdb" + quiet).c_str())), 2);
    // Running with no file argument at all also gives 2.
    EXPECT_EQ(WEXITSTATUS(std::system((tool + quiet).c_str())), 2);
}

// Both forms of a stored password are known; neither the clear one nor the hash is shown.
TEST_F(KdbCheckTest, CountsHashedAndClearPasswords)
{
    // 4 + 8 + 20 = 32 characters make a whole hash.
    const std::string hash = "$s1$AAAAAAAA" + std::string(20, 'B'); // marker, salt, key
    {
        KvDataBase db;
        Open(db);
        ASSERT_EQ(db.CreateUser("Alice", hash, "", "en"), 0);
        ASSERT_EQ(db.CreateUser("Bob", "hunter2", "", "en"), 0);
        // The 31-character prefix is not a whole hash, so Cid's password counts as clear text.
        ASSERT_EQ(db.CreateUser("Cid", hash.substr(0, 31), "", "en"), 0); // no whole hash: clear
        ASSERT_EQ(db.CreateChannel("#Lobby", "Alice", hash), 0);
    }
    const KdbCheckReport report = CheckDataBaseFile(Path);
    // Bob and Cid hold the two clear passwords; the channel password is the whole hash.
    EXPECT_TRUE(HasLine(
        report, "passwords of nicks: 1 hashed, 2 in clear (the server hashes them when it next starts)"));
    EXPECT_TRUE(HasLine(report, "passwords of channels: 1 hashed, 0 in clear"));
    EXPECT_FALSE(HasLine(report, "hunter2"));
    EXPECT_FALSE(HasLine(report, "BBBB"));
    EXPECT_EQ(report.ExitStatus, 0);
}
