// The WebSocket layer without sockets: upgrade requests answered or refused, frames turned into
// IRC lines and lines into frames, and the limits a client meets.

#include "net/WebSocket.h"
#include "common/Clock.h"
#include "support_lib/WsFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

std::string Header(std::string_view Line)
{
    // Adds the CR LF line end, for header lines passed to RequestWith.
    return std::string(Line) + "\r\n";
}

// A browser's request with one header line changed: Drop removes the line that starts with it,
// Add appends lines.
std::string RequestWith(std::string_view Drop, std::string_view Add = "")
{
    std::string request = Ws::UpgradeRequest("", "");
    if (!Drop.empty()) {
        const std::size_t at = request.find(Drop);
        // The erase runs from the start of the match to just past its CR LF, so the whole line
        // goes; a Drop that is not found leaves the request unchanged.
        if (at != std::string::npos) request.erase(at, request.find("\r\n", at) + 2 - at);
    }
    // Inserting two bytes before the end puts Add ahead of the final CR LF, the empty line that
    // ends the headers, so added lines stay inside the header block.
    request.insert(request.size() - 2, Add);
    return request;
}

struct UpgradeCase {
    std::string_view Name;
    std::string Request;
    int Status; // 0: still incomplete
};

TEST(UpgradeRequest, AnswersAndRefusals)
{
    // Status 101 accepts, 0 means that more bytes are needed, and the 4xx codes refuse. A new
    // Sec-WebSocket-Key of twenty Base64 characters decodes to 15 bytes where the handshake needs
    // 16, so it is refused although it is valid Base64. The 9000-byte padding goes past the header
    // limit, so 431 comes even for a request line that has not ended yet.
    const std::vector<UpgradeCase> cases = {
        {"a browser's request", Ws::UpgradeRequest(""), 101},
        {"line feeds alone end lines too",
         "GET /chat HTTP/1.1\nHost: h\nUpgrade: websocket\nConnection: "
         "keep-alive, Upgrade\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\n"
         "Sec-WebSocket-Version: 13\n\n",
         101},
        {"headers not ended yet", Ws::UpgradeRequest("").substr(0, 60), 0},
        {"nothing but the request line yet", "GET / HTTP/1.1\r\n", 0},
        {"a plain page request", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", 426},
        {"an IRC client on the wrong port", "NICK ann\r\n", 400},
        {"a TLS hello on a port without TLS", std::string("\x16\x03\x01\x02\x00", 5), 400},
        {"POST", "POST / HTTP/1.1\r\nHost: h\r\n\r\n", 405},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 400},
        {"a request line of four words", "GET / x HTTP/1.1\r\n\r\n", 400},
        {"no Host", RequestWith("Host:"), 400},
        {"two Hosts", RequestWith("", Header("Host: other")), 400},
        {"Connection without upgrade", RequestWith("Connection:", Header("Connection: keep-alive")), 400},
        {"version 8", RequestWith("Sec-WebSocket-Version:", Header("Sec-WebSocket-Version: 8")), 426},
        {"no key", RequestWith("Sec-WebSocket-Key:"), 400},
        {"a key of 15 bytes",
         RequestWith("Sec-WebSocket-Key:", Header("Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAA")), 400},
        {"a key that is not Base64", RequestWith("Sec-WebSocket-Key:", Header("Sec-WebSocket-Key: !!")), 400},
        {"two keys", RequestWith("", Header("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==")), 400},
        {"a body", RequestWith("", Header("Content-Length: 5")), 400},
        {"an empty body is none", RequestWith("", Header("Content-Length: 0")), 101},
        {"a chunked body", RequestWith("", Header("Transfer-Encoding: chunked")), 400},
        {"a folded header", RequestWith("", Header(" folded")), 400},
        {"a header without colon", RequestWith("", Header("Nonsense")), 400},
        {"a space before the colon", RequestWith("", Header("Origin : x")), 400},
        {"a control byte in a value", RequestWith("", Header("X-Odd: a\x01z")), 400},
        {"headers beyond the limit", RequestWith("", Header("X-Pad: " + std::string(9000, 'a'))), 431},
        {"a request line that never ends", "GET /" + std::string(9000, 'a'), 431},
    };
    // Default policy: as the plain page request shows, it has no page responder, because that
    // request is answered 426.
    const WebSocketPolicy policy;
    for (const UpgradeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const UpgradeAnswer answer = ReadUpgradeRequest(c.Request, policy);
        EXPECT_EQ(answer.Status, c.Status);
        // A status of 0 must come with the Incomplete outcome, and no response is checked.
        if (c.Status == 0) {
            EXPECT_EQ(answer.Result, UpgradeAnswer::Outcome::Incomplete);
            continue;
        }
        // Every answer is a whole HTTP response; a refusal says it closes.
        EXPECT_EQ(answer.Response.rfind("HTTP/1.1 " + std::to_string(c.Status) + " ", 0), 0u)
            << answer.Response;
        // For a refusal, the reason text follows the empty line as the body and ends in a line
        // feed.
        if (c.Status != 101) {
            EXPECT_EQ(answer.Result, UpgradeAnswer::Outcome::Refused);
            EXPECT_NE(answer.Response.find("\r\nConnection: close\r\n"), std::string::npos);
            EXPECT_NE(answer.Response.find("\r\n\r\n" + answer.Reason + "\n"), std::string::npos);
        }
    }
}

