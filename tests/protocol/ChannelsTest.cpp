// JOIN, PART, NAMES, LIST and leaving by QUIT, over real TCP against the real server.

#include "protocol/ChannelSupport.h"
#include "server/core/IRCServer.h"
#include "server/core/TextIds.h"

#include <gtest/gtest.h>

#include <set>

namespace
{

// An empty fixture: the tests below get everything they use from ServerTest.
class Channels : public ServerTest
{
};

// Ann opens #Lobby, so she is its first member and its operator. Her status appears only as the @
// in NAMES. A second joiner's JOIN reaches her as a single relayed line.
TEST_F(Channels, FirstJoinerBecomesOperatorSilentlyAndNamesShowsIt)
{
    TestClient ann = Client("Ann");
    ann.Send("JOIN #Lobby");
    // The JOIN echoes the name in the case Ann typed. That spelling becomes the channel's name and
    // is what later joiners see.
    EXPECT_EQ(AfterSource(ann.ExpectNext(" JOIN ")), "JOIN :#Lobby");
    // No topic, no word of it: 331 answers only TOPIC.
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 353 ")), "353 Ann = #Lobby :@Ann");
    ann.ExpectNext(" 366 Ann #Lobby :" + Text(TextEndOfNames));
    // Sync returns what arrived before the answer to its barrier. An empty list proves nothing
    // followed the end of NAMES: no MODE line and no topic line.
    EXPECT_EQ(ann.Sync(), std::vector<std::string>{}); // no MODE line for the operator status

    TestClient bob = Client("Bob");
    bob.Send("JOIN #LOBBY");
    EXPECT_EQ(AfterSource(bob.ExpectNext(" JOIN ")), "JOIN :#Lobby"); // the name as first written
    EXPECT_EQ(AfterSource(bob.ExpectNext(" 353 ")), "353 Bob = #Lobby :@Ann Bob");
    bob.ExpectNext(" 366 ");
    const std::string seen = ann.ExpectNext(" JOIN ");
    // Only the first ten characters are compared. This checks the nick and the user name and
    // leaves the host after '@' out.
    EXPECT_EQ(seen.substr(0, 10), ":Bob!user@");
    EXPECT_EQ(AfterSource(seen), "JOIN :#Lobby");
    // Ann gets the relayed JOIN and nothing more, not even a NAMES line of her own.
    EXPECT_EQ(ann.Sync(), std::vector<std::string>{});
}

// One refused join: Ann sets Modes on a fresh channel, then Bob joins with Key and must get Reply.
struct RefusalCase {
    std::string_view Modes; // set by the channel's operator
    std::string_view Key;   // given with the JOIN
    std::string_view Reply; // numeric; the channel and the text follow
};
// Each row gets its own channel, #refuse0 to #refuse5, so the modes of one case never reach the
// next.
constexpr RefusalCase RefusalCases[] = {
    {"+k secret", "", "475 Bob"},
    {"+k secret", "Secret", "475 Bob"}, // keys are compared exactly
    {"+i", "", "473 Bob"},
    {"+b Bob", "", "474 Bob"},
    {"+b *!*@*", "", "474 Bob"},
    {"+ik secret", "secret", "473 Bob"}, // the right key does not open an invite-only channel
};

TEST_F(Channels, RefusedJoinNamesTheChannelAndWhy)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    // Counts the cases to build each channel's name.
    int number = 0;
    for (const RefusalCase& c : RefusalCases) {
        const std::string chan = "#refuse" + std::to_string(number++);
        SCOPED_TRACE(chan + " " + std::string(c.Modes));
        JoinDone(ann, chan);
        ann.Send("MODE " + chan + " " + std::string(c.Modes));
        // Waiting for Ann's own MODE echo makes sure the modes are in place before Bob tries.
        ann.Expect(" MODE " + chan);
        // An empty Key leaves a trailing space after the channel, which must count as no key at
        // all.
        bob.Send("JOIN " + chan + " " + std::string(c.Key));
        // "NNN nick #channel :text", as clients read these numerics.
        EXPECT_EQ(AfterSource(bob.ExpectNext(" 47")),
                  std::string(c.Reply) + " " + chan + " :" + Text(TextCannotJoin));
        // No trace is left: Bob is not a member and Ann saw nothing.
        bob.Send("NAMES " + chan);
        // As the very next line, the 366 shows that no 353 listed Bob among the members.
        bob.ExpectNext(" 366 Bob " + chan + " :" + Text(TextEndOfNames));
        // Ann's empty Sync shows that no JOIN or PART reached her from the refused attempt.
        EXPECT_EQ(ann.Sync(), std::vector<std::string>{});
    }
}

