// CHATHISTORY against the real server: the selectors, the batch and its tags, FAIL replies, who
// may read what, the owner's switch, and the history surviving a killed server.

#include "protocol/ChannelSupport.h"
#include "protocol/ServiceSupport.h"
#include "server/core/TextIds.h"
#include "server/db/GlobalSlots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{

// A received line cut into its tags and the rest.
struct Tagged {
    // Tag names mapped to their values. A tag without '=' maps to an empty string.
    std::map<std::string, std::string> Tags;
    // Everything after the tag section, starting with the source.
    std::string Rest;
};

// A line that does not start with '@' has no tags and is kept whole in Rest. Otherwise the section
// between '@' and the first space is split at ';', and each piece at its first '='. For example
// "@a=1;b :x" gives a=1, b empty and Rest ":x". Values are kept exactly as received.
Tagged Cut(std::string_view Line)
{
    Tagged out;
    if (Line.empty() || Line.front() != '@') {
        out.Rest = std::string(Line);
        return out;
    }
    const std::size_t space = Line.find(' ');
    const std::string_view section = Line.substr(1, space - 1);
    // The condition pos <= size lets the last tag, which has no ';' after it, be read. A repeated
    // tag name keeps its last value.
    for (std::size_t pos = 0; pos <= section.size();) {
        const std::size_t end = std::min(section.find(';', pos), section.size());
        const std::string_view tag = section.substr(pos, end - pos);
        const std::size_t equals = tag.find('=');
        out.Tags[std::string(tag.substr(0, equals))] =
            equals == std::string_view::npos ? std::string() : std::string(tag.substr(equals + 1));
        pos = end + 1;
    }
    out.Rest = std::string(Line.substr(space + 1));
    return out;
}

// The text after " :" of a message line.
std::string TextOf(const std::string& Rest)
{
    // For ":Ann!u@h PRIVMSG #a :m1" this gives "m1". A line without " :" gives an empty text.
    const std::size_t colon = Rest.find(" :");
    return colon == std::string::npos ? std::string() : Rest.substr(colon + 2);
}

// The next line must be a notice from ChanServ with exactly this text (after the tags this
// client asked for).
void ExpectChanServ(TestClient& Client, const std::string& Wanted)
{
    const Tagged line = Cut(Client.ExpectNext(" NOTICE "));
    EXPECT_EQ(line.Rest.rfind(":ChanServ!ChanServ@", 0), 0u) << line.Rest;
    EXPECT_EQ(TextOf(line.Rest), Wanted);
}

// One answer: the line that opened its batch and the lines inside, in order.
struct Answer {
    Tagged Open;
    std::vector<Tagged> Lines;
    // The texts of the messages, space-separated.
    std::string Texts() const
    {
        std::string texts;
        for (const Tagged& line : Lines)
            texts += (texts.empty() ? "" : " ") + TextOf(line.Rest);
        return texts;
    }
};

