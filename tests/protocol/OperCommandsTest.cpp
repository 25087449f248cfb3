// KILL, SHOWCLONES and the G-line list over real TCP against the real server. A second loopback
// address (127.0.0.2) stands for a user on another host.

#include "protocol/ChannelSupport.h"
#include "server/core/TextIds.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/wait.h>

namespace
{

constexpr const char* OtherAddress = "127.0.0.2";

// What an OperServ notice to Nick says.
std::string Notice(std::string_view Nick, std::string_view Text)
{
    return "NOTICE " + std::string(Nick) + " :" + std::string(Text);
}

class OperCommands : public ServerTest
{
protected:
    // Ann registers first and so is the administrator.
    TestClient Administrator()
    {
        TestClient ann = Client("Ann");
        ann.Send("NS register secret1 ann@example.org");
        ann.Expect(Text(TextIdentified));
        ann.Sync();
        return ann;
    }
    TestClient FromOtherHost(std::string_view Nick, std::string_view User = "user")
    {
        TestClient client;
        client.SourceAddress = OtherAddress;
        if (client.Connect(Server.Port())) client.Register(Nick, User);
        return client;
    }
    int KdbCheck(const std::string& Words = "")
    {
        const std::string command = std::string(KORV_KDBCHECK_BIN) + " '" +
                                    Server.Dir().File("KorvaneIRCD.kdb") + "' " + Words + " > " +
                                    Server.Dir().File("kdbcheck.out") + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// With the server stopped an administrator on the machine lists and lifts G-lines, whatever they
// shut out; while it runs, the file is the server's.
TEST_F(OperCommands, GLinesAreListedAndLiftedWithTheServerStopped)
{
    {
        TestClient ann = Administrator();
        EXPECT_EQ(CountContaining(Replies(ann, "GLINE troll"), Text(TextGLineAdded, "troll!*@*")), 1);
        EXPECT_EQ(CountContaining(Replies(ann, "GLINE *!*@10.9.8.*"), Text(TextGLineAdded, "*!*@10.9.8.*")),
                  1);
    }
    EXPECT_EQ(KdbCheck("ungline 'troll!*@*'"), 2); // the running server holds the file
    Server.Stop();
    EXPECT_EQ(KdbCheck("glines"), 0);
    const std::string listed = Server.Dir().Read("kdbcheck.out");
    EXPECT_NE(listed.find("troll!*@*  set by Ann on "), std::string::npos) << listed;
    EXPECT_NE(listed.find("*!*@10.9.8.*  set by Ann on "), std::string::npos) << listed;
    EXPECT_EQ(KdbCheck("ungline 'TROLL!*@*'"), 0);
    EXPECT_EQ(KdbCheck("ungline 'troll!*@*'"), 1); // gone already
    EXPECT_EQ(KdbCheck(), 0);

    Server.Start();
    TestClient troll = Client("troll");
    EXPECT_EQ(CountContaining(troll.Seen, " 001 troll "), 1);
    TestClient ann = Client("Ann");
    ann.Send("NS identify secret1");
    ann.Expect(Text(TextIdentified));
    const std::vector<std::string> list = Replies(ann, "GLINE");
    EXPECT_EQ(CountContaining(list, "troll!*@*"), 0);
    EXPECT_EQ(CountContaining(list, "*!*@10.9.8.*"), 1);
}

TEST_F(OperCommands, KillClosesEveryMatchAndTellsTheChannels)
{
    TestClient ann = Administrator();
    TestClient bob(Server.Port());
    bob.Register("Bob", "bad");
    TestClient cid(Server.Port());
    cid.Register("Cid", "bad");
    TestClient dan = Client("Dan");
    JoinDone(bob, "#k");
    JoinDone(dan, "#k");
    dan.Sync();

    EXPECT_EQ(Replies(dan, "KILL *!bad@*"), std::vector<std::string>{"481 Dan :" + Text(TextNoPrivileges)});
    ann.Send("KILL *!bad@* :go away");
    const std::string message = Text(TextKilledBy, "Ann") + ": go away";
    EXPECT_EQ(AfterSource(ann.Expect(" NOTICE Ann ")), Notice("Ann", Text(TextKillCount, "2")));
    EXPECT_EQ(bob.Expect("ERROR :"), "ERROR :" + Text(TextClosingLink) + " " + message);
    EXPECT_TRUE(bob.WaitClosed());
    EXPECT_TRUE(cid.WaitClosed());
    EXPECT_EQ(AfterSource(dan.Expect(" QUIT ")), "QUIT :" + message);
    EXPECT_EQ(CountContaining(Replies(ann, "ISON Bob Cid Dan"), "303 Ann :Dan"), 1);
    // A plain nick nobody has is answered like any command about a missing nick; a mask that
    // matches nobody still counts.
    EXPECT_EQ(Replies(ann, "KILL Nobody"),
              std::vector<std::string>{"401 Ann Nobody :" + Text(TextNoSuchNick)});
    EXPECT_EQ(Replies(ann, "KILL *!nobody@*"),
              std::vector<std::string>{Notice("Ann", Text(TextKillCount, "0"))});
}

TEST_F(OperCommands, ShowClonesListsTheConnectionsOfTheSameHost)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    TestClient far = FromOtherHost("Far");
    const std::vector<std::string> lines = Replies(ann, "SHOWCLONES bob");
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], Notice("Ann", Text(TextClonesStart, "Bob")));
    for (std::size_t i : {1u, 2u}) {
        const std::string nick = i == 1 ? "Ann" : "Bob";
        const std::string prefix = Notice("Ann", "- ");
        ASSERT_EQ(lines[i].substr(0, prefix.size()), prefix);
        const std::string rest = lines[i].substr(prefix.size());
        EXPECT_EQ(rest[2], ':');
        EXPECT_EQ(rest[5], ':');
        EXPECT_EQ(rest.substr(8, 2 + nick.size() + 6), "  " + nick + "!user@") << rest;
    }
    EXPECT_EQ(lines[3], Notice("Ann", Text(TextClonesEnd)));
    EXPECT_EQ(Replies(ann, "SHOWCLONES nobody"),
              std::vector<std::string>{Notice("Ann", Text(TextNoSuchUser))});
}

