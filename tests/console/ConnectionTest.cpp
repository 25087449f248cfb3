/*
 * Drives a real IRCConnection against a ScriptedServer on loopback, with a FakeClock installed so
 * reconnect timers fire only when a test advances the clock and calls RunDueTimers. Each test runs
 * in ConnectionTest, which owns a temporary program directory whose Login.dat the connection reads
 * at each attempt, and a RecordingView that keeps every pane line, chat link, layout, value and
 * visibility change. Socket traffic moves only while PumpUntil, Accept or ReadLine pump the event
 * loop, so tests read server lines after the step that should produce them. The tests cover
 * backoff, login lines, masking of the login key, line colours, reconnect rules, name lookup and
 * queued output.
 */
#include "ConsoleTestSupport.h"

#include "common/Clock.h"
#include "console/IRCConnection.h"
#include "net/SelfTimer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Console;

namespace
{

// Prefix byte of the connection's own status lines in the pane, compared verbatim in every
// expected entry.
const std::string Dot = "\xB7";

// A loopback port nobody listens on.
int ClosedPort()
{
    // Binding to port 0 lets the kernel pick a free loopback port; getsockname reads it back, and
    // closing the socket leaves nothing listening there, so a connect to it is refused.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class ConnectionTest : public ::testing::Test
{
protected:
    // Every clock read made by the connection then comes from the fake clock, which moves only
    // under Advance.
    ConnectionTest() { SetClock(&Clock); }
    ~ConnectionTest() override
    {
        // The connection is destroyed before the fake clock is removed, so whatever it does while
        // being destroyed still finds an installed clock.
        Conn.reset();
        SetClock(nullptr);
    }

    // Connects the console to the scripted server and reads its login lines.
    void ConnectAndLogIn(const std::string& Password = "")
    {
        // USER is the last of the login lines, so ExpectLine skipping up to it leaves the server's
        // buffer at whatever the console sends next.
        Dir.WriteLogin("127.0.0.1", Server.Port(), "C0FFEE42", Password);
        Conn->Connect();
        ASSERT_TRUE(Server.Accept());
        ASSERT_TRUE(Server.ExpectLine("USER Administration * * :Administration interfaice"));
    }

    const PaneEntry& LastEntry() const { return View.Pane.back(); }

    FakeClock Clock;
    ConsoleDir Dir;
    // Dir is declared before View, so its Root path exists when View is built from it.
    RecordingView View{Dir.Root()};
    // Conn is built for each test, but Connect is left to the test so it can write Login.dat
    // first.
    std::unique_ptr<IRCConnection> Conn = std::make_unique<IRCConnection>(View);
    ScriptedServer Server;
};

TEST_F(ConnectionTest, UnansweredAttemptsBackOffOnTheClock)
{
    Dir.WriteLogin("127.0.0.1", ClosedPort(), "KEY", "");
    Conn->Connect();
    EXPECT_EQ(LastEntry(), (PaneEntry{Dot + " Verbinden...   (1. versuch)", PaneColor::White}));
    // The delays are the attempt number squared in seconds, capped at 30 s: after attempt 3 the
    // wait is 3 x 3 x 1000 = 9000 ms, after attempt 6 it would be 36000 and is held at 30000.
    const long expectedDelays[] = {1000, 4000, 9000, 16000, 25000, 30000, 30000};
    int attempt = 1;
    for (const long delay : expectedDelays) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ASSERT_EQ(MsUntilNextTimer(), delay);
        const std::size_t shown = View.Pane.size();
        // One millisecond short of the delay must change nothing; the last millisecond must then
        // bring the Timeout line followed by the next attempt's line.
        Clock.Advance(delay - 1);
        RunDueTimers();
        EXPECT_EQ(View.Pane.size(), shown); // not a moment early
        Clock.Advance(1);
        RunDueTimers();
        ++attempt;
        // Each expiry adds two entries: Timeout in red, then the new attempt in white.
        ASSERT_GE(View.Pane.size(), 2u);
        EXPECT_EQ(View.Pane[View.Pane.size() - 2], (PaneEntry{Dot + " Timeout", PaneColor::Red}));
        EXPECT_EQ(LastEntry(), (PaneEntry{Dot + " Verbinden...   (" + std::to_string(attempt) + ". versuch)",
                                          PaneColor::White}));
    }
}

TEST_F(ConnectionTest, ChatLinkNamesThePortUnlessItIsTheDefault)
{
    // A lookup that never answers keeps every attempt from connecting; only the chat link set when
    // each attempt starts is looked at.
    Conn->LookUp = [](const std::string&, std::function<void(std::vector<std::string>)>) {}; // no DNS
    Dir.WriteLogin("irc.example", 6667, "KEY", "");
    Conn->Connect();
    EXPECT_EQ(View.ChatLink, "IRC://irc.example/");
    Dir.WriteLogin("irc.example", 6670, "KEY", "");
    // The first attempt runs out after 1000 ms and the second after 4000 ms, as in the backoff;
    // each new attempt rereads Login.dat with the host and port written just before.
    Clock.Advance(1000);
    RunDueTimers(); // the next attempt reads the login file again
    EXPECT_EQ(View.ChatLink, "IRC://irc.example:6670/");
    Dir.WriteLogin("::1", 6667, "KEY", "");
    Clock.Advance(4000);
    RunDueTimers();
    // An IPv6 literal is put in square brackets, and port 6667 is again left out.
    EXPECT_EQ(View.ChatLink, "IRC://[::1]/");
}

TEST_F(ConnectionTest, LogsInAndIdentifiesWithTheLoginKeyAtTheWelcome)
{
    Dir.WriteLogin("127.0.0.1", Server.Port(), "C0FFEE42", "secret");
    Conn->Connect();
    ASSERT_TRUE(Server.Accept());
    // The login key goes first as a server password, then the password from Login.dat, then NICK
    // and USER.
    for (const char* line : {"PASS C0FFEE42", "PASS secret", "NICK Administration",
                             "USER Administration * * :Administration interfaice"})
        EXPECT_EQ(Server.ReadLine(), line);
    EXPECT_EQ(LastEntry(), (PaneEntry{Dot + " Verbunden", PaneColor::Green}));
    EXPECT_EQ(Conn->State, ConnState::Connected);

    const std::size_t shown = View.Pane.size();
    Server.Send(":irc.test 001 Administration :Welcome\r\n");
    // Reply 001 leads to identification with the login key and then to the request for the
    // settings list, in that order.
    EXPECT_EQ(Server.ReadLine(), "privmsg nickserv :identify C0FFEE42");
    EXPECT_EQ(Server.ReadLine(), "privmsg operserv :values get valuelist");
    EXPECT_EQ(View.Pane.size(), shown); // the welcome is not shown
}

TEST_F(ConnectionTest, TheLoginKeyNeverReachesThePane)
{
    ConnectAndLogIn();
    // The key appears as a reply parameter, inside a notice text and in an ERROR line; none of
    // them may show it.
    Server.Send(":irc.test 401 Administration C0FFEE42 :No such nick\r\n"
                ":NickServ!NickServ@irc.test NOTICE Administration :key C0FFEE42 accepted\r\n"
                "ERROR :bad key C0FFEE42\r\n");
    ASSERT_TRUE(PumpUntil([&] { return LastEntry().Text.find("ERROR") != std::string::npos; }));
    for (const PaneEntry& entry : View.Pane)
        EXPECT_EQ(entry.Text.find("C0FFEE42"), std::string::npos) << entry.Text;
    // The key is replaced by eight asterisks rather than removed.
    EXPECT_EQ(LastEntry().Text, "- ERROR bad key ********");
}

TEST_F(ConnectionTest, NickInUseCountsUp)
{
    ConnectAndLogIn();
    Server.Send(":irc.test 433 * Administration :Nickname is already in use\r\n");
    EXPECT_EQ(Server.ReadLine(), "NICK Administration2");
    Server.Send(":irc.test 433 * Administration2 :Nickname is already in use\r\n");
    EXPECT_EQ(Server.ReadLine(), "NICK Administration3");
    // Setting Nick directly shows the count comes from the current nick's trailing number: 9
    // becomes 10, not 92.
    Conn->Nick = "Administration9";
    Server.Send(":irc.test 433 * Administration9 :Nickname is already in use\r\n");
    EXPECT_EQ(Server.ReadLine(), "NICK Administration10");
}

TEST_F(ConnectionTest, PaneColoursFollowTheKindOfLine)
{
    struct ColourCase {
        std::string Line;
        PaneEntry Shown;
    };
    // Colour depends on the kind of line and, for numerics, on the number: 481 is red while 376
    // stays white.
    const ColourCase cases[] = {
        {":NickServ!NickServ@irc.test NOTICE Administration :Password accepted",
         {"- NickServ: Password accepted", PaneColor::Grey}},
        {":Ann!ann@host PRIVMSG Administration :hello there", {"- Ann: hello there", PaneColor::White}},
        {":irc.test 481 Administration :Permission denied",
         {"- 481 Administration Permission denied", PaneColor::Red}},
        {":irc.test 376 Administration :End of MOTD", {"- 376 Administration End of MOTD", PaneColor::White}},
        {"ERROR :Closing link", {"- ERROR Closing link", PaneColor::Red}},
        {"NOTICE AUTH :hello", {"- NOTICE AUTH hello", PaneColor::Yellow}},
    };
    ConnectAndLogIn();
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.Line);
        Server.Send(c.Line + "\r\n");
        // Waiting on the text first makes sure the colour checked belongs to the entry this line
        // produced, not an earlier one.
        ASSERT_TRUE(PumpUntil([&] { return LastEntry().Text == c.Shown.Text; }));
        EXPECT_EQ(LastEntry().Color, c.Shown.Color);
    }
}