TEST(UpgradeRequest, AcceptKeyAndWhatFollowsTheRequest)
{
    // A frame sent right behind the request stays unread: Consumed equals the request's length,
    // which leaves the frame for the session.
    const std::string request = Ws::UpgradeRequest("") + Ws::ClientFrame(Ws::Text, "NICK ann");
    const UpgradeAnswer answer = ReadUpgradeRequest(request, WebSocketPolicy{});
    ASSERT_EQ(answer.Status, 101);
    // The accept value follows from the request's key, so it is compared as fixed text.
    EXPECT_NE(answer.Response.find("\r\nSec-WebSocket-Accept: " + std::string(Ws::SampleAccept) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(answer.Response.find("Sec-WebSocket-Protocol"), std::string::npos); // none asked, none named
    EXPECT_EQ(answer.Consumed, Ws::UpgradeRequest("").size());
}

struct SubprotocolCase {
    std::string_view Offered;
    std::string_view Chosen;
    WebSocketMode Mode;
};

TEST(UpgradeRequest, SubprotocolIsTheClientsFirstKnownOne)
{
    // The server takes the first offer, in the client's order, that it knows, with or without a
    // space after the comma. Binary mode comes only with binary.ircv3.net; when nothing is known,
    // the mode is Text.
    constexpr SubprotocolCase cases[] = {
        {"", "", WebSocketMode::Text},
        {"text.ircv3.net", "text.ircv3.net", WebSocketMode::Text},
        {"binary.ircv3.net", "binary.ircv3.net", WebSocketMode::Binary},
        {"binary.ircv3.net, text.ircv3.net", "binary.ircv3.net", WebSocketMode::Binary},
        {"chat, text.ircv3.net,binary.ircv3.net", "text.ircv3.net", WebSocketMode::Text},
        {"chat, xmpp", "", WebSocketMode::Text}, // nothing known: none, and the client decides
    };
    for (const SubprotocolCase& c : cases) {
        SCOPED_TRACE(c.Offered);
        const UpgradeAnswer answer = ReadUpgradeRequest(Ws::UpgradeRequest(c.Offered), WebSocketPolicy{});
        ASSERT_EQ(answer.Status, 101);
        EXPECT_EQ(answer.Subprotocol, c.Chosen);
        EXPECT_EQ(answer.Mode, c.Mode);
        if (!c.Chosen.empty()) {
            EXPECT_NE(answer.Response.find("Sec-WebSocket-Protocol: " + std::string(c.Chosen) + "\r\n"),
                      std::string::npos);
        }
    }
}

struct OriginCase {
    std::string_view Origin, Patterns;
    bool Allowed;
};

TEST(UpgradeRequest, OriginsAgainstTheAllowedPatterns)
{
    // Patterns are separated by spaces. A pattern without "://" is matched against the origin's
    // host alone, ignoring case and port. A pattern with a leading "*." matches subdomains but not
    // the bare domain, and a pattern with "://" must equal the whole origin. Empty patterns let
    // every origin in, while "null" matches no host pattern.
    constexpr OriginCase cases[] = {
        {"https://chat.example.org", "", true},
        {"https://chat.example.org", "chat.example.org", true},
        {"https://CHAT.example.org:8443", "chat.example.org", true}, // host alone, any case
        {"https://evil.example.net", "chat.example.org", false},
        {"https://a.example.org", "*.example.org", true},
        {"https://example.org", "*.example.org", false},
        {"http://chat.example.org", "https://chat.example.org", false}, // with "://": the whole origin
        {"https://chat.example.org", "https://chat.example.org other.example", true},
        {"null", "chat.example.org", false},
    };
    for (const OriginCase& c : cases) {
        SCOPED_TRACE(std::string(c.Origin) + " against " + std::string(c.Patterns));
        EXPECT_EQ(OriginAllowed(c.Origin, c.Patterns), c.Allowed);
        WebSocketPolicy policy;
        policy.AllowedOrigins = std::string(c.Patterns);
        const std::string request = Ws::UpgradeRequest("", "Origin: " + std::string(c.Origin) + "\r\n");
        // The same cases go through a full request, where an origin that is not allowed is refused
        // with 403.
        EXPECT_EQ(ReadUpgradeRequest(request, policy).Status, c.Allowed ? 101 : 403);
    }
    // A client that is no browser names no origin and is let in whatever the patterns say.
    WebSocketPolicy strict;
    strict.AllowedOrigins = "chat.example.org";
    EXPECT_EQ(ReadUpgradeRequest(Ws::UpgradeRequest(""), strict).Status, 101);
}

// A session after a successful upgrade, with what it wrote so far read as frames.
class Session : public ::testing::Test
{
protected:
    // Feeds the upgrade request, requires the session to be Open, then erases the 101 response
    // through its empty line, so that Output holds only frames for Written.
    void Open(std::string_view Subprotocol = "text.ircv3.net")
    {
        Ws.Receive(::Ws::UpgradeRequest(Subprotocol));
        ASSERT_EQ(Ws.State(), WebSocketSession::Phase::Open);
        const std::size_t end = Ws.Output().find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        Ws.Output().erase(0, end + 4);
    }
    std::vector<::Ws::Frame> Written()
    {
        std::vector<::Ws::Frame> frames;
        while (std::optional<::Ws::Frame> frame = ::Ws::TakeServerFrame(Ws.Output()))
            frames.push_back(*frame);
        return frames;
    }
    // Takes the lines read so far and leaves Input empty, so each check sees only what came since
    // the last call.
    std::string Lines() { return std::exchange(Ws.Input(), {}); }

    WebSocketPolicy Policy;
    // Policy is declared first because members are initialised in declaration order and Ws is
    // built from it.
    WebSocketSession Ws{Policy};
};

TEST_F(Session, FramesBecomeLines)
{
    Open();
    Ws.Receive(::Ws::ClientFrame(::Ws::Text, "NICK ann") +
               ::Ws::ClientFrame(::Ws::Binary, "USER a 0 * :Ann"));
    // Text and binary frames alike become lines that end in a bare line feed.
    EXPECT_EQ(Lines(), "NICK ann\nUSER a 0 * :Ann\n");
    // A message in pieces is one line; a control frame may come between the pieces.
    Ws.Receive(::Ws::ClientFrame(::Ws::Text, "PRIVMSG #a :he", false) + ::Ws::ClientFrame(::Ws::Ping, "p") +
               ::Ws::ClientFrame(::Ws::Continuation, "llo"));
    EXPECT_EQ(Lines(), "PRIVMSG #a :hello\n");
    // The ping between the pieces gets a pong that carries its payload.
    const std::vector<::Ws::Frame> pong = Written();
    ASSERT_EQ(pong.size(), 1u);
    EXPECT_EQ(pong[0].Opcode, ::Ws::Pong);
    EXPECT_EQ(pong[0].Payload, "p");
    // Line ends a client adds, and empty frames, change nothing.
    Ws.Receive(::Ws::ClientFrame(::Ws::Text, "PING :x\r\n") + ::Ws::ClientFrame(::Ws::Text, ""));
    // The client's own CR LF is kept and no line feed is added after it; the empty frame adds
    // nothing.
    EXPECT_EQ(Lines(), "PING :x\r\n");
}

TEST_F(Session, BytesMayArriveOneByOne)
{
    const std::string all =
        ::Ws::UpgradeRequest("binary.ircv3.net") + ::Ws::ClientFrame(::Ws::Binary, "NICK ann");
    // The request and the frame arrive one byte per Receive, so the session must hold partial
    // input in both phases and still pick Binary mode from the offer.
    for (const char c : all)
        Ws.Receive(std::string_view(&c, 1));
    EXPECT_EQ(Ws.State(), WebSocketSession::Phase::Open);
    EXPECT_EQ(Ws.Mode(), WebSocketMode::Binary);
    EXPECT_EQ(Lines(), "NICK ann\n");
}

TEST_F(Session, LinesBecomeFramesOfTheChosenKind)
{
    Open("text.ircv3.net");
    // Only complete lines are taken, each a frame without its line end.
    EXPECT_EQ(Ws.Send(":a PRIVMSG b :one\r\n:a PRIVMSG b :caf\xE9\r\n:a PRIV"), 39u);
    // Send returned 39, the 19 and 20 bytes of the two complete lines; the 7 bytes of the
    // unfinished third line are not taken and make no frame.
    std::vector<::Ws::Frame> frames = Written();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].Opcode, ::Ws::Text);
    EXPECT_EQ(frames[0].Payload, ":a PRIVMSG b :one");
    // A text frame must be UTF-8: a Windows-1252 byte shows as the replacement character.
    EXPECT_EQ(frames[1].Payload, ":a PRIVMSG b :caf\xEF\xBF\xBD");

    WebSocketSession binary{Policy};
    binary.Receive(::Ws::UpgradeRequest("binary.ircv3.net"));
    binary.Output().erase(0, binary.Output().find("\r\n\r\n") + 4);
    // 20 is the whole line, CR LF included.
    EXPECT_EQ(binary.Send(":a PRIVMSG b :caf\xE9\r\n"), 20u);
    const std::optional<::Ws::Frame> raw = ::Ws::TakeServerFrame(binary.Output());
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->Opcode, ::Ws::Binary);
    EXPECT_EQ(raw->Payload, ":a PRIVMSG b :caf\xE9"); // the bytes as they are
}

