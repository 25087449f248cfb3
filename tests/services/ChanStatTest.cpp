// Channel statistics in a running server on a fake clock: counting in channels with statistics on,
// the hand-over after StatWriteCount words and on leaving, and the merge at midnight.

#include "common/Clock.h"
#include "server/core/IRCServer.h"
#include "server/core/TextIds.h"
#include "server/db/GlobalSlots.h"
#include "server/services/StatClass.h"
#include "support_lib/InProcessServer.h"

#include <gtest/gtest.h>

namespace
{

// Each tick is 30 s of fake time, so three ticks from 60 s before midnight move the clock 90 s,
// ending 30 s past it.
constexpr std::int64_t TickMs = 30000;

// Pads Text with spaces, or cuts it, to exactly 32 bytes, the width of a name field in the stat
// files.
std::string Field(std::string_view Text)
{
    std::string field(Text);
    field.resize(32, ' ');
    return field;
}

// Builds one 64-byte entry: a 32-byte nick, then words and lines as text, each padded to 16 bytes.
std::string Entry(std::string_view Nick, std::string_view Words, std::string_view Lines)
{
    std::string words(Words);
    std::string lines(Lines);
    words.resize(16, ' ');
    lines.resize(16, ' ');
    return Field(Nick) + words + lines;
}

// Entries start after the channel's first 64 bytes: Index 1 is bytes 128 to 191. Too short a file
// gives an empty string rather than a throw.
std::string EntryAt(const std::string& File, std::size_t Index)
{
    return File.size() < 128 + 64 * Index ? std::string() : File.substr(64 + 64 * Index, 64);
}

// Waits for the end of the names list, so the join is complete before the next step.
void JoinDone(TestClient& Client, std::string_view Channel)
{
    Client.Send("JOIN " + std::string(Channel));
    Client.Expect(" 366 ");
}

TEST(ChanStat, CountsReachTheDayFileAndMidnightMovesThemToTheTotal)
{
    InProcessServer server({{GlobalSlot::StatWriteCount, "3"}, {GlobalSlot::EveryDayStat, "1"}});
    // A minute before local midnight.
    const double sinceMidnight = SecondsSinceMidnight();
    // Moves the fake wall clock to 60 s before the coming local midnight; for example, 82800 s
    // since midnight adds 3,540,000 ms.
    server.Clock.Wall += static_cast<std::int64_t>((86400 - sinceMidnight - 60) * 1000);

    TestClient ann = server.RegisteredClient("Ann");
    ann.Send("NS register secret1 ann@example.org"); // the first registration: an operator level
    ann.Expect(Text(TextIdentified));
    TestClient bob = server.RegisteredClient("Bob");
    JoinDone(ann, "#stat");
    JoinDone(bob, "#stat");
    ann.Send("SS chanstat +#STAT");
    ann.Expect(Text(TextChanStatOn, "#stat"));

    ann.Send("PRIVMSG #stat :one  two"); // two words, below the write count: waits in the slot
    ann.Sync();
    EXPECT_EQ(server.Dir.Read("Chanstat.dat"), "");
    ann.Send("PRIVMSG #stat :three "); // a trailing space is one more word: 4 in all
    bob.Send("PRIVMSG #stat :hi");
    ann.Sync();
    bob.Sync();
    std::string day = server.Dir.Read("Chanstat.dat");
    // 32768 bytes is 512 blocks of 64: the channel's block and then the nick entries.
    ASSERT_EQ(day.size(), 32768u);
    EXPECT_EQ(day.substr(0, 32), Field("#stat"));
    EXPECT_EQ(EntryAt(day, 0), Entry("Ann", "4", "2"));
    // Bob's one word is still below the write count of 3, so his entry is not written yet.
    EXPECT_EQ(EntryAt(day, 1), std::string(64, '\0'));

    bob.Send("PART #stat"); // leaving hands over what waits
    bob.Expect(" PART ");
    ann.Sync();
    day = server.Dir.Read("Chanstat.dat");
    EXPECT_EQ(EntryAt(day, 1), Entry("Bob", "1", "1"));

    // Two ticks carry the clock past midnight.
    for (int i = 0; i < 3; ++i)
        server.Advance(TickMs);
    const std::string total = server.Dir.Read("Totalcstat.dat");
    ASSERT_EQ(total.size(), 32768u);
    EXPECT_EQ(total.substr(0, 32), Field("#stat"));
    EXPECT_EQ(EntryAt(total, 0), Entry("Ann", "4", "2"));
    EXPECT_EQ(EntryAt(total, 1), Entry("Bob", "1", "1"));
    day = server.Dir.Read("Chanstat.dat");
    EXPECT_EQ(day.substr(0, 32), Field("#stat"));
    EXPECT_EQ(EntryAt(day, 0), std::string(64, '\0'));
    EXPECT_EQ(EntryAt(day, 1), std::string(64, '\0'));
}

TEST(ChanStat, WithoutTheDailyFlagMidnightLeavesTheDay)
{
    // With a write count of 1, each word is written at once. Without EveryDayStat, midnight must
    // neither fill the total file nor clear the day file.
    InProcessServer server({{GlobalSlot::StatWriteCount, "1"}});
    const double sinceMidnight = SecondsSinceMidnight();
    server.Clock.Wall += static_cast<std::int64_t>((86400 - sinceMidnight - 60) * 1000);
    TestClient ann = server.RegisteredClient("Ann");
    ann.Send("NS register secret1 ann@example.org");
    ann.Expect(Text(TextIdentified));
    TestClient bob = server.RegisteredClient("Bob");
    JoinDone(ann, "#s");
    JoinDone(bob, "#s");
    ann.Send("SS chanstat #s");
    ann.Expect(Text(TextChanStatOn, "#s"));
    ann.Send("PRIVMSG #s :word");
    ann.Sync();
    for (int i = 0; i < 3; ++i)
        server.Advance(TickMs);
    EXPECT_EQ(EntryAt(server.Dir.Read("Chanstat.dat"), 0), Entry("Ann", "1", "1"));
    EXPECT_EQ(server.Dir.Read("Totalcstat.dat"), "");
}

} // namespace