TEST_F(ConnectionTest, PingIsAnsweredAndNotShown)
{
    ConnectAndLogIn();
    const std::size_t shown = View.Pane.size();
    Server.Send("PING :abc\r\n");
    // The PONG repeats the PING's token.
    EXPECT_EQ(Server.ReadLine(), "PONG :abc");
    EXPECT_EQ(View.Pane.size(), shown);
}

TEST_F(ConnectionTest, SettingsValuesGoToThePage)
{
    ConnectAndLogIn();
    // Reply 690 carries a name, an index and a value after the colon; valuelist goes to DrawGUI
    // with its leading space kept, other names go to SetValueByName as name=value.
    Server.Send(":irc.test 690 Administration port 0 :6667\r\n" // unknown key: ignored
                ":irc.test 690 Administration port 1 :6667\r\n"
                ":irc.test 690 Administration valuelist 1 : i:port:Port\n" // LF alone ends a line too
                ":irc.test 690 Administration name 1 :irc.");              // waits for the rest
    // Waiting on the layout is enough, because the value line sent before it is handled first.
    ASSERT_TRUE(PumpUntil([&] { return !View.Layouts.empty(); }));
    EXPECT_EQ(View.Values, std::vector<std::string>{"port=6667"});
    EXPECT_EQ(View.Layouts, std::vector<std::string>{" i:port:Port"});
    // The rest of the split line completes name=irc.test; a second value shows the partial line
    // was kept and joined, not dropped.
    Server.Send("test\r\n");
    ASSERT_TRUE(PumpUntil([&] { return View.Values.size() == 2; }));
    EXPECT_EQ(View.Values.back(), "name=irc.test");
}

