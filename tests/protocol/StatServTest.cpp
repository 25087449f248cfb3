// StatServ's "list" and "chanstat" and the statistics file across a restart, over real TCP against the
// real server.

#include "protocol/ChannelSupport.h"
#include "server/core/TextIds.h"
#include "server/db/GlobalSlots.h"

#include <gtest/gtest.h>

namespace
{

// Notices calls Sync first to drain anything pending, so only the reply to Command is gathered.
// Each line must come from StatServ as a NOTICE. Only the text after the first " :" is kept. A
// command the service answers silently gives an empty vector.
std::vector<std::string> Notices(TestClient& Client, std::string_view Command)
{
    Client.Sync();
    Client.Send(Command);
    std::vector<std::string> texts;
    for (const std::string& line : Client.Sync()) {
        EXPECT_EQ(line.rfind(":StatServ!StatServ@irc.test NOTICE ", 0), 0u) << line;
        texts.push_back(line.substr(line.find(" :") + 2));
    }
    return texts;
}

class StatServ : public ::testing::Test
{
protected:
    // LHName "irc.test" is the host in the StatServ source checked by Notices and the name in the
    // list title.
    StatServ() : Server({{GlobalSlot::LHName, "irc.test"}, {GlobalSlot::StatWriteCount, "1"}}) {}
    TestClient Administrator()
    {
        // Ann registers her nick and waits to be identified; the tests below show that this lets
        // her use chanstat while Bob, who is only connected, gets 481.
        TestClient ann = Registered("Ann", Server.Port());
        ann.Send("NS register secret1 ann@example.org");
        ann.Expect(Text(TextIdentified));
        return ann;
    }
    TestServer Server;
};

TEST_F(StatServ, ListShowsTheServerFigures)
{
    TestClient ann = Administrator();
    TestClient bob = Registered("Bob", Server.Port());
    const std::vector<std::string> lines = Notices(bob, "SS list");
    ASSERT_EQ(lines.size(), 11u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], Text(TextStatTitle, "irc.test"));
    EXPECT_EQ(lines[1], std::string(lines[0].size(), '-'));
    EXPECT_EQ(lines[2], Text(TextStatConnections, "2"));
    EXPECT_EQ(lines[3], Text(TextStatRegisteredNicks, "1"));
    EXPECT_EQ(lines[5], Text(TextStatOpenChannels, "0"));
    EXPECT_EQ(lines[6], Text(TextStatRegisteredChannels, "0"));
    EXPECT_EQ(lines[10], lines[1]);
}

TEST_F(StatServ, ChanstatSwitchesOnlyWhatChangesAndNeedsALevel)
{
    TestClient ann = Administrator();
    TestClient bob = Registered("Bob", Server.Port());
    JoinDone(ann, "#c");
    bob.Send("SS chanstat #c");
    EXPECT_EQ(AfterSource(bob.ExpectNext(" 481 ")), "481 Bob :" + Text(TextNoPrivileges));
    EXPECT_EQ(Notices(ann, "SS chanstat #none"), std::vector<std::string>{Text(TextNotOnChannel)});
    // Switching off a channel that is already off answers nothing; the same holds below for
    // switching on a channel that is already on.
    EXPECT_EQ(Notices(ann, "SS chanstat -#c"), std::vector<std::string>{});
    // The name matches regardless of case: "#C" switches on "#c", and the reply names it as
    // joined.
    EXPECT_EQ(Notices(ann, "SS chanstat #C"), std::vector<std::string>{Text(TextChanStatOn, "#c")});
    EXPECT_EQ(Notices(ann, "SS chanstat +#c"), std::vector<std::string>{});
    EXPECT_EQ(Notices(ann, "SS chanstat -#c"), std::vector<std::string>{Text(TextChanStatOff, "#c")});
    // Without a channel, anyone is told how the command is used; a lone sign names no channel.
    const struct {
        TestClient* Asker;
        std::string_view Command;
        std::string Answer;
    } bare[] = {
        {&ann, "SS chanstat", Text(TextStatServHelp)},
        {&bob, "SS chanstat", Text(TextStatServHelp)},
        {&bob, "PRIVMSG StatServ :chanstat", Text(TextStatServHelp)},
        {&ann, "SS chanstat -", Text(TextNotOnChannel)},
    };
    // SCOPED_TRACE tags each failure with the command, since Ann and Bob share the same answers.
    for (const auto& c : bare) {
        SCOPED_TRACE(c.Command);
        EXPECT_EQ(Notices(*c.Asker, c.Command), std::vector<std::string>{c.Answer});
    }
}

TEST_F(StatServ, CountsGoOnInTheSameBlockAfterARestart)
{
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // Ann's registration is kept across the restart, so on the second run she identifies with
        // the same password instead of registering again.
        TestClient ann = run == 0 ? Administrator() : Registered("Ann", Server.Port());
        if (run == 1) {
            ann.Send("NS identify secret1");
            ann.Expect(Text(TextIdentified));
        }
        TestClient bob = Registered("Bob", Server.Port());
        JoinDone(ann, "#c");
        JoinDone(bob, "#c");
        // Switches statistics on for #c; the reply is not checked.
        Notices(ann, "SS chanstat #c");
        ann.Send("PRIVMSG #c :a b");
        bob.Expect("PRIVMSG #c :a b");
        // Bob seeing the message and Ann's Sync make sure the server has counted the line before
        // the file is read.
        ann.Sync();
        // The file is 32768 bytes. The second 64-byte record holds "Ann" padded to 32 bytes, then
        // two counters, each padded to 16. One "a b" message gives 2 and 1. After the restart the
        // same message gives 4 and 2, so counting goes on in the same record instead of starting
        // anew.
        const std::string day = Server.Dir().Read("Chanstat.dat");
        ASSERT_EQ(day.size(), 32768u);
        EXPECT_EQ(day.substr(64, 64), "Ann" + std::string(29, ' ') + (run == 0 ? "2" : "4") +
                                          std::string(15, ' ') + (run == 0 ? "1" : "2") +
                                          std::string(15, ' '));
        ann.Send("QUIT");
        ann.WaitClosed();
        bob.Send("QUIT");
        bob.WaitClosed();
        if (run == 0) {
            // Stop must return 0. Start runs in the same directory, so the second run reads the
            // file the first run wrote.
            EXPECT_EQ(Server.Stop(), 0);
            Server.Start();
        }
    }
}

} // namespace