struct EndCase {
    std::string_view Name;
    std::string Bytes;
    int CloseCode;
};

TEST_F(Session, WhatEndsTheConnection)
{
    // A limit of 64 lets each case show a 64-byte message passing, while 65 bytes, or 40 plus 40
    // in pieces, end the session with 1009.
    Policy.MaxMessage = 64;
    const std::vector<EndCase> cases = {
        {"the client closes", ::Ws::ClientFrame(::Ws::Close, "\x03\xE8"), 1000},
        {"a frame without mask", ::Ws::ClientFrame(::Ws::Text, "NICK ann", true, false), 1002},
        {"a text frame that is not UTF-8", ::Ws::ClientFrame(::Ws::Text, "PRIVMSG b :caf\xE9"), 1007},
        {"a message beyond the limit", ::Ws::ClientFrame(::Ws::Text, std::string(65, 'x')), 1009},
        {"pieces beyond the limit together",
         ::Ws::ClientFrame(::Ws::Text, std::string(40, 'x'), false) +
             ::Ws::ClientFrame(::Ws::Continuation, std::string(40, 'x')),
         1009},
        {"an unknown opcode", ::Ws::ClientFrame(0x3, "x"), 1002},
        {"a close whose reason is not UTF-8", ::Ws::ClientFrame(::Ws::Close, "\x03\xE8\xE9"), 1007},
    };
    // Every case ends the same whether its bytes come at once or one by one.
    for (const bool oneByOne : {false, true})
        for (const EndCase& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (oneByOne ? ", one byte at a time" : ""));
            WebSocketSession session{Policy};
            session.Receive(::Ws::UpgradeRequest("text.ircv3.net"));
            session.Output().erase(0, session.Output().find("\r\n\r\n") + 4);
            // The message at the limit still passes; then the case.
            session.Receive(::Ws::ClientFrame(::Ws::Text, std::string(64, 'y')));
            EXPECT_EQ(session.Input(), std::string(64, 'y') + "\n");
            // A QUIT frame follows each case, so the test can check that nothing after the ending
            // frame becomes a line.
            const std::string bytes = c.Bytes + ::Ws::ClientFrame(::Ws::Text, "QUIT");
            if (oneByOne)
                for (const char byte : bytes)
                    session.Receive(std::string_view(&byte, 1));
            else
                session.Receive(bytes);
            EXPECT_EQ(session.State(), WebSocketSession::Phase::Over);
            EXPECT_EQ(session.Input(), std::string(64, 'y') + "\n"); // nothing after the end is read
            EXPECT_FALSE(session.EndReason().empty());
            const std::optional<::Ws::Frame> close = ::Ws::TakeServerFrame(session.Output());
            ASSERT_TRUE(close);
            EXPECT_EQ(close->Opcode, ::Ws::Close);
            EXPECT_EQ(close->CloseCode(), c.CloseCode);
            // Once the session is Over, Send takes nothing and returns 0.
            EXPECT_EQ(session.Send("NOTICE x :late\r\n"), 0u);
        }
}