class ChatHistory : public ::testing::Test
{
protected:
    // CAP LS 302 holds registration open while the capabilities are asked for in one REQ. CAP END
    // then lets registration finish with them in force.
    TestClient WithCaps(std::string_view Nick, std::string_view Caps)
    {
        TestClient client;
        EXPECT_TRUE(client.Connect(Server.Port()));
        client.Send("CAP LS 302");
        client.Expect(" CAP * LS :");
        client.Send("CAP REQ :" + std::string(Caps));
        client.Expect(" CAP * ACK :");
        client.Send("CAP END");
        EXPECT_TRUE(client.Register(Nick));
        return client;
    }
    TestClient Client(std::string_view Nick) { return Registered(Nick, Server.Port()); }
    // Every historian also asks for batch, message-tags, server-time and echo-message. The echoes
    // supply the msgid and time that playbacks are compared against.
    static std::string HistoryCaps(bool Events)
    {
        return std::string("batch message-tags server-time echo-message draft/chathistory") +
               (Events ? " draft/event-playback" : "");
    }
    TestClient Historian(std::string_view Nick, bool Events = false)
    {
        return WithCaps(Nick, HistoryCaps(Events));
    }
    // Identified with NickServ first, then the capabilities asked for again on the same client.
    TestClient IdentifiedHistorian(std::string_view Nick)
    {
        TestClient client = Identified(Server, Nick);
        client.Send("CAP REQ :" + HistoryCaps(false));
        // The REQ comes after registration, so the ACK names the nick instead of '*'.
        client.Expect(" CAP " + std::string(Nick) + " ACK :");
        return client;
    }
    // Sends a request and reads its batch.
    Answer Ask(TestClient& Client, std::string_view Request)
    {
        Client.Send(Request);
        Answer answer;
        // Expect skips any lines that came before the batch opener.
        answer.Open = Cut(Client.Expect(" BATCH +"));
        // For "... BATCH +abc chathistory #hist" the id is "abc": the text from eight characters
        // after " BATCH +" begins, up to the next space.
        const std::string id =
            answer.Open.Rest.substr(answer.Open.Rest.find(" BATCH +") + 8,
                                    answer.Open.Rest.find(' ', answer.Open.Rest.find(" BATCH +") + 8) -
                                        answer.Open.Rest.find(" BATCH +") - 8);
        for (;;) {
            // A missing line ends the answer with a failure instead of waiting for a close that
            // never comes.
            const std::optional<std::string> line = Client.ReadLine();
            if (!line) {
                ADD_FAILURE() << "the batch " << id << " did not end";
                return answer;
            }
            Tagged tagged = Cut(*line);
            // The closing BATCH line ends the answer and is not kept among Lines. Every line
            // before it must carry the batch's id.
            if (tagged.Rest.find(" BATCH -" + id) != std::string::npos) return answer;
            EXPECT_EQ(tagged.Tags["batch"], id) << *line;
            answer.Lines.push_back(std::move(tagged));
        }
    }
    // Says each text in Channel and returns the echoes, in order.
    std::vector<Tagged> Say(TestClient& Client, std::string_view Channel,
                            const std::vector<std::string>& Texts)
    {
        // Each echo is awaited before the next text goes out. This keeps the echoes in the order
        // of Texts, so each echo's msgid and time belong to its text.
        std::vector<Tagged> echoes;
        for (const std::string& text : Texts) {
            Client.Send("PRIVMSG " + std::string(Channel) + " :" + text);
            echoes.push_back(Cut(Client.Expect(" PRIVMSG " + std::string(Channel) + " :" + text)));
        }
        return echoes;
    }

    TestServer Server;
};

struct SelectorCase {
    std::string Request; // "{m4}" stands for the message id of m4
    std::string Expected;
};

TEST_F(ChatHistory, SelectorsPlayBackWhatWasSaid)
{
    TestClient ann = Historian("Ann");
    JoinDone(ann, "#hist");
    std::vector<std::string> texts;
    for (int i = 0; i < 10; ++i)
        texts.push_back("m" + std::to_string(i));
    const std::vector<Tagged> echoes = Say(ann, "#hist", texts);
    // id(4), for example, gives "msgid=" followed by the msgid echoed for m4, the form a selector
    // takes.
    const auto id = [&](int I) { return "msgid=" + echoes[static_cast<std::size_t>(I)].Tags.at("msgid"); };

    // BETWEEN leaves out both bounds and counts from the first one. From m0 forward it takes m1 to
    // m3; from m9 backward it takes m8, m7 and m6. Every answer is given oldest first. LATEST with
    // a msgid keeps only what came after that message.
    const std::vector<SelectorCase> cases = {
        {"LATEST #hist * 3", "m7 m8 m9"},
        {"LATEST #hist * 50", "m0 m1 m2 m3 m4 m5 m6 m7 m8 m9"},
        {"LATEST #hist " + id(4) + " 20", "m5 m6 m7 m8 m9"},
        {"BEFORE #hist " + id(6) + " 2", "m4 m5"},
        {"BEFORE #hist " + id(6) + " 20", "m0 m1 m2 m3 m4 m5"},
        {"AFTER #hist " + id(3) + " 3", "m4 m5 m6"},
        {"AROUND #hist " + id(7) + " 1", "m7"},
        {"AROUND #hist " + id(7) + " 3", "m6 m7 m8"},
        {"BETWEEN #hist " + id(0) + " " + id(9) + " 3", "m1 m2 m3"},
        {"BETWEEN #hist " + id(9) + " " + id(0) + " 3", "m6 m7 m8"},
        {"BETWEEN #hist " + id(0) + " " + id(9) + " 1000", "m1 m2 m3 m4 m5 m6 m7 m8"}, // the server's most
        {"BEFORE #hist timestamp=2262-01-01T00:00:00.000Z 2", "m8 m9"},
        {"AFTER #hist timestamp=2000-01-01T00:00:00Z 2", "m0 m1"}, // the fraction may be left out
        {"LATEST #HIST * 1", "m9"},                                // any letter case
        {"BEFORE #hist msgid=gone 5", ""},                         // an unknown id: an empty batch
    };
    for (const SelectorCase& c : cases) {
        SCOPED_TRACE(c.Request);
        const Answer answer = Ask(ann, "CHATHISTORY " + c.Request);
        EXPECT_EQ(answer.Texts(), c.Expected);
        // The five characters after the first space are "#hist" or "#HIST". The batch opener must
        // name the target as the request spelled it.
        const std::string target = c.Request.substr(c.Request.find(' ') + 1, 5);
        EXPECT_NE(answer.Open.Rest.find(" chathistory " + target), std::string::npos) << answer.Open.Rest;
        // Each line as it was first sent: its message id, its time, its source.
        for (const Tagged& line : answer.Lines) {
            // The texts are m0 to m9, so the number after 'm' indexes the echo.
            const int n = std::stoi(TextOf(line.Rest).substr(1));
            const Tagged& echo = echoes[static_cast<std::size_t>(n)];
            EXPECT_EQ(line.Tags.at("msgid"), echo.Tags.at("msgid"));
            EXPECT_EQ(line.Tags.at("time"), echo.Tags.at("time"));
            // Rest, from the source on, equals the echo, so the playback keeps the sender's prefix
            // and the same command line.
            EXPECT_EQ(line.Rest, echo.Rest);
        }
    }
}

