#include "net/WebSocket.h"

#include "common/Base64.h"
#include "common/Clock.h"
#include "common/Text.h"

#include <openssl/evp.h>
#include <wslay/wslay.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace
{

// Joined to the client's key and hashed, it proves the server read the upgrade request.
constexpr std::string_view AcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t MaxHeaderLines = 64;
constexpr std::size_t KeyBytes = 16;
// Requests one connection may make for pages before it is closed, and the piece of a file body
// read at a time.
constexpr int MaxAnswers = 100;
constexpr std::size_t BodyPiece = 16384;

// A refusal is a complete HTTP answer after which the connection closes: a browser shows the
// status, a person trying the port with curl reads the reason.
UpgradeAnswer Refusal(int Status, std::string Reason, std::string_view ExtraHeaders = "")
{
    UpgradeAnswer answer;
    answer.Result = UpgradeAnswer::Outcome::Refused;
    answer.Status = Status;
    answer.Reason = std::move(Reason);
    const std::string body = answer.Reason + "\n";
    answer.Response.append("HTTP/1.1 ")
        .append(std::to_string(Status))
        .append(" ")
        .append(HttpStatusText(Status));
    answer.Response.append("\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n");
    answer.Response.append("X-Content-Type-Options: nosniff\r\n");
    answer.Response.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    answer.Response.append(ExtraHeaders).append("\r\n").append(body);
    return answer;
}

bool IsTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view Text)
{
    return !Text.empty() && std::all_of(Text.begin(), Text.end(), IsTokenChar);
}

std::string_view TrimBlanks(std::string_view Text)
{
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t'))
        Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t'))
        Text.remove_suffix(1);
    return Text;
}

// The comma-separated elements of a header value, blanks around them removed, empty ones left out.
std::vector<std::string_view> ListElements(std::string_view Value)
{
    std::vector<std::string_view> elements;
    for (std::size_t pos = 0; pos <= Value.size();) {
        const std::size_t comma = std::min(Value.find(',', pos), Value.size());
        const std::string_view element = TrimBlanks(Value.substr(pos, comma - pos));
        if (!element.empty()) elements.push_back(element);
        pos = comma + 1;
    }
    return elements;
}

bool ListHas(std::string_view Value, std::string_view Token)
{
    for (const std::string_view element : ListElements(Value))
        if (EqualsNoCase(element, Token)) return true;
    return false;
}

// The next line of Text from Pos (without its CR LF or bare LF); false when it has not ended yet.
bool NextLine(std::string_view Text, std::size_t& Pos, std::string_view& Line)
{
    const std::size_t lineFeed = Text.find('\n', Pos);
    if (lineFeed == std::string_view::npos) return false;
    Line = Text.substr(Pos, lineFeed - Pos);
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    Pos = lineFeed + 1;
    return true;
}

// The parts of "GET /path HTTP/1.1".
struct RequestLine {
    std::string_view Method, Target;
    bool Http10 = false;
};

// 0 when Line is a request line, or the status that refuses it. Pages take GET and HEAD, and
// HTTP/1.0 too; an upgrade needs GET and HTTP/1.1.
int CheckRequestLine(std::string_view Line, bool Pages, RequestLine& Parts, std::string& Reason)
{
    const std::size_t first = Line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : Line.find(' ', first + 1);
    if (second == std::string_view::npos || Line.find(' ', second + 1) != std::string_view::npos) {
        Reason = "This port takes IRC over WebSocket; connect with a WebSocket client.";
        return 400;
    }
    const std::string_view method = Line.substr(0, first);
    const std::string_view target = Line.substr(first + 1, second - first - 1);
    const std::string_view version = Line.substr(second + 1);
    const bool controls = std::any_of(Line.begin(), Line.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte >= 0x7F;
    });
    if (!IsToken(method) || target.empty() || controls || version.rfind("HTTP/", 0) != 0) {
        Reason = "This port takes IRC over WebSocket; connect with a WebSocket client.";
        return 400;
    }
    // The upgrade exists from HTTP/1.1 on.
    const std::string_view number = version.substr(5);
    if (number.size() != 3 || number[1] != '.' || number[0] < '1' || number[0] > '9' || number[2] < '0' ||
        number[2] > '9' || (number == "1.0" && !Pages)) {
        Reason = "A WebSocket upgrade needs HTTP/1.1.";
        return 400;
    }
    if (method != "GET" && !(Pages && method == "HEAD")) {
        Reason = Pages ? "Pages are read with GET or HEAD here." : "Only GET upgrades to a WebSocket here.";
        return 405;
    }
    Parts = {method, target, number == "1.0"};
    return 0;
}

