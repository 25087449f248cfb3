// WHO, WHOIS, USERHOST, USERIP, ISON and MAP over real TCP against the real server.

#include "protocol/ChannelSupport.h"
#include "server/core/TextIds.h"
#include "server/db/GlobalSlots.h"

#include <gtest/gtest.h>

namespace
{

// The host others see, as USERHOST tells it: "user@host" of "Bob=+user@host".
std::string ShownHost(TestClient& Asker, std::string_view Nick)
{
    const std::vector<std::string> lines = Replies(Asker, "USERHOST " + std::string(Nick));
    if (lines.size() != 1) return "";
    return lines[0].substr(lines[0].find('=') + 2); // past "=+" or, for the away, "=-"
}

class UserQueries : public ::testing::Test
{
protected:
    UserQueries() : Server({{GlobalSlot::LHName, "irc.test"}}) {}
    TestClient Client(std::string_view Nick) { return Registered(Nick, Server.Port()); }
    TestServer Server;
};

TEST_F(UserQueries, WhoOfAChannelListsMembersWithFlagsAndStatus)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    JoinDone(ann, "#who");
    JoinDone(bob, "#who");
    ann.Send("NS register secret1 ann@example.org"); // identified: the flag r
    ann.Expect(Text(TextIdentified));
    bob.Send("AWAY :gone");
    bob.Expect(" 306 ");
    const std::string annHost = ShownHost(bob, "Ann");
    const std::string bobHost = ShownHost(bob, "Bob");
    EXPECT_EQ(Replies(bob, "WHO #WHO"),
              (std::vector<std::string>{"352 Bob #who " + annHost.substr(0, 4) + " " + annHost.substr(5) +
                                            " irc.test Ann Hr@ :0 Real Ann",
                                        "352 Bob #who " + bobHost.substr(0, 4) + " " + bobHost.substr(5) +
                                            " irc.test Bob G :0 Real Bob",
                                        "315 Bob #WHO :" + Text(TextEndOfWho)}));
    // From outside a public channel its members are listed too; a secret or private one shows nobody.
    TestClient cid = Client("Cid");
    EXPECT_EQ(Replies(cid, "WHO #who"),
              (std::vector<std::string>{"352 Cid #who " + annHost.substr(0, 4) + " " + annHost.substr(5) +
                                            " irc.test Ann Hr@ :0 Real Ann",
                                        "352 Cid #who " + bobHost.substr(0, 4) + " " + bobHost.substr(5) +
                                            " irc.test Bob G :0 Real Bob",
                                        "315 Cid #who :" + Text(TextEndOfWho)}));
    for (const char* mode : {"+s", "+p"}) {
        SCOPED_TRACE(mode);
        ann.Send(std::string("MODE #who ") + mode);
        ann.Expect(" MODE #who ");
        EXPECT_EQ(Replies(cid, "WHO #who"),
                  (std::vector<std::string>{"315 Cid #who :" + Text(TextEndOfWho)}));
        ann.Send(std::string("MODE #who -") + (mode + 1));
        ann.Expect(" MODE #who -");
    }
}

TEST_F(UserQueries, WhoByMaskShowsFiftyLinesToUsersAndAllToOperators)
{
    TestClient ann = Client("Ann");
    ann.Send("NS register secret1 ann@example.org"); // the first registration: administrator
    ann.Expect(Text(TextIdentified));
    std::vector<TestClient> crowd;
    for (int i = 0; i < 51; ++i)
        crowd.push_back(Client("W" + std::to_string(i)));
    const std::vector<std::string> seen = Replies(crowd[0], "WHO");
    EXPECT_EQ(CountContaining(seen, "352 W0 * user "), 50);
    EXPECT_EQ(seen.back(), "315 W0 :" + Text(TextEndOfWho)); // no mask: no parameter
    const std::vector<std::string> all = Replies(ann, "WHO *");
    EXPECT_EQ(CountContaining(all, "352 Ann * user "), 52);
    const std::vector<std::string> one = Replies(crowd[0], "WHO W50");
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[0].substr(0, 14), "352 W0 * user ");
    EXPECT_NE(one[0].find(" irc.test W50 H :0 Real W50"), std::string::npos) << one[0];
    EXPECT_EQ(one[1], "315 W0 W50 :" + Text(TextEndOfWho));
}

TEST_F(UserQueries, WhoisShowsRealHostAndSecretChannelsOnlyToTheUserHimself)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    JoinDone(ann, "#open");
    JoinDone(ann, "#hidden");
    ann.Send("MODE #hidden +s");
    ann.Expect(" MODE #hidden");
    const std::string annHost = ShownHost(bob, "Ann");
    const std::string shown = annHost.substr(5);

    const std::vector<std::string> self = Replies(ann, "WHOIS ann");
    ASSERT_EQ(self.size(), 6u) << ::testing::PrintToString(self);
    EXPECT_EQ(self[0], "311 Ann Ann user " + shown + " * :Real Ann");
    EXPECT_EQ(self[1].substr(0, 12), "378 Ann Ann ");
    EXPECT_NE(self[1].find("127.0.0.1"), std::string::npos) << self[1];
    EXPECT_EQ(self[2], "319 Ann Ann :@#open @#hidden");
    EXPECT_EQ(self[3], "312 Ann Ann irc.test :Korvane");
    EXPECT_EQ(self[4].substr(0, 12), "317 Ann Ann ");
    EXPECT_EQ(self[5], "318 Ann ann :" + Text(TextEndOfWhois));

    bob.Send("PRIVMSG Ann :hi");
    ann.Expect("PRIVMSG Ann :hi");
    ann.Send("AWAY :out for lunch");
    ann.Expect(" 306 ");
    const std::vector<std::string> other = Replies(bob, "WHOIS Ann");
    ASSERT_EQ(other.size(), 6u) << ::testing::PrintToString(other);
    EXPECT_EQ(other[0], "311 Bob Ann user " + shown + " * :Real Ann");
    EXPECT_EQ(other[1], "319 Bob Ann :@#open");
    EXPECT_EQ(other[2], "312 Bob Ann irc.test :Korvane");
    EXPECT_EQ(other[3], "301 Bob Ann :out for lunch");
    EXPECT_EQ(other[4].substr(0, 12), "317 Bob Ann ");
    EXPECT_EQ(other[5], "318 Bob Ann :" + Text(TextEndOfWhois));
    for (const std::string& line : other)
        EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;

    // "WHOIS server nick" and "WHOIS nick nick" ask for the last nick.
    for (const char* twoWords : {"WHOIS irc.test Ann", "WHOIS Ann Ann", "WHOIS  Ann"}) {
        SCOPED_TRACE(twoWords);
        std::vector<std::string> same = Replies(bob, twoWords);
        ASSERT_EQ(same.size(), other.size());
        same[4] = other[4]; // the idle time moves on
        EXPECT_EQ(same, other);
    }
    EXPECT_EQ(Replies(bob, "WHOIS nobody"),
              (std::vector<std::string>{"401 Bob nobody :" + Text(TextNoSuchNick),
                                        "318 Bob nobody :" + Text(TextEndOfWhois)}));
}