TEST_F(Channels, OneKeyServesEveryChannelOfTheList)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    // Each name is copied into a string so that JoinDone and the concatenations can take it.
    for (const std::string chan : {"#k1", "#k2"}) {
        JoinDone(ann, chan);
        ann.Send("MODE " + chan + " +k pw");
        ann.Expect(" MODE " + chan + " +k pw");
    }
    // A single key after a list of two channels is tried for both of them.
    bob.Send("JOIN #k1,#k2 pw");
    bob.Expect(" 366 Bob #k1 ");
    bob.Expect(" 366 Bob #k2 ");
    // A list of keys gives each channel its own.
    TestClient cid = Client("Cid");
    // Removing pw before setting other gives #k2 a key that differs from #k1's.
    ann.Send("MODE #k2 -k pw");
    ann.Expect(" MODE #k2 -k");
    ann.Send("MODE #k2 +k other");
    ann.Expect(" MODE #k2 +k other");
    // #k3 does not exist yet, so it opens without needing a key, even though the list has only two
    // keys for three channels.
    cid.Send("JOIN #k1,#k2,#k3 pw,other");
    cid.Expect(" 366 Cid #k1 ");
    cid.Expect(" 366 Cid #k2 ");
    cid.Expect(" 366 Cid #k3 ");
}

TEST_F(Channels, BadChannelNamesAreRefused)
{
    TestClient ann = Client("Ann");
    // '#' and thirty characters, 31 in all, is the longest name accepted; one character more is
    // refused.
    const std::string longest = "#" + std::string(30, 'x');
    const std::string tooLong = longest + "y";
    struct NameCase {
        std::string Join, Reply;
    };
    const NameCase cases[] = {
        {"JOIN", "403 Ann :"}, // an empty name has no channel parameter
        {"JOIN lobby", "403 Ann lobby :"},
        {"JOIN " + tooLong, "403 Ann " + tooLong + " :"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.Join);
        ann.Send(c.Join);
        EXPECT_EQ(AfterSource(ann.ExpectNext(" 403 ")), c.Reply + Text(TextBadChannelName));
    }
    // The 31-character name joins, which puts the limit exactly between longest and tooLong.
    JoinDone(ann, longest);
    // A comma at the end of the list leaves an empty piece, refused after the first channel.
    ann.Send("JOIN #comma,");
    ann.Expect(" 366 Ann #comma ");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 403 ")), "403 Ann :" + Text(TextBadChannelName));
}

TEST_F(Channels, JoiningAChannelAgainInAnotherCaseDoesNothing)
{
    TestClient ann = Client("Ann");
    JoinDone(ann, "#Twice");
    ann.Send("JOIN #TWICE");
    // Ann is already a member whatever the case, so the second JOIN brings no JOIN, no NAMES and
    // no error.
    EXPECT_EQ(ann.Sync(), std::vector<std::string>{});
}

TEST_F(Channels, PartEchoesTheNameAsTypedAndTheLastLeaverClosesTheChannel)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    JoinDone(ann, "#part");
    ann.Send("TOPIC #part :kept while open");
    ann.Expect(" TOPIC ");
    JoinDone(bob, "#part");
    ann.Expect(" JOIN ");
    // Ann parts in capitals. The PART comes back as she typed it, not in the channel's spelling.
    ann.Send("PART #PART");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" PART ")), "PART :#PART");
    // Bob receives byte for byte the line Ann got, which is the last line Ann saw.
    EXPECT_EQ(bob.ExpectNext(" PART "), ann.Seen.back());
    bob.Send("PART #part");
    bob.ExpectNext(" PART ");
    // Closed: the next joiner opens it anew, without topic and as its operator.
    bob.Send("JOIN #part");
    bob.ExpectNext(" JOIN ");
    EXPECT_EQ(AfterSource(bob.ExpectNext(" 353 ")), "353 Bob = #part :@Bob");

    struct PartCase {
        std::string Part, Reply;
    };
    const PartCase cases[] = {
        {"PART #part,#other", "403 Ann #part,#other :"}, // one name, never a list
        {"PART #nowhere", "403 Ann #nowhere :"},
        {"PART", "403 Ann :"},
    };
    // Each of these answers 403 with the not-on-channel text: a list, a channel that does not
    // exist and a missing name alike.
    for (const PartCase& c : cases) {
        SCOPED_TRACE(c.Part);
        ann.Send(c.Part);
        EXPECT_EQ(AfterSource(ann.ExpectNext(" 403 ")), c.Reply + Text(TextNotOnChannel));
    }
}