std::string AcceptKey(std::string_view Key)
{
    const std::string joined = std::string(Key) + std::string(AcceptGuid);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(joined.data(), joined.size(), digest, &length, EVP_sha1(), nullptr) != 1) return {};
    return EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// Glob with "*" for any run of characters, without letter case.
bool GlobMatches(std::string_view Pattern, std::string_view Text)
{
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < Text.size()) {
        if (p < Pattern.size() && Pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < Pattern.size() && LowerByte(static_cast<unsigned char>(Pattern[p])) ==
                                             LowerByte(static_cast<unsigned char>(Text[t]))) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < Pattern.size() && Pattern[p] == '*')
        ++p;
    return p == Pattern.size();
}

// "https://chat.example.org:8443" has the host "chat.example.org".
std::string_view OriginHost(std::string_view Origin)
{
    const std::size_t scheme = Origin.find("://");
    std::string_view host = scheme == std::string_view::npos ? Origin : Origin.substr(scheme + 3);
    return host.substr(0, std::min(host.find(':'), host.find('/')));
}

} // namespace

bool OriginAllowed(std::string_view Origin, std::string_view Patterns)
{
    bool any = false;
    for (std::size_t pos = 0; pos < Patterns.size();) {
        const std::size_t space = std::min(Patterns.find(' ', pos), Patterns.size());
        const std::string_view pattern = Patterns.substr(pos, space - pos);
        pos = space + 1;
        if (pattern.empty()) continue;
        any = true;
        const bool whole = pattern.find("://") != std::string_view::npos;
        if (GlobMatches(pattern, whole ? Origin : OriginHost(Origin))) return true;
    }
    return !any;
}

namespace
{

struct Header {
    std::string_view Name, Value;
};

// Every value of a header, and how many lines gave one.
std::string HeaderValues(const std::vector<Header>& Headers, std::string_view Name, int& Count)
{
    std::string joined;
    Count = 0;
    for (const Header& header : Headers) {
        if (!EqualsNoCase(header.Name, Name)) continue;
        joined.append(Count++ == 0 ? "" : ",").append(header.Value);
    }
    return joined;
}

// Whether the client takes gzip: named without "q=0" (a star counts as well).
bool TakesGzip(std::string_view AcceptEncoding)
{
    for (std::string_view element : ListElements(AcceptEncoding)) {
        const std::size_t semicolon = element.find(';');
        const std::string_view coding = TrimBlanks(element.substr(0, semicolon));
        if (!EqualsNoCase(coding, "gzip") && coding != "*") continue;
        if (semicolon == std::string_view::npos) return true;
        std::string parameters(element.substr(semicolon + 1));
        std::erase(parameters, ' ');
        // q=0, q=0.0, q=0.00 and q=0.000 refuse it.
        const bool refused =
            parameters.rfind("q=0", 0) == 0 && parameters.find_first_not_of("0.", 2) == std::string::npos;
        return !refused;
    }
    return false;
}

// A request for a page: it carries no body (nothing here takes one, and a body not read would be
// taken for the next request).
UpgradeAnswer PageRequest(const std::vector<Header>& Headers, const RequestLine& Line, std::size_t Consumed)
{
    int count = 0;
    HeaderValues(Headers, "Transfer-Encoding", count);
    if (count != 0) return Refusal(400, "A request for a page carries no body.");
    const std::string length = HeaderValues(Headers, "Content-Length", count);
    if (count > 1 || (count == 1 && length != "0"))
        return Refusal(400, "A request for a page carries no body.");
    // Only a path names a page here ("http://host/..." or "*" is for proxies and OPTIONS).
    if (Line.Target.front() != '/') return Refusal(400, "The request target must be a path.");
    UpgradeAnswer answer;
    answer.Result = UpgradeAnswer::Outcome::Page;
    answer.Consumed = Consumed;
    HttpRequest& page = answer.Page;
    page.Method = std::string(Line.Method);
    const std::size_t question = Line.Target.find('?');
    page.Path = std::string(Line.Target.substr(0, question));
    if (question != std::string_view::npos) page.Query = std::string(Line.Target.substr(question + 1));
    page.Host = HeaderValues(Headers, "Host", count);
    page.IfNoneMatch = HeaderValues(Headers, "If-None-Match", count);
    page.AcceptsGzip = TakesGzip(HeaderValues(Headers, "Accept-Encoding", count));
    const std::string connection = HeaderValues(Headers, "Connection", count);
    answer.KeepAlive = Line.Http10 ? ListHas(connection, "keep-alive") : !ListHas(connection, "close");
    return answer;
}

} // namespace

