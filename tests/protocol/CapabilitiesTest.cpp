// IRCv3 capability negotiation and SASL over real TCP against the real server: the registration
// held while negotiating, all-or-nothing requests, SASL PLAIN into NickServ, and what each
// capability changes in the lines its client gets (and only its client).

#include "common/Base64.h"
#include "protocol/ChannelSupport.h"
#include "protocol/ServiceSupport.h"
#include "server/core/TextIds.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace
{

class Capabilities : public ServerTest
{
protected:
    // Connects, asks for Caps and registers as Nick.
    TestClient WithCaps(std::string_view Nick, std::string_view Caps)
    {
        TestClient client;
        EXPECT_TRUE(client.Connect(Server.Port()));
        client.Send("CAP LS 302");
        client.Expect(" CAP * LS :");
        client.Send("CAP REQ :" + std::string(Caps));
        client.Expect(" CAP * ACK :" + std::string(Caps));
        client.Send("CAP END");
        EXPECT_TRUE(client.Register(Nick));
        return client;
    }

    void RegisterNick(std::string_view Nick, std::string_view Password)
    {
        TestClient owner = Client(Nick);
        owner.Send("NS register " + std::string(Password) + " " + std::string(Nick) + "@example.org");
        owner.Expect(Text(TextNickRegistered));
        owner.Send("QUIT");
        EXPECT_TRUE(owner.WaitClosed());
    }
};

TEST_F(Capabilities, NegotiationHoldsRegistrationUntilEnd)
{
    TestClient ann;
    ASSERT_TRUE(ann.Connect(Server.Port()));
    ann.Send("CAP LS 302");
    const std::string ls = ann.ExpectNext(" CAP * LS :");
    for (const char* cap : {"sasl=PLAIN", "server-time", "echo-message", "away-notify", "account-notify",
                            "extended-join", "multi-prefix", "userhost-in-names", "invite-notify", "setname"})
        EXPECT_NE(ls.find(cap), std::string::npos) << cap << " in " << ls;
    ann.Send("NICK Ann");
    ann.Send("USER ann 0 * :Ann");
    // One unknown name declines the whole request.
    ann.Send("CAP REQ :server-time bogus-cap");
    ann.ExpectNext(" CAP Ann NAK :server-time bogus-cap");
    ann.Send("CAP REQ :echo-message -server-time");
    ann.ExpectNext(" CAP Ann ACK :echo-message -server-time");
    ann.Send("CAP LIST");
    ann.ExpectNext(" CAP Ann LIST :cap-notify echo-message"); // 302 brings cap-notify
    ann.Send("CAP FROB");
    ann.ExpectNext(" 410 Ann FROB :" + Text(TextInvalidCapCommand));
    // Nothing of the registration happened while negotiating.
    for (const std::string& line : ann.Seen) {
        EXPECT_EQ(line.find("PING :"), std::string::npos) << line;
        EXPECT_EQ(line.find(" 001 "), std::string::npos) << line;
    }
    ann.Send("CAP END");
    ann.Expect("PING :");
    ann.Send("PONG :" + ann.LastPingToken);
    ann.Expect(" 001 Ann ");
}

TEST_F(Capabilities, SaslPlainIdentifiesAtTheWelcome)
{
    RegisterNick("Ann", "secret1");
    TestClient ann;
    ASSERT_TRUE(ann.Connect(Server.Port()));
    ann.Send("CAP REQ :sasl");
    ann.Expect(" CAP * ACK :sasl");
    ann.Send("NICK Ann");
    ann.Send("USER ann 0 * :Ann");
    ann.Send("AUTHENTICATE PLAIN");
    ann.ExpectNext("AUTHENTICATE +");
    ann.Send("AUTHENTICATE " + EncodeBase64(std::string("\0Ann\0secret1", 12)));
    EXPECT_NE(ann.ExpectNext(" 900 ").find(" 900 Ann Ann!ann@"), std::string::npos);
    ann.ExpectNext(" 903 Ann :" + Text(TextSaslSucceeded));
    ann.Send("CAP END");
    ann.Expect("PING :");
    ann.Send("PONG :" + ann.LastPingToken);
    ann.Expect(" 376 ");
    const std::vector<std::string> rest = ann.Sync();
    EXPECT_EQ(CountContaining(rest, Text(TextIdentified)), 0);      // 900 said it already
    EXPECT_EQ(CountContaining(rest, Text(TextIdentifyWarning)), 0); // no rename 15 s later
    EXPECT_EQ(CountContaining(rest, "MODE Ann +Ar"), 1)
        << ::testing::PrintToString(rest); // the administrator
    ann.Send("NS identify secret1");
    ann.Expect(Text(TextAlreadyIdentified));
}

TEST_F(Capabilities, SaslRefusals)
{
    RegisterNick("Ann", "secret1");
    TestClient bob;
    ASSERT_TRUE(bob.Connect(Server.Port()));
    bob.Send("CAP REQ :sasl");
    bob.Expect(" ACK :sasl");
    bob.Send("NICK Bob");
    const struct {
        std::vector<std::string> Lines;
        std::string Answer;
    } cases[] = {
        {{"AUTHENTICATE SCRAM-SHA-256"}, " 908 Bob PLAIN :"},
        {{"AUTHENTICATE PLAIN", "AUTHENTICATE *"}, " 906 Bob :"},
        {{"AUTHENTICATE PLAIN", "AUTHENTICATE " + std::string(401, 'A')}, " 905 Bob :"}, // a piece too long
        {{"AUTHENTICATE PLAIN", "AUTHENTICATE %%%not-base64"}, " 904 Bob :"},
        {{"AUTHENTICATE PLAIN", "AUTHENTICATE " + EncodeBase64(std::string("Bob\0Ann\0secret1", 16))},
         " 904 Bob :"}, // as somebody else
        {{"AUTHENTICATE PLAIN", "AUTHENTICATE " + EncodeBase64(std::string("\0Ann\0wrong", 10))},
         " 904 Bob :"},
        // Three failures: no more tries on this connection, even with the right password.
        {{"AUTHENTICATE PLAIN"}, " 904 Bob :"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Lines.back().substr(0, 40));
        for (const std::string& line : c.Lines)
            bob.Send(line);
        bob.Expect(c.Answer);
    }
    // The password never reaches a line of the log.
    EXPECT_EQ(Server.Dir().Read("KorvaneIRCD.log").find(EncodeBase64(std::string("\0Ann\0wrong", 10))),
              std::string::npos);
}

// Each capability changes the lines of the client that asked, and only of that one.
TEST_F(Capabilities, EachCapabilityChangesOnlyItsClientsLines)
{
    RegisterNick("Ann", "secret1");
    const char* all = "server-time echo-message away-notify account-notify extended-join userhost-in-names "
                      "invite-notify setname multi-prefix";
    TestClient cap = WithCaps("Cap", all);
    TestClient plain = Client("Plain");
    TestClient ann = Client("Ann");
    for (TestClient* c : {&cap, &plain, &ann}) {
        c->Send("JOIN #room");
        c->Expect(" 366 ");
    }
    cap.Sync();
    plain.Sync();
    ann.Sync();
    const std::regex timeTag("^@time=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z :");

    const struct {
        std::string Action;    // sent by Ann (or by Cap when it starts with "cap:")
        std::string CapSees;   // in Cap's lines, after the tag
        std::string PlainSees; // in Plain's lines; empty: nothing
    } rows[] = {
        {"NS identify secret1", " ACCOUNT Ann", ""},
        {"AWAY :lunch", " AWAY :lunch", ""},
        {"AWAY", " AWAY", ""},
        {"SETNAME :Ann Other", " SETNAME :Ann Other", ""},
        {"PART #room", " PART :#room", " PART :#room"},
        {"JOIN #room", " JOIN #room Ann :Ann Other", " JOIN :#room"},
        {"PRIVMSG #room :hello", " PRIVMSG #room :hello", " PRIVMSG #room :hello"},
        {"cap:PRIVMSG #room :mine", " PRIVMSG #room :mine", " PRIVMSG #room :mine"}, // echoed to Cap
        {"cap:PRIVMSG Plain :direct", " PRIVMSG Plain :direct", " PRIVMSG Plain :direct"},
        {"cap:MODE #room +i", " MODE #room +i", " MODE #room +i"},
        {"cap:INVITE Zed #room", "", ""}, // nobody of that name: no line
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Action);
        const bool byCap = row.Action.rfind("cap:", 0) == 0;
        (byCap ? cap : ann).Send(byCap ? row.Action.substr(4) : row.Action);
        if (!byCap) ann.Sync();
        const std::vector<std::string> capLines = cap.Sync();
        const std::vector<std::string> plainLines = plain.Sync();
        if (!row.CapSees.empty()) {
            ASSERT_FALSE(capLines.empty());
            EXPECT_TRUE(std::regex_search(capLines.back(), timeTag)) << capLines.back();
            EXPECT_NE(capLines.back().find(row.CapSees), std::string::npos) << capLines.back();
        }
        for (const std::string& line : plainLines)
            EXPECT_EQ(line.rfind("@", 0), std::string::npos) << line; // never a tag
        if (row.PlainSees.empty())
            EXPECT_EQ(CountContaining(plainLines, row.Action.substr(byCap ? 4 : 0, 4)), 0);
        else
            EXPECT_EQ(CountContaining(plainLines, row.PlainSees), 1) << ::testing::PrintToString(plainLines);
    }
    // userhost-in-names: the whole mask of every member, the statuses first.
    cap.Send("NAMES #room");
    const std::string names = cap.Expect(" 353 ");
    EXPECT_NE(names.find("@Cap!user@"), std::string::npos) << names;
    EXPECT_NE(names.find(" Plain!user@"), std::string::npos) << names;
    plain.Send("NAMES #room");
    EXPECT_EQ(plain.Expect(" 353 ").find("!user@"), std::string::npos);
    // multi-prefix: WHO shows every status, highest first; without it only the highest.
    cap.Send("MODE #room +v Cap");
    cap.Sync();
    cap.Send("WHO #room");
    EXPECT_NE(cap.Expect(" 352 Cap #room user ").find(" Cap H@+ :0 "), std::string::npos);
    plain.Send("WHO #room");
    EXPECT_NE(plain.Expect(" 352 Plain #room user ").find(" Cap H@ :0 "), std::string::npos);
    // invite-notify: the operators of the channel see whom a member invited.
    cap.Send("MODE #room -i");
    TestClient zed = Client("Zed");
    ann.Send("INVITE Zed #room");
    zed.Expect(" INVITE Zed :#room");
    EXPECT_NE(cap.Expect(" INVITE Zed ").find(":Ann!"), std::string::npos);
    EXPECT_EQ(CountContaining(plain.Sync(), " INVITE "), 0);
}

