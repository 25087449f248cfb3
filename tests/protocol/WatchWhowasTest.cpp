// WATCH and WHOWAS over real TCP against the real server.

#include "protocol/ChannelSupport.h"
#include "server/core/TextIds.h"
#include "server/db/GlobalSlots.h"

#include <gtest/gtest.h>

namespace
{

// "user host" of a user as others see it.
std::string Details(TestClient& Asker, std::string_view Nick)
{
    const std::vector<std::string> lines = Replies(Asker, "USERHOST " + std::string(Nick));
    if (lines.size() != 1) return "";
    std::string text = lines[0].substr(lines[0].find("=+") + 2);
    text[text.find('@')] = ' ';
    return text;
}

void Quit(TestClient& Client)
{
    Client.Send("QUIT");
    Client.WaitClosed();
}

class WatchWhowas : public ::testing::Test
{
protected:
    WatchWhowas() : Server({{GlobalSlot::LHName, "irc.test"}}) {}
    TestClient Client(std::string_view Nick) { return Registered(Nick, Server.Port()); }
    TestClient Client(std::string_view Nick, std::string_view User)
    {
        TestClient client(Server.Port());
        client.Register(Nick, User);
        return client;
    }
    TestServer Server;
};

TEST_F(WatchWhowas, WatchFollowsArrivalNickChangeAndDeparture)
{
    TestClient ann = Client("Ann");
    const std::string online = ":" + Text(TextWatchOnline);
    const std::string offline = ":" + Text(TextWatchOffline);
    EXPECT_EQ(Replies(ann, "WATCH +Bob +Bobby"),
              (std::vector<std::string>{"605 Ann Bob * * " + offline, "605 Ann Bobby * * " + offline}));

    TestClient bob = Client("Bob");
    const std::string arrival = AfterSource(ann.Expect(" 600 "));
    const std::string bobDetails = Details(ann, "Bob");
    EXPECT_EQ(arrival, "600 Ann Bob " + bobDetails + " " + online);
    // Watching again answers again but stores nothing twice.
    EXPECT_EQ(Replies(ann, "WATCH +bob"),
              std::vector<std::string>{"604 Ann Bob " + bobDetails + " " + online});
    EXPECT_EQ(Replies(ann, "WATCH"), (std::vector<std::string>{"604 Ann Bob " + bobDetails + " " + online,
                                                               "607 Ann :" + Text(TextEndOfWatchList)}));

    bob.Send("NICK Bobby");
    bob.Expect(" NICK Bobby");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 601 ")), "601 Ann Bob " + bobDetails + " " + offline);
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 600 ")), "600 Ann Bobby " + bobDetails + " " + online);

    Quit(bob);
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 601 ")), "601 Ann Bobby " + bobDetails + " " + offline);
    EXPECT_EQ(ann.Sync(), std::vector<std::string>{}); // one entry per nick: one notice
    EXPECT_EQ(Replies(ann, "WATCH"), std::vector<std::string>{"607 Ann :" + Text(TextEndOfWatchList)});
}

TEST_F(WatchWhowas, UnwatchingAnswersPerNickAndALoneMinusClearsSilently)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    const std::string stopped = ":" + Text(TextWatchStopped);
    Replies(ann, "WATCH +Bob +Cid +Dan");
    EXPECT_EQ(Replies(ann, "WATCH -bob -Cid x"),
              (std::vector<std::string>{"604 Ann Bob " + Details(ann, "Bob") + " " + stopped,
                                        "605 Ann Cid * * " + stopped}));
    EXPECT_EQ(Replies(ann, "WATCH -"), std::vector<std::string>{});
    TestClient dan = Client("Dan");
    EXPECT_EQ(Replies(ann, "WATCH"), std::vector<std::string>{"607 Ann :" + Text(TextEndOfWatchList)});
    EXPECT_EQ(ann.Sync(), std::vector<std::string>{}); // no 600 for Dan any more
}

TEST_F(WatchWhowas, LongNicksAreWatchedByTheirFirstThirtyCharacters)
{
    TestClient ann = Client("Ann");
    const std::string thirty = "Abcdefghijklmnopqrstuvwxyz1234";
    Replies(ann, "WATCH +" + thirty + "XYZ");
    TestClient longNick = Client(thirty);
    EXPECT_EQ(AfterSource(ann.Expect(" 600 ")).substr(0, 39), "600 Ann " + thirty + " ");
}