struct IdleFrameCase {
    std::string_view Name;
    std::string Frame; // one frame that brings no line
    bool Answered;     // a ping gets a pong
};

// Frames without a line never reach the flood rule of lines: a budget a second stands in for it.
TEST_F(Session, FramesWithoutALineHaveABudgetASecond)
{
    FakeClock clock;
    // The fake clock makes each second of the budget exact; it is reset at the end of the test.
    SetClock(&clock);
    Policy.MaxIdleFramesPerSecond = 4;
    const std::vector<IdleFrameCase> cases = {
        {"pings", ::Ws::ClientFrame(::Ws::Ping, "p"), true},
        {"pongs", ::Ws::ClientFrame(::Ws::Pong, "p"), false},
        {"empty text frames", ::Ws::ClientFrame(::Ws::Text, ""), false},
        {"empty pieces of a message that never ends", ::Ws::ClientFrame(::Ws::Continuation, "", false),
         false},
    };
    for (const IdleFrameCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WebSocketSession session{Policy};
        session.Receive(::Ws::UpgradeRequest("text.ircv3.net"));
        session.Output().erase(0, session.Output().find("\r\n\r\n") + 4);
        // For the continuation case, a Text frame without FIN opens a message first, so the empty
        // pieces continue it.
        if (c.Frame[0] == ::Ws::Continuation) session.Receive(::Ws::ClientFrame(::Ws::Text, "PRIV", false));
        std::string budget;
        for (int i = 0; i < Policy.MaxIdleFramesPerSecond; ++i)
            budget += c.Frame;
        // The budget, in each of two seconds, passes; pings are answered.
        for (int second = 0; second < 2; ++second) {
            // Advancing 1000 ms starts a new second, so each batch of four falls within its own
            // second's budget.
            clock.Advance(1000);
            session.Receive(budget);
            EXPECT_EQ(session.State(), WebSocketSession::Phase::Open);
            std::size_t pongs = 0;
            while (std::optional<::Ws::Frame> frame = ::Ws::TakeServerFrame(session.Output())) {
                EXPECT_EQ(frame->Opcode, ::Ws::Pong);
                ++pongs;
            }
            // Every frame in a batch is the same, so the batch size divided by the size of one
            // frame gives four, which is the expected number of pongs for pings.
            EXPECT_EQ(pongs, c.Answered ? budget.size() / c.Frame.size() : 0u);
        }
        // One more within that second ends the session with 1008; what follows is not read.
        session.Receive(c.Frame + ::Ws::ClientFrame(::Ws::Text, "QUIT"));
        EXPECT_EQ(session.State(), WebSocketSession::Phase::Over);
        EXPECT_EQ(session.Input(), "");
        std::optional<::Ws::Frame> last;
        while (std::optional<::Ws::Frame> frame = ::Ws::TakeServerFrame(session.Output()))
            last = frame;
        ASSERT_TRUE(last);
        EXPECT_EQ(last->Opcode, ::Ws::Close);
        EXPECT_EQ(last->CloseCode(), 1008);
    }
    // Reset so that later tests do not read this test's clock.
    SetClock(nullptr);
}