struct FailCase {
    std::string Request;
    std::string Expected; // what follows "FAIL CHATHISTORY "
};

TEST_F(ChatHistory, RequestsThatFail)
{
    TestClient ann = Historian("Ann");
    JoinDone(ann, "#hist");
    TestClient bob = Client("Bob");
    JoinDone(bob, "#other");
    // Each FAIL names the subcommand, and then the parameter at fault where the server names one:
    // the target, the reference or the count.
    const std::vector<FailCase> cases = {
        {"CHATHISTORY", "NEED_MORE_PARAMS * :" + Text(TextChatHistoryMissing)},
        {"CHATHISTORY FROB #hist * 10", "UNKNOWN_COMMAND FROB :" + Text(TextChatHistoryUnknown)},
        {"CHATHISTORY LATEST #hist *", "NEED_MORE_PARAMS LATEST :" + Text(TextChatHistoryMissing)},
        {"CHATHISTORY BETWEEN #hist msgid=a 5", "NEED_MORE_PARAMS BETWEEN :" + Text(TextChatHistoryMissing)},
        {"CHATHISTORY LATEST #nowhere * 10",
         "INVALID_TARGET LATEST #nowhere :" + Text(TextChatHistoryTarget)},
        // Another channel's history is its members' alone.
        {"CHATHISTORY LATEST #other * 10", "INVALID_TARGET LATEST #other :" + Text(TextChatHistoryTarget)},
        {"CHATHISTORY LATEST NickServ * 10",
         "INVALID_TARGET LATEST NickServ :" + Text(TextChatHistoryTarget)},
        {"CHATHISTORY BEFORE #hist timestamp=yesterday 10",
         "INVALID_PARAMS BEFORE timestamp=yesterday :" + Text(TextChatHistoryParams)},
        {"CHATHISTORY BEFORE #hist timestamp=2026-13-01T00:00:00.000Z 10",
         "INVALID_PARAMS BEFORE timestamp=2026-13-01T00:00:00.000Z :" + Text(TextChatHistoryParams)},
        {"CHATHISTORY BEFORE #hist * 10", "INVALID_PARAMS BEFORE * :" + Text(TextChatHistoryParams)},
        {"CHATHISTORY AFTER #hist msgid=x 0", "INVALID_PARAMS AFTER 0 :" + Text(TextChatHistoryParams)},
        {"CHATHISTORY AFTER #hist msgid=x ten", "INVALID_PARAMS AFTER ten :" + Text(TextChatHistoryParams)},
        {"CHATHISTORY TARGETS timestamp=2020-01-01T00:00:00.000Z msgid=x 5",
         "INVALID_PARAMS TARGETS :" + Text(TextChatHistoryParams)},
        {"CHATHISTORY TARGETS timestamp=2020-01-01T00:00:00.000Z",
         "NEED_MORE_PARAMS TARGETS :" + Text(TextChatHistoryMissing)},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.Request);
        ann.Send(c.Request);
        const Tagged line = Cut(ann.ExpectNext(" FAIL CHATHISTORY "));
        // 18 is the length of " FAIL CHATHISTORY ".
        EXPECT_EQ(line.Rest.substr(line.Rest.find(" FAIL CHATHISTORY ") + 18), c.Expected);
    }
}

