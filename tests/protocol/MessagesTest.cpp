// PRIVMSG and NOTICE over real TCP against the real server.

#include "common/Text.h"
#include "protocol/ChannelSupport.h"
#include "server/core/TextIds.h"

#include <gtest/gtest.h>

namespace
{

class Messages : public ServerTest
{
};

// Both commands share the checks for a missing target (411, naming the command) and missing text
// (412, also for an empty trailing parameter); only PRIVMSG reports an unknown target with 401.
TEST_F(Messages, MissingTargetOrTextIsAnsweredForBothCommands)
{
    TestClient ann = Client("Ann");
    // An empty Reply means the command must draw no line at all.
    struct MissingCase {
        std::string_view Line;
        std::string Reply;
    };
    const MissingCase cases[] = {
        {"PRIVMSG", "411 Ann :" + Text(TextNoRecipient, "PRIVMSG")},
        {"NOTICE", "411 Ann :" + Text(TextNoRecipient, "NOTICE")},
        {"PRIVMSG Bob", "412 Ann :" + Text(TextNoTextToSend)},
        {"NOTICE Bob :", "412 Ann :" + Text(TextNoTextToSend)},
        {"PRIVMSG Nobody :hi", "401 Ann Nobody :" + Text(TextNoSuchNick)},
        {"PRIVMSG #nowhere :hi", "401 Ann #nowhere :" + Text(TextNoSuchNick)},
        // A notice that cannot be delivered gets no automatic answer.
        {"NOTICE Nobody :hi", ""},
        {"NOTICE #nowhere :hi", ""},
    };
    for (const MissingCase& c : cases) {
        SCOPED_TRACE(std::string(c.Line));
        ann.Send(c.Line);
        const std::vector<std::string> replies = ann.Sync();
        if (c.Reply.empty()) {
            EXPECT_EQ(replies, std::vector<std::string>{});
        } else {
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_EQ(AfterSource(replies[0]), c.Reply);
        }
    }
}

// The relayed line repeats the target as Ann typed it, bOB, and keeps the double space in the
// text.
TEST_F(Messages, PrivateMessageKeepsTheTargetAsTypedAndACommaIsNoList)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    TestClient cid = Client("Cid");
    for (const std::string command : {"PRIVMSG", "NOTICE"}) {
        SCOPED_TRACE(command);
        ann.Send(command + " bOB :hello  there");
        const std::string line = bob.ExpectNext(" " + command + " ");
        EXPECT_EQ(line.substr(0, 10), ":Ann!user@");
        EXPECT_EQ(AfterSource(line), command + " bOB :hello  there");
    }
    // Bob,Cid is taken as one nick that does not exist: the 401 names the whole string and neither
    // user receives anything.
    ann.Send("PRIVMSG Bob,Cid :both?");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 401 ")), "401 Ann Bob,Cid :" + Text(TextNoSuchNick));
    EXPECT_EQ(bob.Sync(), std::vector<std::string>{});
    EXPECT_EQ(cid.Sync(), std::vector<std::string>{});
}

TEST_F(Messages, ChannelMessageReachesTheOthersButNotTheSender)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    TestClient cid = Client("Cid");
    for (TestClient* member : {&ann, &bob, &cid})
        JoinDone(*member, "#talk");
    // Ann and Bob still hold the JOIN lines of later members, and draining them makes the PRIVMSG
    // the next line each reads; Cid joined last and has none.
    for (TestClient* member : {&ann, &bob})
        member->Sync();
    ann.Send("PRIVMSG #TALK :hi all");
    for (TestClient* member : {&bob, &cid}) {
        const std::string line = member->ExpectNext(" PRIVMSG ");
        EXPECT_EQ(line.substr(0, 10), ":Ann!user@");
        EXPECT_EQ(AfterSource(line), "PRIVMSG #TALK :hi all");
    }
    // The sender gets no copy of its own channel message.
    EXPECT_EQ(ann.Sync(), std::vector<std::string>{});
}