TEST_F(WatchWhowas, WatchersOfAKilledOrTimedOutUserHearOfIt)
{
    TestClient ann = Client("Ann");
    ann.Send("NS register secret1 ann@example.org"); // the administrator may KILL
    ann.Expect(Text(TextIdentified));
    TestClient bob = Client("Bob");
    TestClient cid = Client("Cid");
    Replies(cid, "WATCH +Bob");
    ann.Send("KILL Bob :enough");
    cid.Expect(" 601 Cid Bob ");
}

// Nine connections from one address watch 120 nicks each: the address's share of 1024 ends
// within the ninth, whose further watches are answered with 512 and stored nowhere. Another
// address still has its own share, and a connection that leaves gives its entries back.
TEST_F(WatchWhowas, EveryConnectionAndAddressHasAShareAndAFullOneAnswers)
{
    const std::string offline = ":" + Text(TextWatchOffline);
    std::vector<TestClient> fillers;
    for (int c = 0; c < 9; ++c) {
        const std::string nick = "Fill" + std::to_string(c);
        fillers.push_back(Client(nick));
        std::string command = "WATCH";
        std::vector<std::string> expected;
        for (int n = 0; n < 120; ++n) {
            const std::string watched = "c" + std::to_string(c) + "n" + std::to_string(n);
            command += " +" + watched;
            expected.push_back(c * 120 + n < 1024
                                   ? "605 " + nick + " " + watched + " * * " + offline
                                   : "512 " + nick + " " + watched + " :" + Text(TextWatchListFull, "1024"));
        }
        ASSERT_EQ(Replies(fillers.back(), command), expected) << nick;
    }
    EXPECT_EQ(Replies(fillers[0], "WATCH +Extra"),
              std::vector<std::string>{"512 Fill0 Extra :" + Text(TextWatchListFull, "120")});
    // A nick already watched is answered as before.
    EXPECT_EQ(Replies(fillers[8], "WATCH +c8n0"), std::vector<std::string>{"605 Fill8 c8n0 * * " + offline});

    TestClient far;
    far.SourceAddress = "127.0.0.2";
    ASSERT_TRUE(far.Connect(Server.Port()));
    ASSERT_TRUE(far.Register("Far"));
    const std::string fill0 = Details(far, "Fill0");
    EXPECT_EQ(Replies(far, "WATCH +Fill0 +"),
              (std::vector<std::string>{"604 Far Fill0 " + fill0 + " :" + Text(TextWatchOnline),
                                        "605 Far * * " + offline})); // a lone "+" watches nobody

    Quit(fillers[0]);
    EXPECT_EQ(Replies(fillers[8], "WATCH +Again"),
              std::vector<std::string>{"605 Fill8 Again * * " + offline});
}

// MONITOR rides on the watch list: its own numerics, its own entries, the same limits.
TEST_F(WatchWhowas, MonitorFollowsArrivalsAndKeepsApartFromWatch)
{
    TestClient ann = Client("Ann");
    TestClient cid = Client("Cid");
    const std::string cidMask = "Cid!" + Details(ann, "Cid").replace(Details(ann, "Cid").find(' '), 1, "@");
    EXPECT_EQ(Replies(ann, "MONITOR + Bob,Cid,,Bob"),
              (std::vector<std::string>{"730 Ann :" + cidMask, "731 Ann :bob"}));
    ann.Send("WATCH +Dan");
    ann.Sync();

    TestClient bob = Client("Bob");
    const std::string arrival = AfterSource(ann.ExpectNext(" 730 "));
    const std::string bobMask = "Bob!" + Details(ann, "Bob").replace(Details(ann, "Bob").find(' '), 1, "@");
    EXPECT_EQ(arrival, "730 Ann :" + bobMask);
    // A change of letter case leaves the monitored nick online: nothing to tell.
    bob.Send("NICK BOB");
    bob.Expect(" NICK BOB");
    EXPECT_EQ(ann.Sync(), std::vector<std::string>{});
    Quit(bob);
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 731 ")), "731 Ann :BOB");
    EXPECT_EQ(ann.Sync(), std::vector<std::string>{}); // once, although asked for twice

    EXPECT_EQ(Replies(ann, "MONITOR L"),
              (std::vector<std::string>{"732 Ann :bob,cid", "733 Ann :" + Text(TextEndOfMonitorList)}));
    EXPECT_EQ(Replies(ann, "MONITOR S"), (std::vector<std::string>{"730 Ann :" + cidMask, "731 Ann :bob"}));
    // WATCH sees only its own entry, and MONITOR C leaves it.
    EXPECT_EQ(Replies(ann, "MONITOR - cid"), std::vector<std::string>{});
    EXPECT_EQ(Replies(ann, "MONITOR C"), std::vector<std::string>{});
    EXPECT_EQ(Replies(ann, "MONITOR L"), std::vector<std::string>{"733 Ann :" + Text(TextEndOfMonitorList)});
    EXPECT_EQ(CountContaining(Replies(ann, "WATCH"), "Dan"), 0); // offline: not listed, but kept
    TestClient dan = Client("Dan");
    EXPECT_EQ(AfterSource(ann.Expect(" 600 ")).rfind("600 Ann Dan ", 0), 0u);

    // The share of one watcher holds both kinds: past it MONITOR answers 734 with what it left out.
    std::string many;
    for (int i = 0; i < 125; ++i)
        many += (i > 0 ? "," : "") + std::string("n") + std::to_string(i);
    const std::vector<std::string> full = Replies(ann, "MONITOR + " + many);
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(full.front().rfind("734 Ann 120 n119,n120,n121,n122,n123,n124 :", 0), 0u) << full.front();
}