UpgradeAnswer ReadUpgradeRequest(std::string_view Received, const WebSocketPolicy& Policy)
{
    std::size_t pos = 0;
    std::string_view line;
    std::string reason;
    // What can never become an upgrade request is answered at once, not after the deadline: a
    // TLS hello on a port without TLS, an IRC client on the wrong port.
    if (!Received.empty() && static_cast<unsigned char>(Received.front()) < 0x20)
        return Refusal(400, "This port takes IRC over WebSocket; connect with a WebSocket client.");
    if (!NextLine(Received, pos, line)) {
        if (Received.size() > Policy.MaxRequest) return Refusal(431, "The upgrade request is too long.");
        return {};
    }
    const bool pages = Policy.Pages != nullptr;
    RequestLine requestLine;
    if (const int status = CheckRequestLine(line, pages, requestLine, reason); status != 0)
        return Refusal(status, reason,
                       status != 405 ? ""
                       : pages       ? "Allow: GET, HEAD\r\n"
                                     : "Allow: GET\r\n");

    std::vector<Header> headers;
    for (;;) {
        if (!NextLine(Received, pos, line)) {
            if (Received.size() > Policy.MaxRequest) return Refusal(431, "The upgrade request is too long.");
            return {};
        }
        if (line.empty()) break;
        if (pos > Policy.MaxRequest || headers.size() >= MaxHeaderLines)
            return Refusal(431, "The upgrade request is too long.");
        // A folded line continues the header before it in old HTTP; nothing needs it, and each
        // reader unfolding it differently is how requests get smuggled.
        if (line.front() == ' ' || line.front() == '\t')
            return Refusal(400, "Folded header lines are not accepted.");
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
            return Refusal(400, "A header line is malformed.");
        const std::string_view value = TrimBlanks(line.substr(colon + 1));
        if (std::any_of(value.begin(), value.end(), [](char c) {
                const auto byte = static_cast<unsigned char>(c);
                return (byte < 0x20 && c != '\t') || byte == 0x7F;
            }))
            return Refusal(400, "A header value holds control characters.");
        headers.push_back({line.substr(0, colon), value});
    }

    const auto values = [&headers](std::string_view Name, int& Count) {
        return HeaderValues(headers, Name, Count);
    };
    int count = 0;
    values("Host", count);
    // HTTP/1.0 had no Host header yet; a page may be asked for without one.
    if (count > 1 || (count == 0 && !requestLine.Http10))
        return Refusal(400, "The request needs exactly one Host header.");
    const bool upgrade = ListHas(values("Upgrade", count), "websocket");
    if (!upgrade && pages) return PageRequest(headers, requestLine, pos);
    if (!upgrade)
        return Refusal(426, "This port takes IRC over WebSocket; connect with a WebSocket client.",
                       "Upgrade: websocket\r\n");
    if (requestLine.Method != "GET" || requestLine.Http10)
        return Refusal(400, "A WebSocket upgrade is a GET request in HTTP/1.1.");
    if (!ListHas(values("Connection", count), "upgrade"))
        return Refusal(400, "The Connection header must ask for the upgrade.");
    const std::string version = values("Sec-WebSocket-Version", count);
    if (count != 1 || version != "13")
        return Refusal(426, "Only WebSocket version 13 is spoken here.", "Sec-WebSocket-Version: 13\r\n");
    const std::string key = values("Sec-WebSocket-Key", count);
    const std::optional<std::string> nonce = DecodeBase64(key);
    if (count != 1 || !nonce || nonce->size() != KeyBytes)
        return Refusal(400, "The Sec-WebSocket-Key header is missing or malformed.");
    // Bytes after the headers are the client's first frames, never a request body.
    values("Transfer-Encoding", count);
    if (count != 0) return Refusal(400, "An upgrade request carries no body.");
    const std::string length = values("Content-Length", count);
    if (count > 1 || (count == 1 && length != "0"))
        return Refusal(400, "An upgrade request carries no body.");
    const std::string origin = values("Origin", count);
    if (count > 1) return Refusal(400, "The request has more than one Origin header.");
    if (count == 1 && !OriginAllowed(origin, Policy.AllowedOrigins))
        return Refusal(403, "Web pages from " + origin + " may not connect to this server.");

    UpgradeAnswer answer;
    // The client lists what it speaks, the one it prefers first.
    const std::string offers = values("Sec-WebSocket-Protocol", count);
    for (const std::string_view offered : ListElements(offers)) {
        if (offered == "binary.ircv3.net" || offered == "text.ircv3.net") {
            answer.Subprotocol = std::string(offered);
            answer.Mode = offered == "binary.ircv3.net" ? WebSocketMode::Binary : WebSocketMode::Text;
            break;
        }
    }
    const std::string accept = AcceptKey(key);
    if (accept.empty()) return Refusal(400, "The upgrade could not be answered.");
    answer.Result = UpgradeAnswer::Outcome::Accepted;
    answer.Status = 101;
    answer.Consumed = pos;
    answer.Response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: " +
                      accept + "\r\n";
    if (!answer.Subprotocol.empty())
        answer.Response += "Sec-WebSocket-Protocol: " + answer.Subprotocol + "\r\n";
    answer.Response += "\r\n";
    return answer;
}