TEST_F(UserQueries, WhoisOfAnIdentifiedUserSaysSo)
{
    TestClient ann = Client("Ann");
    ann.Send("NS register secret1 ann@example.org");
    ann.Expect(Text(TextIdentified));
    TestClient bob = Client("Bob");
    // The first nick registered is the administrator's: 313 says so, 330 names the account.
    const std::vector<std::string> aboutAnn = Replies(bob, "WHOIS Ann");
    EXPECT_EQ(CountContaining(aboutAnn, "307 Bob Ann :" + Text(TextIsIdentified)), 1);
    EXPECT_EQ(CountContaining(aboutAnn, "313 Bob Ann :" + Text(TextIsServerOperator, "A")), 1);
    EXPECT_EQ(CountContaining(aboutAnn, "330 Bob Ann Ann :" + Text(TextLoggedInAs)), 1);
    const std::vector<std::string> aboutBob = Replies(ann, "WHOIS Bob");
    for (const char* numeric : {" 307 ", " 313 ", " 330 "})
        EXPECT_EQ(CountContaining(aboutBob, numeric), 0) << numeric;
}

TEST_F(UserQueries, UserhostUseripIsonAndMap)
{
    TestClient ann = Client("Ann");
    TestClient bob = Client("Bob");
    const std::string bobHost = ShownHost(ann, "bob");
    EXPECT_EQ(bobHost.substr(0, 5), "user@");
    // Up to five nicks in one answer; who is not online is left out, "-" marks the away.
    EXPECT_EQ(Replies(ann, "USERHOST nobody"), std::vector<std::string>{"302 Ann :"});
    bob.Send("AWAY :later");
    bob.Expect(" 306 ");
    const std::string annHost = ShownHost(ann, "Ann");
    EXPECT_EQ(Replies(ann, "USERHOST ann nobody bob"),
              std::vector<std::string>{"302 Ann :Ann=+" + annHost + " Bob=-" + bobHost});
    EXPECT_EQ(Replies(ann, "USERHOST x x x x x Ann"),
              std::vector<std::string>{"302 Ann :"}); // the sixth is not read
    EXPECT_EQ(Replies(ann, "USERIP Ann"), std::vector<std::string>{"340 Ann :Ann=+user@127.0.0.1"});
    EXPECT_EQ(Replies(ann, "USERIP Bob"), std::vector<std::string>{"481 Ann :" + Text(TextNoPrivileges)});
    EXPECT_EQ(Replies(ann, "USERIP nobody"), std::vector<std::string>{});

    // Cid identifies for his nick and then changes it: asking for "Cid" finds him by the new one.
    TestClient cid = Client("Cid");
    cid.Send("NS register secret1 cid@example.org");
    cid.Expect(Text(TextIdentified));
    cid.Send("NICK Cyd");
    cid.Expect(" NICK Cyd");
    // The names come as separate parameters, or in one trailing parameter (irssi's notify list),
    // or both; either way each name is looked up on its own.
    const std::pair<std::string_view, std::string_view> ison[] = {
        {"ISON a Bob c", "303 Ann :Bob"},
        {"ISON bob x cid", "303 Ann :Bob Cyd"},
        {"ISON nobody", "303 Ann :"},
        {"ISON :Bob Cyd", "303 Ann :Bob Cyd"},
        {"ISON :bo  cid ", "303 Ann :Cyd"},
        {"ISON x :Bob Cid", "303 Ann :Bob Cyd"},
        {"ISON :", "303 Ann :"},
    };
    for (const auto& [asked, answer] : ison) {
        SCOPED_TRACE(asked);
        EXPECT_EQ(Replies(ann, asked), std::vector<std::string>{std::string(answer)});
    }
    // However many names are asked, the answer is one line of at most 512 bytes.
    std::string many = "ISON :";
    for (int i = 0; i < 300; ++i)
        many += "Bob ";
    const std::vector<std::string> manyAnswer = Replies(ann, many);
    ASSERT_EQ(manyAnswer.size(), 1u);
    EXPECT_LE(ann.Seen[ann.Seen.size() - 2].size() + 2, 512u);
    EXPECT_GT(manyAnswer[0].size(), 400u);

    EXPECT_EQ(Replies(ann, "MAP"),
              (std::vector<std::string>{"006 Ann :irc.test     (3)", "007 Ann :End of /MAP"}));
}

} // namespace
