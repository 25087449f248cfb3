// Time-driven behaviour of connections on a fake clock: the keep-alive round and the flood
// limits. The server runs in this process; clients talk to it over loopback TCP.

#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "support_lib/InProcessServer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

// With one connection and the default interval of 180 s, the tick runs every 30 s and a visit
// falls on every 7th tick.
constexpr int TicksPerVisit = 7;
constexpr std::int64_t TickMs = 30000;

void AdvanceTicks(InProcessServer& server, int Ticks)
{
    for (int i = 0; i < Ticks; ++i)
        server.Advance(TickMs);
}

TEST(KeepAlive, AnsweredPingsKeepTheConnectionThroughSeveralRounds)
{
    InProcessServer server;
    TestClient ann = server.RegisteredClient("Ann");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        AdvanceTicks(server, TicksPerVisit);
        ann.Expect("PING :");
        ann.Send("PONG :" + ann.LastPingToken);
        ann.Sync();
    }
    EXPECT_FALSE(ann.Closed());
    EXPECT_EQ(server.Server->ConCount, 1);
}

TEST(KeepAlive, UnansweredPingClosesWithTimeout)
{
    InProcessServer server;
    TestClient ann = server.RegisteredClient("Ann");
    AdvanceTicks(server, TicksPerVisit);
    ann.Expect("PING :");
    AdvanceTicks(server, TicksPerVisit);
    EXPECT_EQ(ann.Expect("ERROR :"), "ERROR :" + GetLangText(TextClosingLink, 0) + " Timeout");
    EXPECT_TRUE(ann.WaitClosed());
    EXPECT_EQ(server.Server->ConCount, 0);
}

TEST(KeepAlive, UnregisteredConnectionIsClosedAtItsThirdVisit)
{
    InProcessServer server;
    // Without the registration deadline, the keep-alive still ends it.
    server.Server->RegistrationSeconds = 0;
    TestClient idle = server.Client();
    AdvanceTicks(server, TicksPerVisit); // first visit only arms the check
    AdvanceTicks(server, TicksPerVisit); // second visit pings
    idle.Expect("PING :");
    AdvanceTicks(server, TicksPerVisit); // third visit closes
    idle.Expect(" Timeout");
    EXPECT_TRUE(idle.WaitClosed());
}

TEST(KeepAlive, EachConnectionIsVisitedOncePerRound)
{
    // A round (the ping interval) spread over its ticks must visit every connection once: not
    // fewer (a silent client would outlive the interval), not more (an answering client would
    // get less than the interval to answer). Ticks may fire late.
    struct Case {
        int Connections;
        std::int64_t RoundMs;
        std::int64_t TickMs; // as the timer really fired
    };
    const Case cases[] = {{1, 180000, 10},      {1000, 180000, 10},  {18000, 180000, 10},
                          {19000, 180000, 10},  {19000, 180000, 13}, {100000, 180000, 10},
                          {100000, 180000, 37}, {601, 6000, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Connections) + " in " + std::to_string(c.RoundMs) + " ms, ticks " +
                     std::to_string(c.TickMs) + " ms apart");
        const std::int64_t tick = std::max<std::int64_t>(c.RoundMs / c.Connections, c.TickMs);
        std::int64_t credit = 0;
        std::int64_t visits = 0;
        std::int64_t lastTick = 0;
        for (std::int64_t at = tick; at <= c.RoundMs; at += tick) {
            const KeepAliveStep step = NextKeepAliveStep(c.Connections, c.RoundMs, 10, tick, credit);
            ASSERT_GE(step.IntervalMs, 10);
            visits += step.Visits;
            lastTick = at;
        }
        // By the last tick of the round, everyone whose turn has come has been visited.
        EXPECT_GE(visits, c.Connections * lastTick / c.RoundMs - 1);
        EXPECT_LE(visits, c.Connections);
    }
    // A stalled loop does not catch up in a burst: the users it would visit have answers unread.
    std::int64_t credit = 0;
    EXPECT_LE(NextKeepAliveStep(19000, 180000, 10, 60000, credit).Visits, 19000 * 1000 / 180000 + 1);
}

struct FloodCase {
    const char* Name;
    std::int64_t GapMs; // between consecutive lines
    int Lines;          // after the line that resets the count
    bool Closed;
};

TEST(FloodLimit, LinesCloserThan1500msCountUp)
{
    // Factor 1 allows three lines in a row within the window; the fourth closes.
    const FloodCase cases[] = {
        {"three quick lines pass", 1499, 3, false},
        {"a fourth quick line closes", 1499, 4, true},
        {"lines exactly 1500 ms apart never count", 1500, 8, false},
    };
    for (const FloodCase& c : cases) {
        SCOPED_TRACE(c.Name);
        InProcessServer server({{GlobalSlot::AutoFloodKill, "1"}});
        TestClient ann = server.RegisteredClient("Ann");
        server.Advance(2000);
        ann.Send("PING :reset");
        ann.Expect("PONG");
        for (int i = 0; i < c.Lines; ++i) {
            server.Advance(c.GapMs);
            ann.Send("PING :x" + std::to_string(i));
            ann.Expect(c.Closed && i == c.Lines - 1 ? "ERROR" : "PONG");
        }
        EXPECT_EQ(ann.WaitClosed(c.Closed ? 2000 : 50), c.Closed);
    }
}

TEST(FloodLimit, WithoutFactorTheHardLimitIs1024)
{
    InProcessServer server;
    TestClient ann = server.RegisteredClient("Ann");
    server.Advance(2000);
    std::string burst = "PING :reset\r\n";
    for (int i = 0; i < 1023; ++i)
        burst += "PING :x\r\n";
    ann.SendRaw(burst);
    ann.Sync(5000); // the barrier is the 1024th quick line: still allowed
    EXPECT_FALSE(ann.Closed());
    ann.Send("PING :one-too-many");
    ann.Expect("ERROR :");
    EXPECT_TRUE(ann.WaitClosed());
}

} // namespace