TEST_F(ChatHistory, NothingNewWithoutTheCapability)
{
    TestClient plain = Client("Plain");
    // Plain asked for no capability, so no line of its welcome mentions CHATHISTORY.
    for (const std::string& line : plain.Seen)
        EXPECT_EQ(line.find("CHATHISTORY"), std::string::npos) << line;
    plain.Send("CHATHISTORY LATEST #x * 10");
    plain.ExpectNext(" 421 Plain CHATHISTORY :" + Text(TextUnknownCommand));
    TestClient asked = Historian("Asked");
    // A client holding draft/chathistory sees the token exactly once. It gives the most messages
    // one request returns and both kinds of reference.
    EXPECT_EQ(CountContaining(asked.Seen, " CHATHISTORY=100 MSGREFTYPES=timestamp,msgid "), 1);
}

TEST_F(ChatHistory, EventsOnlyForThoseWhoPlayThemBack)
{
    // Ann asks for event playback; Bob does not.
    TestClient ann = Historian("Ann", true);
    TestClient bob = Historian("Bob");
    JoinDone(ann, "#events");
    ann.Send("TOPIC #events :first topic");
    const Tagged topic = Cut(ann.Expect(" TOPIC #events :first topic"));
    JoinDone(bob, "#events");
    Say(ann, "#events", {"hello"});
    ann.Send("@+draft/react=x;+draft/persist TAGMSG #events");
    ann.Expect(" TAGMSG #events");
    ann.Send("@+typing=active TAGMSG #events");
    ann.Expect(" TAGMSG #events");

    const Answer all = Ask(ann, "CHATHISTORY LATEST #events * 10");
    std::vector<std::string> kinds;
    for (const Tagged& line : all.Lines)
        kinds.push_back(line.Rest.substr(
            line.Rest.find(' ') + 1, line.Rest.find(' ', line.Rest.find(' ') + 1) - line.Rest.find(' ') - 1));
    // The first member's operator status is an event too. The typing notice was never kept; the
    // reaction was, with its tags.
    EXPECT_EQ(kinds, (std::vector<std::string>{"JOIN", "MODE", "TOPIC", "JOIN", "PRIVMSG", "TAGMSG"}));
    ASSERT_EQ(all.Lines.size(), 6u);
    // The stored TOPIC keeps the msgid it carried when it first went out.
    EXPECT_EQ(all.Lines[2].Tags.at("msgid"), topic.Tags.at("msgid")); // the TOPIC as it went out
    EXPECT_EQ(all.Lines[5].Tags.count("+draft/react"), 1u);
    // Without event playback Bob gets the PRIVMSG alone, even though he joined after the earlier
    // events.
    EXPECT_EQ(Ask(bob, "CHATHISTORY LATEST #events * 10").Texts(), "hello");
}

