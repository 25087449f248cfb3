// Unfinished WebSocket upgrades on a fake clock: like half-finished TLS handshakes, each has a
// deadline, and one address may hold only a few at a time; the count is shared with TLS.

#include "server/core/IRCServer.h"
#include "support_lib/InProcessServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

constexpr const char* Stranger = "127.0.0.3";

class WebSocketUpgrade : public ::testing::Test
{
protected:
    WebSocketUpgrade()
    {
        IRCServer& irc = *Server.Server;
        irc.TlsPort = irc.LocalIrcPort + 1;
        irc.StartTls();
        irc.WebSocketPort = irc.LocalIrcPort + 2;
        irc.StartWebSocket();
        EXPECT_GT(irc.WebSocketPort, 0);
    }
    // A connection to Port that sends Bytes and then waits.
    TestClient HalfOpen(int Port, std::string_view Bytes)
    {
        const int before = Server.Server->ConCount;
        TestClient client;
        client.Pump = [this] { Server.Pump(); };
        client.SourceAddress = Stranger;
        EXPECT_TRUE(client.Connect(Port));
        client.SendRaw(Bytes);
        Server.PumpUntil([&] { return Server.Server->ConCount > before || client.WaitClosed(1); });
        return client;
    }
    InProcessServer Server;
};

TEST_F(WebSocketUpgrade, UnfinishedOnesEndAtTheirDeadlineAndShareTheLimitWithTls)
{
    IRCServer& irc = *Server.Server;
    const std::string request = Ws::UpgradeRequest("text.ircv3.net");
    std::vector<TestClient> waiting;
    // Half a request, nothing at all, half a TLS hello on the same port, and TLS handshakes
    // begun on the TLS port: all are unfinished handshakes of one address.
    for (int i = 0; i < irc.MaxHandshakesPerAddress; ++i) {
        switch (i % 4) {
        case 0:
            waiting.push_back(HalfOpen(irc.WebSocketPort, request.substr(0, 40)));
            break;
        case 1:
            waiting.push_back(HalfOpen(irc.WebSocketPort, ""));
            break;
        case 2:
            waiting.push_back(HalfOpen(irc.WebSocketPort, std::string_view("\x16\x03\x01", 3)));
            break;
        default:
            waiting.push_back(HalfOpen(irc.TlsPort, ""));
            break;
        }
    }
    EXPECT_EQ(irc.ConCount, irc.MaxHandshakesPerAddress);
    TestClient refused = HalfOpen(irc.WebSocketPort, "");
    EXPECT_TRUE(refused.WaitClosed());
    EXPECT_EQ(irc.ConCount, irc.MaxHandshakesPerAddress);

    // Another address finishes its upgrade and is an ordinary user.
    TestClient web;
    web.Pump = [this] { Server.Pump(); };
    ASSERT_TRUE(web.ConnectWebSocket(irc.WebSocketPort)) << web.UpgradeResponse;
    web.Register("Webby");

    Server.Advance(irc.TlsHandshakeSeconds * 1000 - 1);
    EXPECT_EQ(irc.ConCount, irc.MaxHandshakesPerAddress + 1);
    Server.Advance(1);
    EXPECT_EQ(irc.ConCount, 1); // the finished upgrade has no deadline
    for (TestClient& client : waiting)
        EXPECT_TRUE(client.WaitClosed());
    web.Send("PING :still");
    web.Expect("PONG");
}

// A request for a page has the upgrade's deadline and count: dribbled slowly, or kept open after
// its answer, the connection ends when the deadline comes.
TEST_F(WebSocketUpgrade, SlowPageRequestsEndAtTheDeadline)
{
    IRCServer& irc = *Server.Server;
    TestClient slow = HalfOpen(irc.WebSocketPort, "GET / HTTP/1.1\r\nHost: h\r\n");
    TestClient kept = HalfOpen(irc.WebSocketPort, "GET /nothing HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(kept.ReadLine().value_or(""), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(irc.OpenHandshakes.Of(Stranger), 2);
    Server.Advance(irc.TlsHandshakeSeconds * 1000 - 1);
    EXPECT_FALSE(slow.Closed());
    slow.SendRaw("X-Slow: 1\r\n");
    Server.Advance(1);
    EXPECT_TRUE(slow.WaitClosed());
    EXPECT_TRUE(kept.WaitClosed());
    EXPECT_EQ(irc.OpenHandshakes.Of(Stranger), 0);
    EXPECT_EQ(irc.ConCount, 0);
}

} // namespace
