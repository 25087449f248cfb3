// Length, flood and clone limits, and malformed input, over real TCP against the real server.

#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "support_lib/TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

// Each test of this fixture gets its own server with default settings; tests that need other
// settings build a TestServer of their own.
class Limits : public ::testing::Test
{
protected:
    TestServer Server;
};

// The limit counts the command too: "PING :" is 6 characters, so 8186 filler bytes make exactly
// 8192 and 8187 make 8193.
TEST_F(Limits, LineOf8192IsProcessedAnd8193Closes)
{
    TestClient ann = Registered("Ann", Server.Port());
    const std::string head = "PING :";
    ann.Send(head + std::string(8192 - head.size(), 'a'));
    // Only a 100-byte run of the filler is looked for, which is enough to show that the long line
    // was processed.
    EXPECT_NE(ann.Expect(" PONG ").find(std::string(100, 'a')), std::string::npos);
    ann.Send(head + std::string(8193 - head.size(), 'a'));
    EXPECT_NE(ann.Expect("ERROR :").find(" Flooding"), std::string::npos);
    EXPECT_TRUE(ann.WaitClosed());
}

TEST_F(Limits, EndlessLineWithoutLineFeedCloses)
{
    TestClient ann = Registered("Ann", Server.Port());
    // No line feed ever arrives, so the server has to give up once the buffered bytes pass the
    // line limit.
    ann.SendRaw(std::string(20000, 'x'));
    EXPECT_NE(ann.Expect("ERROR :").find(" Flooding"), std::string::npos);
    EXPECT_TRUE(ann.WaitClosed());
}

TEST_F(Limits, MalformedInputNeverHurtsTheServer)
{
    TestClient ann = Registered("Ann", Server.Port());
    std::string tokens = "PRIVMSG";
    // This gives PRIVMSG 300 separate parameters.
    for (int i = 0; i < 300; ++i)
        tokens += " t" + std::to_string(i);
    const std::string inputs[] = {
        "\r\n",
        "\r\r\r\n",
        std::string("\0\x01\x02\x03\xff\xfe binary\r\n", sizeof("\0\x01\x02\x03\xff\xfe binary\r\n") - 1),
        ":\r\n",
        ": : : :\r\n",
        ":prefix.only\r\n",
        tokens + "\r\n",
        "MODE\r\nJOIN\r\nJOIN ,,,,\r\nPART\r\nKICK\r\nTOPIC\r\nNICK\r\nNICK :\r\nUSER\r\nPASS\r\nPONG\r\n",
        "PRIVMSG\r\nPRIVMSG :\r\nNOTICE x\r\nNS\r\nOS\r\nCS\r\nMS\r\nWATCH +\r\nLANGUAGE\r\nNAMES\r\n",
    };
    // Every input carries its own line ends, and the last two pack many commands without
    // parameters into one write.
    for (const std::string& input : inputs)
        ann.SendRaw(input);
    ann.Sync(5000);
    // Another client still registers: the server is alive and well.
    TestClient bob = Registered("Bob", Server.Port());
    EXPECT_FALSE(bob.Closed());
}

TEST(LimitsFlood, BurstBeyondTheFloodFactorCloses)
{
    TestServer server({{GlobalSlot::AutoFloodKill, "5"}});
    TestClient ann = Registered("Ann", server.Port());
    std::string burst;
    // Forty PINGs go out in a single write, far beyond a flood factor of 5.
    for (int i = 0; i < 40; ++i)
        burst += "PING :x\r\n";
    ann.SendRaw(burst);
    EXPECT_NE(ann.Expect("ERROR :").find(" Flooding"), std::string::npos);
    EXPECT_TRUE(ann.WaitClosed());
}

TEST(LimitsClones, FourthConnectionFromOneAddressIsRefused)
{
    // With the setting at 2, three connections from one address still register; the fourth gets
    // ERROR as its very first line, and the text names the 2.
    TestServer server({{GlobalSlot::MaxAllowedClones, "2"}});
    TestClient first = Registered("One", server.Port());
    TestClient second = Registered("Two", server.Port());
    TestClient third = Registered("Three", server.Port());
    TestClient fourth(server.Port());
    EXPECT_EQ(fourth.ExpectNext("ERROR :"),
              "ERROR :" + Text(TextClosingLink) + " " + Text(TextTooManyClones, "2"));
    EXPECT_TRUE(fourth.WaitClosed());
    // The refused one took no place: after one leaves, a new one is welcome again.
    third.Send("QUIT :bye");
    EXPECT_TRUE(third.WaitClosed());
    TestClient again = Registered("Again", server.Port());
    EXPECT_FALSE(again.Closed());
}

// QUIT is answered with one error line, the last before the close.
TEST_F(Limits, QuitClosesAfterOneErrorLine)
{
    TestClient ann = Registered("Ann", Server.Port());
    ann.Send("QUIT :see you");
    EXPECT_TRUE(ann.WaitClosed());
    // Seen keeps every line the client received, so its last entry is the final line before the
    // close.
    ASSERT_FALSE(ann.Seen.empty());
    EXPECT_EQ(ann.Seen.back().rfind("ERROR :", 0), 0u) << ann.Seen.back();
    // Exactly one line mentions ERROR, so the QUIT is not answered twice.
    EXPECT_EQ(std::count_if(ann.Seen.begin(), ann.Seen.end(),
                            [](const std::string& line) { return line.find("ERROR") != std::string::npos; }),
              1);
}

} // namespace