TEST_F(ChatHistory, PrivateConversationsBelongToAccounts)
{
    TestClient ann = IdentifiedHistorian("Ann");
    TestClient bob = IdentifiedHistorian("Bob");
    TestClient cid = Historian("Cid"); // not identified
    ann.Send("PRIVMSG Bob :hi Bob");
    // Each wait for delivery makes sure the message was handled before the next one is sent.
    bob.Expect(":Ann!");
    bob.Send("PRIVMSG Ann :hi Ann");
    ann.Expect(":Bob!");
    cid.Send("PRIVMSG Ann :it is Cid");
    ann.Expect(":Cid!");
    ann.Send("PRIVMSG Ann :a note to myself");
    ann.Expect(" PRIVMSG Ann :a note to myself");
    // Sync clears the lines still pending, so the first Ask starts on its own batch.
    ann.Sync();

    // Both sides' lines form one conversation, whichever of the two asks, and "ann" in lower case
    // still finds it.
    EXPECT_EQ(Ask(ann, "CHATHISTORY LATEST Bob * 10").Texts(), "hi Bob hi Ann");
    EXPECT_EQ(Ask(bob, "CHATHISTORY LATEST ann * 10").Texts(), "hi Bob hi Ann");
    // Kept for the identified party only: Ann has it, Cid, who has no account, has nothing.
    EXPECT_EQ(Ask(ann, "CHATHISTORY LATEST Cid * 10").Texts(), "it is Cid");
    EXPECT_EQ(Ask(cid, "CHATHISTORY LATEST Ann * 10").Texts(), "");
    EXPECT_EQ(Ask(ann, "CHATHISTORY LATEST Ann * 10").Texts(), "a note to myself"); // kept once
    // Whoever takes the nick Cid later does not read what the guest said.
    cid.Send("QUIT");
    EXPECT_TRUE(cid.WaitClosed());
    // The new Cid is identified, but the guest's line was kept for Ann only, so nothing is found
    // under this Cid.
    TestClient newCid = IdentifiedHistorian("Cid");
    EXPECT_EQ(Ask(newCid, "CHATHISTORY LATEST Ann * 10").Texts(), "");

    const Answer targets = Ask(
        ann, "CHATHISTORY TARGETS timestamp=2020-01-01T00:00:00.000Z timestamp=2262-01-01T00:00:00.000Z 10");
    EXPECT_NE(targets.Open.Rest.find(" draft/chathistory-targets"), std::string::npos);
    std::vector<std::string> names;
    for (const Tagged& line : targets.Lines) {
        const std::size_t at = line.Rest.find(" CHATHISTORY TARGETS ");
        ASSERT_NE(at, std::string::npos) << line.Rest;
        // 21 is the length of " CHATHISTORY TARGETS ".
        names.push_back(line.Rest.substr(at + 21, line.Rest.find(' ', at + 21) - at - 21));
    }
    // Their order is by time, which lines of one millisecond share: the store's tests check it.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Bob", "Cid"}));
}

TEST_F(ChatHistory, TheOwnerSwitchesHistoryOffAndOn)
{
    TestClient ann = Identified(Server, "Ann");
    ann.Send("CAP REQ :" + HistoryCaps(false));
    ann.Expect(" ACK ");
    JoinDone(ann, "#owned");
    ann.Send("CS register #owned chanpw");
    ann.Expect(Text(TextChannelRegistered));
    // "before" is kept for now; switching history off below removes it.
    Say(ann, "#owned", {"before"});
    TestClient bob = Identified(Server, "Bob");
    bob.Send("CS history #owned off");
    // Bob is identified but does not own #owned, so he gets 481.
    bob.ExpectNext(" 481 Bob :" + Text(TextNoPrivileges));

    ann.Send("CS history #owned off");
    ExpectChanServ(ann, Text(TextHistoryOff, "#owned"));
    // Switching history off also forgets what was kept, so "before" is gone from the answer below.
    ExpectChanServ(ann, Text(TextHistoryForgotten, "#owned"));
    Say(ann, "#owned", {"unkept"});
    EXPECT_EQ(Ask(ann, "CHATHISTORY LATEST #owned * 10").Texts(), "");
    // Without on or off, the command only reports the current state.
    ann.Send("CS history #owned");
    ExpectChanServ(ann, Text(TextHistoryOff, "#owned"));
    ann.Send("CS history #nothere off");
    ExpectChanServ(ann, Text(TextChannelNotRegistered, "#nothere"));

    // The switch outlives the server; switched on, the channel keeps what is said from then on.
    Server.Stop();
    Server.Start();
    TestClient again = IdentifiedHistorian("Ann");
    JoinDone(again, "#owned");
    // The switch was still off after the restart, so this line is not kept.
    Say(again, "#owned", {"still unkept"});
    again.Send("CS history #owned on");
    ExpectChanServ(again, Text(TextHistoryOn, "#owned"));
    Say(again, "#owned", {"kept again"});
    EXPECT_EQ(Ask(again, "CHATHISTORY LATEST #owned * 10").Texts(), "kept again");
}

