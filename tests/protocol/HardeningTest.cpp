// Faults found by attacking the server from outside, each kept mended by a case here: forged
// lines through the user name, squatted nicks, passwords in the log, channels that never close,
// unlimited nick registrations and registrations lost without an answer.

#include "protocol/ChannelSupport.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "support_lib/TestServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{

// The text of a NickServ notice: what follows " :".
std::string NoticeText(const std::string& Line)
{
    const std::size_t colon = Line.find(" :");
    return colon == std::string::npos ? std::string() : Line.substr(colon + 2);
}

class Hardening : public ServerTest
{
};

// The user name goes into the prefix of every line the user causes; a space in it would let the
// rest of the prefix read as a command of its own.
TEST_F(Hardening, UserNameIsCleanedBeforeItReachesOthers)
{
    const struct {
        const char* Name;
        std::string User;
        std::string Shown;
    } cases[] = {
        {"tabs forging a KICK", "x\tKICK\t#c\tvictim\t:", "x_KICK_#c_"},
        {"control codes", std::string("a\x01\x02\x03\x7f", 5) + "b", "a____b"},
        {"mask separators", "a@b!c", "a_b_c"},
        {"8100 characters", std::string(8100, 'u'), std::string(10, 'u')},
        {"plain", "plain", "plain"},
    };
    TestClient bob = Client("Bob");
    JoinDone(bob, "#c");
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string nick = "Frg" + std::to_string(index++);
        TestClient frg(Server.Port());
        ASSERT_TRUE(frg.Register(nick, c.User));
        JoinDone(frg, "#c");
        bob.Expect(" JOIN ");
        frg.Send("PRIVMSG #c :hi");
        const std::string line = bob.Expect(" PRIVMSG ");
        EXPECT_EQ(line.rfind(":" + nick + "!" + c.Shown + "@", 0), 0u) << line;
        EXPECT_EQ(AfterSource(line), "PRIVMSG #c :hi");
        frg.Send("QUIT");
        EXPECT_TRUE(frg.WaitClosed());
        bob.Expect(" QUIT ");
    }
}

TEST_F(Hardening, ChannelNamesWithSpacesOrControlsAreRefused)
{
    TestClient ann = Client("Ann");
    const std::string names[] = {"#a\tb", std::string("#a\x01") + "b",
                                 "#a\x7f"
                                 "b",
                                 "#a\x1b"
                                 "b"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ann.Send("JOIN " + name);
        const std::string line = ann.ExpectNext(" 403 ");
        EXPECT_EQ(NoticeText(line), Text(TextBadChannelName));
    }
    ann.Send("LIST");
    for (const std::string& line : ann.Sync())
        EXPECT_EQ(line.find(" 322 "), std::string::npos) << line;
    JoinDone(ann, "#a-b");
}

// A connection that only sent NICK holds the name; the owner's identify takes it back.
TEST_F(Hardening, OwnerTakesHisNickBackFromAConnectionThatNeverRegistered)
{
    {
        TestClient owner = Client("Owner");
        owner.Send("NS register secret1 owner@example.org");
        owner.Expect(Text(TextIdentified));
        owner.Send("QUIT");
        EXPECT_TRUE(owner.WaitClosed());
    }
    TestClient squatter(Server.Port());
    squatter.Send("NICK Owner");
    squatter.Send("CAP LS");
    squatter.Expect(" CAP Owner LS");

    TestClient owner(Server.Port());
    owner.Send("NICK Owner");
    owner.Expect(" 433 ");
    ASSERT_TRUE(owner.Register("Other"));
    owner.Send("NS identify secret1");
    EXPECT_NE(owner.Expect(" NICK ").find(" NICK Owner"), std::string::npos);
    owner.Expect(Text(TextIdentified));
    const std::string renamed = squatter.Expect(" NICK ");
    EXPECT_EQ(renamed.find(" NICK Owner"), std::string::npos) << renamed;
    // The squatter goes on registering under its guest nick; the name stays with the owner.
    squatter.Send("NICK Owner");
    squatter.Expect(" 433 ");
}

