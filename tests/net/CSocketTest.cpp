/*
 * Exercises the socket wrapper over real loopback connections, driving the event loop with
 * RunLoopUntil and RunLoopFor so that event handlers run from the loop and not from the call that
 * caused them. EventLog hooks a socket's handlers to record each event as a string and to drain
 * incoming data as it arrives. LoopbackPair builds on it to set up a listener, an outgoing client
 * and an accepted server side before a test starts. The tests check event order, byte-for-byte
 * transfer, closes from either end, refused and name-based connects, back-pressure on a full send
 * buffer, and handlers that destroy, disconnect or reuse their own socket.
 */
#include "net/CSocket.h"

#include "net/LoopDriver.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// Records the events of one socket in the order they came; data is read as it arrives.
struct EventLog {
    // Each event as one string, with Error carrying its number and description, so a test can
    // compare a whole sequence against a vector literal.
    std::vector<std::string> Events;
    // Everything OnDataArrival drained, appended across calls.
    std::string Received;
    // Set when Closed came: what had been received by then.
    std::string ReceivedAtClose;

    // Replaces all six handlers of Socket with lambdas that capture this, so the log must outlive
    // the socket's use of them; LoopbackPair keeps both as members for that reason. Calling it
    // again restores handlers that a test cleared, as FullSocketRaisesSendCompleteOnceDrained
    // does.
    void Wire(CSocket& Socket)
    {
        Socket.OnConnected = [this] { Events.push_back("Connected"); };
        Socket.OnSendComplete = [this] { Events.push_back("SendComplete"); };
        Socket.OnConnectionRequest = [this] { Events.push_back("Request"); };
        Socket.OnError = [this](int Number, const std::string& Description) {
            Events.push_back("Error " + std::to_string(Number) + " " + Description);
        };
        Socket.OnClosed = [this] {
            Events.push_back("Closed");
            ReceivedAtClose = Received;
        };
        // Loops until Receive returns 0 or less, so one arrival event takes every waiting piece,
        // since Receive hands back at most 1024 bytes a call.
        Socket.OnDataArrival = [this, &Socket] {
            std::string piece;
            while (Socket.Receive(piece) > 0)
                Received += piece;
        };
    }
    // Counts exact matches only, so an Error entry never matches a bare event name.
    int Count(const std::string& Event) const
    {
        int count = 0;
        for (const std::string& e : Events)
            count += e == Event ? 1 : 0;
        return count;
    }
};

// Port 0 lets the system pick a free port, and the asserts check that Listen wrote the chosen port
// back into LocalPort. An ASSERT in a void helper returns only from the helper, so callers go on
// after a failure.
void ListenOnLoopback(CSocket& Listener)
{
    Listener.LocalAddress = "127.0.0.1";
    Listener.LocalPort = 0;
    Listener.Listen();
    ASSERT_EQ(Listener.State, SockState::Listening);
    ASSERT_NE(Listener.LocalPort, 0);
}

// A connected pair over loopback: Client connected out, Server accepted from a listener. The
// logs are wired and hold the events of the setup.
struct LoopbackPair {
    CSocket Listener;
    CSocket Client;
    CSocket Server;
    EventLog ClientLog;
    EventLog ServerLog;

    // The listener's request handler accepts into Server, so the accept happens inside the loop.
    // The wait also requires one SendComplete on each side, so every setup event is in before the
    // test starts; tests that replace handlers do so after Open returns.
    void Open()
    {
        ListenOnLoopback(Listener);
        Listener.OnConnectionRequest = [this] { Server.Accept(Listener); };
        ClientLog.Wire(Client);
        ServerLog.Wire(Server);
        Client.Connect("127.0.0.1", Listener.LocalPort);
        ASSERT_TRUE(RunLoopUntil([&] {
            return Client.State == SockState::Connected && Server.State == SockState::Connected &&
                   ClientLog.Count("SendComplete") == 1 && ServerLog.Count("SendComplete") == 1;
        }));
    }
};

