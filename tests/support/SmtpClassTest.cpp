/*
 * Drives SmtpClass against FakeRelay, a loopback SMTP server run on the same event loop, with a
 * FakeClock installed so time-outs move only when a test moves the clock. Each test shapes the
 * relay's replies or behaviour, calls Send, then runs the loop until the client is Idle with QUIT
 * last in the relay's transcript, or until OnError or OnSent has recorded an event. The relay's
 * Transcript of received lines is compared with the expected dialogue, and Events keeps the order
 * of the client's callbacks. Timer tests use Advance, which moves the clock and runs due timers,
 * to pin down exactly when "Time out" fires.
 */
#include "server/support/SmtpClass.h"

#include "common/Clock.h"
#include "net/LoopDriver.h"
#include "server/support/DateTexts.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

// Weak, so that the real date texts win wherever they are linked in; these tests always give
// the client a date of their own.
__attribute__((weak)) std::string MailDate()
{
    // The dialogue test expects the date from the MailDateText set in SetUp, not this text.
    return "Thu, 1 Jan 1970 00:00:00 +0000";
}

namespace
{

// An SMTP relay on loopback, driven by the same loop: it answers each command, records every
// line the client sent (commands and message alike) and closes after QUIT.
class FakeRelay
{
public:
    CSocket Listener;
    CSocket Conn;
    std::vector<std::string> Transcript;
    // Counts accepted connections; tests use it to show a second mail opened a new one and a busy
    // Send opened none.
    int Connections = 0;
    // Counts closes reported by OnClosed on the accepted connection; tests wait on it to see the
    // client hang up.
    int ClosedByClient = 0;
    bool Answering = true; // false: takes the connection and says nothing
    std::string HeloReply = "250 relay.test";
    std::string RcptReply = "250 recipient ok";
    // When set, HELO gets no reply and the relay drops the connection instead.
    bool CloseAtHelo = false;

    FakeRelay()
    {
        Listener.LocalAddress = "127.0.0.1";
        // Port 0 lets the system choose a free port; SetUp copies the chosen LocalPort into
        // Client.Port.
        Listener.LocalPort = 0;
        Listener.Listen();
        // Each new connection resets the partial line and DATA mode so a second mail starts clean;
        // the greeting goes out only when Answering.
        Listener.OnConnectionRequest = [this] {
            Conn.Accept(Listener);
            ++Connections;
            Pending.clear();
            InData = false;
            if (Answering) Reply("220 relay.test ready");
        };
        Conn.OnDataArrival = [this] { Read(); };
        Conn.OnClosed = [this] { ++ClosedByClient; };
    }

    void Reply(const std::string& Line) { Conn.SendData(Line + "\r\n"); }

    // The lines between DATA and the final ".", as they came over the wire.
    std::vector<std::string> MessageLines() const
    {
        std::vector<std::string> lines;
        bool inData = false;
        for (const std::string& line : Transcript) {
            // The check for "." comes before adding, so the terminator is excluded, and DATA is
            // marked only afterwards, so the DATA command itself is excluded too.
            if (inData && line == ".") break;
            if (inData) lines.push_back(line);
            if (line == "DATA") inData = true;
        }
        return lines;
    }

private:
    std::string Pending;
    bool InData = false;

    void Read()
    {
        std::string piece;
        // Drains every chunk available now; bytes after the last CRLF stay in Pending until the
        // next arrival, so a line split across reads is joined.
        while (Conn.Receive(piece) > 0) {
            Pending += piece;
            for (std::size_t end = Pending.find("\r\n"); end != std::string::npos;
                 end = Pending.find("\r\n")) {
                const std::string line = Pending.substr(0, end);
                Pending.erase(0, end + 2);
                Handle(line);
            }
        }
    }