TEST_F(OperCommands, GLineOfANickTakesTheRealHostAndRefusesItAtRegistration)
{
    TestClient ann = Administrator();
    TestClient bob = FromOtherHost("Bob");
    TestClient bea = FromOtherHost("Bea");
    TestClient cid = Client("Cid");
    const std::string mask = "*!*@" + HostOf(OtherAddress);

    ann.Send("GLINE bob");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" NOTICE ")), Notice("Ann", Text(TextGLineAdded, mask)));
    EXPECT_EQ(AfterSource(ann.ExpectNext(" NOTICE ")), Notice("Ann", Text(TextKillCount, "2")));
    const std::string reason = Text(TextKilledBy, "Ann") + ": " + Text(TextGLinedReason, "Korvane");
    EXPECT_EQ(bob.Expect("ERROR :"), "ERROR :" + Text(TextClosingLink) + " " + reason);
    EXPECT_TRUE(bob.WaitClosed());
    EXPECT_TRUE(bea.WaitClosed());
    EXPECT_EQ(cid.Sync(), std::vector<std::string>{});

    // Coming back from that host ends at registration, with the G-line notice and no welcome.
    TestClient again;
    again.SourceAddress = OtherAddress;
    ASSERT_TRUE(again.Connect(Server.Port()));
    again.Send("NICK Bob2");
    again.Send("USER user 0 * :Real Bob");
    again.Expect("PING :");
    again.Send("PONG :" + again.LastPingToken);
    EXPECT_TRUE(again.WaitClosed());
    EXPECT_EQ(CountContaining(again.Seen, " 001 "), 0);
    EXPECT_EQ(CountContaining(again.Seen, "NOTICE Bob2 :*** " + Text(TextGLinedNotice, "Korvane")), 1);
    EXPECT_EQ(CountContaining(again.Seen, "ERROR :" + Text(TextClosingLink) + " Bob2[" +
                                              HostOf(OtherAddress) + "] (" +
                                              Text(TextGLinedReason, "Korvane") + ")"),
              1);

    // The login key, given before registration, always gets in: a G-line must never lock out the
    // administration, which alone can lift it.
    TestClient admin;
    admin.SourceAddress = OtherAddress;
    ASSERT_TRUE(admin.Connect(Server.Port()));
    admin.Send("PASS " + Server.LoginLine(2));
    admin.Send("NICK Bob3");
    admin.Send("USER user 0 * :Real Bob");
    admin.Expect("PING :");
    admin.Send("PONG :" + admin.LastPingToken);
    admin.Expect(" 001 Bob3 ");
}

