// Unfinished TLS handshakes on a fake clock: each has a deadline of its own, well before the
// keep-alive would end an unregistered connection, and one address may hold only a few at a time.
// The server runs in this process; clients talk to it over loopback TCP.

#include "server/core/IRCServer.h"
#include "support_lib/InProcessServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

constexpr const char* Stranger = "127.0.0.3";

class TlsHandshake : public ::testing::Test
{
protected:
    TlsHandshake()
    {
        IRCServer& irc = *Server.Server;
        irc.TlsPort = irc.LocalIrcPort + 1;
        irc.StartTls();
        EXPECT_GT(irc.TlsPort, 0);
    }
    // A connection to the TLS port that sends Bytes and then waits: a handshake begun, never ended.
    TestClient HalfOpen(std::string_view Bytes)
    {
        const int before = Server.Server->ConCount;
        TestClient client;
        client.Pump = [this] { Server.Pump(); };
        client.SourceAddress = Stranger;
        EXPECT_TRUE(client.Connect(Server.Server->TlsPort));
        client.SendRaw(Bytes);
        // Accepted, or refused at once: either way the server has seen it.
        Server.PumpUntil([&] { return Server.Server->ConCount > before || client.WaitClosed(1); });
        return client;
    }
    TestClient RegisteredOverTls(std::string_view Nick)
    {
        TestClient client;
        client.Pump = [this] { Server.Pump(); };
        if (client.ConnectTls(Server.Server->TlsPort)) client.Register(Nick);
        return client;
    }
    InProcessServer Server;
};

TEST_F(TlsHandshake, UnfinishedOnesEndAtTheirDeadlineAndAreFewPerAddress)
{
    IRCServer& irc = *Server.Server;
    std::vector<TestClient> waiting;
    for (int i = 0; i < irc.MaxHandshakesPerAddress; ++i)
        waiting.push_back(HalfOpen(i % 2 == 0 ? std::string_view() : std::string_view("\x16\x03\x01", 3)));
    EXPECT_EQ(irc.ConCount, irc.MaxHandshakesPerAddress);
    // One more from that address is closed at once; another address is served as ever.
    TestClient refused = HalfOpen("");
    EXPECT_TRUE(refused.WaitClosed());
    EXPECT_EQ(irc.ConCount, irc.MaxHandshakesPerAddress);
    TestClient tia = RegisteredOverTls("Tia");
    ASSERT_FALSE(tia.Closed());

    Server.Advance(irc.TlsHandshakeSeconds * 1000 - 1);
    EXPECT_EQ(irc.ConCount, irc.MaxHandshakesPerAddress + 1);
    Server.Advance(1);
    EXPECT_EQ(irc.ConCount, 1); // the finished handshake has no deadline
    for (TestClient& client : waiting)
        EXPECT_TRUE(client.WaitClosed());
    tia.Send("PING :still");
    tia.Expect("PONG");

    // The address has room again: the next one is taken on, not refused.
    TestClient again = HalfOpen("");
    EXPECT_EQ(irc.ConCount, 2);
}

} // namespace