// ---- The session ------------------------------------------------------------------------------

namespace
{

// How many bytes of the frame that starts Unread may go to the frame layer now, 0 to wait for more.
// The frame layer reads a frame in the pieces it is given, and it checks the reason of a close
// frame as UTF-8 piece by piece, skipping two bytes of every piece as if each began with the
// status code: the same close frame could be refused whole and let through in pieces. So it gets
// one frame at a time (a control frame never shares its buffer with the frame before it), a
// header only when complete, and a control frame only whole; it holds at most 139 bytes.
std::uint64_t FrameBytesToHandOver(std::string_view Unread)
{
    constexpr std::uint64_t Everything = ~std::uint64_t{0};
    if (Unread.size() < 2) return 0;
    const auto first = static_cast<unsigned char>(Unread[0]);
    const auto second = static_cast<unsigned char>(Unread[1]);
    const bool control = (first & 0x08) != 0;
    const unsigned shortLength = second & 0x7F;
    // A control frame that is too long or fragmented is refused on its first two bytes.
    if (control && (shortLength > 125 || (first & 0x80) == 0)) return Everything;
    const std::size_t extended = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
    const std::size_t header = 2 + extended + ((second & 0x80) != 0 ? 4 : 0);
    if (Unread.size() < header) return 0;
    std::uint64_t payload = shortLength;
    if (extended != 0) {
        payload = 0;
        for (std::size_t i = 0; i < extended; ++i)
            payload = (payload << 8) | static_cast<unsigned char>(Unread[2 + i]);
    }
    // A length the frame layer refuses (above 2^63) is handed over for it to refuse.
    if (payload > Everything - header) return Everything;
    const std::uint64_t total = header + payload;
    if (control && Unread.size() < total) return 0;
    return total;
}

} // namespace

struct WebSocketCallbacks {
    static ssize_t Pull(wslay_event_context_ptr Context, std::uint8_t* Buffer, std::size_t Length, int,
                        void* User)
    {
        WebSocketSession& session = *static_cast<WebSocketSession*>(User);
        const std::string_view unread = std::string_view(session.Incoming).substr(session.IncomingRead);
        if (session.FrameLeft == 0) session.FrameLeft = FrameBytesToHandOver(unread);
        if (unread.empty() || session.FrameLeft == 0) {
            wslay_event_set_error(Context, WSLAY_ERR_WOULDBLOCK);
            return -1;
        }
        const std::size_t taken =
            static_cast<std::size_t>(std::min<std::uint64_t>({Length, unread.size(), session.FrameLeft}));
        std::memcpy(Buffer, unread.data(), taken);
        session.IncomingRead += taken;
        session.FrameLeft -= taken;
        return static_cast<ssize_t>(taken);
    }

    static ssize_t Push(wslay_event_context_ptr, const std::uint8_t* Data, std::size_t Length, int,
                        void* User)
    {
        static_cast<WebSocketSession*>(User)->Outgoing.append(reinterpret_cast<const char*>(Data), Length);
        return static_cast<ssize_t>(Length);
    }