TEST_F(ConnectionTest, ALineTheSocketTakesOnlyInPartIsNotCut)
{
    ConnectAndLogIn();
    // Far more than the socket buffers hold while nobody reads on the other side.
    const std::string big(8 * 1024 * 1024, 'x');
    Conn->SendLine("PRIVMSG #big :" + big);
    Conn->SendLine("PING :after");
    // ReadLine pumps the loop, which lets the connection write the rest as the server drains its
    // socket.
    EXPECT_EQ(Server.ReadLine(), "PRIVMSG #big :" + big);
    EXPECT_EQ(Server.ReadLine(), "PING :after");
}

TEST_F(ConnectionTest, ALineEndInsideALineIsNotSent)
{
    ConnectAndLogIn();
    // Only the text before the embedded CR LF is sent; what follows never reaches the server as a
    // command of its own.
    Conn->SendLine("kline *!*@x\r\nkill *");
    Conn->SendLine("PING :after");
    EXPECT_EQ(Server.ReadLine(), "kline *!*@x");
    EXPECT_EQ(Server.ReadLine(), "PING :after");
}

TEST_F(ConnectionTest, ClosedAfterALongLifeReconnectsAtOnceFromTheFirstAttempt)
{
    ConnectAndLogIn();
    // 11 s of connected life makes the close count as the end of a lasting connection; the 5 s in
    // the next test does not.
    Clock.Advance(11000);
    Server.CloseClient();
    ASSERT_TRUE(PumpUntil([&] { return Conn->State == ConnState::Closed; }));
    EXPECT_EQ(LastEntry(), (PaneEntry{Dot + " Getrennt", PaneColor::Yellow}));
    // Closing also hides the elements tied to the connection, recorded as a false visibility.
    EXPECT_EQ(View.Visibility.back(), false);
    // The reconnect is due after 1 ms and starts again from attempt 1.
    EXPECT_EQ(MsUntilNextTimer(), 1);
    Clock.Advance(1);
    RunDueTimers();
    EXPECT_EQ(View.Pane[View.Pane.size() - 2].Text, Dot + " Timeout");
    EXPECT_EQ(LastEntry().Text, Dot + " Verbinden...   (1. versuch)");
    EXPECT_TRUE(Server.Accept()); // and it gets in again
}