TEST_F(ChatHistory, OnlyRegisteredChannelsWhenTheServerSaysSo)
{
    TestClient admin = Identified(Server, "Admin"); // the first nick: the administrator
    admin.Send("OS values set historyregistered 1");
    // The new value comes back in a 690 reply. With historyregistered at 1, #loose, which is not
    // registered, keeps nothing.
    admin.Expect(" 690 Admin historyregistered 1 :1");
    TestClient ann = Historian("Ann");
    JoinDone(ann, "#loose");
    Say(ann, "#loose", {"not kept"});
    EXPECT_EQ(Ask(ann, "CHATHISTORY LATEST #loose * 10").Texts(), "");
}

TEST_F(ChatHistory, ALabeledRequestGetsItsLabelOnTheBatch)
{
    TestClient ann = WithCaps("Ann", HistoryCaps(false) + " labeled-response");
    JoinDone(ann, "#lab");
    Say(ann, "#lab", {"one", "two"});
    // The label travels as a tag on the request, and Cut reads it back off the batch opener.
    const Answer answer = Ask(ann, "@label=q1 CHATHISTORY LATEST #lab * 5");
    EXPECT_EQ(answer.Open.Tags.at("label"), "q1");
    EXPECT_EQ(answer.Texts(), "one two");
    ann.Sync(); // nothing else carries the label
    // Seen holds every line received, so a count of one means only the batch opener carried the
    // label.
    EXPECT_EQ(CountContaining(ann.Seen, "label=q1"), 1);
}

TEST_F(ChatHistory, AKilledServerKeepsWhatItSaidAndADamagedFileIsSetAside)
{
    // A registered channel: an unregistered one's history ends with the run.
    {
        TestClient ann = IdentifiedHistorian("Ann");
        JoinDone(ann, "#crash");
        ann.Send("CS register #crash chanpw");
        ann.Expect(Text(TextChannelRegistered));
        std::vector<std::string> texts;
        for (int i = 0; i < 50; ++i)
            texts.push_back("line" + std::to_string(i));
        Say(ann, "#crash", texts); // each echo came after the end of its pass: it is kept
        // The server is killed right after the last echo, with the client still joined.
        Server.Kill();
    }
    ExpectConsistent(Server); // the record database is as a killed server leaves it: consistent
    Server.Start();
    {
        TestClient ann = IdentifiedHistorian("Ann");
        JoinDone(ann, "#crash");
        const Answer answer = Ask(ann, "CHATHISTORY LATEST #crash * 100");
        // All 50 lines survived the kill, and the last one said is the last one played back.
        ASSERT_EQ(answer.Lines.size(), 50u);
        EXPECT_EQ(TextOf(answer.Lines.back().Rest), "line49");
    }
    Server.Stop();
    // The history file is overwritten with 3000 '#' bytes. The server still starts, with an empty
    // history, and logs an ERROR saying it set the file aside.
    std::ofstream(Server.Dir().File("KorvaneIRCD.history"), std::ios::binary | std::ios::trunc)
        << std::string(3000, '#');
    Server.Start();
    TestClient ann = Historian("Ann");
    JoinDone(ann, "#crash");
    EXPECT_EQ(Ask(ann, "CHATHISTORY LATEST #crash * 100").Texts(), "");
    const std::string log = Server.Dir().Read("KorvaneIRCD.log");
    EXPECT_NE(log.find("ERROR History "), std::string::npos);
    EXPECT_NE(log.find("set aside as "), std::string::npos) << log;
}

// What is kept about someone goes when he goes, and whoever comes next under the same name reads
// none of it: each case leaves something said, then an outsider (or the next owner of a name)
// reads what he can. The restart comes last: it ends every unregistered channel.
struct PrivacyCase {
    std::string_view Name;
    // Runs its case and returns what the outsider or the name's next owner could read.
    std::function<std::string()> Attack; // what the outsider reads
    std::string_view Expected;
};