    // Every frame's header, before its payload: pings, pongs and empty frames are counted here, so
    // that zero-length pieces of a message that never ends are counted too.
    static void FrameStart(wslay_event_context_ptr Context,
                           const wslay_event_on_frame_recv_start_arg* Argument, void* User)
    {
        WebSocketSession& session = *static_cast<WebSocketSession*>(User);
        if (Argument->opcode == WSLAY_CONNECTION_CLOSE) return;
        const bool control = (Argument->opcode & 0x08) != 0;
        if (!control && Argument->payload_length != 0) return;
        // Over the budget: nothing more is read (no more pongs queued); Run closes with 1008.
        if (!session.CountIdleFrame()) wslay_event_shutdown_read(Context);
    }

    static void Message(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* Argument, void* User)
    {
        WebSocketSession& session = *static_cast<WebSocketSession*>(User);
        if (Argument->opcode == WSLAY_CONNECTION_CLOSE) {
            if (session.Ended.empty())
                session.Ended = "closed by the client (" + std::to_string(Argument->status_code) + ")";
            return;
        }
        session.TakeMessage(Argument->opcode, std::string_view(reinterpret_cast<const char*>(Argument->msg),
                                                               Argument->msg_length));
    }
};

WebSocketSession::WebSocketSession(const WebSocketPolicy& Policy) : Rules(Policy) {}

WebSocketSession::~WebSocketSession()
{
    if (Frames != nullptr) wslay_event_context_free(Frames);
}

void WebSocketSession::SetPeer(std::string_view Address, bool OverTls)
{
    PeerAddress = std::string(Address);
    PeerTls = OverTls;
}

void WebSocketSession::Receive(std::string_view Bytes)
{
    if (Now == Phase::Over || Bytes.empty()) return;
    if (Now == Phase::Open) {
        Incoming.append(Bytes);
        Run();
        return;
    }
    Request.append(Bytes);
    // The next request is read once the answer to this one has left.
    if (InAnswer) return;
    // A request can only end, or show itself to be none, at the end of a line (or at its very
    // first byte): a request dribbled byte by byte is not read again for every byte.
    if (Bytes.find('\n') == std::string_view::npos && Request.size() != Bytes.size() &&
        Request.size() <= Rules.MaxRequest)
        return;
    ReadRequest();
}

void WebSocketSession::ReadRequest()
{
    UpgradeAnswer answer = ReadUpgradeRequest(Request, Rules);
    if (answer.Result == UpgradeAnswer::Outcome::Incomplete) return;
    if (answer.Result == UpgradeAnswer::Outcome::Page) {
        StartAnswer(answer);
        return;
    }
    Outgoing += answer.Response;
    if (answer.Result == UpgradeAnswer::Outcome::Refused) {
        Now = Phase::Over;
        Ended = "upgrade refused: " + std::to_string(answer.Status) + " " + answer.Reason;
        std::string().swap(Request);
        return;
    }
    static constexpr wslay_event_callbacks callbacks = {WebSocketCallbacks::Pull,
                                                        WebSocketCallbacks::Push,
                                                        nullptr,
                                                        WebSocketCallbacks::FrameStart,
                                                        nullptr,
                                                        nullptr,
                                                        WebSocketCallbacks::Message};
    if (wslay_event_context_server_init(&Frames, &callbacks, this) != 0) {
        Frames = nullptr;
        Now = Phase::Over;
        Ended = "out of memory";
        return;
    }
    wslay_event_config_set_max_recv_msg_length(Frames, Rules.MaxMessage);
    Now = Phase::Open;
    LineMode = answer.Mode;
    Chosen = answer.Subprotocol;
    Incoming.assign(std::string_view(Request).substr(answer.Consumed));
    std::string().swap(Request);
    Run();
}