// The tags of one message: the same msgid to everyone who asked for message tags, the sender's
// account to those who asked for account-tag, client-only tags passed on checked, server tags a
// client wrote never; a client that asked for nothing gets the plain line.
TEST_F(Capabilities, MessageTagsGoOnlyToThoseWhoAskedForThem)
{
    RegisterNick("Ann", "secret1");
    TestClient tagger = WithCaps("Tagger", "message-tags echo-message");
    TestClient reader = WithCaps("Reader", "message-tags account-tag");
    TestClient account = WithCaps("Account", "account-tag");
    TestClient plain = Client("Plain");
    TestClient ann = Client("Ann");
    ann.Send("NS identify secret1");
    ann.Expect(Text(TextIdentified));
    for (TestClient* c : {&tagger, &reader, &account, &plain, &ann}) {
        c->Send("JOIN #room");
        c->Expect(" 366 ");
    }
    for (TestClient* c : {&tagger, &reader, &account, &plain, &ann})
        c->Sync();

    // From a client without message tags its tags go nowhere; the account goes where asked.
    ann.Send("@+typing=active PRIVMSG #room :hi");
    const std::string toReader = reader.Expect("PRIVMSG #room :hi");
    EXPECT_EQ(toReader.rfind("@msgid=", 0), 0u) << toReader;
    EXPECT_NE(toReader.find(";account=Ann :Ann!"), std::string::npos) << toReader;
    EXPECT_EQ(toReader.find("typing"), std::string::npos) << toReader;
    EXPECT_EQ(account.Expect("PRIVMSG #room :hi").rfind("@account=Ann :Ann!", 0), 0u);
    EXPECT_EQ(plain.Expect("PRIVMSG #room :hi").rfind(":Ann!", 0), 0u);

    // From a tagging client: the last value of a key, no malformed key, no server tag it wrote.
    tagger.Send("@+draft/reply=abc;+x=1;+x=2;in$valid=3;time=forged PRIVMSG #room :yo");
    const std::string echoed = tagger.Expect("PRIVMSG #room :yo");
    const std::string relayed = reader.Expect("PRIVMSG #room :yo");
    const std::string msgid = echoed.substr(0, echoed.find(';'));
    EXPECT_EQ(msgid.rfind("@msgid=", 0), 0u) << echoed;
    EXPECT_EQ(relayed.rfind(msgid + ";+draft/reply=abc;+x=2 :Tagger!", 0), 0u) << relayed;
    EXPECT_EQ(relayed.find("forged"), std::string::npos);
    EXPECT_EQ(plain.Expect("PRIVMSG #room :yo").rfind(":Tagger!", 0), 0u);

    // TAGMSG reaches only those who asked for message tags.
    tagger.Send("@+typing=active TAGMSG #room");
    EXPECT_NE(reader.Expect(" TAGMSG #room").find(";+typing=active :Tagger!"), std::string::npos);
    EXPECT_EQ(CountContaining(plain.Sync(), "TAGMSG"), 0);
    EXPECT_EQ(CountContaining(account.Sync(), "TAGMSG"), 0);

    // 4094 bytes of tags are the most a client may send, server tags counted too.
    tagger.Sync();
    reader.Sync();
    tagger.Send("@foo=bar;+big=" + std::string(4081, 'x') + " PRIVMSG #room :at the limit");
    EXPECT_NE(reader.Expect("at the limit").find(";+big=" + std::string(4081, 'x') + " :Tagger!"),
              std::string::npos);
    tagger.Send("@foo=bar;+big=" + std::string(4082, 'x') + " PRIVMSG #room :too much");
    tagger.Expect(" 417 Tagger :" + Text(TextInputTooLong));
    EXPECT_EQ(CountContaining(reader.Sync(), "too much"), 0);
}

} // namespace

