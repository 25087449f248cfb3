// BUSY, SLEEP and AWAY over real TCP against the real server: the replies, the x and y channel
// modes and the prefixes in NAMES.

#include "protocol/ChannelSupport.h"
#include "server/core/IRCServer.h"
#include "server/core/TextIds.h"

#include <gtest/gtest.h>

namespace
{

// Busy and away show as channel modes only for our own client, which names itself in its answer to
// the version request; every other client keeps the usual meaning of "~" (owner).
TestClient OwnClient(TestServer& Server, std::string_view Nick)
{
    TestClient client = Registered(Nick, Server.Port());
    client.Send("NOTICE StatServ :\x01VERSION KorvaneChat 2.0\x01");
    client.Expect("PREFIX=(yxqaohv)~&*!@%+");
    client.Sync();
    return client;
}

// With the setting off our own client gets a PREFIX without the modes, only its own marks for owner
// and admin.
TestClient OwnClientWithoutModes(std::string_view Nick, TestServer& Server)
{
    TestClient client = Registered(Nick, Server.Port());
    client.Send("NOTICE StatServ :\x01VERSION KorvaneChat 2.0\x01");
    const std::vector<std::string> lines = client.Sync();
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(CountContaining(lines, " PREFIX=(qaohv)*!@%+ "), 1);
    return client;
}

class Away : public ServerTest
{
protected:
    TestClient Own(std::string_view Nick) { return OwnClient(Server, Nick); }
};

TEST_F(Away, BusyThenSleepGivesOneLinePerChannelRemovingXAndAddingY)
{
    TestClient ann = Own("Ann");
    TestClient bob = Own("Bob");
    for (const std::string chan : {"#one", "#two"}) {
        JoinDone(ann, chan);
        JoinDone(bob, chan);
    }
    ann.Sync();
    ann.Send("BUSY");
    for (TestClient* member : {&ann, &bob}) {
        const std::string line = member->ExpectNext(" MODE ");
        EXPECT_EQ(line.substr(0, 10), ":Ann!user@");
        EXPECT_EQ(AfterSource(line), "MODE #one +x Ann");
        EXPECT_EQ(AfterSource(member->ExpectNext(" MODE ")), "MODE #two +x Ann");
    }
    ann.Send("SLEEP");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 306 ")), "306 Ann :" + Text(TextNowAway));
    for (TestClient* member : {&ann, &bob}) {
        EXPECT_EQ(AfterSource(member->ExpectNext(" MODE ")), "MODE #one -x+y Ann Ann");
        EXPECT_EQ(AfterSource(member->ExpectNext(" MODE ")), "MODE #two -x+y Ann Ann");
    }
    bob.Send("NAMES #one");
    EXPECT_EQ(AfterSource(bob.ExpectNext(" 353 ")), "353 Bob = #one :~@Ann Bob");
    bob.ExpectNext(" 366 ");
    ann.Send("AWAY");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 305 ")), "305 Ann :" + Text(TextNoLongerAway));
    EXPECT_EQ(AfterSource(bob.ExpectNext(" MODE ")), "MODE #one -y Ann");
}

TEST_F(Away, BusyWithoutArgumentTogglesAndWithANumberSets)
{
    TestClient ann = Own("Ann");
    JoinDone(ann, "#state");
    struct BusyStep {
        std::string_view Command, Line; // Line empty: no change, nothing sent
    };
    constexpr BusyStep steps[] = {
        {"BUSY", "MODE #state +x Ann"},
        {"BUSY", "MODE #state -x Ann"},
        {"BUSY 1", "MODE #state +x Ann"},
        {"BUSY 1", ""},
        {"SLEEP 0", ""},
        {"BUSY 0", "MODE #state -x Ann"},
    };
    for (const BusyStep& step : steps) {
        SCOPED_TRACE(std::string(step.Command));
        ann.Send(step.Command);
        const std::vector<std::string> lines = ann.Sync();
        if (step.Line.empty()) {
            EXPECT_EQ(lines, std::vector<std::string>{});
        } else {
            ASSERT_EQ(lines.size(), 1U);
            EXPECT_EQ(AfterSource(lines[0]), step.Line);
        }
    }
}

TEST_F(Away, JoiningWhileBusyTellsTheOthersOnly)
{
    TestClient ann = Own("Ann");
    TestClient bob = Own("Bob");
    JoinDone(bob, "#later");
    ann.Send("BUSY");
    ann.Send("JOIN #later");
    ann.Expect(" 366 ");
    EXPECT_EQ(ann.Sync(), std::vector<std::string>{});
    bob.ExpectNext(" JOIN ");
    EXPECT_EQ(AfterSource(bob.ExpectNext(" MODE ")), "MODE #later +x Ann");
    bob.Send("NAMES #later");
    EXPECT_EQ(AfterSource(bob.ExpectNext(" 353 ")), "353 Bob = #later :@Bob &Ann");
}

// Other clients learn of away users from 301, WHO and WHOIS; the marks and mode lines of our own
// client would read as an owner and as modes they do not know.
TEST_F(Away, OtherClientsSeeNoStateModesOrMarks)
{
    TestClient ann = Own("Ann");
    TestClient bob = Client("Bob");
    JoinDone(ann, "#mixed");
    JoinDone(bob, "#mixed");
    ann.Sync();
    ann.Send("SLEEP");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 306 ")), "306 Ann :" + Text(TextNowAway));
    EXPECT_EQ(AfterSource(ann.ExpectNext(" MODE ")), "MODE #mixed +y Ann");
    EXPECT_EQ(bob.Sync(), std::vector<std::string>{});
    bob.Send("NAMES #mixed");
    EXPECT_EQ(AfterSource(bob.ExpectNext(" 353 ")), "353 Bob = #mixed :@Ann Bob");
    ann.Send("NAMES #mixed");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 353 ")), "353 Ann = #mixed :~@Ann Bob");
}

// Our own client answers the version request after it joined: it hears the new PREFIX and who of
// its channels is busy or away, once.
TEST_F(Away, OwnClientLearnsTheStatesItMissed)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    JoinDone(ann, "#late");
    JoinDone(bob, "#late");
    ann.Send("BUSY");
    bob.Send("NOTICE StatServ :\x01VERSION KorvaneChat 2.0\x01");
    const std::vector<std::string> lines = bob.Sync();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_NE(lines[0].find(" 005 Bob WATCH=120 MONITOR=120 MODES=8 CHANTYPES=#& PREFIX=(yxqaohv)~&*!@%+ "),
              std::string::npos);
    EXPECT_EQ(lines[1].substr(0, 10), ":Ann!user@");
    EXPECT_EQ(AfterSource(lines[1]), "MODE #late +x Ann");
}

TEST(AwayWithoutChannelModes, SleepOnlyReplies)
{
    TestServer server({{GlobalSlot::AwayChanmode, "0"}});
    TestClient ann = OwnClientWithoutModes("Ann", server);
    TestClient bob = OwnClientWithoutModes("Bob", server);
    JoinDone(ann, "#plain");
    JoinDone(bob, "#plain");
    ann.Sync();
    ann.Send("SLEEP");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 306 ")), "306 Ann :" + Text(TextNowAway));
    EXPECT_EQ(ann.Sync(), std::vector<std::string>{});
    EXPECT_EQ(bob.Sync(), std::vector<std::string>{});
    bob.Send("NAMES #plain");
    EXPECT_EQ(AfterSource(bob.ExpectNext(" 353 ")), "353 Bob = #plain :@Ann Bob");
}

} // namespace