    void Handle(const std::string& Line)
    {
        // Every line is recorded before any decision, even when the relay is silent or inside the
        // message.
        Transcript.push_back(Line);
        if (!Answering) return;
        if (InData) {
            // Inside DATA only a lone "." ends the message; doubled-dot lines such as ".." stay
            // message lines.
            if (Line != ".") return;
            InData = false;
            Reply("250 queued");
            return;
        }
        // Commands are matched on their first four characters, e.g. "RCPT TO: <...>" gives "RCPT";
        // a shorter line gives a shorter word that matches nothing.
        const std::string word = Line.substr(0, 4);
        if (word == "HELO" && CloseAtHelo) {
            Conn.Disconnect();
        } else if (word == "HELO") {
            Reply(HeloReply);
        } else if (word == "MAIL") {
            Reply("250 sender ok");
        } else if (word == "RCPT") {
            Reply(RcptReply);
        } else if (word == "DATA") {
            InData = true;
            Reply("354 end with a line holding a dot");
        } else if (word == "QUIT") {
            Reply("221 bye");
            Conn.Disconnect();
        }
    }
};

// The client's commands from HELO to DATA for the addresses set in SetUp.
const std::vector<std::string> GreetingToData = {
    "HELO 127.0.0.1",
    "MAIL FROM: <nickserv@irc.test>",
    "RCPT TO: <ann@example.org>",
    "DATA",
};

class SmtpClassTest : public ::testing::Test
{
protected:
    FakeClock Fake;
    FakeRelay Relay;
    SmtpClass Client;
    std::vector<std::string> Events;

    void SetUp() override
    {
        ASSERT_EQ(Relay.Listener.State, SockState::Listening);
        // Installs the fake clock for the whole program; TearDown removes it again.
        SetClock(&Fake);
        Client.Server = "127.0.0.1";
        Client.Port = std::to_string(Relay.Listener.LocalPort);
        Client.FromAddress = "nickserv@irc.test";
        Client.MailDateText = [] { return std::string("Sat, 7 Jan 2006 09:05:03 +0100"); };
        Client.OnError = [this](const std::string& Description) { Events.push_back("Error " + Description); };
        Client.OnSent = [this] { Events.push_back("Sent"); };
    }
    void TearDown() override { SetClock(nullptr); }