TEST_F(ChatHistory, NobodyReadsWhatWasKeptForSomeoneElse)
{
    TestClient admin = Identified(Server, "Admin"); // the first nick: the administrator
    // Every nick here is registered from one address.
    admin.Send("OS values set nicksperaddress 0");
    // The 690 reply confirms nicksperaddress is now 0.
    admin.Expect(" 690 Admin nicksperaddress 1 :0");
    // Waits until To has received the text, so each message is handled before the next step.
    const auto tell = [](TestClient& From, TestClient& To, std::string_view ToNick, const std::string& Text) {
        From.Send("PRIVMSG " + std::string(ToNick) + " :" + Text);
        To.Expect(" :" + Text);
    };
    // Collects the names in a TARGETS answer, each followed by a space. Nine is the length of "
    // TARGETS ".
    const auto targets = [this](TestClient& Client) {
        std::string names;
        for (const Tagged& line : Ask(Client, "CHATHISTORY TARGETS timestamp=2020-01-01T00:00:00.000Z "
                                              "timestamp=2262-01-01T00:00:00.000Z 10")
                                      .Lines)
            names += line.Rest.substr(line.Rest.find(" TARGETS ") + 9,
                                      line.Rest.find(' ', line.Rest.find(" TARGETS ") + 9) -
                                          line.Rest.find(" TARGETS ") - 9) +
                     " ";
        return names;
    };
    // Ann and Bob talk; Ann's account is dropped (by herself or the administrator) and a stranger
    // registers the name.
    const auto droppedAndTaken = [&](std::string_view AnnNick, std::string_view BobNick, bool ByAdmin) {
        std::string read;
        {
            // Ann and Bob disconnect at the end of this block, before the stranger takes Ann's
            // nick.
            TestClient ann = IdentifiedHistorian(AnnNick);
            TestClient bob = IdentifiedHistorian(BobNick);
            tell(ann, bob, BobNick, "my secret");
            tell(bob, ann, AnnNick, "safe with me");
            TestClient& dropper = ByAdmin ? admin : ann;
            dropper.Send("NS drop " + std::string(AnnNick));
            dropper.Expect(Text(TextDropped, AnnNick));
        }
        TestClient stranger = IdentifiedHistorian(AnnNick);
        // A '|' separates the TARGETS names from the playback, so "|" means both are empty.
        read = targets(stranger) + "|" +
               Ask(stranger, "CHATHISTORY LATEST " + std::string(BobNick) + " * 100").Texts();
        return read;
    };
    // Each case uses its own nicks and channels, such as Ann1 and #rec3, so one case leaves
    // nothing behind for the next.
    const std::vector<PrivacyCase> cases = {
        {"dropped by its owner, registered again", [&] { return droppedAndTaken("Ann1", "Bob1", false); },
         "|"},
        {"dropped by the administrator, registered again",
         [&] { return droppedAndTaken("Ann2", "Bob2", true); }, "|"},
        {"a +sk channel made again after its members left",
         [&] {
             {
                 TestClient ann = Historian("Ann3");
                 JoinDone(ann, "#rec3");
                 ann.Send("MODE #rec3 +sk key3");
                 ann.Expect(" MODE #rec3 +sk key3");
                 Say(ann, "#rec3", {"the plan"});
                 ann.Send("PART #rec3");
                 ann.Expect(" PART ");
             }
             // Ann's PART left #rec3 empty, so it closed; the stranger opens it again and reads
             // nothing of it.
             TestClient stranger = Historian("Eve3");
             JoinDone(stranger, "#rec3");
             return Ask(stranger, "CHATHISTORY LATEST #rec3 * 100").Texts();
         },
         ""},
        {"a registered channel dropped",
         [&] {
             TestClient ann = IdentifiedHistorian("Ann4");
             JoinDone(ann, "#reg4");
             ann.Send("CS register #reg4 chanpw");
             ann.Expect(Text(TextChannelRegistered));
             Say(ann, "#reg4", {"owners only"});
             ann.Send("CS drop #reg4");
             ann.Expect(Text(TextDropped, "#reg4"));
             // Ann still reads nothing: the drop took the channel's history with its registration.
             return Ask(ann, "CHATHISTORY LATEST #reg4 * 100").Texts();
         },
         ""},
        {"a guest on a registered nick before he identifies",
         [&] {
             {
                 TestClient bob = Identified(Server, "Bob5");
             } // registered, gone
             TestClient ann = IdentifiedHistorian("Ann5");
             {
                 // The guest uses the nick Bob5 without identifying. The line it sends is not kept
                 // under Bob5.
                 TestClient guest = Registered("Bob5", Server.Port());
                 tell(guest, ann, "Ann5", "send me your password");
             }
             TestClient bob = Identified(Server, "Bob5");
             tell(bob, ann, "Ann5", "hello from Bob");
             // Only the identified Bob's line is in Ann's conversation with Bob5.
             return Ask(ann, "CHATHISTORY LATEST Bob5 * 100").Texts();
         },
         "hello from Bob"},
        {"a guest on a dropped nick",
         [&] {
             TestClient ann = IdentifiedHistorian("Ann6");
             {
                 TestClient bob = Identified(Server, "Bob6");
                 tell(bob, ann, "Ann6", "the real Bob");
                 bob.Send("NS drop Bob6");
                 bob.Expect(Text(TextDropped, "Bob6"));
             }
             TestClient guest = Registered("Bob6", Server.Port());
             tell(guest, ann, "Ann6", "a fake Bob");
             // The dropped Bob's line went with his account. The guest's line was kept because Ann
             // is identified, as with Cid before.
             return Ask(ann, "CHATHISTORY LATEST Bob6 * 100").Texts();
         },
         "a fake Bob"},
        {"an unregistered channel after a restart",
         [&] {
             TestClient ann = Historian("Ann7");
             JoinDone(ann, "#rest7");
             Say(ann, "#rest7", {"before the restart"});
             // The restart ends #rest7, an unregistered channel, and its history with it.
             Server.Stop();
             Server.Start();
             TestClient stranger = Historian("Eve7");
             JoinDone(stranger, "#rest7");
             return Ask(stranger, "CHATHISTORY LATEST #rest7 * 100").Texts();
         },
         ""},
    };
    for (const PrivacyCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Attack(), c.Expected);
    }
}

