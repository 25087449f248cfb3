/*
 * Routes each browser request by its path: /health and /metrics go only to peers inside
 * MetricsAllowed, /stats gets a page rebuilt at most once a minute, and any other path is looked
 * up as a file under Root(). FileReply turns the path into a name relative to the web folder,
 * resolves it with realpath, and refuses anything that ends up outside the folder. It then answers
 * with a 304, a gzip body from the cache, or the open file itself. GzipCache and GzipCacheBytes
 * are shared by all file requests, are keyed by resolved path, and are capped by clearing the
 * whole cache. Metrics builds Prometheus text from the server's counters and the event loop's
 * counters.
 */
#include "server/core/WebPages.h"

#include "common/Clock.h"
#include "common/Text.h"
#include "net/EventLoop.h"
#include "server/core/AppMain.h"
#include "server/core/IRCServer.h"
#include "server/stats/ChanStatFiles.h"
#include "server/stats/ChanStatsTool.h"
#include "server/stats/StatFigures.h"
#include "server/stats/StatPage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>

namespace
{

// Measured on the uptime clock, so changes to the wall clock do not stretch or cut a page's life;
// it matches the max-age=60 sent with the page.
constexpr std::int64_t StatsLifetimeMs = 60'000;
constexpr std::size_t StatsTop = 10;
// Files up to this size are sent compressed, made once and kept while the cache has room; larger
// ones go out as they are, a piece at a time.
constexpr std::int64_t MostCompressedFile = 1 << 20;
// The sum of the gzip bytes held across all entries; an entry that would push the sum past it
// empties the whole cache first.
constexpr std::size_t MostCacheBytes = 8u << 20;
// The history file in the program directory; its size is reported together with its "-wal" file.
constexpr const char* HistoryName = "KorvaneIRCD.history";

// Extension is given without its dot and compared case-insensitively; Compressible is true only
// for text formats, and the rest are always sent as they are.
struct FileKind {
    std::string_view Extension;
    std::string_view ContentType;
    bool Compressible;
};

// A file whose extension is not in this table is sent as application/octet-stream and is never
// compressed.
constexpr FileKind FileKinds[] = {
    {"html", "text/html; charset=utf-8", true},
    {"htm", "text/html; charset=utf-8", true},
    {"js", "text/javascript; charset=utf-8", true},
    {"mjs", "text/javascript; charset=utf-8", true},
    {"css", "text/css; charset=utf-8", true},
    {"json", "application/json", true},
    {"map", "application/json", true},
    {"webmanifest", "application/manifest+json", true},
    {"txt", "text/plain; charset=utf-8", true},
    {"svg", "image/svg+xml", true},
    {"xml", "application/xml", true},
    {"png", "image/png", false},
    {"jpg", "image/jpeg", false},
    {"jpeg", "image/jpeg", false},
    {"gif", "image/gif", false},
    {"webp", "image/webp", false},
    {"ico", "image/x-icon", false},
    {"woff", "font/woff", false},
    {"woff2", "font/woff2", false},
    {"wasm", "application/wasm", false},
};

// The extension counts only when the last dot lies in the last path segment: "a.b/c" gives
// nothing, "x.tar.gz" gives "gz" (not listed, so nothing), and "file." gives an empty extension
// that matches no entry.
const FileKind* KindOf(std::string_view Path)
{
    const std::size_t slash = Path.rfind('/');
    const std::size_t dot = Path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return nullptr;
    const std::string_view extension = Path.substr(dot + 1);
    for (const FileKind& kind : FileKinds)
        if (EqualsNoCase(kind.Extension, extension)) return &kind;
    return nullptr;
}

// One-shot deflate at level 9. deflateBound leaves room for the whole output, so a single Z_FINISH
// call must end the stream. Any failure gives an empty string, which callers read as "no
// compressed form".
std::string Gzip(std::string_view Bytes)
{
    z_stream stream{};
    // 15 window bits, plus 16: a gzip wrapper rather than zlib's own.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out(deflateBound(&stream, static_cast<uLong>(Bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Bytes.data()));
    stream.avail_in = static_cast<uInt>(Bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string();
}

// Lowercase hex without leading zeros, for example 300 gives "12c"; the do-while makes zero give
// "0" rather than an empty string.
std::string Hex(std::uint64_t Value)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), Digits[Value & 15]);
        Value >>= 4;
    } while (Value != 0);
    return text;
}