TEST(ChannelsKeptOpen, WithoutClosingEmptyChannelsTheTopicOutlivesTheMembers)
{
    // This server starts with CloseChanIfEmpty at 0, so #stay stays open with its topic after its
    // only member leaves.
    TestServer server({{GlobalSlot::CloseChanIfEmpty, "0"}});
    TestClient ann = Registered("Ann", server.Port());
    JoinDone(ann, "#stay");
    ann.Send("TOPIC #stay :still here");
    ann.Expect(" TOPIC ");
    ann.Send("PART #stay");
    ann.Expect(" PART ");
    TestClient bob = Registered("Bob", server.Port());
    bob.Send("JOIN #stay");
    bob.ExpectNext(" JOIN ");
    bob.ExpectNext(" 332 Bob #stay :still here");
    // 333 names the setter as nick!user@host. Only the part up to '@' is checked.
    EXPECT_NE(bob.ExpectNext(" 333 ").find(" 333 Bob #stay Ann!user@"), std::string::npos);
}

TEST_F(Channels, ThirtyThirdChannelIsRefused)
{
    TestClient ann = Client("Ann");
    // The 32 joins go out without waiting. Waiting for the 366 of #c32 covers them all, because
    // the replies arrive in the order the JOINs were sent.
    for (int i = 1; i <= 32; ++i)
        ann.Send("JOIN #c" + std::to_string(i));
    ann.Expect(" 366 Ann #c32 ");
    ann.Send("JOIN #c33");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 405 ")), "405 Ann :" + Text(TextTooManyChannels));
}

// A member sees who is in his secret channel; anyone else gets the end line alone, as for a
// channel that does not exist at all.
TEST_F(Channels, NamesOfASecretChannelOnlyForItsMembers)
{
    TestClient ann = Client("Ann");
    JoinDone(ann, "#hidden");
    ann.Send("MODE #hidden +s");
    ann.Expect(" MODE ");
    ann.Send("NAMES #hidden");
    EXPECT_EQ(AfterSource(ann.ExpectNext(" 353 ")), "353 Ann = #hidden :@Ann");
    ann.ExpectNext(" 366 Ann #hidden :");
    TestClient bob = Client("Bob");
    // Bob is in none of these: the hidden channel, a channel that does not exist and an invalid
    // name. Replies collects everything up to its barrier, so each answer must be the 366 line
    // alone.
    for (const std::string_view asked : {"#hidden", "#nowhere", "invalid"}) {
        SCOPED_TRACE(asked);
        EXPECT_EQ(Replies(bob, "NAMES " + std::string(asked)),
                  std::vector<std::string>{"366 Bob " + std::string(asked) + " :" + Text(TextEndOfNames)});
    }
}

TEST_F(Channels, LongMemberListIsSplitBetweenNicksBefore512Characters)
{
    std::vector<TestClient> members;
    std::set<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        std::string nick = "Member" + std::to_string(i);
        // Every nick is padded with x to 28 characters. Forty of them plus spaces come to more
        // than 1100 characters, which cannot fit one line.
        nick += std::string(28 - nick.size(), 'x');
        members.push_back(Client(nick));
        JoinDone(members.back(), "#crowd");
        // The first joiner opened the channel, so only that nick carries the @.
        expected.insert(i == 0 ? "@" + nick : nick);
    }
    TestClient& last = members.back();
    last.Sync();
    last.Send("NAMES #crowd");
    std::vector<std::string> lines;
    for (;;) {
        // Expect skips lines that do not name #crowd. An empty result also ends the loop.
        const std::string line = last.Expect(" #crowd ");
        if (line.empty() || line.find(" 366 ") != std::string::npos) break;
        lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 2U);
    std::set<std::string> shown;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t listAt = line.find(" = #crowd :");
        ASSERT_NE(listAt, std::string::npos) << line;
        // 11 is the length of " = #crowd :", so list holds the nicks and nothing else.
        const std::string list = line.substr(listAt + 11);
        // start <= list.size() reads the last nick too: find returns npos there, and min turns it
        // into list.size().
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t space = std::min(list.find(' ', start), list.size());
            shown.insert(list.substr(start, space - start));
            start = space + 1;
        }
        if (i + 1 < lines.size()) {
            // A line ends only where the next nick would pass 512 characters.
            const std::string& next = lines[i + 1];
            // The first nick of the next line, without its @, is the one that would have carried
            // this line past 512 characters.
            std::string nextNick = next.substr(next.find(" = #crowd :") + 11);
            nextNick = nextNick.substr(0, nextNick.find(' '));
            if (!nextNick.empty() && nextNick[0] == '@') nextNick.erase(0, 1);
            EXPECT_GT(line.size() + nextNick.size(), 512U);
            // The bound allows 30 characters beyond 512, about one padded nick and its space.
            EXPECT_LE(line.size(), 512U + 30U);
        }
    }
    // Together the lines show every member, with @ on the first joiner only.
    EXPECT_EQ(shown, expected);
}