    void SendPasswordMail(std::string_view Text = "Hello Ann,\r\nyour password is secret.")
    {
        Client.Send(Text, "Your password", "ann@example.org");
    }
    // Moves the fake clock and runs whatever timer became due.
    void Advance(std::int64_t Ms)
    {
        Fake.Advance(Ms);
        RunDueTimers();
    }
    // True only when the client went Idle and the relay's last recorded line is QUIT, within
    // RunLoopUntil's limit.
    bool MailDone()
    {
        return RunLoopUntil([&] {
            return Client.State == SmtpConn::Idle && !Relay.Transcript.empty() &&
                   Relay.Transcript.back() == "QUIT";
        });
    }
};

TEST_F(SmtpClassTest, DeliversOneMailWithTheExactDialogue)
{
    SendPasswordMail();
    // Send only starts connecting; the whole dialogue happens inside the loop.
    EXPECT_EQ(Client.State, SmtpConn::Connecting);
    ASSERT_TRUE(MailDone());
    std::vector<std::string> expected = GreetingToData;
    // Headers come from the sender, recipient and subject of Send, the date from MailDateText and
    // a UTF-8 plain-text type; the body's CRLF-separated lines follow the blank line, then the "."
    // terminator and QUIT.
    const std::vector<std::string> message = {
        "From: <nickserv@irc.test>",
        "To: <ann@example.org>",
        "Subject: Your password",
        "Date: Sat, 7 Jan 2006 09:05:03 +0100",
        "MIME-Version: 1.0",
        "Content-Type: text/plain;",
        "  charset=\"utf-8\"",
        "Content-Transfer-Encoding: 7bit",
        "",
        "Hello Ann,",
        "your password is secret.",
        ".",
        "QUIT",
    };
    expected.insert(expected.end(), message.begin(), message.end());
    EXPECT_EQ(Relay.Transcript, expected);
    EXPECT_EQ(Events, (std::vector<std::string>{"Sent"}));
    EXPECT_EQ(Client.smtpState, SmtpStep::None);
    EXPECT_EQ(Client.ToAddress, "ann@example.org");
    // No timer remains after delivery.
    EXPECT_EQ(PendingTimerCount(), 0u); // the relay's close ended the time-out too
}

TEST_F(SmtpClassTest, HyphenatedReplyAdvancesLikeAPlainOne)
{
    // A "250-" continuation line counts as a complete positive reply, so MAIL follows right after
    // it.
    Relay.HeloReply = "250-relay.test greets you";
    SendPasswordMail();
    ASSERT_TRUE(MailDone());
    EXPECT_EQ(Events, (std::vector<std::string>{"Sent"}));
    EXPECT_EQ(Relay.Transcript[1], "MAIL FROM: <nickserv@irc.test>");
    // LastMSG holds the latest reply's text without its code: "221 bye" gives "bye".
    EXPECT_EQ(Client.LastMSG, "bye");
}

TEST_F(SmtpClassTest, RefusedRecipientReportsTheReplyAndGoesIdle)
{
    // Spaces around the reply text do not reach the error description, as the expected event
    // shows.
    Relay.RcptReply = "550  No such user here  ";
    SendPasswordMail();
    ASSERT_TRUE(RunLoopUntil([&] { return !Events.empty(); }));
    EXPECT_EQ(Events, (std::vector<std::string>{"Error No such user here"}));
    EXPECT_EQ(Client.State, SmtpConn::Idle);
    EXPECT_EQ(Client.smtpState, SmtpStep::None);
    // The client closes by itself after the refusal, without QUIT, so the transcript ends at RCPT.
    ASSERT_TRUE(RunLoopUntil([&] { return Relay.ClosedByClient == 1; }));
    EXPECT_EQ(Relay.Transcript.back(), "RCPT TO: <ann@example.org>");

    // The next mail starts a connection of its own.
    Relay.RcptReply = "250 recipient ok";
    Events.clear();
    SendPasswordMail();
    ASSERT_TRUE(MailDone());
    EXPECT_EQ(Relay.Connections, 2);
    EXPECT_EQ(Events, (std::vector<std::string>{"Sent"}));
}

TEST_F(SmtpClassTest, TimerOfARefusedMailStillRunsOutOnce)
{
    Relay.RcptReply = "554 rejected";
    SendPasswordMail();
    ASSERT_TRUE(RunLoopUntil([&] { return !Events.empty(); }));
    // Even after the refusal the time-out still reports once at 8 s; the following minute adds no
    // second one.
    Advance(8000);
    Advance(60000);
    EXPECT_EQ(Events, (std::vector<std::string>{"Error rejected", "Error Time out"}));
    EXPECT_EQ(Client.State, SmtpConn::Idle);
}

TEST_F(SmtpClassTest, SilentRelayTimesOutEightSecondsAfterSend)
{
    Relay.Answering = false;
    SendPasswordMail();
    ASSERT_TRUE(RunLoopUntil([&] { return Client.State == SmtpConn::Connected && Relay.Connections == 1; }));
    // 7999 ms after Send nothing has fired; the next millisecond reaches 8000 ms.
    Advance(7999);
    EXPECT_TRUE(Events.empty());
    Advance(1);
    EXPECT_EQ(Events, (std::vector<std::string>{"Error Time out"}));
    EXPECT_EQ(Client.State, SmtpConn::Idle);
    EXPECT_EQ(Client.smtpState, SmtpStep::None);
    ASSERT_TRUE(RunLoopUntil([&] { return Relay.ClosedByClient == 1; }));
    // After the time-out no timer is left: a further minute adds no event.
    Advance(60000);
    EXPECT_EQ(Events.size(), 1u);
}

TEST_F(SmtpClassTest, ReplyPostponesTheTimeOut)
{
    Relay.Answering = false;
    SendPasswordMail();
    ASSERT_TRUE(RunLoopUntil([&] { return Relay.Connections == 1; }));
    // Moves the clock without running timers, so the late greeting arrives 3 s after Send.
    Fake.Advance(3000);
    Relay.Reply("220 late greeting");
    ASSERT_TRUE(RunLoopUntil([&] { return !Relay.Transcript.empty(); }));
    Advance(5000); // first look 8 s after Send: only 5 s of silence
    Advance(1999);
    EXPECT_TRUE(Events.empty());
    Advance(1); // looks every 2 s: 7 s of silence now
    EXPECT_EQ(Events, (std::vector<std::string>{"Error Time out"}));
}

TEST_F(SmtpClassTest, WrappedTickCountStartsTheSilenceAfresh)
{
    Fake.UpMs = 0x7FFFFFFF - 1000; // the signed tick count wraps 1 s after Send
    Relay.Answering = false;
    SendPasswordMail();
    ASSERT_TRUE(RunLoopUntil([&] { return Relay.Connections == 1; }));
    Advance(8000); // wrapped: the silence counts from here
    // After the restart the checks at 2, 4 and 6 s pass; the 1999 ms and 1 ms steps show the error
    // comes exactly with the check at 8 s.
    for (int look = 0; look < 3; ++look)
        Advance(2000);
    Advance(1999);
    EXPECT_TRUE(Events.empty());
    Advance(1);
    EXPECT_EQ(Events, (std::vector<std::string>{"Error Time out"}));
}

TEST_F(SmtpClassTest, UnresolvableRelayTimesOut)
{
    Client.Server = "no-such-host.invalid";
    SendPasswordMail();
    // A short loop run lets the name lookup fail; that failure reports nothing by itself, only the
    // 8 s time-out does.
    RunLoopFor(20);
    EXPECT_TRUE(Events.empty());
    Advance(8000);
    EXPECT_EQ(Events, (std::vector<std::string>{"Error Time out"}));
}

TEST_F(SmtpClassTest, UnreachableRelayReportsServerClosed)
{
    const long port = Relay.Listener.LocalPort;
    // With the listener closed the connect is refused, which the client reports as "Server closed"
    // with no timer left behind.
    Relay.Listener.Disconnect(); // nobody listens there any more
    Client.Port = std::to_string(port);
    SendPasswordMail();
    ASSERT_TRUE(RunLoopUntil([&] { return !Events.empty(); }));
    EXPECT_EQ(Events, (std::vector<std::string>{"Error Server closed"}));
    EXPECT_EQ(Client.State, SmtpConn::Idle);
    EXPECT_EQ(PendingTimerCount(), 0u);
}

TEST_F(SmtpClassTest, RelayClosingEarlyReportsServerClosed)
{
    Relay.CloseAtHelo = true;
    SendPasswordMail();
    ASSERT_TRUE(RunLoopUntil([&] { return !Events.empty(); }));
    EXPECT_EQ(Events, (std::vector<std::string>{"Error Server closed"}));
    EXPECT_EQ(Client.State, SmtpConn::Idle);
    EXPECT_EQ(Client.smtpState, SmtpStep::None);
}

TEST_F(SmtpClassTest, SecondSendWhileBusyIsIgnored)
{
    SendPasswordMail();
    // A Send while a mail is under way is dropped: one connection, Ann as recipient, one Sent.
    Client.Send("other text", "Other subject", "bob@example.org");
    ASSERT_TRUE(MailDone());
    EXPECT_EQ(Relay.Connections, 1);
    EXPECT_EQ(Relay.Transcript[2], "RCPT TO: <ann@example.org>");
    EXPECT_EQ(Events, (std::vector<std::string>{"Sent"}));
}

TEST_F(SmtpClassTest, LinesStartingWithADotAreDoubled)
{
    // Body lines starting with "." get one more dot; a dot elsewhere in a line is left alone.
    SendPasswordMail(".starts\r\nmiddle . dot\r\n.\r\n..two");
    ASSERT_TRUE(MailDone());
    const std::vector<std::string> lines = Relay.MessageLines();
    ASSERT_GE(lines.size(), 4u);
    // The last four message lines are the four body lines.
    const std::vector<std::string> body(lines.end() - 4, lines.end());
    EXPECT_EQ(body, (std::vector<std::string>{"..starts", "middle . dot", "..", "...two"}));
}

TEST_F(SmtpClassTest, LargeMessageIsDeliveredWholeBeforeQuit)
{
    // A small receive window on the relay makes the client's socket refuse part of the message.
    const int small = 8192;
    // Set on the listener before any accept, so the accepted connection takes the small receive
    // buffer.
    ASSERT_EQ(setsockopt(Relay.Listener.SocketHandle, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    std::string text;
    // 60000 lines of about 100 bytes each, some 6 MB, far more than the sockets take at once.
    const int lineCount = 60000;
    for (int i = 0; i < lineCount; ++i)
        text += "line " + std::to_string(i) + std::string(88, '-') + "\r\n";
    text += "end";
    SendPasswordMail(text);
    // State 5 with the dialogue over: the message is only partly handed over.
    ASSERT_TRUE(RunLoopUntil(
        [&] { return Client.smtpState == SmtpStep::None && Client.State == SmtpConn::SendingMessage; },
        5000));
    EXPECT_TRUE(Events.empty());
    ASSERT_TRUE(RunLoopUntil(
        [&] {
            return Client.State == SmtpConn::Idle && Relay.Connections == 1 && !Relay.Transcript.empty() &&
                   Relay.Transcript.back() == "QUIT";
        },
        10000));
    const std::vector<std::string> lines = Relay.MessageLines();
    // Nine header lines including the blank one, then lineCount lines, then the final "end".
    ASSERT_EQ(lines.size(), 9u + lineCount + 1);
    EXPECT_EQ(lines[9], "line 0" + std::string(88, '-'));
    EXPECT_EQ(lines[9 + lineCount - 1], "line " + std::to_string(lineCount - 1) + std::string(88, '-'));
    EXPECT_EQ(lines.back(), "end");
    // The terminating dot sits just before QUIT, so QUIT went out only after the whole message.
    EXPECT_EQ(Relay.Transcript[Relay.Transcript.size() - 2], ".");
    EXPECT_EQ(Events, (std::vector<std::string>{"Sent"}));
}

struct PortCase {
    const char* Port;
    const char* Used;
};
// A port text that reads as zero, whether "0", empty or a name, becomes 25 on Send; a number is
// kept.
constexpr PortCase PortCases[] = {
    {"0", "25"},
    {"", "25"},
    {"smtp", "25"},
    {"587", "587"},
};

TEST_F(SmtpClassTest, PortThatReadsAsZeroIs25)
{
    for (const PortCase& c : PortCases) {
        SCOPED_TRACE(c.Port);
        Client.Port = c.Port;
        SendPasswordMail();
        EXPECT_EQ(Client.Port, c.Used);
        // Cancel ends the attempt and its timer, so each row starts from Idle and no timer is left
        // at the end.
        Client.Cancel();
        EXPECT_EQ(Client.State, SmtpConn::Idle);
    }
    EXPECT_EQ(PendingTimerCount(), 0u);
}

TEST_F(SmtpClassTest, TimerEventForAnotherIdIsIgnored)
{
    Relay.Answering = false;
    SendPasswordMail();
    Fake.Advance(60000);
    // Id 2 changes nothing although the clock is 60 s on; the client stays Connecting because
    // Fake.Advance ran no timers.
    Client.TimerEvent(2);
    EXPECT_TRUE(Events.empty());
    EXPECT_EQ(Client.State, SmtpConn::Connecting);
}

} // namespace
