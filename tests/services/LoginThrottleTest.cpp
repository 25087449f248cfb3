// Password guessing over loopback TCP against the server in this process, on the fake clock: every
// way of checking a password counts its failures per address and per account, a try past the limit
// is refused with the usual answer without being checked, and the lock ends with the window.

#include "server/lists/LoginThrottle.h"
#include "common/Base64.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/db/GlobalSlots.h"
#include "support_lib/InProcessServer.h"

#include <gtest/gtest.h>

namespace
{

constexpr const char* Password = "secret1";

TestClient From(InProcessServer& Server, const std::string& Address)
{
    TestClient client;
    client.Pump = [&Server] { Server.Pump(); };
    client.SourceAddress = Address;
    EXPECT_TRUE(client.Connect(Server.Server->LocalIrcPort));
    return client;
}

TestClient RegisteredFrom(InProcessServer& Server, const std::string& Address, std::string_view Nick)
{
    TestClient client = From(Server, Address);
    client.Register(Nick);
    return client;
}

// Reads until one of the two answers comes; true for Accepted. Anything else fails the test.
bool Answered(TestClient& Client, std::string_view Accepted, std::string_view Refused)
{
    for (;;) {
        const std::optional<std::string> line = Client.ReadLine();
        if (!line) {
            ADD_FAILURE() << "neither answer came";
            return false;
        }
        if (line->find(Accepted) != std::string::npos) return true;
        if (line->find(Refused) != std::string::npos) return false;
    }
}

// Ends a try: the connection is gone (and its nick free) before the next one starts. Closed from
// this side, since a client still negotiating may not QUIT.
bool Leave(InProcessServer& Server, TestClient& Client, bool Accepted)
{
    if (Client.Closed()) return Accepted;
    const int before = Server.Server->ConCount;
    Client.Close();
    EXPECT_TRUE(Server.PumpUntil([&] { return Server.Server->ConCount < before; }));
    return Accepted;
}

// One try of a password for the registered nick Ann, on a new connection from Address, as a
// guesser who reconnects would make it; whether it was accepted.
using TryFunction = bool (*)(InProcessServer&, const std::string& Address, const std::string& Guess);

bool TryIdentify(InProcessServer& Server, const std::string& Address, const std::string& Guess)
{
    TestClient client = RegisteredFrom(Server, Address, "Ann");
    client.Send("NS identify " + Guess);
    return Leave(Server, client,
                 Answered(client, GetLangText(TextIdentified, 0), GetLangText(TextWrongPassword, 0)));
}

bool TrySasl(InProcessServer& Server, const std::string& Address, const std::string& Guess)
{
    TestClient client = From(Server, Address);
    client.Send("CAP REQ :sasl");
    client.Send("NICK Guesser");
    client.Send("USER g 0 * :g");
    client.Send("AUTHENTICATE PLAIN");
    client.Expect("AUTHENTICATE +");
    client.Send("AUTHENTICATE " + EncodeBase64(std::string("\0Ann\0", 5) + Guess));
    return Leave(Server, client, Answered(client, " 903 ", " 904 "));
}

// GHOST from a stranger: Ann's nick is held by an unidentified connection, and the right password
// frees it.
bool TryGhost(InProcessServer& Server, const std::string& Address, const std::string& Guess)
{
    TestClient holder = RegisteredFrom(Server, "127.0.0.9", "Ann");
    TestClient client = RegisteredFrom(Server, Address, "Zed");
    client.Send("NS ghost Ann " + Guess);
    const bool accepted =
        Answered(client, GetLangText(TextGhostDone, 0, "Ann"), GetLangText(TextWrongPassword, 0));
    Leave(Server, holder, accepted);
    return Leave(Server, client, accepted);
}

// The server password of a server that wants one.
bool TryServerPassword(InProcessServer& Server, const std::string& Address, const std::string& Guess)
{
    TestClient client = From(Server, Address);
    client.Send("PASS " + Guess);
    client.Send("NICK Guesser");
    client.Send("USER g 0 * :g");
    const bool accepted = Answered(client, "PING :", GetLangText(TextWrongServerPassword, 0));
    if (accepted) return Leave(Server, client, true);
    EXPECT_TRUE(client.WaitClosed());
    return false;
}

struct Way {
    const char* Name;
    TryFunction Try;
    bool ServerPassword = false; // the password is the server's, not Ann's
};

const Way Ways[] = {
    {"NickServ IDENTIFY", TryIdentify},
    {"SASL PLAIN", TrySasl},
    {"NickServ GHOST", TryGhost},
    {"server password", TryServerPassword, true},
};

std::map<int, std::string> SlotsFor(const Way& W)
{
    if (!W.ServerPassword) return {};
    return {{GlobalSlot::ServerPassword, Password}};
}

void RegisterAnn(InProcessServer& Server, const Way& W)
{
    TestClient owner = Server.Client();
    if (W.ServerPassword) owner.Send(std::string("PASS ") + Password);
    owner.Register("Ann");
    owner.Send(std::string("NS register ") + Password + " ann@example.org");
    owner.Expect(GetLangText(TextIdentified, 0));
    owner.Send("QUIT");
    EXPECT_TRUE(owner.WaitClosed());
}

TEST(LoginThrottle, AnAddressIsHeldBackAfterTenFailuresForTenMinutes)
{
    for (const Way& w : Ways) {
        SCOPED_TRACE(w.Name);
        InProcessServer server(SlotsFor(w));
        RegisterAnn(server, w);
        for (int i = 0; i < LoginThrottle::PerAddress; ++i)
            EXPECT_FALSE(w.Try(server, "127.0.0.2", "wrong" + std::to_string(i)));
        // Past the limit even the right password gets the usual refusal, unchecked.
        EXPECT_FALSE(w.Try(server, "127.0.0.2", Password));
        server.Advance(LoginThrottle::WindowMs - 1000);
        EXPECT_FALSE(w.Try(server, "127.0.0.2", Password));
        // The window has slid past every failure: the owner gets in again.
        server.Advance(1000);
        EXPECT_TRUE(w.Try(server, "127.0.0.2", Password));
        const std::string log = server.Dir.Read("KorvaneIRCD.log");
        EXPECT_NE(log.find("LOGIN FAILED"), std::string::npos) << log;
        EXPECT_NE(log.find("LOGIN THROTTLED 127.0.0.2"), std::string::npos) << log;
        EXPECT_EQ(log.find("wrong3"), std::string::npos) << log;
    }
}

TEST(LoginThrottle, AnAccountIsHeldBackAfterTwentyFailuresFromAnywhere)
{
    for (const Way& w : Ways) {
        if (w.ServerPassword) continue; // no account
        SCOPED_TRACE(w.Name);
        InProcessServer server;
        RegisterAnn(server, w);
        for (int i = 0; i < LoginThrottle::PerAccount; ++i)
            EXPECT_FALSE(w.Try(server, i % 2 == 0 ? "127.0.0.2" : "127.0.0.3", "wrong" + std::to_string(i)));
        EXPECT_FALSE(w.Try(server, "127.0.0.4", Password));
        server.Advance(LoginThrottle::WindowMs);
        EXPECT_TRUE(w.Try(server, "127.0.0.4", Password));
        const std::string log = server.Dir.Read("KorvaneIRCD.log");
        EXPECT_NE(log.find("for Ann"), std::string::npos) << log;
    }
}

// All ways count together: failures through one hold back the others from the same address.
TEST(LoginThrottle, FailuresOfEveryKindCountTogether)
{
    InProcessServer server;
    RegisterAnn(server, Ways[0]);
    for (int i = 0; i < LoginThrottle::PerAddress; ++i)
        EXPECT_FALSE(TrySasl(server, "127.0.0.2", "wrong"));
    EXPECT_FALSE(TryIdentify(server, "127.0.0.2", Password));
    // SETPASS checks the old password too, and counts.
    TestClient owner = RegisteredFrom(server, "127.0.0.5", "Ann");
    owner.Send(std::string("NS identify ") + Password);
    owner.Expect(GetLangText(TextIdentified, 0));
    for (int i = 0; i < LoginThrottle::PerAddress; ++i) {
        owner.Send("NS setpass wrong other1");
        owner.Expect(GetLangText(TextWrongPassword, 0));
    }
    owner.Send(std::string("NS setpass ") + Password + " other1");
    owner.Expect(GetLangText(TextWrongPassword, 0));
    Leave(server, owner, true);
}

// A guesser on one connection (no reconnecting) is held back the same way.
TEST(LoginThrottle, OneConnectionIdentifyingAgainAndAgain)
{
    InProcessServer server;
    RegisterAnn(server, Ways[0]);
    TestClient guesser = RegisteredFrom(server, "127.0.0.2", "Ann");
    int refused = 0;
    for (int i = 0; i < 3 * LoginThrottle::PerAddress; ++i) {
        guesser.Send("NS identify wrong" + std::to_string(i));
        if (!Answered(guesser, GetLangText(TextIdentified, 0), GetLangText(TextWrongPassword, 0))) ++refused;
    }
    EXPECT_EQ(refused, 3 * LoginThrottle::PerAddress);
    guesser.Send(std::string("NS identify ") + Password);
    EXPECT_FALSE(Answered(guesser, GetLangText(TextIdentified, 0), GetLangText(TextWrongPassword, 0)));
    // Only the checked ones were logged one by one.
    const std::string log = server.Dir.Read("KorvaneIRCD.log");
    std::size_t failed = 0;
    for (std::size_t at = log.find("LOGIN FAILED"); at != std::string::npos;
         at = log.find("LOGIN FAILED", at + 1))
        ++failed;
    EXPECT_EQ(failed, static_cast<std::size_t>(LoginThrottle::PerAddress));
}

} // namespace