void WebSocketSession::StartAnswer(UpgradeAnswer& Asked)
{
    HttpRequest& request = Asked.Page;
    request.Peer = PeerAddress;
    request.OverTls = PeerTls;
    Request.erase(0, Asked.Consumed);
    ++Answered;
    KeepAlive = Asked.KeepAlive && Answered < MaxAnswers;
    HttpReply reply = Rules.Pages->Answer(request);
    const std::uint64_t length = reply.File.Open() ? reply.File.Size() : reply.Text.size();
    Outgoing.append("HTTP/1.1 ").append(std::to_string(reply.Status)).append(" ");
    Outgoing.append(HttpStatusText(reply.Status)).append("\r\n").append(reply.Headers);
    if (reply.Status != 304)
        Outgoing.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
    Outgoing.append(KeepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n");
    InAnswer = true;
    if (request.Method == "HEAD" || reply.Status == 304) return;
    if (reply.File.Open()) {
        Body = std::move(reply.File);
    } else {
        Outgoing.append(reply.Text);
    }
}

void WebSocketSession::Refill()
{
    if (!InAnswer) return;
    // A piece at a time, each once the last has nearly left: a large file never sits in memory.
    if (Body.Open() && Outgoing.size() < BodyPiece && Body.Size() > 0 &&
        !Body.ReadInto(Outgoing, BodyPiece)) {
        Body.Close();
        InAnswer = false;
        Now = Phase::Over;
        Ended = "a page file could not be read";
        return;
    }
    if (Body.Open() && Body.Size() == 0) Body.Close();
    if (Body.Open() || !Outgoing.empty()) return;
    InAnswer = false;
    if (!KeepAlive) {
        Now = Phase::Over;
        Ended = "page answered";
        std::string().swap(Request);
        return;
    }
    // A request that came with the last one (pipelined) is read now.
    if (!Request.empty()) ReadRequest();
}

void WebSocketSession::TakeMessage(int Opcode, std::string_view Payload)
{
    // The frame layer has checked that a text message is UTF-8 (and closed with 1007 if not); a
    // binary one carries any bytes.
    if ((Opcode != WSLAY_TEXT_FRAME && Opcode != WSLAY_BINARY_FRAME) || Payload.empty()) return;
    // One line per frame; a client that puts several into one, or ends it with CR LF, is
    // understood as if the lines had come over plain TCP.
    Lines.append(Payload);
    if (Lines.back() != '\n') Lines += '\n';
}

bool WebSocketSession::CountIdleFrame()
{
    const std::int64_t second = GetClock().UpTimeMs() / 1000;
    if (second != IdleSecond) {
        IdleSecond = second;
        IdleFrames = 0;
    }
    if (++IdleFrames <= Rules.MaxIdleFramesPerSecond) return true;
    IdleFlood = true;
    return false;
}

void WebSocketSession::Run()
{
    if (Now != Phase::Open) return;
    if (wslay_event_recv(Frames) != 0 && Ended.empty()) Ended = "broken frames";
    if (IdleFlood) {
        Ended = "too many frames without a line (1008)";
        std::string().swap(Incoming);
        IncomingRead = 0;
        Close(1008);
        return;
    }
    Incoming.erase(0, IncomingRead);
    IncomingRead = 0;
    if (!wslay_event_get_read_enabled(Frames)) std::string().swap(Incoming);
    if (wslay_event_send(Frames) != 0 && Ended.empty()) Ended = "frames could not be sent";
    if (!wslay_event_want_read(Frames) && !wslay_event_want_write(Frames)) {
        Now = Phase::Over;
        if (Ended.empty()) {
            const std::uint16_t code = wslay_event_get_status_code_sent(Frames);
            Ended = "closed (" + std::to_string(code) + ")";
        }
    }
}

std::size_t WebSocketSession::Send(std::string_view Data)
{
    if (Now != Phase::Open) return 0;
    const std::size_t end = Data.rfind('\n');
    if (end == std::string_view::npos) return 0;
    const std::uint8_t opcode = LineMode == WebSocketMode::Text ? WSLAY_TEXT_FRAME : WSLAY_BINARY_FRAME;
    std::string text;
    for (std::size_t pos = 0; pos <= end;) {
        const std::size_t lineFeed = Data.find('\n', pos);
        std::string_view line = Data.substr(pos, lineFeed - pos);
        pos = lineFeed + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        // Text frames must be UTF-8; a line that is not (Windows-1252 from an old client) shows
        // its odd bytes as replacement characters rather than breaking the browser's connection.
        if (opcode == WSLAY_TEXT_FRAME && !IsUtf8(line)) {
            text = Utf8Replaced(line);
            line = text;
        }
        const wslay_event_msg message{opcode, reinterpret_cast<const std::uint8_t*>(line.data()),
                                      line.size()};
        if (wslay_event_queue_msg(Frames, &message) != 0) break;
    }
    if (wslay_event_send(Frames) != 0 && Ended.empty()) Ended = "frames could not be sent";
    return end + 1;
}

void WebSocketSession::Close(std::uint16_t Code)
{
    Body.Close();
    InAnswer = false;
    if (Now == Phase::Open) {
        if (Ended.empty()) Ended = "closed by the server (" + std::to_string(Code) + ")";
        wslay_event_queue_close(Frames, Code, nullptr, 0);
        wslay_event_shutdown_read(Frames);
        wslay_event_send(Frames);
    }
    Now = Phase::Over;
}