// Asks the kernel through FIONREAD how many bytes wait unread on the descriptor. A failed ioctl
// reads as 0, which keeps a RunLoopUntil waiting instead of passing.
std::size_t Unread(const CSocket& Socket)
{
    int count = 0;
    if (ioctl(Socket.SocketHandle, FIONREAD, &count) != 0) return 0;
    return static_cast<std::size_t>(count);
}

// The second listener cannot bind the first one's port; it must end Closed with handle 0 and raise
// no Error event, not even later from the loop.
TEST(CSocket, ListenOnBusyPortStaysClosedQuietly)
{
    CSocket first;
    ListenOnLoopback(first);
    CSocket second;
    EventLog log;
    log.Wire(second);
    second.LocalAddress = "127.0.0.1";
    second.LocalPort = first.LocalPort;
    second.Listen();
    EXPECT_EQ(second.State, SockState::Closed);
    EXPECT_EQ(second.SocketHandle, 0);
    RunLoopFor(30);
    EXPECT_TRUE(log.Events.empty());
}

// An unparsable local address ends the same way: Closed, with handle 0.
TEST(CSocket, ListenOnUnknownLocalAddressFails)
{
    CSocket listener;
    listener.LocalAddress = "not an address";
    listener.Listen();
    EXPECT_EQ(listener.State, SockState::Closed);
    EXPECT_EQ(listener.SocketHandle, 0);
}

TEST(CSocket, ConnectAndAcceptRaiseTheirEventsInOrder)
{
    LoopbackPair pair;
    pair.Open();
    // Connected comes before the first SendComplete; the accepted side gets its SendComplete alone.
    EXPECT_EQ(pair.ClientLog.Events, (std::vector<std::string>{"Connected", "SendComplete"}));
    EXPECT_EQ(pair.ServerLog.Events, (std::vector<std::string>{"SendComplete"}));
    // The client's RemotePort is the listener's port, while the server side sees the client's
    // system-chosen port, so only non-zero is checked there.
    EXPECT_EQ(pair.Client.RemoteHost, "127.0.0.1");
    EXPECT_EQ(pair.Client.RemotePort, pair.Listener.LocalPort);
    EXPECT_EQ(pair.Server.RemoteHost, "127.0.0.1");
    EXPECT_NE(pair.Server.RemotePort, 0);
    EXPECT_EQ(pair.Listener.State, SockState::Listening); // goes on listening for the next one
}

TEST(CSocket, BytesPassUnchangedBothWays)
{
    LoopbackPair pair;
    pair.Open();
    // The explicit length 14 keeps the embedded zero byte, where a C-string constructor would
    // stop. Together with the high bytes and CR LF, this shows that nothing is converted or cut.
    const std::string toServer("NICK \xC4rger\0\xFF\r\n", 14);
    const std::string toClient = ":server 001 \xE4\r\n";
    EXPECT_EQ(pair.Client.SendData(toServer), static_cast<long>(toServer.size()));
    EXPECT_EQ(pair.Server.SendData(toClient), static_cast<long>(toClient.size()));
    // Waits on sizes first and compares contents afterwards, so a mismatch shows as a failed
    // comparison and not as a timeout.
    ASSERT_TRUE(RunLoopUntil([&] {
        return pair.ServerLog.Received.size() == toServer.size() &&
               pair.ClientLog.Received.size() == toClient.size();
    }));
    EXPECT_EQ(pair.ServerLog.Received, toServer);
    EXPECT_EQ(pair.ClientLog.Received, toClient);
    // A send that went through in full asks for no SendComplete.
    RunLoopFor(20);
    EXPECT_EQ(pair.ClientLog.Count("SendComplete"), 1);
}