namespace
{

// The lines of a labeled answer: what a client that asked for labels gets for one command.
struct LabeledCase {
    std::string Caps;
    std::string Sent;
    std::string Shape; // "one", "batch", "ack", "unlabeled"
    std::string Holds; // a line of the answer contains this
};

} // namespace

TEST_F(Capabilities, LabeledCommandsAnswerInOneLineABatchOrAnAck)
{
    const std::string full = "batch labeled-response echo-message";
    const LabeledCase cases[] = {
        {full, "@label=a1 PING :x", "one", " PONG "},
        {full, "@label=a2 WHOIS Lab", "batch", " 318 Lab "},
        {full, "@label=a3 PONG :nothing", "ack", " ACK"},
        {full, "@label=" + std::string(65, 'z') + " PING :long", "unlabeled", " PONG "},
        {"batch echo-message", "@label=a5 PING :y", "unlabeled", " PONG "},
        // Without batches several lines cannot share the label: they go without it.
        {"labeled-response", "@label=a6 WHOIS Lab", "unlabeled", " 318 Lab "},
    };
    for (const LabeledCase& row : cases) {
        SCOPED_TRACE(row.Caps + " / " + row.Sent);
        TestClient lab = WithCaps("Lab", row.Caps);
        lab.Sync();
        lab.Send(row.Sent);
        const std::vector<std::string> lines = lab.Sync();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(::testing::PrintToString(lines).find(row.Holds), std::string::npos)
            << ::testing::PrintToString(lines);
        const std::string label = row.Sent.substr(1, row.Sent.find(' ') - 1);
        if (row.Shape == "one" || row.Shape == "ack") {
            ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
            EXPECT_EQ(lines[0].rfind("@" + label + " :", 0), 0u) << lines[0];
        } else if (row.Shape == "batch") {
            ASSERT_GE(lines.size(), 3u);
            const std::smatch start = [&] {
                std::smatch match;
                std::regex_match(lines.front(), match,
                                 std::regex("@" + label + " :\\S+ BATCH \\+(\\S+) labeled-response"));
                return match;
            }();
            ASSERT_EQ(start.size(), 2u) << lines.front();
            const std::string id = start[1];
            for (std::size_t i = 1; i + 1 < lines.size(); ++i)
                EXPECT_EQ(lines[i].rfind("@batch=" + id + " :", 0), 0u) << lines[i];
            EXPECT_NE(lines.back().find(" BATCH -" + id), std::string::npos) << lines.back();
        } else {
            for (const std::string& line : lines)
                EXPECT_EQ(line.find("label="), std::string::npos) << line;
        }
        lab.Send("QUIT");
        lab.WaitClosed();
    }

    // A message to oneself: the echo is the labeled answer, the delivery is a message like any.
    TestClient self = WithCaps("Self", full);
    self.Sync();
    self.Send("@label=m1 PRIVMSG Self :to me");
    const std::vector<std::string> lines = self.Sync();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(CountContaining(lines, "@label=m1 :Self!"), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(CountContaining(lines, "PRIVMSG Self :to me"), 2);
}

TEST_F(Capabilities, ExtendedMonitorTellsOfMonitoredUsersAsOfChannelMembers)
{
    TestClient watcher = WithCaps("Watcher", "extended-monitor away-notify setname");
    TestClient plain = WithCaps("Plain", "away-notify setname");
    TestClient ann = Client("Ann");
    for (TestClient* c : {&watcher, &plain}) {
        c->Send("MONITOR + Ann");
        c->Expect(" 730 ");
    }
    ann.Send("AWAY :lunch");
    ann.Send("SETNAME :Ann Other");
    ann.Sync();
    const std::vector<std::string> seen = watcher.Sync();
    EXPECT_EQ(CountContaining(seen, ":Ann!"), 2) << ::testing::PrintToString(seen);
    EXPECT_EQ(CountContaining(seen, " AWAY :lunch"), 1);
    EXPECT_EQ(CountContaining(seen, " SETNAME :Ann Other"), 1);
    EXPECT_EQ(CountContaining(plain.Sync(), ":Ann!"), 0); // no shared channel, no extended-monitor
    // Sharing a channel too: told once.
    for (TestClient* c : {&watcher, &ann}) {
        c->Send("JOIN #both");
        c->Expect(" 366 ");
    }
    watcher.Sync();
    ann.Send("AWAY");
    ann.Sync();
    EXPECT_EQ(CountContaining(watcher.Sync(), ":Ann!"), 1);
}

TEST_F(Capabilities, RealNamesSetnameCannotTakeAreRefused)
{
    TestClient ann = WithCaps("Ann", "setname");
    for (const std::string& name : {std::string(51, 'n'), std::string("   ")}) {
        ann.Send("SETNAME :" + name);
        const std::string fail = ann.ExpectNext(" FAIL ");
        EXPECT_EQ(fail.substr(fail.find(" FAIL ")),
                  " FAIL SETNAME INVALID_REALNAME :" + Text(TextInvalidRealName));
    }
    ann.Send("SETNAME :" + std::string(50, 'n'));
    ann.ExpectNext(" SETNAME :" + std::string(50, 'n'));
}

TEST_F(Capabilities, ReadMarkersOnlyMoveOnAndComeWithTheJoin)
{
    TestClient ann = WithCaps("Ann", "draft/read-marker");
    const std::string earlier = "2026-01-02T03:04:05.678Z";
    const std::string later = "2026-02-01T00:00:00.000Z";
    const struct {
        std::string Sent;
        std::string Answer; // after the server name
    } rows[] = {
        {"MARKREAD #room", "MARKREAD #room *"},
        {"MARKREAD #Room timestamp=" + later, "MARKREAD #Room timestamp=" + later},
        {"MARKREAD #room timestamp=" + earlier, "MARKREAD #room timestamp=" + later}, // never back
        {"MARKREAD #room", "MARKREAD #room timestamp=" + later},
        {"MARKREAD Bob timestamp=" + earlier, "MARKREAD Bob timestamp=" + earlier},
        {"MARKREAD", "FAIL MARKREAD NEED_MORE_PARAMS :" + Text(TextMarkreadNeedsTarget)},
        {"MARKREAD #room *", "FAIL MARKREAD INVALID_PARAMS #room :" + Text(TextMarkreadInvalid)},
        {"MARKREAD #room timestamp=2026-1-2",
         "FAIL MARKREAD INVALID_PARAMS #room :" + Text(TextMarkreadInvalid)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Sent);
        const std::vector<std::string> lines = Replies(ann, row.Sent);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], row.Answer);
    }
    // Joining tells the marker before the names end; a client that did not ask hears nothing.
    ann.Send("JOIN #room");
    const std::string marker = ann.Expect(" MARKREAD ");
    EXPECT_EQ(marker.substr(marker.find(' ') + 1), "MARKREAD #room timestamp=" + later);
    ann.Expect(" 366 ");
    TestClient plain = Client("Plain");
    plain.Send("JOIN #room");
    plain.Expect(" 366 ");
    EXPECT_EQ(CountContaining(plain.Seen, "MARKREAD"), 0);
    EXPECT_EQ(Replies(plain, "MARKREAD #room"), std::vector<std::string>{});
}