// Whether If-None-Match names this tag (or "*"); a weak tag compares by its opaque part.
bool TagMatches(std::string_view IfNoneMatch, std::string_view Tag)
{
    // Splits on commas, and the last entry runs to the end of the text because of the min. Each
    // entry is trimmed, and a "W/" prefix is dropped so that W/"12c-5" matches the tag "12c-5"
    // (the tags carry their quotes). An empty header never matches.
    for (std::size_t pos = 0; pos < IfNoneMatch.size();) {
        const std::size_t comma = std::min(IfNoneMatch.find(',', pos), IfNoneMatch.size());
        std::string_view entry = TrimSpaces(IfNoneMatch.substr(pos, comma - pos));
        pos = comma + 1;
        if (entry == "*") return true;
        if (entry.rfind("W/", 0) == 0) entry.remove_prefix(2);
        if (entry == Tag) return true;
    }
    return false;
}

// A host name or address with its port, nothing else: it goes into a header.
bool PlainHost(std::string_view Host)
{
    // Letters, digits and the punctuation of host:port and [IPv6] only, so a Host value cannot add
    // a directive, a space or a line break to the policy header.
    if (Host.empty() || Host.size() > 255) return false;
    return std::all_of(Host.begin(), Host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-' || c == ':' || c == '[' || c == ']';
    });
}

// Nothing runs that the server did not send as a file, nothing is fetched from elsewhere, and the
// page talks only to this server: over WebSocket at the address it was loaded from (named too,
// for browsers whose 'self' does not cover ws: and wss:).
std::string PageSecurityHeaders(const HttpRequest& Request)
{
    std::string connect = "'self'";
    // A Host that fails the check is left out, and connect-src is then 'self' alone.
    if (PlainHost(Request.Host)) connect += " ws://" + Request.Host + " wss://" + Request.Host;
    return "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' "
           "data:; font-src 'self'; manifest-src 'self'; connect-src " +
           connect +
           "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
           "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
}

// The statistics page is one file with its styles inside and no script at all.
constexpr std::string_view StatsSecurityHeaders =
    "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'\r\nX-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n";

// The same for plain answers (errors, figures): nothing in them may run.
constexpr std::string_view TextSecurityHeaders =
    "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\nX-Content-Type-Options: "
    "nosniff\r\n";

// no-store keeps errors and figures out of every cache.
HttpReply TextReply(int Status, std::string_view Type, std::string Text)
{
    HttpReply reply;
    reply.Status = Status;
    reply.Headers.append("Content-Type: ").append(Type).append("\r\n");
    reply.Headers.append("Cache-Control: no-store\r\n").append(TextSecurityHeaders);
    reply.Text = std::move(Text);
    return reply;
}

HttpReply NotFound()
{
    return TextReply(404, "text/plain; charset=utf-8", "Not found.\n");
}

// "%2e" and the like decoded; nothing when an escape is broken or gives a NUL.
std::optional<std::string> DecodedPath(std::string_view Path)
{
    // Only %XX escapes are decoded; '+' stays as it is. "%2F" becomes a real '/', which
    // RelativeFile then splits like any other slash.
    std::string decoded;
    for (std::size_t i = 0; i < Path.size(); ++i) {
        if (Path[i] != '%') {
            decoded += Path[i];
            continue;
        }
        int value = 0;
        for (std::size_t k = 1; k <= 2; ++k) {
            // A '%' with fewer than two characters after it, such as a trailing "%2", breaks the
            // escape.
            if (i + k >= Path.size()) return std::nullopt;
            const char c = Path[i + k];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + digit;
        }
        // "%00" is refused, because a NUL would cut the name short at the C file calls.
        if (value == 0) return std::nullopt;
        decoded += static_cast<char>(value);
        i += 2;
    }
    return decoded;
}