TEST(CSocket, PeerCloseRaisesClosedOnceAfterItsData)
{
    LoopbackPair pair;
    pair.Open();
    ASSERT_EQ(pair.Server.SendData("last words\r\n"), 12);
    pair.Server.Disconnect();
    // ReceivedAtClose is captured inside the Closed handler, so it proves that the data came
    // before the close event.
    ASSERT_TRUE(RunLoopUntil([&] { return pair.ClientLog.Count("Closed") == 1; }));
    EXPECT_EQ(pair.ClientLog.ReceivedAtClose, "last words\r\n");
    EXPECT_EQ(pair.Client.State, SockState::Closed);
    EXPECT_EQ(pair.Client.SocketHandle, 0);
    // Once closed, the socket takes nothing and SendData returns 0.
    EXPECT_EQ(pair.Client.SendData("anyone?"), 0);
    // More loop time shows that Closed is not raised a second time.
    RunLoopFor(30);
    EXPECT_EQ(pair.ClientLog.Count("Closed"), 1);
}

TEST(CSocket, ResetConnectionRaisesClosed)
{
    LoopbackPair pair;
    pair.Open();
    // The outgoing socket lingers 0 seconds, so closing it resets the connection.
    pair.Client.Disconnect();
    ASSERT_TRUE(RunLoopUntil([&] { return pair.ServerLog.Count("Closed") == 1; }));
    EXPECT_EQ(pair.Server.State, SockState::Closed);
    EXPECT_EQ(pair.Server.SocketHandle, 0);
    EXPECT_EQ(pair.ClientLog.Count("Closed"), 0); // Disconnect raises nothing
}

TEST(CSocket, OwnerThatStopsReadingStillGetsClosed)
{
    LoopbackPair pair;
    pair.Open();
    int offers = 0;
    // A handler that never reads leaves the data waiting; the close must still be noticed, raised
    // and its handle released, and the arrival must have been offered at least once.
    pair.Client.OnDataArrival = [&] { ++offers; }; // never reads
    ASSERT_EQ(pair.Server.SendData("ignored"), 7);
    pair.Server.Disconnect();
    ASSERT_TRUE(RunLoopUntil([&] { return pair.ClientLog.Count("Closed") == 1; }));
    EXPECT_GE(offers, 1);
    EXPECT_EQ(pair.Client.SocketHandle, 0);
}

TEST(CSocket, ReceiveTakesAtMost1024Bytes)
{
    LoopbackPair pair;
    pair.Open();
    pair.Server.OnDataArrival = nullptr; // leave the bytes waiting
    ASSERT_EQ(pair.Client.SendData(std::string(1500, 'a')), 1500);
    // Waits until all 1500 bytes are in the kernel buffer, so the first Receive sees more than
    // 1024 at once and is split: 1024, then 476.
    ASSERT_TRUE(RunLoopUntil([&] { return Unread(pair.Server) >= 1500; }));
    std::string buf;
    EXPECT_EQ(pair.Server.Receive(buf), 1024);
    EXPECT_EQ(buf.size(), 1024u);
    EXPECT_EQ(pair.Server.Receive(buf), 476);
    EXPECT_EQ(buf, std::string(476, 'a'));
    EXPECT_EQ(pair.Server.Receive(buf), 0);
    EXPECT_EQ(buf.size(), 1024u); // nothing read: the buffer keeps its full size
}

TEST(CSocket, NothingToSendOrNoSocketSendsNothing)
{
    // A default-constructed socket has no handle, so both SendData and Receive return 0; an empty
    // send on a connected socket also returns 0.
    CSocket idle;
    EXPECT_EQ(idle.SendData("text"), 0);
    std::string buf;
    EXPECT_EQ(idle.Receive(buf), 0);
    LoopbackPair pair;
    pair.Open();
    EXPECT_EQ(pair.Client.SendData(""), 0);
}