TEST_F(ConnectionTest, ClosedSoonAfterTheAttemptKeepsCounting)
{
    ConnectAndLogIn();
    Clock.Advance(5000);
    Server.CloseClient();
    ASSERT_TRUE(PumpUntil([&] { return Conn->State == ConnState::Closed; }));
    // Waiting out whatever delay is due leads to attempt 2, so the count carried on from the first
    // attempt.
    Clock.Advance(MsUntilNextTimer());
    RunDueTimers();
    EXPECT_EQ(LastEntry().Text, Dot + " Verbinden...   (2. versuch)");
    ASSERT_TRUE(Server.Accept());
    ASSERT_TRUE(Server.ExpectLine("USER Administration * * :Administration interfaice"));
    Server.CloseClient();
    ASSERT_TRUE(PumpUntil([&] { return Conn->State == ConnState::Closed; }));
    // A quick close uses the same squared schedule as a timeout.
    EXPECT_EQ(MsUntilNextTimer(), 4000); // two quick failures: 2 x 2 seconds
}

TEST_F(ConnectionTest, NoNewAttemptAfterTheOperatorStoppedTheServer)
{
    ConnectAndLogIn();
    // ExitMode set before the close stands for the operator having stopped the server.
    Conn->ExitMode = true;
    Server.CloseClient();
    ASSERT_TRUE(PumpUntil([&] { return Conn->State == ConnState::Closed; }));
    // -1 means no timer is pending at all.
    EXPECT_EQ(MsUntilNextTimer(), -1);
}

} // namespace

namespace
{

TEST_F(ConnectionTest, ALineGivenWithoutAConnectionIsDroppedNotSentLater)
{
    Dir.WriteLogin("127.0.0.1", Server.Port(), "KEY", "");
    // SendLine returns false and keeps nothing, both before Connect and while the attempt is still
    // connecting.
    EXPECT_FALSE(Conn->SendLine("kill *")); // before the first attempt
    Conn->Connect();
    EXPECT_FALSE(Conn->SendLine("privmsg operserv :refresh")); // the attempt is still under way
    ASSERT_TRUE(Server.Accept());
    ASSERT_TRUE(Server.ExpectLine("USER Administration * * :Administration interfaice"));
    EXPECT_TRUE(Conn->SendLine("PING :after"));
    // PING is the first line after the login lines, so neither earlier command was queued.
    EXPECT_EQ(Server.ReadLine(), "PING :after"); // nothing from before the connection came first
}

TEST_F(ConnectionTest, ReachesTheServerByNameAndOverIPv6)
{
    struct HostCase {
        const char* Host;
        bool IPv6; // where the server listens
    };
    const HostCase cases[] = {{"localhost", false}, {"127.0.0.1", false}, {"::1", true}};
    // Each case builds its own server and connection, sharing the fixture's view and Login.dat;
    // conn keeps its own LookUp, unlike tests that replace it.
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.Host);
        ScriptedServer server(c.IPv6);
        IRCConnection conn(View);
        Dir.WriteLogin(c.Host, server.Port(), "KEY", "");
        conn.Connect();
        ASSERT_TRUE(server.Accept());
        // NICK follows the password lines, so reading it shows the login began on that address
        // family.
        EXPECT_TRUE(server.ExpectLine("NICK Administration"));
        EXPECT_EQ(conn.State, ConnState::Connected);
    }
}

