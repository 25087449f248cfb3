// The status marks over real TCP against the real server: our own client (known by its version
// answer) reads "*" and "!" for owner and admin, every other client the common "~" and "&", in
// PREFIX, NAMES, WHO and WHOIS alike; no client reads "*" in WHO flags as a channel status.

#include "protocol/ChannelSupport.h"
#include "protocol/ServiceSupport.h"
#include "server/core/TextIds.h"
#include "server/db/GlobalSlots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The value of a WHO reply's flags field: "Hr~" of "352 Eve #marks user host irc.test Ann Hr~ :0 …".
std::string WhoFlags(std::string_view Reply)
{
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (words.size() < 8) {
        const std::size_t space = Reply.find(' ', pos);
        words.emplace_back(Reply.substr(pos, space - pos));
        if (space == std::string_view::npos) break;
        pos = space + 1;
    }
    return words.size() == 8 ? words[7] : "";
}

struct MarksCase {
    const char* Viewer;
    const char* Version;  // the client's version answer; "" answers none
    const char* AwayMode; // the server's awaymode setting
    std::string_view Prefix;
    std::string_view Names; // the members of #marks: owner Ann, admin Bob, voiced Cid
    std::string_view AnnWho, BobWho, AnnWhois;
};

TEST(StatusMarks, EachClientReadsTheMarksItKnows)
{
    const MarksCase cases[] = {
        {"a client that answers no version", "", "1", "PREFIX=(qaohv)~&@%+ ", "~@Ann &Bob +Cid", "Hr~", "H&",
         "~#marks"},
        {"another client's version", "irssi v1.4.3", "1", "PREFIX=(qaohv)~&@%+ ", "~@Ann &Bob +Cid", "Hr~",
         "H&", "~#marks"},
        {"our own client", "KorvaneChat 2.0", "1", "PREFIX=(yxqaohv)~&*!@%+ ", "*@Ann !Bob +Cid", "Hr*", "H!",
         "*#marks"},
        {"our own client, busy and away not shown", "KorvaneChat 2.0", "0", "PREFIX=(qaohv)*!@%+ ",
         "*@Ann !Bob +Cid", "Hr*", "H!", "*#marks"},
    };
    for (const MarksCase& c : cases) {
        SCOPED_TRACE(c.Viewer);
        TestServer server({{GlobalSlot::AwayChanmode, c.AwayMode}});
        TestClient ann = Identified(server, "Ann");
        JoinDone(ann, "#marks");
        ann.Send("CS REGISTER #marks secret");
        ann.Expect("MODE #marks +q Ann");
        TestClient bob = Registered("Bob", server.Port());
        TestClient cid = Registered("Cid", server.Port());
        JoinDone(bob, "#marks");
        JoinDone(cid, "#marks");
        ann.Send("MODE #marks +av Bob Cid");
        ann.Expect(" MODE #marks ");

        TestClient eve;
        ASSERT_TRUE(eve.Connect(server.Port()));
        eve.Register("Eve");
        // The welcome announces the common marks to every client.
        EXPECT_EQ(CountContaining(eve.Seen, "PREFIX=(qaohv)~&@%+ "), 1);
        if (*c.Version != '\0') eve.Send(std::string("NOTICE StatServ :\x01VERSION ") + c.Version + "\x01");
        const std::vector<std::string> told = eve.Sync();
        if (c.Prefix != "PREFIX=(qaohv)~&@%+ ") {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_NE(told[0].find(c.Prefix), std::string::npos) << told[0];
        } else {
            EXPECT_EQ(told, std::vector<std::string>{});
        }
        JoinDone(eve, "#marks");
        const std::string names = eve.Seen[eve.Seen.size() - 2];
        EXPECT_EQ(names.substr(names.find(" :") + 2), std::string(c.Names) + " Eve");

        const std::vector<std::string> who = Replies(eve, "WHO #marks");
        ASSERT_EQ(who.size(), 5u);
        EXPECT_EQ(WhoFlags(who[0]), c.AnnWho);
        EXPECT_EQ(WhoFlags(who[1]), c.BobWho);
        EXPECT_EQ(WhoFlags(who[2]), "H+");
        EXPECT_EQ(WhoFlags(who[3]), "H");
        EXPECT_EQ(CountContaining(Replies(eve, "WHOIS Ann"), "319 Eve Ann :" + std::string(c.AnnWhois)), 1);
    }
}

} // namespace