TEST_F(Session, TheServerSaysGoodbye)
{
    Open();
    // Closing from the server writes one close frame and ends the session at once; a frame that
    // comes later gives no line.
    Ws.Close(1000);
    EXPECT_EQ(Ws.State(), WebSocketSession::Phase::Over);
    const std::vector<::Ws::Frame> frames = Written();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].CloseCode(), 1000);
    Ws.Receive(::Ws::ClientFrame(::Ws::Text, "NICK late"));
    EXPECT_TRUE(Lines().empty());
}

TEST_F(Session, RefusedUpgradeAnswersAndEnds)
{
    // With no page responder, a plain GET is refused with 426, the session ends, and Send returns
    // 0.
    Ws.Receive("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(Ws.State(), WebSocketSession::Phase::Over);
    EXPECT_EQ(Ws.Output().rfind("HTTP/1.1 426 ", 0), 0u);
    EXPECT_EQ(Ws.Send("NOTICE x :y\r\n"), 0u);
}

// With a responder, a request that asks for no upgrade is a page request: what it asks for, whether
// it takes gzip and whether the connection may be asked again.
class NoPages final : public HttpResponder
{
public:
    // Answers every page request with an empty reply, because these tests look only at how the
    // request is read.
    HttpReply Answer(const HttpRequest&) override { return {}; }
};

struct PageCase {
    std::string_view Request;
    std::string_view Path, Query;
    bool Gzip, KeepAlive;
};

TEST(PageRequest, Table)
{
    // Path and query split at the question mark. Gzip counts for gzip or * unless q is 0, matched
    // without case and with spaces around the semicolon, while a token that only contains gzip
    // does not count. HTTP/1.1 keeps the connection unless it says close, while HTTP/1.0 keeps it
    // only with Keep-Alive. An HTTP/1.0 request without Host is still read as a page.
    constexpr PageCase cases[] = {
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", "/", "", false, true},
        {"GET /a.js?v=1&x HTTP/1.1\r\nHost: h\r\nAccept-Encoding: gzip, deflate, br\r\n\r\n", "/a.js",
         "v=1&x", true, true},
        {"HEAD /a HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "/a", "", false, false},
        {"GET / HTTP/1.1\r\nHost: h\r\nAccept-Encoding: gzip;q=0\r\n\r\n", "/", "", false, true},
        {"GET / HTTP/1.1\r\nHost: h\r\nAccept-Encoding: GZIP ; q=0.5\r\n\r\n", "/", "", true, true},
        {"GET / HTTP/1.1\r\nHost: h\r\nAccept-Encoding: *\r\n\r\n", "/", "", true, true},
        {"GET / HTTP/1.1\r\nHost: h\r\nAccept-Encoding: x-gzip-not\r\n\r\n", "/", "", false, true},
        {"GET / HTTP/1.0\r\n\r\n", "/", "", false, false},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "/", "", false, true},
    };
    NoPages pages;
    WebSocketPolicy policy;
    policy.Pages = &pages;
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.Request);
        const UpgradeAnswer answer = ReadUpgradeRequest(c.Request, policy);
        ASSERT_EQ(answer.Result, UpgradeAnswer::Outcome::Page);
        EXPECT_EQ(answer.Page.Path, c.Path);
        EXPECT_EQ(answer.Page.Query, c.Query);
        EXPECT_EQ(answer.Page.AcceptsGzip, c.Gzip);
        EXPECT_EQ(answer.KeepAlive, c.KeepAlive);
        // Consumed covers the whole request, so a next request on a kept connection starts right
        // after it.
        EXPECT_EQ(answer.Consumed, c.Request.size());
    }
    // Without a responder the same requests are told to upgrade, as before.
    policy.Pages = nullptr;
    // Without a responder, the GET is refused with 426 and the HEAD with 405, as in the refusal
    // table.
    EXPECT_EQ(ReadUpgradeRequest(cases[0].Request, policy).Status, 426);
    EXPECT_EQ(ReadUpgradeRequest(cases[2].Request, policy).Status, 405);
}

} // namespace