// Where members read from their join, a newcomer reads nothing said before it (beyond the grace)
// and those who were there read all of it; read markers outlive a restart.
TEST_F(ChatHistory, MembersReadFromTheirJoinWhenTheServerSaysSo)
{
    TestClient admin = Identified(Server, "Admin");
    admin.Send("OS values set historyreadfrom join");
    admin.Expect(" 690 Admin historyreadfrom 1 :join");
    admin.Send("OS values set historygrace 0");
    // With historygrace at 0, nothing said before a member's join falls within what that member
    // reads.
    admin.Expect(" 690 Admin historygrace 1 :0");
    TestClient ann = Historian("Ann");
    JoinDone(ann, "#late");
    Say(ann, "#late", {"early"});
    TestClient bob = Historian("Bob");
    JoinDone(bob, "#late");
    Say(ann, "#late", {"later"});
    EXPECT_EQ(Ask(ann, "CHATHISTORY LATEST #late * 10").Texts(), "early later");
    // Ann opened #late before "early" was said, so she reads both lines. Bob joined afterwards and
    // reads only "later".
    EXPECT_EQ(Ask(bob, "CHATHISTORY LATEST #late * 10").Texts(), "later");
}

TEST_F(ChatHistory, ReadMarkersOutliveARestartAndGoWithTheAccount)
{
    // Identifies as Ann and asks for the given capabilities on the same client.
    const auto marker = [this](std::string_view Caps) {
        TestClient ann = Identified(Server, "Ann");
        ann.Send("CAP REQ :" + std::string(Caps));
        ann.Expect(" ACK ");
        return ann;
    };
    {
        TestClient ann = marker("draft/read-marker");
        ann.Send("MARKREAD #news timestamp=2026-05-01T10:00:00.000Z");
        ann.Expect(" MARKREAD #news timestamp=2026-05-01T10:00:00.000Z");
    }
    Server.Stop();
    Server.Start();
    {
        TestClient ann = marker("draft/read-marker");
        // MARKREAD without a timestamp asks for the stored marker, which survived the restart.
        ann.Send("MARKREAD #news");
        ann.Expect(" MARKREAD #news timestamp=2026-05-01T10:00:00.000Z");
        ann.Send("NS drop Ann");
        ann.Expect(Text(TextDropped, "Ann"));
    }
    TestClient next = marker("draft/read-marker");
    next.Send("MARKREAD #news");
    // '*' means no marker: it went with the dropped account, and the Ann identified now starts
    // without one.
    next.Expect(" MARKREAD #news *");
}

} // namespace