TEST(CSocket, ConnectToRefusedPortRaisesError)
{
    long freePort = 0;
    {
        // The probe is destroyed at the end of the block, so the port it got is released and,
        // unless another process takes it, refuses connections.
        CSocket probe; // a port that was just free and has nobody listening now
        ListenOnLoopback(probe);
        freePort = probe.LocalPort;
    }
    CSocket client;
    EventLog log;
    log.Wire(client);
    client.Connect("127.0.0.1", freePort);
    EXPECT_TRUE(log.Events.empty()); // the outcome comes from the loop, never from inside Connect
    ASSERT_TRUE(RunLoopUntil([&] { return !log.Events.empty(); }));
    RunLoopFor(20);
    // The Error event carries number 0 with the refusal text; the extra 20 ms show that no Closed
    // follows.
    EXPECT_EQ(log.Events, (std::vector<std::string>{"Error 0 Connection refused."}));
    EXPECT_EQ(client.State, SockState::Closed);
    EXPECT_EQ(client.SocketHandle, 0);
}

// Looking a name up would hold the loop until a name server answers: Connect takes addresses
// only, and a name, known or not, ends quietly without a lookup.
TEST(CSocket, ConnectToANameEndsQuietly)
{
    // Each name, the empty string included, must leave the socket Closed with handle 0 and raise
    // no event during 30 ms of loop.
    for (const char* name : {"localhost", "no-such-host.invalid", ""}) {
        SCOPED_TRACE(name);
        CSocket client;
        EventLog log;
        log.Wire(client);
        client.Connect(name, 6667);
        EXPECT_EQ(client.State, SockState::Closed);
        EXPECT_EQ(client.SocketHandle, 0);
        RunLoopFor(30);
        EXPECT_TRUE(log.Events.empty());
    }
}

TEST(CSocket, ConnectsToIPv6AndIPv4Addresses)
{
    struct AddressCase {
        const char* Listen;
        const char* Connect;
    };
    // Covers bracketed IPv6 text and the short dotted IPv4 form on the connecting side.
    for (const AddressCase& c : {AddressCase{"::1", "::1"}, AddressCase{"::1", "[::1]"},
                                 AddressCase{"127.0.0.1", "127.0.0.1"}, AddressCase{"127.0.0.1", "127.1"}}) {
        SCOPED_TRACE(c.Connect);
        CSocket listener;
        listener.LocalAddress = c.Listen;
        listener.Listen();
        ASSERT_EQ(listener.State, SockState::Listening);
        CSocket server;
        listener.OnConnectionRequest = [&] { server.Accept(listener); };
        CSocket client;
        EventLog log;
        log.Wire(client);
        client.Connect(c.Connect, listener.LocalPort);
        ASSERT_TRUE(RunLoopUntil(
            [&] { return log.Count("Connected") == 1 && server.State == SockState::Connected; }));
        // c.Listen is turned into a std::string because comparing it with a literal would compare
        // pointers. The accepted side shows IPv6 loopback as 0::1, which is the text AddressText
        // gives for ::1.
        EXPECT_EQ(server.RemoteHost, c.Listen == std::string("::1") ? "0::1" : "127.0.0.1");
    }
}

TEST(CSocket, ConnectAgainDropsTheOldConnection)
{
    LoopbackPair pair;
    pair.Open();
    CSocket second;
    pair.Listener.OnConnectionRequest = [&] { second.Accept(pair.Listener); };
    // Connects the already connected Client again. The old connection must close, which is seen as
    // Closed on the old server side, and the new one is accepted into second, which gives the
    // client its second Connected.
    pair.Client.Connect("127.0.0.1", pair.Listener.LocalPort);
    ASSERT_TRUE(RunLoopUntil([&] {
        return pair.ServerLog.Count("Closed") == 1 && second.State == SockState::Connected &&
               pair.ClientLog.Count("Connected") == 2;
    }));
}