TEST_F(Channels, ListFiltersByCountTextAndPattern)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    TestClient cid = Client("Cid");
    JoinDone(ann, "#alpha");
    ann.Send("TOPIC #alpha :Rust talk");
    ann.Expect(" TOPIC ");
    // #beta gets three members and +n. #alpha has one member and a topic. #secret (+s) and
    // #private (+p) are never listed by any filter.
    for (TestClient* member : {&ann, &bob, &cid})
        JoinDone(*member, "#beta");
    ann.Send("MODE #beta +n");
    ann.Expect(" MODE #beta +n");
    JoinDone(bob, "#secret");
    bob.Send("MODE #secret +s");
    bob.Expect(" MODE ");
    JoinDone(cid, "#private");
    cid.Send("MODE #private +p");
    cid.Expect(" MODE ");

    struct ListCase {
        std::string_view Filter;
        std::set<std::string> Shown;
    };
    const ListCase cases[] = {
        {"", {"#alpha", "#beta"}},
        {">2", {"#beta"}},
        {"<2", {"#alpha"}},
        {">x", {"#alpha", "#beta"}}, // not a number: more than 0
        {"+RUST", {"#alpha"}},       // in the topic, any case
        {"+BET", {"#beta"}},         // in the name
        {"#a*", {"#alpha"}},
        {"ph", {"#alpha"}},
        {"crypt", {}},
        {"T<5", {"#alpha"}}, // its topic was set less than five minutes ago; #beta has none
        {"T>5", {}},
        {"T<0", {}},
        {"ta", {"#beta"}}, // a name that begins with t is a name
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(std::string(c.Filter));
        ann.Send("LIST " + std::string(c.Filter));
        // The 321 header opens every answer, even one that lists nothing.
        EXPECT_EQ(AfterSource(ann.ExpectNext(" 321 ")), "321 Ann Channel :Users  Name");
        std::set<std::string> shown;
        for (;;) {
            // " 32" matches both 322 and 323, so the loop ends at the 323 end line.
            const std::string line = ann.ExpectNext(" 32");
            if (line.empty() || line.find(" 323 ") != std::string::npos) {
                EXPECT_EQ(AfterSource(line), "323 Ann :" + Text(TextEndOfList));
                break;
            }
            const std::string reply = AfterSource(line);
            if (reply.rfind("322 Ann #alpha ", 0) == 0) {
                EXPECT_EQ(reply, "322 Ann #alpha 1 :Rust talk");
            }
            if (reply.rfind("322 Ann #beta ", 0) == 0) {
                // #beta has no topic, so its text is its modes in brackets followed by a space.
                EXPECT_EQ(reply, "322 Ann #beta 3 :[+n] ");
            }
            // The reply starts "322 Ann ", eight characters, so the channel name starts at offset
            // 8 and ends at the next space.
            shown.insert(reply.substr(8, reply.find(' ', 8) - 8));
        }
        EXPECT_EQ(shown, c.Shown);
    }
}

TEST_F(Channels, QuitReachesEachChannelMateOnce)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    TestClient cid = Client("Cid");
    TestClient dan = Client("Dan");
    for (TestClient* member : {&ann, &bob})
        JoinDone(*member, "#one");
    for (TestClient* member : {&ann, &bob, &cid})
        JoinDone(*member, "#two");
    JoinDone(dan, "#elsewhere");
    for (TestClient* member : {&bob, &cid, &dan})
        member->Sync();
    ann.Send("QUIT :bye now");
    // Waiting until the connection closes makes sure the server has handled the QUIT before the
    // others are read.
    ann.WaitClosed();
    const std::vector<std::string> bobSaw = bob.Sync();
    // Bob shares two channels with Ann, yet he sees her QUIT only once.
    ASSERT_EQ(CountContaining(bobSaw, " QUIT "), 1);
    EXPECT_EQ(bobSaw[0].substr(0, 10), ":Ann!user@");
    // The server puts "Quit: " before the reason Ann gave.
    EXPECT_EQ(AfterSource(bobSaw[0]), "QUIT :Quit: bye now");
    EXPECT_EQ(CountContaining(cid.Sync(), " QUIT "), 1);
    // Dan shares no channel with Ann and hears nothing.
    EXPECT_EQ(CountContaining(dan.Sync(), " QUIT "), 0);
    // Bob and Cid are still together in #two.
    bob.Send("NAMES #two");
    // Ann was the operator of #two. Her leaving gives the status to no one, so neither remaining
    // member shows an @.
    EXPECT_EQ(AfterSource(bob.ExpectNext(" 353 ")), "353 Bob = #two :Bob Cid");
}

} // namespace