// A host may have an address the server does not listen on: the next one is tried.
TEST_F(ConnectionTest, AnAddressThatRefusesLeadsToTheNext)
{
    Conn->LookUp = [](const std::string&, std::function<void(std::vector<std::string>)> Done) {
        // The server listens on IPv4 only, so ::1 is refused and the second entry is no address at
        // all; only the third can connect.
        Done({"::1", "not an address", "127.0.0.1"});
    };
    Dir.WriteLogin("irc.example", Server.Port(), "KEY", "");
    Conn->Connect();
    ASSERT_TRUE(Server.Accept());
    EXPECT_TRUE(Server.ExpectLine("NICK Administration"));
}

// An address whose connect never finishes (a route that swallows it) is left for the next one.
TEST_F(ConnectionTest, AnAddressThatNeverAnswersIsLeftForTheNext)
{
    // A listener on ::1 whose queue is full: the kernel answers nobody else who knocks.
    const int stuck = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int filler = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int only = 1;
    setsockopt(stuck, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // The port number is the IPv4 server's, so the same host and port lead first to the stuck ::1
    // listener and then to the real server.
    address.sin6_port = htons(static_cast<std::uint16_t>(Server.Port()));
    ASSERT_EQ(bind(stuck, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // With a backlog of 0, the filler's one connection is enough to fill the queue.
    ASSERT_EQ(listen(stuck, 0), 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    Conn->LookUp = [](const std::string&, std::function<void(std::vector<std::string>)> Done) {
        Done({"::1", "127.0.0.1"});
    };
    Dir.WriteLogin("irc.example", Server.Port(), "KEY", "");
    Conn->Connect();
    // For 300 ms of real time the attempt stays on ::1 without connecting.
    EXPECT_FALSE(PumpUntil([&] { return Conn->State == ConnState::Connected; }, 300));
    Clock.Advance(300);
    RunDueTimers();
    ASSERT_TRUE(Server.Accept());
    EXPECT_TRUE(Server.ExpectLine("NICK Administration"));
    close(filler);
    close(stuck);
}

// The window goes on while the name is looked up: the attempt's timer still runs out and starts
// the next attempt, and the answer that finally comes for an attempt given up is passed over.
TEST_F(ConnectionTest, ASlowLookupHoldsNothingUpAndALateAnswerIsPassedOver)
{
    std::vector<std::function<void(std::vector<std::string>)>> pending;
    // Each attempt's Done is stored instead of called, so the test answers lookups in the order it
    // chooses.
    Conn->LookUp = [&](const std::string& Host, std::function<void(std::vector<std::string>)> Done) {
        EXPECT_EQ(Host, "irc.example");
        pending.push_back(std::move(Done));
    };
    Dir.WriteLogin("irc.example", Server.Port(), "KEY", "");
    Conn->Connect();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(LastEntry().Text, Dot + " Verbinden...   (1. versuch)");
    Clock.Advance(1000);
    // The attempt's 1000 ms timer runs out with the lookup still open, and a second lookup starts
    // with attempt 2.
    RunDueTimers();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(LastEntry().Text, Dot + " Verbinden...   (2. versuch)");

    pending[0]({"127.0.0.1"}); // the first attempt's answer: too late
    // Pumping for 200 ms shows the stale answer starts no connection.
    EXPECT_FALSE(PumpUntil([&] { return Conn->State == ConnState::Connected; }, 200));
    // Only the current attempt's answer leads to a connect.
    pending[1]({"127.0.0.1"});
    ASSERT_TRUE(Server.Accept());
    EXPECT_TRUE(PumpUntil([&] { return Conn->State == ConnState::Connected; }));
}

TEST_F(ConnectionTest, LinesTheConnectionTookWithItAreCounted)
{
    ConnectAndLogIn();
    // Far more than the socket buffers hold while nobody reads on the other side.
    const std::string big(8 * 1024 * 1024, 'x');
    Conn->SendLine("PRIVMSG #big :" + big);
    Conn->SendLine("PING :after");
    // The big line leaves output queued, with the PING behind it.
    ASSERT_TRUE(Conn->HasQueuedOutput());
    Conn->CloseConnection();
    // The partly written line and the PING behind it count as the two not sent, reported before
    // the line that says the connection closed.
    EXPECT_EQ(View.Pane[View.Pane.size() - 2], (PaneEntry{Dot + " 2 Zeilen nicht gesendet", PaneColor::Red}));
    EXPECT_EQ(LastEntry().Text, Dot + " Getrennt");
}

} // namespace