TEST(CSocket, FullSocketRaisesSendCompleteOnceDrained)
{
    LoopbackPair pair;
    pair.Open();
    pair.Server.OnDataArrival = nullptr; // nobody reads until the sender is stuck
    // Sends 1 MiB blocks until one is taken only in part; 64 tries bound the loop at 64 MiB.
    const std::string block(1 << 20, 'z');
    long accepted = 0;
    for (int i = 0; i < 64; ++i) {
        accepted = pair.Client.SendData(block);
        if (accepted != static_cast<long>(block.size())) break;
    }
    ASSERT_NE(accepted, static_cast<long>(block.size())) << "loopback took 64 MiB without pushing back";
    // The one SendComplete is the one from Open: a partial send raises nothing at once.
    EXPECT_EQ(pair.ClientLog.Count("SendComplete"), 1);
    RunLoopFor(20);
    EXPECT_EQ(pair.ClientLog.Count("SendComplete"), 1); // still full: nothing yet
    // Re-wiring restores the draining OnDataArrival, so the server reads, the client's buffer
    // drains and the pending SendComplete comes.
    pair.ServerLog.Wire(pair.Server);
    ASSERT_TRUE(RunLoopUntil([&] { return pair.ClientLog.Count("SendComplete") == 2; }));
    RunLoopFor(20);
    EXPECT_EQ(pair.ClientLog.Count("SendComplete"), 2); // once per refusal, not while writable
}

TEST(CSocket, DataHandlerMayDestroyItsSocket)
{
    CSocket listener;
    ListenOnLoopback(listener);
    CSocket accepted;
    listener.OnConnectionRequest = [&] { accepted.Accept(listener); };
    auto client = std::make_unique<CSocket>();
    int closedEvents = 0;
    client->OnClosed = [&] { ++closedEvents; };
    // Resetting the unique_ptr destroys the socket from inside its own handler. The loop must
    // survive this and must raise no Closed for the destroyed socket, even though the peer's close
    // arrived as well.
    client->OnDataArrival = [&] { client.reset(); };
    client->Connect("127.0.0.1", listener.LocalPort);
    ASSERT_TRUE(RunLoopUntil([&] { return accepted.State == SockState::Connected; }));
    // Data and the close usually come in one pass; the handler destroys the socket at the data.
    ASSERT_EQ(accepted.SendData("bye"), 3);
    accepted.Disconnect();
    // Becomes true only once the data handler has run.
    ASSERT_TRUE(RunLoopUntil([&] { return client == nullptr; }));
    RunLoopFor(20);
    EXPECT_EQ(closedEvents, 0);
}

TEST(CSocket, ClosedHandlerMayDisconnect)
{
    LoopbackPair pair;
    pair.Open();
    // Disconnect called from within OnClosed must still leave the socket Closed with handle 0.
    pair.Client.OnClosed = [&] {
        pair.ClientLog.Events.push_back("Closed");
        pair.Client.Disconnect();
    };
    pair.Server.Disconnect();
    ASSERT_TRUE(RunLoopUntil([&] { return pair.ClientLog.Count("Closed") == 1; }));
    EXPECT_EQ(pair.Client.SocketHandle, 0);
    EXPECT_EQ(pair.Client.State, SockState::Closed);
}

TEST(CSocket, ListenerMayAcceptIntoItself)
{
    CSocket listener;
    ListenOnLoopback(listener);
    EventLog listenerLog;
    listenerLog.Wire(listener);
    // Accepting with the listener as both target and source turns the listening socket into the
    // accepted connection. Its State reads Connected afterwards, and it receives data through the
    // log wired on it earlier.
    listener.OnConnectionRequest = [&] { listener.Accept(listener); };
    CSocket client;
    EventLog clientLog;
    clientLog.Wire(client);
    client.Connect("127.0.0.1", listener.LocalPort);
    ASSERT_TRUE(RunLoopUntil([&] { return listener.State == SockState::Connected; }));
    ASSERT_EQ(client.SendData("hi"), 2);
    ASSERT_TRUE(RunLoopUntil([&] { return listenerLog.Received == "hi"; }));
    EXPECT_EQ(listener.RemoteHost, "127.0.0.1");
}

} // namespace
