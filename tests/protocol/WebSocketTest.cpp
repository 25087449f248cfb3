// IRC over WebSocket against the real server: the upgrade, one line per frame in the mode the
// client chose, chatting with clients on the plain port, TLS on the same port, and what a
// client that breaks the rules meets.

#include "net/WebSocket.h"
#include "server/db/GlobalSlots.h"
#include "support_lib/TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

class WebSocketPort : public ::testing::Test
{
protected:
    TestClient Web(std::string_view Nick, std::string_view Subprotocols = "text.ircv3.net",
                   bool OverTls = false)
    {
        TestClient client;
        EXPECT_TRUE(client.ConnectWebSocket(Server.WebSocketPort(), Subprotocols, OverTls))
            << client.UpgradeResponse;
        client.Register(Nick);
        return client;
    }
    TestClient Client(std::string_view Nick) { return Registered(Nick, Server.Port()); }
    // The frames of the lines that contain Text, in order.
    static std::vector<Ws::Frame> FramesWith(const TestClient& Client, std::string_view Text)
    {
        std::vector<Ws::Frame> found;
        for (const Ws::Frame& frame : Client.Frames)
            if (frame.Payload.find(Text) != std::string::npos) found.push_back(frame);
        return found;
    }

    TestServer Server{{{GlobalSlot::WebSocketOrigins, "chat.example.org"}}, 0, true};
};

struct ModeCase {
    std::string_view Offered;
    std::string_view Chosen; // "" none
    int Opcode;              // of the frames the server sends
};

TEST_F(WebSocketPort, WebAndPlainClientsTalkInTheChosenMode)
{
    constexpr ModeCase cases[] = {
        {"text.ircv3.net", "text.ircv3.net", Ws::Text},
        {"binary.ircv3.net", "binary.ircv3.net", Ws::Binary},
        {"binary.ircv3.net, text.ircv3.net", "binary.ircv3.net", Ws::Binary},
        {"", "", Ws::Text},
    };
    TestClient tcp = Client("Tcp");
    int n = 0;
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.Offered);
        const std::string nick = "Web" + std::to_string(++n);
        TestClient web = Web(nick, c.Offered);
        const std::string protocolLine = "Sec-WebSocket-Protocol: " + std::string(c.Chosen) + "\r\n";
        EXPECT_EQ(web.UpgradeResponse.find(protocolLine) != std::string::npos, !c.Chosen.empty());
        web.BinaryFrames = c.Opcode == Ws::Binary;
        web.Send("PRIVMSG Tcp :hello from " + nick);
        tcp.Expect(":" + nick + "!");
        tcp.Send("PRIVMSG " + nick + " :hi");
        web.Expect(":Tcp!");
        // Every frame is one line, without its line end, of the chosen kind.
        const std::vector<Ws::Frame> frames = FramesWith(web, " PRIVMSG " + nick + " :hi");
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].Opcode, c.Opcode);
        EXPECT_EQ(frames[0].Payload.find_first_of("\r\n"), std::string::npos);
        web.Send("QUIT :bye");
        EXPECT_TRUE(web.WaitClosed());
        tcp.Sync();
    }
}

TEST_F(WebSocketPort, OddBytesReachTextClientsAsReplacementCharacters)
{
    TestClient text = Web("Texty", "text.ircv3.net");
    TestClient binary = Web("Binny", "binary.ircv3.net");
    TestClient tcp = Client("Tcp");
    tcp.Send("JOIN #cafe");
    tcp.Expect(" 366 ");
    for (TestClient* web : {&text, &binary}) {
        web->Send("JOIN #cafe");
        web->Expect(" 366 ");
    }
    tcp.Send("PRIVMSG #cafe :caf\xE9");
    EXPECT_NE(text.Expect(":Tcp!").find(":caf\xEF\xBF\xBD"), std::string::npos);
    EXPECT_NE(binary.Expect(":Tcp!").find(":caf\xE9"), std::string::npos);
    // A binary frame may carry any bytes, whatever the mode: they reach the others as sent.
    text.BinaryFrames = true;
    text.Send("PRIVMSG #cafe :na\xEFve");
    EXPECT_NE(tcp.Expect(":na").find(":Texty!"), std::string::npos);
    EXPECT_NE(tcp.Seen.back().find(":na\xEFve"), std::string::npos);
}

TEST_F(WebSocketPort, TlsOnTheSamePort)
{
    TestClient sealed = Web("Sealed", "text.ircv3.net", true);
    TestClient plain = Web("Plain");
    sealed.Send("PRIVMSG Plain :over TLS");
    plain.Expect(":Sealed!");
}