// The file a path names below the web folder ("index.html" for a folder), or nothing for a path
// that could reach anything else: "..", hidden names (".git", ".env"), backslashes, control
// characters and empty segments are all refused, whatever escapes spelled them.
std::optional<std::string> RelativeFile(std::string_view Path)
{
    // The leading slash is required and is stripped before decoding, so an escaped first slash
    // does not count as the leading one.
    if (Path.empty() || Path.front() != '/') return std::nullopt;
    const std::optional<std::string> decoded = DecodedPath(Path.substr(1));
    if (!decoded) return std::nullopt;
    std::string relative = *decoded;
    // "/" and "/docs/" become "index.html" and "docs/index.html".
    if (relative.empty() || relative.back() == '/') relative += "index.html";
    // The loop runs while pos is at most the size, so the final segment is checked too: "a//b" and
    // a trailing "a/" are both refused for the empty segment, and "." and ".." are refused for the
    // leading dot.
    for (std::size_t pos = 0; pos <= relative.size();) {
        const std::size_t slash = std::min(relative.find('/', pos), relative.size());
        const std::string_view segment = std::string_view(relative).substr(pos, slash - pos);
        pos = slash + 1;
        if (segment.empty() || segment.front() == '.') return std::nullopt;
        if (std::any_of(segment.begin(), segment.end(), [](char c) {
                const auto byte = static_cast<unsigned char>(c);
                return byte < 0x20 || byte == 0x7F || c == '\\';
            }))
            return std::nullopt;
    }
    return relative;
}

