#pragma once
// IRC over WebSocket for accepted connections: the HTTP upgrade request read and answered, then one
// IRC line per frame (wslay cuts and builds the frames). A session sits between a socket and its
// owner the way a TLS session does: the owner reads and writes the lines it always does, the session
// turns them into frames and back. It does no input or output of its own, so any bytes can be fed
// to it, in any pieces.

#include "net/HttpServe.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct wslay_event_context;

// What a WebSocket listener accepts. The server owns it; its listener and every session of it
// read the one object, so a changed setting holds for the next upgrade at once.
struct WebSocketPolicy {
    // Space-separated patterns the Origin header of a browser must match ("*" stands for any run
    // of characters, letter case does not matter); a pattern without "://" is compared with the
    // origin's host alone. Empty: every origin. Clients that are no browser send no origin and
    // are always let in: the origin protects a user's browser, not the server.
    std::string AllowedOrigins;
    // The largest message a client may send (its frames together). IRC lines are short; a frame
    // announcing more is refused before its payload is read.
    std::size_t MaxMessage = 8192;
    // The upgrade request with all its headers.
    std::size_t MaxRequest = 8192;
    // Answers the requests that ask for no upgrade (pages); without it they are told to upgrade.
    HttpResponder* Pages = nullptr;
    // Frames that bring no line (pings, pongs, empty ones) cost a pong or a look each but never
    // meet the flood rule of lines: at most this many a second, and the session closes with 1008
    // (policy violation) at the next. Clients ping every few seconds at most.
    int MaxIdleFramesPerSecond = 10;
};

// How IRC lines travel: as text frames (UTF-8, what browsers read), or as binary frames with
// the bytes exactly as they are.
enum class WebSocketMode { Text, Binary };

// The server's answer to an upgrade request.
struct UpgradeAnswer {
    // Page: a plain request for the responder, in Page.
    enum class Outcome { Incomplete, Accepted, Refused, Page };
    Outcome Result = Outcome::Incomplete;
    int Status = 0;          // 101, or the HTTP status of the refusal
    std::string Reason;      // why it was refused (also the body of the answer)
    std::string Response;    // the bytes to send
    std::string Subprotocol; // the one chosen, empty for none
    WebSocketMode Mode = WebSocketMode::Text;
    std::size_t Consumed = 0; // bytes of the request; what follows is frames already
    HttpRequest Page;
    bool KeepAlive = false; // a page request after which the client may ask again
};

// Reads an upgrade request from the bytes received so far. Incomplete until the headers have
// ended, except that what cannot become an upgrade request is refused as soon as that shows.
UpgradeAnswer ReadUpgradeRequest(std::string_view Received, const WebSocketPolicy& Policy);
// Whether Origin passes the space-separated patterns (empty patterns: every origin).
bool OriginAllowed(std::string_view Origin, std::string_view Patterns);

class WebSocketSession
{
public:
    explicit WebSocketSession(const WebSocketPolicy& Policy);
    ~WebSocketSession();
    WebSocketSession(const WebSocketSession&) = delete;
    WebSocketSession& operator=(const WebSocketSession&) = delete;

    // Upgrading until the request is answered; Open while lines flow; Over once nothing more will
    // be read (refused, closed by either side, or broken): the owner writes what Output() holds
    // and closes the connection.
    enum class Phase { Upgrading, Open, Over };
    Phase State() const { return Now; }
    WebSocketMode Mode() const { return LineMode; }
    const std::string& Subprotocol() const { return Chosen; }

    // Who the client is, for the pages (set before the first bytes are received).
    void SetPeer(std::string_view Address, bool OverTls);
    // Takes bytes that arrived from the client.
    void Receive(std::string_view Bytes);
    // A page answer is on its way: nothing is read until it has left.
    bool Answering() const { return InAnswer; }
    // Puts the next piece of a page's body into Output() once the rest has left, and ends the
    // answer when all of it has: the next request is then read (or the session is over).
    void Refill();
    // The IRC lines received, each ending in a line feed; the owner takes them out.
    std::string& Input() { return Lines; }
    // Bytes for the client (the upgrade answer, frames); the owner removes what it wrote.
    std::string& Output() { return Outgoing; }
    // Makes a frame of every complete line in Data (up to its last line feed, line ends not sent);
    // the number of bytes taken. Nothing is taken before the upgrade or after the close.
    std::size_t Send(std::string_view Data);
    // Says goodbye with a close frame (1000: normal end); nothing is read or sent after it.
    void Close(std::uint16_t Code);
    // Why the session ended, for the log: the HTTP refusal or the close code; empty while it runs.
    const std::string& EndReason() const { return Ended; }

private:
    // The frame layer's callbacks (WebSocket.cpp).
    friend struct WebSocketCallbacks;
    void TakeMessage(int Opcode, std::string_view Payload);
    // Counts a frame that brings no line; false once the second's budget is spent.
    bool CountIdleFrame();
    // Lets the frame layer read what arrived and write what is queued; ends the session when it
    // will neither read nor write again.
    void Run();
    // Takes a complete request: the upgrade, a page or a refusal.
    void ReadRequest();
    void StartAnswer(UpgradeAnswer& Asked);

    const WebSocketPolicy& Rules;
    wslay_event_context* Frames = nullptr;
    Phase Now = Phase::Upgrading;
    WebSocketMode LineMode = WebSocketMode::Text;
    std::string Chosen;
    std::string Request;  // the upgrade request as far as it came
    std::string Incoming; // received bytes the frame layer has not read yet
    std::size_t IncomingRead = 0;
    std::uint64_t FrameLeft = 0; // bytes of the frame being handed to the frame layer not yet given
    std::string Lines;
    std::string Outgoing;
    std::string Ended;
    // Pages: who asks, the body still to send, and whether another request may follow.
    std::string PeerAddress;
    bool PeerTls = false;
    bool InAnswer = false;
    bool KeepAlive = false;
    int Answered = 0;
    FileBody Body;
    // Frames without a line in the current second of the up-time clock, and whether the budget
    // was overrun (the session closes once the frame layer is done with what it read).
    std::int64_t IdleSecond = -1;
    int IdleFrames = 0;
    bool IdleFlood = false;
};