// A watcher that leaves takes its MONITOR entries along: the next connections (which may be made
// where the last one was) start with an empty list and get their answers, and no one is told of
// arrivals he did not ask for.
TEST_F(WatchWhowas, MonitorEntriesLeaveWithTheirWatcher)
{
    TestClient bob = Client("Bob");
    for (int i = 0; i < 3; ++i) {
        const std::string nick = "Ann" + std::to_string(i);
        TestClient ann = Client(nick);
        EXPECT_EQ(CountContaining(Replies(ann, "MONITOR + Bob"), "730 " + nick + " :Bob!"), 1) << nick;
        EXPECT_EQ(Replies(ann, "MONITOR L").size(), 2u) << nick;
        Quit(ann);
    }
    TestClient cid = Client("Cid");
    Quit(bob);
    EXPECT_EQ(CountContaining(cid.Sync(), "731 Cid"), 0);
}

TEST_F(WatchWhowas, WhowasFoldsEqualRecordsAndShowsTheShownHost)
{
    for (int i = 0; i < 3; ++i) {
        TestClient bob = Client("Bob");
        Quit(bob);
    }
    TestClient other = Client("Bob", "other");
    Quit(other);
    TestClient ann = Client("Ann");
    const std::vector<std::string> lines = Replies(ann, "WHOWAS bob");
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0].substr(0, 20), "314 Ann Bob other n-");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 12), " * :Real Bob");
    EXPECT_EQ(lines[1].substr(0, 21), "312 Ann Bob irc.test ");
    EXPECT_EQ(lines[2].substr(0, 19), "314 Ann Bob user n-");
    EXPECT_EQ(lines[3].substr(0, 21), "312 Ann Bob irc.test ");
    EXPECT_EQ(lines[4], "369 Ann bob :" + Text(TextEndOfWhowas));
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
    EXPECT_EQ(Replies(ann, "WHOWAS nobody"),
              (std::vector<std::string>{"406 Ann nobody :" + Text(TextWasNoSuchNick),
                                        "369 Ann nobody :" + Text(TextEndOfWhowas)}));
    // A count gives no more than that many records, the newest; one not above 0 gives them all.
    const std::pair<std::string_view, std::size_t> counts[] = {{"WHOWAS bob 1", 3},
                                                               {"WHOWAS bob 2", 5},
                                                               {"WHOWAS bob 9", 5},
                                                               {"WHOWAS bob 0", 5},
                                                               {"WHOWAS bob -1", 5}};
    for (const auto& [command, size] : counts) {
        SCOPED_TRACE(command);
        const std::vector<std::string> counted = Replies(ann, command);
        ASSERT_EQ(counted.size(), size);
        EXPECT_EQ(counted[0], lines[0]);
        EXPECT_EQ(counted.back(), lines.back());
    }
    EXPECT_EQ(Replies(ann, "WHOWAS"),
              std::vector<std::string>{"461 Ann WHOWAS :" + Text(TextNeedMoreParams)});
}

TEST_F(WatchWhowas, WhowasShowsEightRecordsAtMostNewestFirst)
{
    for (int i = 0; i < 10; ++i) {
        TestClient bob = Client("Bob", "u" + std::to_string(i));
        Quit(bob);
    }
    TestClient ann = Client("Ann");
    const std::vector<std::string> lines = Replies(ann, "WHOWAS Bob");
    ASSERT_EQ(lines.size(), 17u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(lines[static_cast<std::size_t>(2 * i)].substr(0, 15),
                  "314 Ann Bob u" + std::to_string(9 - i) + " ");
}

} // namespace