TEST_F(OperCommands, GLineChangesListingAndRefusals)
{
    TestClient ann = Administrator();
    TestClient cid = Client("Cid");
    // A mask that would shut the operator out is refused and not listed.
    EXPECT_EQ(Replies(ann, "GLINE *!*@*"),
              std::vector<std::string>{Notice("Ann", Text(TextGLineMatchesYou, "*!*@*"))});
    // A nick nobody uses becomes nick!*@*; a second equal line adds nothing and says nothing.
    EXPECT_EQ(Replies(ann, "GLINE troll"),
              (std::vector<std::string>{Notice("Ann", Text(TextGLineAdded, "troll!*@*")),
                                        Notice("Ann", Text(TextKillCount, "0"))}));
    EXPECT_EQ(Replies(ann, "KLINE troll"), std::vector<std::string>{});
    EXPECT_EQ(Replies(ann, "GLINE +*!spam@*"),
              (std::vector<std::string>{Notice("Ann", Text(TextGLineAdded, "*!spam@*")),
                                        Notice("Ann", Text(TextKillCount, "0"))}));

    const std::vector<std::string> list = Replies(ann, "GLINE");
    ASSERT_EQ(list.size(), 3u) << ::testing::PrintToString(list);
    EXPECT_EQ(list[0].substr(0, Notice("Ann", "troll!*@* (Ann 20").size()),
              Notice("Ann", "troll!*@* (Ann 20"));
    EXPECT_EQ(list[1].substr(0, Notice("Ann", "*!spam@* (Ann ").size()), Notice("Ann", "*!spam@* (Ann "));
    EXPECT_EQ(list[2], Notice("Ann", Text(TextEndOfGLines)));

    // Removal compares without letter case.
    EXPECT_EQ(Replies(ann, "UNKLINE TROLL"),
              std::vector<std::string>{Notice("Ann", Text(TextGLineRemoved, "TROLL!*@*"))});
    EXPECT_EQ(Replies(ann, "UNGLINE TROLL"), std::vector<std::string>{});

    // Level O may list but not change; without a level nothing.
    EXPECT_EQ(Replies(cid, "GLINE"), std::vector<std::string>{"481 Cid :" + Text(TextNoPrivileges)});
    ann.Send("SETOP Cid O");
    cid.Expect(" MODE Cid +O");
    EXPECT_EQ(Replies(cid, "UNGLINE"),
              (std::vector<std::string>{Notice("Cid", list[1].substr(list[1].find(" :") + 2)),
                                        Notice("Cid", Text(TextEndOfGLines))}));
    EXPECT_EQ(Replies(cid, "GLINE x"), std::vector<std::string>{"481 Cid :" + Text(TextNoPrivileges)});
    EXPECT_EQ(Replies(cid, "KILL Ann"), std::vector<std::string>{"481 Cid :" + Text(TextNoPrivileges)});
}