TEST(HardeningLog, PasswordsBehindTabsStayOutOfTheLog)
{
    TestServer server({{GlobalSlot::Logging, "4"}});
    {
        TestClient ann = Registered("Ann", server.Port());
        ann.Send("NS register secret1 ann@example.org");
        ann.Expect(Text(TextIdentified));
        ann.Send("NS SETPASS\tsecret1 secret2");
        ann.Expect(Text(TextPasswordChanged));
        ann.Send("NS SETPASS secret2\tsecret3");
        ann.Expect(Text(TextPasswordChanged));
        ann.Send("QUIT");
        EXPECT_TRUE(ann.WaitClosed());
    }
    TestClient ann = Registered("Ann", server.Port());
    ann.Send("PRIVMSG NickServ :IDENTIFY\tsecret3");
    ann.Expect(Text(TextIdentified));
    ann.Send("QUIT");
    EXPECT_TRUE(ann.WaitClosed());
    server.Stop();
    const std::string log = server.Dir().Read("KorvaneIRCD.log");
    EXPECT_NE(log.find("IDENTIFY"), std::string::npos); // the lines were logged, masked
    for (const char* secret : {"secret1", "secret2", "secret3"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(Hardening, ChannelLeftEmptyByAKickCloses)
{
    TestClient ann = Client("Ann");
    JoinDone(ann, "#new");
    ann.Send("KICK #new Ann");
    ann.Expect(" KICK #new Ann");
    ann.Send("LIST");
    for (const std::string& line : ann.Sync())
        EXPECT_EQ(line.find("#new"), std::string::npos) << line;
    // Joined again, it is a fresh channel whose first member runs it.
    ann.Send("JOIN #new");
    ann.ExpectNext(" JOIN ");
    EXPECT_NE(ann.Expect(" 353 ").find("@Ann"), std::string::npos);
}

TEST_F(Hardening, NickRegistrationsAreLimitedPerConnectionAndPerHost)
{
    const auto registerNick = [](TestClient& Client, const std::string& Nick) {
        Client.Send("NICK " + Nick);
        Client.Expect(" NICK " + Nick);
        Client.Send("NS register secret1 " + Nick + "@example.org");
        return NoticeText(Client.Expect(" NOTICE " + Nick + " :"));
    };
    // The first registration makes the administrator, who has no limit; it counts for the host.
    TestClient admin = Client("Admin");
    admin.Send("NS register secret1 admin@example.org");
    EXPECT_EQ(NoticeText(admin.Expect(" NOTICE Admin :")), Text(TextNickRegistered));
    // Three a connection.
    std::vector<TestClient> clients;
    int number = 0;
    for (int connection = 0; connection < 3; ++connection) {
        clients.push_back(Client("Start" + std::to_string(connection)));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(registerNick(clients.back(), "Nick" + std::to_string(number++)),
                      Text(TextNickRegistered));
        EXPECT_EQ(registerNick(clients.back(), "Over" + std::to_string(connection)),
                  Text(TextRegistrationLimit));
    }
    // Ten an hour from one host, the administrator's first among them: the eleventh is refused.
    TestClient last = Client("Last");
    EXPECT_EQ(registerNick(last, "Nick" + std::to_string(number++)), Text(TextRegistrationLimit));
    last.Send("NS identify secret1");
    EXPECT_EQ(NoticeText(last.Expect(" NOTICE ")), Text(TextIdentifyNotRegistered));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(registerNick(admin, "School" + std::to_string(i)), Text(TextNickRegistered));
}

// Without a usable database nothing can be registered, and the user is told so.
TEST_F(Hardening, RegistrationThatCannotBeStoredIsAnswered)
{
    Server.Stop();
    ASSERT_EQ(truncate(Server.Dir().File("KorvaneIRCD.kdb").c_str(), 79872 - 100), 0);
    Server.Start();
    EXPECT_NE(Server.Dir().Read("KorvaneIRCD.log").find("ERROR OpenDataBase"), std::string::npos);
    TestClient ann = Client("Ann");
    ann.Send("NS register secret1 ann@example.org");
    EXPECT_EQ(NoticeText(ann.ExpectNext(" NOTICE Ann :")), Text(TextRegistrationFailed));
}

} // namespace