// A relayed line is cut to 510 bytes and its CR LF, as every client reads a line whole; a cut
// never splits a UTF-8 character. Shorter lines pass unchanged.
TEST_F(Messages, RelayedLinesAreCutTo512BytesWithTheirLineEnd)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    JoinDone(ann, "#cut");
    JoinDone(bob, "#cut");
    ann.Sync();
    const std::string ascii(600, 'x');
    // The text is repeated until it holds at least 600 bytes, so both UTF-8 cases pass the cut.
    std::string utf8;
    while (utf8.size() < 600)
        utf8 += "Ã©"; // é
    struct CutCase {
        std::string Name, Command, Text;
    };
    const CutCase cases[] = {
        {"a channel message", "PRIVMSG #cut :", ascii},
        {"a channel notice", "NOTICE #cut :", ascii},
        {"a private message", "PRIVMSG Bob :", ascii},
        {"UTF-8 cut at an odd byte", "PRIVMSG Bob :", utf8},
        {"UTF-8 cut at an even byte", "PRIVMSG Bob :x", utf8},
        {"a topic", "TOPIC #cut :", std::string(512, 't')},
        {"a short message", "PRIVMSG #cut :", "short and whole"},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ann.Send(c.Command + c.Text);
        // This is the command word alone (PRIVMSG, NOTICE or TOPIC), which the relayed line to Bob
        // must contain.
        const std::string sent = c.Command.substr(0, c.Command.find(' '));
        const std::string line = bob.ExpectNext(" " + sent + " ");
        const std::size_t textAt = line.find(" :") + 2;
        const std::string got = line.substr(textAt);
        // This is what Bob should read in full: for "PRIVMSG Bob :x" it is "x" followed by the
        // UTF-8 text, which shifts every character boundary by one byte against the cut.
        const std::string wanted = c.Command.substr(c.Command.find(':') + 1) + c.Text;
        // textAt counts the source and command in front of the text, so the short message, for
        // one, stays within 510 and must arrive unchanged.
        if (wanted.size() + textAt <= 510) {
            EXPECT_EQ(got, wanted);
            continue;
        }
        // A cut line must still be a prefix of what was sent.
        EXPECT_EQ(wanted.substr(0, got.size()), got);
        EXPECT_TRUE(IsUtf8(line));
        // As long as it may be: one byte more would pass 510 or split a character.
        EXPECT_LE(line.size(), 510u);
        // ASCII fills all 510 bytes, while UTF-8 may stop one byte short where the next byte would
        // split a character.
        EXPECT_GE(line.size(), c.Text == utf8 ? 509u : 510u);
    }
}

TEST_F(Messages, ModesNAndMKeepOutsidersAndTheVoiceless)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    TestClient cid = Client("Cid");
    JoinDone(ann, "#room");
    JoinDone(bob, "#room");
    // Without n an outsider may write in.
    cid.Send("PRIVMSG #room :from outside");
    bob.Expect("PRIVMSG #room :from outside");
    ann.Send("MODE #room +n");
    bob.Expect(" MODE ");
    cid.Send("PRIVMSG #room :again");
    // With +n the outsider is answered with 404, and the message goes nowhere.
    EXPECT_EQ(AfterSource(cid.ExpectNext(" 404 ")), "404 Cid #room :" + Text(TextNoExternalMessages));
    ann.Send("MODE #room +m");
    bob.Expect(" MODE ");
    bob.Send("NOTICE #room :may I?");
    // The 404 for a moderated channel names +v, the status that would allow writing, and a NOTICE
    // is refused the same way.
    EXPECT_EQ(AfterSource(bob.ExpectNext(" 404 ")), "404 Bob #room +v :" + Text(TextModeratedChannel));
    ann.Send("MODE #room +v Bob");
    bob.Expect(" MODE ");
    bob.Send("PRIVMSG #room :now I may");
    ann.Expect("PRIVMSG #room :now I may");
    // Cid was never a member, so he received none of the channel's messages, not even the one he
    // wrote before +n.
    EXPECT_EQ(CountContaining(cid.Sync(), "PRIVMSG"), 0);
}

// Without an identified nick no memo can stand in for the message: it arrives as usual.
TEST_F(Messages, AwayReceiverGets301AndTheMessage)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    bob.Send("AWAY :gone fishing");
    bob.Expect(" 306 ");
    ann.Send("PRIVMSG Bob :are you there?");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 301 ")), "301 Ann Bob :gone fishing");
    EXPECT_EQ(AfterSource(bob.ExpectNext("PRIVMSG")), "PRIVMSG Bob :are you there?");
    // Nothing else reaches Bob, so no memo notice stands in for the message or follows it.
    EXPECT_EQ(bob.Sync(), std::vector<std::string>{});
}

TEST_F(Messages, WritingToSomeoneEndsTheSendersAway)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    JoinDone(bob, "#back");
    // SLEEP marks Ann away, as its 306 shows.
    ann.Send("SLEEP");
    ann.Expect(" 306 ");
    // Nobody to write to: still away.
    ann.Send("PRIVMSG Nobody :hello");
    ann.ExpectNext(" 401 ");
    // The 401 was the only answer, so a message that reaches nobody leaves Ann away.
    EXPECT_EQ(ann.Sync(), std::vector<std::string>{});
    ann.Send("PRIVMSG Bob :hello");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 305 ")), "305 Ann :" + Text(TextNoLongerAway));
    bob.Expect("PRIVMSG Bob :hello");
    // Writing to a channel ends it too, after the message went out.
    ann.Send("SLEEP");
    ann.Expect(" 306 ");
    ann.Send("PRIVMSG #back :back again");
    ann.ExpectNext(" 305 ");
    bob.Expect("PRIVMSG #back :back again");
}

} // namespace