TEST_F(OperCommands, TheListSurvivesARestartAndTheDatabaseStaysConsistent)
{
    const std::string longMask = "*!" + std::string(100, 'u') + "@" + std::string(16, 'h') + "*";
    ASSERT_EQ(longMask.size(), 120u);
    {
        TestClient ann = Administrator();
        for (const std::string mask : {"one!*@*", "two!*@*", "three!*@*", longMask.c_str(), "four!*@*"})
            Replies(ann, "GLINE " + mask);
        Replies(ann, "UNGLINE two!*@*");
        Replies(ann, "UNGLINE three!*@*");
        Replies(ann, "GLINE " + longMask + "tail"); // cut to 120 characters: the same line again
        Replies(ann, "GLINE five");                 // takes the place of "two"
        ann.Send("QUIT");
        ann.WaitClosed();
    }
    EXPECT_EQ(Server.Stop(), 0);
    EXPECT_EQ(KdbCheck(), 0);
    Server.Start();
    TestClient ann = Client("Ann");
    ann.Send("NS identify secret1");
    ann.Expect(Text(TextIdentified));
    const std::vector<std::string> list = Replies(ann, "GLINE");
    std::vector<std::string> masks;
    for (const std::string& line : list)
        masks.push_back(line.substr(line.find(" :") + 2, line.find(" (") - line.find(" :") - 2));
    ASSERT_EQ(masks.size(), 5u) << ::testing::PrintToString(list);
    EXPECT_EQ(masks[0], "one!*@*");
    EXPECT_EQ(masks[1], "five!*@*");
    EXPECT_EQ(masks[2], longMask);
    EXPECT_EQ(masks[3], "four!*@*");
    // Removing all of them leaves a chain the checker still finds whole.
    for (std::size_t i = 0; i < 4; ++i)
        Replies(ann, "UNGLINE " + masks[i]);
    EXPECT_EQ(Replies(ann, "GLINE"), std::vector<std::string>{Notice("Ann", Text(TextEndOfGLines))});
    ann.Send("QUIT");
    ann.WaitClosed();
    EXPECT_EQ(Server.Stop(), 0);
    EXPECT_EQ(KdbCheck(), 0);
}

} // namespace

// STATS answers with the numerics other servers use: up time for everybody, the G-lines with who
// set them and when, and how often each command came, for operators only; every answer ends with 219.
TEST_F(OperCommands, StatsLettersAnswerOperatorsAndEndEveryReport)
{
    TestClient ann = Administrator();
    TestClient cid = Client("Cid");
    Replies(ann, "GLINE troll");

    const std::vector<std::string> upTime = Replies(cid, "STATS u");
    ASSERT_EQ(upTime.size(), 2u) << ::testing::PrintToString(upTime);
    EXPECT_TRUE(std::regex_match(upTime[0], std::regex("242 Cid :Server Up 0 days 0:[0-5][0-9]:[0-5][0-9]")))
        << upTime[0];
    EXPECT_EQ(upTime[1], "219 Cid u :End of STATS report");

    const std::vector<std::string> glines = Replies(ann, "STATS g");
    ASSERT_EQ(glines.size(), 2u) << ::testing::PrintToString(glines);
    EXPECT_TRUE(
        std::regex_match(glines[0], std::regex("223 Ann G troll!\\*@\\* [0-9]{10} 0 Ann :20[0-9-]+ [0-9:]+")))
        << glines[0];
    EXPECT_EQ(glines[1], "219 Ann g :End of STATS report");

    // Each command once per line sent, with the bytes of its lines; commands never sent are left out.
    Replies(ann, "TIME");
    Replies(ann, "TIME");
    const std::vector<std::string> commands = Replies(ann, "STATS m");
    EXPECT_EQ(CountContaining(commands, "212 Ann TIME 2 8 0"), 1) << ::testing::PrintToString(commands);
    EXPECT_EQ(CountContaining(commands, "212 Ann GLINE 1 11 0"), 1) << ::testing::PrintToString(commands);
    EXPECT_EQ(CountContaining(commands, " WHOWAS "), 0);
    EXPECT_EQ(commands.back(), "219 Ann m :End of STATS report");

    struct Case {
        const char* Command;
        std::vector<std::string> Answer;
    };
    const Case refusals[] = {
        {"STATS g", {"481 Cid :" + Text(TextNoPrivileges), "219 Cid g :End of STATS report"}},
        {"STATS M", {"481 Cid :" + Text(TextNoPrivileges), "219 Cid M :End of STATS report"}},
        {"STATS x", {"219 Cid x :End of STATS report"}},
        {"STATS :hello", {"219 Cid * :End of STATS report"}},
        {"STATS", {"461 Cid STATS :" + Text(TextNeedMoreParams)}},
    };
    for (const Case& refusal : refusals)
        EXPECT_EQ(Replies(cid, refusal.Command), refusal.Answer) << refusal.Command;
}
