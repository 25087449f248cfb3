// The send buffer and the line assembly at their limits: a client that stops reading is closed
// once 8192 characters wait for it, also in the middle of a channel broadcast, and a line of 8192
// characters whose CR and LF arrive apart is still one line.

#include "server/channels/IRCChannel.h"
#include "server/core/IRCServer.h"
#include "server/core/LanguageTexts.h"
#include "server/core/TextIds.h"
#include "server/irc/IRCConnection.h"
#include "support_lib/InProcessServer.h"

#include <gtest/gtest.h>

#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class ConnectionTestAccess
{
public:
    static std::size_t SendBufferSize(const IRCConnection& Conn) { return Conn.SendBuffer.size(); }
    static std::size_t RecvBufferSize(const IRCConnection& Conn) { return Conn.RecvBuffer.size(); }
};

namespace
{

// A client that reads only while it registers and joins, with a receive buffer as small as the
// system allows, so that what the server writes soon stays in the server's send buffer.
TestClient SlowReader(InProcessServer& Server, std::string_view Nick, std::string_view Channel)
{
    TestClient client;
    client.Pump = [&Server] { Server.Pump(); };
    client.SmallReceiveBuffer = true;
    client.Connect(Server.Server->LocalIrcPort);
    client.Register(Nick);
    if (!Channel.empty()) {
        client.Send("JOIN " + std::string(Channel));
        client.Expect(" 366 ");
    }
    return client;
}

IRCConnection& ConnOf(InProcessServer& Server, std::string_view Nick)
{
    IRCConnection* conn = Server.Server->FindConnByNick(Nick, ConnState::Registered);
    EXPECT_NE(conn, nullptr) << Nick;
    return *conn;
}

// Queues lines straight into the connection, each followed by the write at the end of a pass,
// until the socket takes no more and the rest waits in the send buffer.
void FillSocket(IRCConnection& Conn)
{
    const std::string line(1000, 'f');
    for (int i = 0; i < 100000 && ConnectionTestAccess::SendBufferSize(Conn) == 0; ++i) {
        Conn.SendLine(line);
        Conn.FlushOutput();
    }
    ASSERT_GT(ConnectionTestAccess::SendBufferSize(Conn), 0u);
}

TEST(SendBuffer, TheCharacterAfter8192WaitingOnesCloses)
{
    InProcessServer server;
    for (const std::size_t waiting : {std::size_t{8192}, std::size_t{8193}}) {
        SCOPED_TRACE(waiting);
        const std::string nick = "Slow" + std::to_string(waiting);
        TestClient slow = SlowReader(server, nick, "");
        IRCConnection& conn = ConnOf(server, nick);
        FillSocket(conn);
        const std::size_t queued = ConnectionTestAccess::SendBufferSize(conn);
        ASSERT_LT(queued + 2, waiting);
        conn.SendLine(std::string(waiting - queued - 2, 'x')); // the line and its CR LF
        conn.FlushOutput();                                    // the end of the pass
        EXPECT_EQ(conn.State == ConnState::Free, waiting > 8192);
        if (conn.State != ConnState::Free) {
            EXPECT_EQ(ConnectionTestAccess::SendBufferSize(conn), 8192u);
        }
    }
}

TEST(SendBuffer, SlowReaderClosedInTheMiddleOfABroadcast)
{
    InProcessServer server;
    TestClient ann = server.RegisteredClient("Ann");
    ann.Send("JOIN #talk");
    ann.Expect(" 366 ");
    TestClient slow = SlowReader(server, "Slow", "#talk");
    TestClient bob = server.RegisteredClient("Bob");
    bob.Send("JOIN #talk");
    bob.Expect(" 366 ");
    IRCConnection& slowConn = ConnOf(server, "Slow");
    // Members in joining order: Ann, Slow, Bob; Bob hears of every line after Slow.
    const std::vector<IRCConnection*> members = server.Server->FindOpenChannel("#talk")->Users;
    ASSERT_EQ(members.size(), 3u);
    ASSERT_EQ(members[1], &slowConn);

    // Bob must get every line in order, and the QUIT of the closed member among them. A relayed
    // line holds at most 512 bytes: four go in each write, so that the slow reader falls behind
    // soon.
    const std::string text(2000, 't');
    constexpr int PerWrite = 4;
    std::vector<std::string> quits;
    int sent = 0;
    bool inOrder = true;
    for (; sent < 8000 && slowConn.State != ConnState::Free && inOrder; sent += PerWrite) {
        std::string burst;
        for (int k = 0; k < PerWrite; ++k)
            burst += "PRIVMSG #talk :" + std::to_string(sent + k) + " " + text + "\r\n";
        ann.SendRaw(burst);
        for (int k = 0; k < PerWrite && inOrder;) {
            const std::optional<std::string> line = bob.ReadLine();
            if (!line) {
                inOrder = false;
                break;
            }
            if (line->find(" QUIT ") != std::string::npos) {
                quits.push_back(*line);
                continue;
            }
            if (line->find(" PRIVMSG #talk :" + std::to_string(sent + k) + " ") != std::string::npos) {
                ++k;
                continue;
            }
            ADD_FAILURE() << "out of order: " << line->substr(0, 60);
            inOrder = false;
        }
        if (sent % 500 == 500 - PerWrite) server.Advance(2000); // no flood limit for this talk
    }
    ASSERT_EQ(slowConn.State, ConnState::Free) << "not closed after " << sent << " lines";
    if (quits.empty()) {
        for (const std::string& line : bob.Sync())
            if (line.find(" QUIT ") != std::string::npos) quits.push_back(line);
    }
    EXPECT_EQ(quits,
              std::vector<std::string>{":Slow!" + slowConn.UserID + "@" + slowConn.XHostName +
                                       " QUIT :" + GetLangText(TextQuitError, 0) + "(Sendbuffer owerflow)"});
    EXPECT_EQ(server.Server->FindOpenChannel("#talk")->Users.size(), 2u);

    // The talk goes on without the closed member, and nothing more is queued for it.
    for (int more = 0; more < 20; ++more) {
        ann.Send("PRIVMSG #talk :after " + std::to_string(more));
        bob.Expect(" PRIVMSG #talk :after " + std::to_string(more));
    }
    EXPECT_EQ(ConnectionTestAccess::SendBufferSize(slowConn), 0u);
    EXPECT_EQ(slowConn.State, ConnState::Free);
    EXPECT_EQ(server.Server->ConCount, 2);
}

// Closing an identified user stores his values and asks for a sync. When the end of the pass is
// what closes him (his buffer overflowed), nothing after it would sync for him: the pass does.
TEST(SendBuffer, ClosingAtTheEndOfThePassIsSyncedInThatPass)
{
    InProcessServer server;
    TestClient slow = SlowReader(server, "Slow", "");
    slow.Send("NS register secret1 slow@example.org");
    slow.Expect(GetLangText(TextIdentified, 0));
    IRCConnection& conn = ConnOf(server, "Slow");
    ASSERT_EQ(conn.IdentNick, "Slow");
    FillSocket(conn);
    conn.SendLine(std::string(8192, 'x')); // more than may wait: the write closes him
    ASSERT_FALSE(server.Server->DBase.SyncPending());
    server.Server->EndOfPass();
    EXPECT_EQ(conn.State, ConnState::Free);
    EXPECT_FALSE(server.Server->DBase.SyncPending());
}

TEST(LineAssembly, CarriageReturnAndLineFeedInSeparatePackets)
{
    InProcessServer server;
    const std::string head = "PING :";
    for (const std::size_t length : {std::size_t{8192}, std::size_t{8193}}) {
        SCOPED_TRACE(length);
        const std::string nick = "Long" + std::to_string(length);
        TestClient client = server.RegisteredClient(nick);
        IRCConnection& conn = ConnOf(server, nick);
        client.SendRaw(head + std::string(length - head.size(), 'a') + "\r");
        // The server has read everything but the line feed before it arrives.
        server.PumpUntil([&] {
            return conn.State == ConnState::Free || ConnectionTestAccess::RecvBufferSize(conn) == length + 1;
        });
        client.SendRaw("\n");
        if (length == 8192) {
            const std::string pong = client.Expect(" PONG ");
            EXPECT_NE(pong.find(std::string(100, 'a')), std::string::npos);
            EXPECT_EQ(pong.back(), 'a') << "the CR ends the line, it is not part of it";
        } else {
            EXPECT_NE(client.Expect("ERROR :").find(" Flooding"), std::string::npos);
            EXPECT_TRUE(client.WaitClosed());
        }
    }
}

} // namespace