TEST_F(WebSocketPort, ControlFramesAndTheLimit)
{
    TestClient web = Web("Pinger");
    TestClient tcp = Client("Watcher");
    for (TestClient* c : {&web, &tcp}) {
        c->Send("JOIN #limits");
        c->Expect(" 366 ");
    }
    web.SendRaw(Ws::ClientFrame(Ws::Ping, "are you there"));
    web.Sync();
    const auto pong = std::find_if(web.Frames.begin(), web.Frames.end(),
                                   [](const Ws::Frame& f) { return f.Opcode == Ws::Pong; });
    ASSERT_NE(pong, web.Frames.end());
    EXPECT_EQ(pong->Payload, "are you there");
    // A line of the largest size IRC allows passes; a message beyond the frame limit closes.
    // (It reaches the others cut to what a line of theirs may hold.)
    web.Send("PRIVMSG #limits :" + std::string(490, 'x'));
    EXPECT_EQ(tcp.Expect(std::string(400, 'x')).size(), 510u);
    web.SendRaw(Ws::ClientFrame(Ws::Text, "PRIVMSG #limits :" + std::string(9000, 'y')));
    EXPECT_TRUE(web.WaitClosed());
    ASSERT_FALSE(web.Frames.empty());
    EXPECT_EQ(web.Frames.back().CloseCode(), 1009);
    tcp.Expect(":Pinger!"); // its QUIT
    EXPECT_EQ(tcp.Seen.back().find(std::string(100, 'y')), std::string::npos);
}

// Pings bring no line, so the flood rule of lines never sees them: a flood of them is closed with
// 1008 all the same. More than twice the budget of a second in one write overruns it in one second
// or the other, wherever a second begins.
TEST_F(WebSocketPort, APingFloodIsClosed)
{
    TestClient tcp = Client("Witness");
    tcp.Send("JOIN #flood");
    tcp.Expect(" 366 ");
    TestClient web = Web("Flooder");
    web.Send("JOIN #flood");
    web.Expect(" 366 ");
    std::string flood;
    for (int i = 0; i < 2 * WebSocketPolicy{}.MaxIdleFramesPerSecond + 5; ++i)
        flood += Ws::ClientFrame(Ws::Ping, "p");
    web.SendRaw(flood);
    EXPECT_TRUE(web.WaitClosed());
    ASSERT_FALSE(web.Frames.empty());
    EXPECT_EQ(web.Frames.back().CloseCode(), 1008);
    tcp.Expect(":Flooder!"); // its QUIT
}

TEST_F(WebSocketPort, ClosingFramesEndTheConnection)
{
    TestClient tcp = Client("Stayer");
    tcp.Send("JOIN #bye");
    tcp.Expect(" 366 ");
    TestClient web = Web("Leaver");
    web.Send("JOIN #bye");
    web.Expect(" 366 ");
    web.SendRaw(Ws::ClientFrame(Ws::Close, std::string("\x03\xE8", 2)));
    EXPECT_TRUE(web.WaitClosed());
    ASSERT_FALSE(web.Frames.empty());
    EXPECT_EQ(web.Frames.back().CloseCode(), 1000); // answered before the close
    tcp.Expect(":Leaver!");

    // The server's own close (here, after a QUIT) ends with a close frame.
    TestClient other = Web("Quitter");
    other.Send("QUIT");
    EXPECT_TRUE(other.WaitClosed());
    ASSERT_FALSE(other.Frames.empty());
    EXPECT_EQ(other.Frames.back().CloseCode(), 1000);
}

struct RefusalCase {
    std::string_view Name;
    std::string Request;
    std::string_view Status; // the answer's first line
};

TEST_F(WebSocketPort, RefusedUpgradesGetAnHttpAnswerAndAClose)
{
    const std::vector<RefusalCase> cases = {
        // (the page itself is not installed in the test's program directory)
        {"a web page's plain request", "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 503 Service Unavailable"},
        {"an IRC client on the wrong port", "NICK lost\r\nUSER a 0 * :b\r\n", "HTTP/1.1 400 Bad Request"},
        {"a page from elsewhere", Ws::UpgradeRequest("", "Origin: https://evil.example.net\r\n"),
         "HTTP/1.1 403 Forbidden"},
        {"a form sent with POST", "POST / HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TestClient raw;
        ASSERT_TRUE(raw.Connect(Server.WebSocketPort()));
        raw.SendRaw(c.Request);
        EXPECT_TRUE(raw.WaitClosed());
        ASSERT_FALSE(raw.Seen.empty());
        EXPECT_EQ(raw.Seen.front(), c.Status);
    }
    // The allowed origin is let in.
    TestClient allowed;
    allowed.Connect(Server.WebSocketPort());
    allowed.SendRaw(Ws::UpgradeRequest("", "Origin: https://chat.example.org\r\n"));
    EXPECT_EQ(allowed.ReadLine().value_or(""), "HTTP/1.1 101 Switching Protocols");
}

} // namespace
