// A closed connection object is reused for the next client: nothing of the last user may carry
// over, not even to a client that is refused at once.

#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/IRCConnection.h"
#include "support_lib/InProcessServer.h"

#include <gtest/gtest.h>

#include <filesystem>

class ConnectionTestAccess
{
public:
    static std::int32_t FloodCount(const IRCConnection& Conn) { return Conn.FloodCount; }
    static std::int32_t MessageFloodCount(const IRCConnection& Conn) { return Conn.MessageFloodCount; }
};

namespace
{

TEST(ConnectionReset, NothingOfTheLastUserCarriesOver)
{
    InProcessServer server;
    IRCServer& irc = *server.Server;
    std::filesystem::copy_file(KORV_DATA_DIR "/German.lng", server.Dir.File("German.lng"));
    irc.RefreshFromFile();
    ASSERT_EQ(LangCount, 2);
    irc.AutoFloodKill = 100; // so that messages are counted

    TestClient ann = server.RegisteredClient("Ann");
    TestClient bob = server.RegisteredClient("Bob");
    TestClient cid = server.RegisteredClient("Cid");
    IRCConnection* used = irc.FindConnByNick("Bob", ConnState::Registered);
    ASSERT_NE(used, nullptr);
    bob.Send("NS register secret1 bob@example.org"); // the first nick: identified and administrator
    bob.Send("LANGUAGE DE");
    bob.Send("AWAY :gone fishing");
    bob.Send("JOIN #left");
    bob.Send("NICK Ann"); // refused, remembered for taking the nick back
    bob.Send("PRIVMSG Ann :one");
    bob.Send("PRIVMSG Ann :two");
    bob.Sync();
    used->ClientVStr = "Bob's client 1.0";
    ASSERT_EQ(used->Language, 1);
    ASSERT_EQ(used->IdentNick, "Bob");
    ASSERT_EQ(used->ServerOpModes, OperLevel::Admin);
    ASSERT_FALSE(used->AwayMsg.empty());
    ASSERT_GT(ConnectionTestAccess::FloodCount(*used), 0);
    bob.Send("QUIT");
    ASSERT_TRUE(bob.WaitClosed());
    ASSERT_TRUE(server.PumpUntil([&] { return used->State == ConnState::Free; }));

    // Refused as a clone on Bob's object: the error line is in the server's language.
    irc.MaxAllowedClones = 1;
    TestClient refused = server.Client();
    EXPECT_EQ(refused.ExpectNext("ERROR :"),
              "ERROR :" + GetLangText(TextClosingLink, 0) + " " + GetLangText(TextTooManyClones, 0, "1"));
    EXPECT_TRUE(refused.WaitClosed());

    const struct {
        const char* Field;
        bool Clean;
    } fields[] = {
        {"language", used->Language == 0},
        {"away text", used->AwayMsg.empty()},
        {"global channel state", used->GlobChanMState == ChanMState::None},
        {"identification", used->IdentNick.empty()},
        {"operator level", used->ServerOpModes == OperLevel::None},
        {"client version", used->ClientVStr.empty()},
        {"old nick", used->OldNick.empty()},
        {"line flood count", ConnectionTestAccess::FloodCount(*used) == 0},
        {"message flood count", ConnectionTestAccess::MessageFloodCount(*used) == 0},
        {"nick", used->Nick.empty()},
        {"user", used->UserID.empty() && used->RealName.empty()},
        {"channel slots",
         std::none_of(used->ChannelSlots.begin(), used->ChannelSlots.end(),
                      [](const ChannelSlot& slot) { return slot.InUse || slot.Channel != nullptr; })},
    };
    for (const auto& field : fields)
        EXPECT_TRUE(field.Clean) << field.Field;

    // The next user of the object starts with plain user modes.
    irc.MaxAllowedClones = 0;
    TestClient dan = server.RegisteredClient("Dan");
    EXPECT_EQ(irc.FindConnByNick("Dan", ConnState::Registered), used);
    bool modeSeen = false;
    for (const std::string& line : dan.Seen)
        if (line.find(" MODE Dan ") != std::string::npos) {
            EXPECT_NE(line.find(" +wx"), std::string::npos) << line;
            modeSeen = true;
        }
    EXPECT_TRUE(modeSeen);
}

} // namespace