// Resolves links and ".." parts; a name that does not exist, or any other failure, gives an empty
// string.
std::string RealPath(const std::string& Path)
{
    char resolved[PATH_MAX];
    return realpath(Path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string NotInstalledPage()
{
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Chat page not installed"
           "</title></head>\n<body><h1>The chat page is not installed</h1>\n<p>This server speaks IRC over "
           "WebSocket on this port, but no web page has been installed for it. Connect with an IRC client, "
           "or ask the administrator to install the chat page.</p></body></html>\n";
}

// A missing file counts as 0 bytes, so a missing history or -wal file adds nothing.
std::int64_t FileSize(const std::string& Path)
{
    struct stat info {
    };
    return stat(Path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

// The HELP, TYPE and sample lines for one metric without labels.
void SeriesText(std::string& Out, std::string_view Name, std::string_view Type, std::string_view Help,
                std::string_view Value)
{
    Out.append("# HELP ").append(Name).append(" ").append(Help).append("\n");
    Out.append("# TYPE ").append(Name).append(" ").append(Type).append("\n");
    Out.append(Name).append(" ").append(Value).append("\n");
}

template <class Number>
void Series(std::string& Out, std::string_view Name, std::string_view Type, std::string_view Help,
            Number Value)
{
    SeriesText(Out, Name, Type, Help, std::to_string(Value));
}

// For example 1234567 gives "1.234567" and 5 gives "0.000005": the fraction is zero-padded to six
// digits.
std::string Seconds(std::uint64_t Microseconds)
{
    std::string text = std::to_string(Microseconds / 1'000'000) + ".";
    const std::string fraction = std::to_string(Microseconds % 1'000'000);
    return text + std::string(6 - fraction.size(), '0') + fraction;
}

} // namespace

WebPages::WebPages(IRCServer& Owner) : Server(Owner)
{
    // An empty text selects LoopbackOnly, so a new instance admits only this host to the figures.
    SetMetricsAllowed("");
}

std::string WebPages::Root() const
{
    if (!RootOption.empty()) return RootOption;
    if (!RootSetting.empty()) return RootSetting;
    return AppPath + "web";
}

// The comparison with "none" is case-insensitive and gives empty ranges. Empty text stands for
// LoopbackOnly. When parsing fails, false is returned and both the ranges and the text stay as
// they were.
bool WebPages::SetMetricsAllowed(std::string_view Text)
{
    const std::string_view given = TrimSpaces(Text);
    if (EqualsNoCase(given, "none")) {
        MetricsAllowed = {};
        MetricsAllowText = "none";
        return true;
    }
    const std::optional<AddressRanges> ranges = AddressRanges::Parse(given.empty() ? LoopbackOnly : given);
    if (!ranges) return false;
    MetricsAllowed = *ranges;
    MetricsAllowText = given.empty() ? LoopbackOnly : std::string(given);
    return true;
}

HttpReply WebPages::Answer(const HttpRequest& Request)
{
    // The paths are compared whole, so "/metrics/" or "/health?x" are looked up as files instead.
    if (Request.Path == "/health" || Request.Path == "/metrics") {
        // The figures tell a stranger how busy the server is and when it struggles.
        if (!MetricsAllowed.Contains(Request.Peer))
            return TextReply(
                403, "text/plain; charset=utf-8",
                "Forbidden: only the addresses in the server's metricsallow value may read this.\n");
        if (Request.Path == "/health") return TextReply(200, "text/plain; charset=utf-8", "ok\n");
        return TextReply(200, "text/plain; version=0.0.4; charset=utf-8", Metrics());
    }
    if (Request.Path == "/stats") return StatsReply(Request);
    return FileReply(Request);
}

HttpReply WebPages::FileReply(const HttpRequest& Request)
{
    const std::optional<std::string> relative = RelativeFile(Request.Path);
    if (!relative) return NotFound();
    // Only the front page gets the 503 page when it cannot be resolved inside the folder; any
    // other file gets a 404.
    const bool front = *relative == "index.html";
    const std::string root = RealPath(Root());
    // When the folder itself cannot be resolved, nothing inside it resolves either.
    const std::string resolved = root.empty() ? std::string() : RealPath(root + "/" + *relative);
    // A link may lead elsewhere inside the folder, never out of it.
    if (resolved.empty() || resolved.rfind(root + "/", 0) != 0) {
        // The resolved name must start with root plus "/", so a link is allowed inside the folder,
        // and a neighbour folder such as "web2" is not taken for "web".
        if (!front) return NotFound();
        HttpReply reply = TextReply(503, "text/html; charset=utf-8", NotInstalledPage());
        return reply;
    }
    // O_NOFOLLOW fails if the final name became a link after realpath checked it. O_NONBLOCK keeps
    // the open call from waiting on a FIFO, which fstat then refuses.
    const int fd = open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return NotFound();
    FileBody file(fd, 0); // closes it on every way out but the last
    struct stat info {
    };
    // Folders are never listed, devices and pipes never read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return NotFound();
    const auto size = static_cast<std::int64_t>(info.st_size);
    // Nanosecond modification time, so an edit within the same second still changes the tag.
    const std::int64_t modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                                    static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    const FileKind* kind = KindOf(resolved);
    // Files over MostCompressedFile are never compressed, even for clients that accept gzip.
    const bool compressible = kind != nullptr && kind->Compressible && size <= MostCompressedFile;
    const std::string* packed =
        compressible && Request.AcceptsGzip ? CompressedFile(resolved, fd, size, modifiedNs) : nullptr;
    // Size and time in hex, for example "\"12c-<time>\"". The "-gz" suffix gives the compressed
    // body a tag of its own, since its bytes differ from the plain file's.
    const std::string tag = "\"" + Hex(static_cast<std::uint64_t>(size)) + "-" +
                            Hex(static_cast<std::uint64_t>(modifiedNs)) +
                            (packed != nullptr ? "-gz\"" : "\"");

    HttpReply reply;
    reply.Headers.append("Content-Type: ")
        .append(kind != nullptr ? kind->ContentType : "application/octet-stream")
        .append("\r\n");
    // Every visit asks whether a file changed (a 304 costs a few bytes): a new version of the page
    // is never mixed with the scripts of the old one.
    reply.Headers.append("Cache-Control: no-cache\r\nETag: ").append(tag).append("\r\n");
    // Only for these files does the body depend on Accept-Encoding.
    if (compressible) reply.Headers.append("Vary: Accept-Encoding\r\n");
    reply.Headers.append(PageSecurityHeaders(Request));
    // A 304 carries the same headers but no body, so the browser keeps its copy.
    if (TagMatches(Request.IfNoneMatch, tag)) {
        reply.Status = 304;
        return reply;
    }
    if (packed != nullptr) {
        reply.Headers.append("Content-Encoding: gzip\r\n");
        reply.Text = *packed;
        return reply;
    }
    file.Expect(static_cast<std::uint64_t>(size));
    reply.File = std::move(file);
    return reply;
}

const std::string* WebPages::CompressedFile(const std::string& Path, int Fd, std::int64_t Size,
                                            std::int64_t ModifiedNs)
{
    // Keyed by the resolved path; an entry is used only while the file's size and modification
    // time still match the ones it was made from.
    auto found = GzipCache.find(Path);
    // An empty entry: the file was tried and gzip made it no smaller.
    if (found != GzipCache.end() && found->second.Size == Size && found->second.ModifiedNs == ModifiedNs)
        return found->second.Bytes.empty() ? nullptr : &found->second.Bytes;
    // The whole file is read with pread at explicit offsets, so the descriptor's position stays at
    // the start for the plain send. A read error or an early end returns nothing and caches
    // nothing.
    std::string bytes(static_cast<std::size_t>(Size), '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got = pread(Fd, bytes.data() + have, bytes.size() - have, static_cast<off_t>(have));
        if (got <= 0) return nullptr;
        have += static_cast<std::size_t>(got);
    }
    std::string packed = Gzip(bytes);
    // A failed Gzip or a result that is not smaller is stored as empty, so the file is not
    // compressed again until it changes.
    if (packed.size() >= bytes.size()) packed.clear();
    // A folder with many versions of many files must not grow the cache without end: when it is
    // full it starts again.
    if (found != GzipCache.end()) {
        // The stale entry's bytes are removed from the count before the cap is checked, so they
        // are not counted twice.
        GzipCacheBytes -= found->second.Bytes.size();
        GzipCache.erase(found);
    }
    // For example, 7.5 MiB held and a 1 MiB entry to add exceeds 8 MiB, so everything is dropped
    // and the cache then holds just the new 1 MiB.
    if (GzipCacheBytes + packed.size() > MostCacheBytes) {
        GzipCache.clear();
        GzipCacheBytes = 0;
    }
    GzipCacheBytes += packed.size();
    // The returned pointer refers into the map and stays valid until a later call replaces or
    // clears this entry.
    Compressed& entry = GzipCache[Path];
    entry = {Size, ModifiedNs, std::move(packed)};
    return entry.Bytes.empty() ? nullptr : &entry.Bytes;
}

HttpReply WebPages::StatsReply(const HttpRequest& Request)
{
    const std::int64_t now = GetClock().UpTimeMs();
    // Only a page is kept: statistics that appear are shown at once.
    if (!StatsFound || now - StatsMadeMs >= StatsLifetimeMs) {
        const ChanStats stats = ReadChanStats(AppPath);
        // Found only when at least one of the two files exists and neither one reported an error.
        StatsFound =
            (stats.Day.Exists || stats.Total.Exists) && stats.Day.Error.empty() && stats.Total.Error.empty();
        StatsPage.clear();
        StatsPageGzip.clear();
        if (StatsFound) {
            const StatFigures figures = MakeStatFigures(stats.Channels, StatsTop);
            const auto written = [](const StatFile& File) {
                return File.Exists ? LocalTimeText(File.Modified) : std::string();
            };
            // The build time, the two files' write times (empty for a file that does not exist),
            // and the network and server names shown on the page.
            const StatPageTimes times{LocalTimeText(static_cast<std::time_t>(GetClock().WallMs() / 1000)),
                                      written(stats.Day), written(stats.Total), Server.NetworkName,
                                      Server.LHName};
            StatsPage = StatPageHtml(figures, times);
            StatsPageGzip = Gzip(StatsPage);
        }
        // Set even when nothing was found, but the check above re-reads on every request until
        // statistics exist.
        StatsMadeMs = now;
    }
    if (!StatsFound)
        return TextReply(404, "text/plain; charset=utf-8", "No channel statistics have been written yet.\n");
    HttpReply reply;
    reply.Headers = "Content-Type: text/html; charset=utf-8\r\nCache-Control: max-age=60\r\nVary: "
                    "Accept-Encoding\r\n";
    reply.Headers.append(StatsSecurityHeaders);
    // An empty StatsPageGzip means compression failed, so the plain page is sent.
    if (Request.AcceptsGzip && !StatsPageGzip.empty()) {
        reply.Headers.append("Content-Encoding: gzip\r\n");
        reply.Text = StatsPageGzip;
    } else {
        reply.Text = StatsPage;
    }
    return reply;
}

// Each metric is appended in turn to one string. The NickServ and ChanServ counts are 0 while the
// database is closed.
std::string WebPages::Metrics() const
{
    IRCServer& server = Server;
    const EventLoop& loop = EventLoop::Get();
    const TrafficCounters& traffic = loop.Traffic;
    const PassTimes& passes = loop.Passes();
    std::string out;
    Series(out, "korvane_connections", "gauge",
           "Open client connections (handshakes and web requests included).", server.ConCount);
    Series(out, "korvane_users", "gauge", "Connections past registration (the users LUSERS counts).",
           server.RegisteredCount);
    Series(out, "korvane_registered_nicks", "gauge", "Nicks registered with NickServ.",
           server.DBase.IsOpen() ? NumericValue(server.DBase.GetGlobalVal(GlobalSlot::UserCount)) : 0);
    Series(out, "korvane_registered_channels", "gauge", "Channels registered with ChanServ.",
           server.DBase.IsOpen() ? NumericValue(server.DBase.GetGlobalVal(GlobalSlot::ChanCount)) : 0);
    Series(out, "korvane_channels", "gauge", "Channels open now.", server.ChanCount);
    Series(out, "korvane_messages_total", "counter", "PRIVMSG and NOTICE sent to channels and users.",
           server.MessagesIn);
    Series(out, "korvane_deliveries_total", "counter", "Copies of those messages handed to receivers.",
           server.Deliveries);
    Series(out, "korvane_received_bytes_total", "counter", "Bytes read from all connections (inside TLS).",
           traffic.BytesIn);
    Series(out, "korvane_sent_bytes_total", "counter", "Bytes written to all connections (inside TLS).",
           traffic.BytesOut);
    Series(out, "korvane_tls_handshakes_total", "counter", "TLS handshakes finished.", traffic.TlsHandshakes);
    Series(out, "korvane_tls_handshake_failures_total", "counter", "TLS handshakes that failed.",
           traffic.TlsHandshakeFailures);
    Series(out, "korvane_failed_logins_total", "counter",
           "Passwords refused (server password, IDENTIFY, SASL).", server.FailedLogins);
    Series(out, "korvane_history_lines", "gauge", "Lines kept in the history file.",
           server.History.TotalLines());
    const std::string history = AppPath + HistoryName;
    Series(out, "korvane_history_file_bytes", "gauge", "Size of the history file with its write-ahead log.",
           FileSize(history) + FileSize(history + "-wal"));
    // A summary's sum and count share one HELP and TYPE header, so they are written here by hand
    // rather than through Series.
    out.append("# HELP korvane_loop_pass_seconds Work of one pass of the event loop.\n"
               "# TYPE korvane_loop_pass_seconds summary\n");
    out.append("korvane_loop_pass_seconds_sum ").append(Seconds(passes.TotalMicroseconds)).append("\n");
    out.append("korvane_loop_pass_seconds_count ").append(std::to_string(passes.Count)).append("\n");
    SeriesText(out, "korvane_loop_pass_seconds_max", "gauge", "The longest pass since the start.",
               Seconds(passes.LongestMicroseconds));
    return out;
}
