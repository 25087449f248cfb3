// Plain HTTP on the WebSocket port against the real server: the chat page's files with their
// headers, gzip and revalidation, paths that try to leave the web folder, wrong methods, a large
// file, the page missing, and the health check and figures for allowed addresses only.

#include "server/core/TextIds.h"
#include "server/db/GlobalSlots.h"
#include "support_lib/TestServer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{

// One HTTP answer as ReadAnswer parsed it; the fields hold whatever was read before reading
// stopped, so a test that needs the whole answer checks Complete first.
struct Answer {
    std::string Status;                         // the first line
    std::map<std::string, std::string> Headers; // names in lower case
    std::string Body;
    // Set only at the very end of ReadAnswer, so it stays false on a missing status line, a
    // connection closed inside the headers, a header line without a colon, or a body that did not
    // arrive in full.
    bool Complete = false;
};

// Lowers only ASCII letters, on a copy, so "Content-Type" and "content-type" from the server land
// on the same key, "content-type".
std::string Lower(std::string Text)
{
    for (char& c : Text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return Text;
}

// Reads one answer: its headers, then as many body bytes as it announces (none for HEAD or 304).
Answer ReadAnswer(TestClient& Client, bool WithBody = true)
{
    // Reading goes line by line until the empty line that ends the headers; each early return
    // leaves Complete false.
    Answer answer;
    const std::optional<std::string> status = Client.ReadLine();
    if (!status) return answer;
    answer.Status = *status;
    for (;;) {
        const std::optional<std::string> line = Client.ReadLine();
        if (!line) return answer;
        if (line->empty()) break;
        const std::size_t colon = line->find(':');
        // A line that is not "name: value" ends the parse rather than being skipped.
        if (colon == std::string::npos) return answer;
        // The value starts after the colon and any spaces; a header sent twice keeps the value of
        // its last line, because the map entry is overwritten.
        answer.Headers[Lower(line->substr(0, colon))] = line->substr(line->find_first_not_of(' ', colon + 1));
    }
    // Without a Content-Length nothing more is read and the answer still counts as complete.
    const auto length = answer.Headers.find("content-length");
    // WithBody is false for HEAD and 304 answers: they announce a length but send no bytes, so
    // reading that many would only wait until the limit of 5000 runs out.
    if (WithBody && length != answer.Headers.end()) {
        const std::optional<std::string> body = Client.ReadBytes(std::stoul(length->second), 5000);
        if (!body) return answer;
        answer.Body = *body;
    }
    answer.Complete = true;
    return answer;
}

// Returns the marker strings instead of throwing, so an EXPECT_EQ against the expected text fails
// with a readable value.
std::string Gunzip(const std::string& Packed)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of a bare
    // zlib stream.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return "(no inflate)";
    // The output buffer is a fixed 1 MiB and inflate runs once with Z_FINISH, so anything that
    // unpacks to more than that never reaches Z_STREAM_END and comes back as "(broken gzip)".
    std::string out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Packed.data()));
    stream.avail_in = static_cast<uInt>(Packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    // Shrinks the buffer to the bytes actually produced; this happens before inflateEnd frees the
    // stream's state.
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : "(broken gzip)";
}

// Builds a GET with the Host that HTTP/1.1 needs and Connection: close; Extra must be whole header
// lines each ending in "\r\n", for example Get("/", "If-None-Match: x\r\n"), and the final "\r\n"
// closes the header block.
std::string Get(std::string_view Path, std::string_view Extra = "")
{
    return "GET " + std::string(Path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
           std::string(Extra) + "\r\n";
}

class WebPagesTest : public ::testing::Test
{
protected:
    // Server is a member, so it already exists when this body runs and its folder can be filled
    // before any test sends a request.
    WebPagesTest()
    {
        namespace fs = std::filesystem;
        const fs::path web = fs::path(Server.Dir().Path()) / "web";
        // The "sub" folder serves both a nested file and the cases that ask for a folder itself.
        fs::create_directories(web / "sub");
        Write(web / "index.html", IndexHtml);
        std::string script;
        for (int i = 0; i < 400; ++i)
            script += "console.log('line " + std::to_string(i) + " of the chat page');\n";
        AppJs = script;
        Write(web / "app.js", AppJs);
        Write(web / "style.css", "body { color: black; }\n");
        // A dot file that the path cases must never return, under its own name or percent-encoded.
        Write(web / ".secret", "do not serve me\n");
        Write(web / "sub" / "note.txt", "a note\n");
        // 300,000 bytes, used to show that a large file arrives whole and that a type outside the
        // compressible ones is sent without gzip.
        for (int i = 0; i < 300'000; ++i)
            Big += static_cast<char>((static_cast<long>(i) * 7919) % 251);
        Write(web / "big.bin", Big);
        // A link that points out of the web folder at Login.dat; the path cases expect 404 for it
        // and check that "[Login]" never shows up in any body.
        fs::create_symlink(fs::path(Server.Dir().Path()) / "Login.dat", web / "escape");
        // The relative target resolves against the link's own folder, so this link stays inside
        // web and must be served.
        fs::create_symlink("app.js", web / "inside.js");
    }
    // Writes in binary and replaces any earlier content, so the file holds exactly these bytes.
    static void Write(const std::filesystem::path& Path, const std::string& Content)
    {
        std::ofstream(Path, std::ios::binary) << Content;
    }
    // Each call opens a fresh connection; From sets the source address (empty keeps the default),
    // and OverTls speaks TLS to the same WebSocket port.
    Answer Ask(const std::string& Request, std::string_view From = "", bool WithBody = true,
               bool OverTls = false)
    {
        TestClient client;
        client.SourceAddress = std::string(From);
        const bool connected =
            OverTls ? client.ConnectTls(Server.WebSocketPort()) : client.Connect(Server.WebSocketPort());
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void.
        EXPECT_TRUE(connected);
        client.SendRaw(Request);
        Answer answer = ReadAnswer(client, WithBody);
        // Every answer here ends the connection (Connection: close), with no bytes after it.
        EXPECT_TRUE(client.WaitClosed()) << Request;
        return answer;
    }

    // The tests compare bodies and Content-Length against this text, so any change here carries
    // over to them.
    static constexpr const char* IndexHtml =
        "<!DOCTYPE html><title>chat</title><script src=\"app.js\"></script>\n";
    std::string AppJs;
    std::string Big;
    // WebPagesMissing builds the server the same way and gets 503 for "/", so the files the
    // constructor writes are what make this fixture's pages answer 200.
    TestServer Server{{}, 0, true};
};

struct PathCase {
    std::string_view Path;
    std::string_view Status; // the answer's first line
};

TEST_F(WebPagesTest, FilesComeWithTheirTypesAndPathsStayInsideTheFolder)
{
    // The 404 cases try the parent folder plainly, percent-encoded, with an encoded slash, with a
    // NUL byte, with a backslash and with a broken escape; each must fail the same way as a
    // missing file.
    const PathCase cases[] = {
        {"/", "HTTP/1.1 200 OK"},
        {"/index.html", "HTTP/1.1 200 OK"},
        {"/?nick=Ann&join=%23a", "HTTP/1.1 200 OK"},
        {"/style.css", "HTTP/1.1 200 OK"},
        {"/sub/note.txt", "HTTP/1.1 200 OK"},
        {"/inside.js", "HTTP/1.1 200 OK"}, // a link that stays inside the folder
        {"/missing.js", "HTTP/1.1 404 Not Found"},
        {"/../Login.dat", "HTTP/1.1 404 Not Found"},
        {"/%2e%2e/Login.dat", "HTTP/1.1 404 Not Found"},
        {"/sub/..%2f..%2fLogin.dat", "HTTP/1.1 404 Not Found"},
        {"/sub/../../Login.dat", "HTTP/1.1 404 Not Found"},
        {"/.secret", "HTTP/1.1 404 Not Found"},
        {"/%2esecret", "HTTP/1.1 404 Not Found"},
        {"/escape", "HTTP/1.1 404 Not Found"}, // a link out of the folder
        {"/sub", "HTTP/1.1 404 Not Found"},    // folders are never listed
        {"/sub/", "HTTP/1.1 404 Not Found"},
        {"//etc/passwd", "HTTP/1.1 404 Not Found"},
        {"/sub%00.txt", "HTTP/1.1 404 Not Found"},
        {"/sub\\note.txt", "HTTP/1.1 404 Not Found"},
        {"/%zz", "HTTP/1.1 404 Not Found"},
    };
    // Besides the status, every case, 404s included, must carry nosniff and must leak neither the
    // dot file nor Login.dat.
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.Path);
        Answer answer = Ask(Get(c.Path));
        EXPECT_EQ(answer.Status, c.Status);
        EXPECT_EQ(answer.Body.find("do not serve me"), std::string::npos);
        EXPECT_EQ(answer.Body.find("[Login]"), std::string::npos);
        // operator[] inserts an empty string for an absent header, so a missing header fails this
        // as "" rather than crashing.
        EXPECT_EQ(answer.Headers["x-content-type-options"], "nosniff");
    }
}

TEST_F(WebPagesTest, ThePageHasAStrictPolicyAndRevalidates)
{
    Answer page = Ask(Get("/"));
    ASSERT_TRUE(page.Complete);
    EXPECT_EQ(page.Body, IndexHtml);
    EXPECT_EQ(page.Headers["content-type"], "text/html; charset=utf-8");
    const std::string& policy = page.Headers["content-security-policy"];
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy; // no inline script
    EXPECT_NE(policy.find("connect-src 'self' ws://127.0.0.1 wss://127.0.0.1;"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
    EXPECT_EQ(page.Headers["cache-control"], "no-cache");
    const std::string tag = page.Headers["etag"];
    ASSERT_FALSE(tag.empty());

    // The same version again: 304 without a body; a changed tag gets the page.
    Answer again = Ask(Get("/", "If-None-Match: " + tag + "\r\n"), "", false);
    EXPECT_EQ(again.Status, "HTTP/1.1 304 Not Modified");
    EXPECT_EQ(again.Headers["etag"], tag);
    EXPECT_EQ(Ask(Get("/", "If-None-Match: \"other\"\r\n")).Body, IndexHtml);

    // HEAD: the headers of GET, no body.
    Answer head = Ask("HEAD / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "", false);
    EXPECT_EQ(head.Status, "HTTP/1.1 200 OK");
    EXPECT_EQ(head.Headers["content-length"], std::to_string(std::string(IndexHtml).size()));
    EXPECT_EQ(head.Headers["etag"], tag);
}

TEST_F(WebPagesTest, GzipWhereTheClientTakesIt)
{
    // gzip is accepted with a quality above zero; br is offered as well, but the answer must be
    // gzip.
    Answer packed = Ask(Get("/app.js", "Accept-Encoding: br, gzip;q=0.8\r\n"));
    EXPECT_EQ(packed.Headers["content-type"], "text/javascript; charset=utf-8");
    EXPECT_EQ(packed.Headers["content-encoding"], "gzip");
    EXPECT_EQ(packed.Headers["vary"], "Accept-Encoding");
    // The 400 nearly equal script lines make the packed body well under a quarter of the plain
    // one.
    EXPECT_LT(packed.Body.size(), AppJs.size() / 4);
    EXPECT_EQ(Gunzip(packed.Body), AppJs);

    // No Accept-Encoding at all, gzip at quality 0, and identity alone must each get the plain
    // bytes.
    for (std::string_view refusal : {"", "Accept-Encoding: gzip;q=0\r\n", "Accept-Encoding: identity\r\n"}) {
        SCOPED_TRACE(refusal);
        Answer plain = Ask(Get("/app.js", refusal));
        EXPECT_EQ(plain.Headers.count("content-encoding"), 0u);
        EXPECT_EQ(plain.Body, AppJs);
        // The two forms are different bytes, so they have different tags.
        EXPECT_NE(plain.Headers["etag"], packed.Headers["etag"]);
    }
    // Pictures and other packed formats go as they are.
    Answer big = Ask(Get("/big.bin", "Accept-Encoding: gzip\r\n"));
    EXPECT_EQ(big.Headers.count("content-encoding"), 0u);
    EXPECT_EQ(big.Headers["content-type"], "application/octet-stream");
    // EXPECT_TRUE on == keeps a failure from printing 300,000 bytes.
    EXPECT_TRUE(big.Body == Big) << "a large file arrives whole";
}

TEST_F(WebPagesTest, OneConnectionAsksSeveralTimes)
{
    // No Connection: close on the first two requests, so the server must keep the connection open
    // after each answer.
    TestClient client;
    ASSERT_TRUE(client.Connect(Server.WebSocketPort()));
    // Two requests at once (pipelined), then a third after the answers.
    client.SendRaw("GET /style.css HTTP/1.1\r\nHost: h\r\n\r\nGET /sub/note.txt HTTP/1.1\r\nHost: h\r\n\r\n");
    Answer first = ReadAnswer(client);
    Answer second = ReadAnswer(client);
    EXPECT_EQ(first.Body, "body { color: black; }\n");
    EXPECT_EQ(first.Headers["connection"], "keep-alive");
    EXPECT_EQ(second.Body, "a note\n");
    client.SendRaw("GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(ReadAnswer(client).Body, IndexHtml);
    // The third request asked to close, so the connection ends after its answer.
    EXPECT_TRUE(client.WaitClosed());

    // The same connection may still become a WebSocket after a page.
    TestClient web;
    ASSERT_TRUE(web.Connect(Server.WebSocketPort()));
    web.SendRaw("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(ReadAnswer(web).Body, IndexHtml);
    // After a page has been served, the same connection asks for an upgrade; only the status line
    // of the 101 is checked.
    web.SendRaw(Ws::UpgradeRequest("text.ircv3.net"));
    EXPECT_EQ(web.ReadLine().value_or(""), "HTTP/1.1 101 Switching Protocols");
}

struct MethodCase {
    std::string_view Request;
    std::string_view Status;
};

TEST_F(WebPagesTest, OnlyGetAndHeadAndNoBodies)
{
    // Only GET and HEAD are served; a GET with a body (by length or chunked), an HTTP/1.1 request
    // without Host, a non-ASCII path, an absolute URL or a path not starting with "/" are refused
    // with 400.
    const MethodCase cases[] = {
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 405 Method Not Allowed"},
        {"PUT /app.js HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"DELETE / HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"}, // HTTP/1.1 needs its Host
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},          // HTTP/1.0 had none
        {"GET /\xC3\xA4 HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET http://evil.example/ HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET ?/ HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    };
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.Request);
        // Only the status and headers are checked, so no body is read.
        Answer answer = Ask(std::string(c.Request), "", false);
        EXPECT_EQ(answer.Status, c.Status);
        // A 405 must list the methods that are allowed.
        if (c.Status.find("405") != std::string_view::npos) {
            EXPECT_EQ(answer.Headers["allow"], "GET, HEAD");
        }
    }
}

TEST_F(WebPagesTest, OverTlsOnTheSamePort)
{
    // From stays empty, the body is read, and the connection uses TLS.
    Answer page = Ask(Get("/"), "", true, true);
    EXPECT_EQ(page.Status, "HTTP/1.1 200 OK");
    EXPECT_EQ(page.Body, IndexHtml);
}

// The figures as name and value, each series once, each value a number; false when a line is not
// in the text format.
bool ParseMetrics(const std::string& Text, std::map<std::string, double>& Values)
{
    // Walks the text one line at a time; a blank line, a label such as {a="b"} with a space, or a
    // timestamp after the value all make it return false.
    std::size_t pos = 0;
    std::string typed;
    while (pos < Text.size()) {
        const std::size_t end = Text.find('\n', pos);
        if (end == std::string::npos) return false; // every line ends with a line feed
        const std::string line = Text.substr(pos, end - pos);
        pos = end + 1;
        // "# TYPE korvane_users gauge" sets typed to "korvane_users" for the series lines that
        // follow.
        if (line.rfind("# TYPE ", 0) == 0) {
            typed = line.substr(7, line.find(' ', 7) - 7);
            continue;
        }
        if (line.rfind("# HELP ", 0) == 0) continue;
        const std::size_t space = line.find(' ');
        // Exactly one space is allowed, between name and value.
        if (space == std::string::npos || line.find(' ', space + 1) != std::string::npos) return false;
        const std::string name = line.substr(0, space);
        // A series belongs to the family its TYPE line named (a summary has _sum and _count).
        if (name.rfind(typed, 0) != 0) return false;
        std::size_t used = 0;
        const double value = std::stod(line.substr(space + 1), &used);
        // The number must use the whole value, so "3x" fails, and a series seen twice fails too.
        if (used != line.size() - space - 1 || Values.count(name) != 0) return false;
        Values[name] = value;
    }
    return true;
}

TEST_F(WebPagesTest, HealthAndFiguresForAllowedAddressesOnly)
{
    TestClient ann = Registered("Ann", Server.Port());
    TestClient bob = Registered("Bob", Server.Port());
    for (TestClient* c : {&ann, &bob}) {
        c->Send("JOIN #figures");
        c->Expect(" 366 ");
    }
    for (int i = 0; i < 3; ++i)
        ann.Send("PRIVMSG #figures :hello " + std::to_string(i));
    // Waiting for the last line and then the private one makes sure all four messages were
    // delivered before the figures are read.
    bob.Expect("hello 2");
    ann.Send("PRIVMSG Bob :psst");
    bob.Expect("psst");

    Answer health = Ask(Get("/health"));
    EXPECT_EQ(health.Status, "HTTP/1.1 200 OK");
    EXPECT_EQ(health.Body, "ok\n");
    Answer metrics = Ask(Get("/metrics"));
    EXPECT_EQ(metrics.Status, "HTTP/1.1 200 OK");
    EXPECT_EQ(metrics.Headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
    std::map<std::string, double> values;
    ASSERT_TRUE(ParseMetrics(metrics.Body, values)) << metrics.Body;
    for (const char* name :
         {"korvane_connections", "korvane_users", "korvane_registered_nicks", "korvane_registered_channels",
          "korvane_channels", "korvane_messages_total", "korvane_deliveries_total",
          "korvane_received_bytes_total", "korvane_sent_bytes_total", "korvane_tls_handshakes_total",
          "korvane_tls_handshake_failures_total", "korvane_failed_logins_total", "korvane_history_lines",
          "korvane_history_file_bytes", "korvane_loop_pass_seconds_sum", "korvane_loop_pass_seconds_count",
          "korvane_loop_pass_seconds_max"})
        EXPECT_EQ(values.count(name), 1u) << name;
    EXPECT_EQ(values["korvane_users"], 2);
    // At least three, because the connection asking for /metrics is open and counts as well.
    EXPECT_GE(values["korvane_connections"], 3); // the two users and this request
    EXPECT_EQ(values["korvane_channels"], 1);
    EXPECT_EQ(values["korvane_messages_total"], 4);
    EXPECT_EQ(values["korvane_deliveries_total"], 4); // three to Bob in the channel, one to him alone
    EXPECT_GE(values["korvane_history_lines"], 3);
    EXPECT_GT(values["korvane_history_file_bytes"], 0);
    EXPECT_GT(values["korvane_received_bytes_total"], 100);
    EXPECT_GT(values["korvane_loop_pass_seconds_count"], 0);
}

TEST_F(WebPagesTest, TheStatisticsPage)
{
    // Before any channel statistics are written, /stats does not exist.
    EXPECT_EQ(Ask(Get("/stats")).Status, "HTTP/1.1 404 Not Found"); // nothing written yet
    TestClient ann = Registered("Ann", Server.Port());
    ann.Send("NS register secret1 ann@example.org"); // the first nick: the administrator
    ann.Expect(Text(TextIdentified));
    // Bob joins as well, because a channel with only one member records nothing.
    TestClient bob = Registered("Bob", Server.Port()); // a channel of one counts nothing
    for (TestClient* c : {&ann, &bob}) {
        c->Send("JOIN #stats");
        c->Expect(" 366 ");
    }
    ann.Send("SS chanstat #stats");
    ann.Expect(Text(TextChanStatOn, "#stats"));
    ann.Send("PRIVMSG #stats :counted words here");
    bob.Expect("counted words here");
    ann.Send("PART #stats"); // leaving hands the counts to the statistics file
    ann.Expect(" PART ");
    // Made on request: only a page is kept for a minute, not the news that there was none.
    Answer page = Ask(Get("/stats", "Accept-Encoding: gzip\r\n"));
    EXPECT_EQ(page.Status, "HTTP/1.1 200 OK");
    EXPECT_EQ(page.Headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(page.Headers["content-encoding"], "gzip");
    const std::string html = Gunzip(page.Body);
    EXPECT_NE(html.find("#stats"), std::string::npos);
    // The statistics page is plain HTML with no script, under the same strict policy as the chat
    // page.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(page.Headers["content-security-policy"].find("default-src 'none'"), std::string::npos);
}

TEST(WebPagesAllowList, OtherAddressesAreRefused)
{
    // Only 127.0.0.1 may read the figures; 127.0.0.2 is this host as well, but not in the list.
    TestServer server{{{GlobalSlot::MetricsAllow, "127.0.0.1"}}, 0, true};
    for (std::string_view path : {"/health", "/metrics"}) {
        SCOPED_TRACE(path);
        // Each source address opens its own connection, so the allow list is checked once per
        // address and path.
        for (const auto& [from, status] : std::map<std::string, std::string>{
                 {"127.0.0.1", "HTTP/1.1 200 OK"}, {"127.0.0.2", "HTTP/1.1 403 Forbidden"}}) {
            TestClient client;
            client.SourceAddress = from;
            ASSERT_TRUE(client.Connect(server.WebSocketPort()));
            client.SendRaw(Get(path));
            Answer answer = ReadAnswer(client);
            EXPECT_EQ(answer.Status, status) << from;
            if (status.find("403") != std::string::npos) {
                // A refused request must not reveal any of the figures in its body.
                EXPECT_EQ(answer.Body.find("korvane_"), std::string::npos);
            }
        }
    }
}

TEST(WebPagesMissing, WithoutAPageTheServerSaysSo)
{
    TestServer server{{}, 0, true};
    // With no page installed, the root answers 503 with an explanation in HTML, while other paths
    // stay a plain 404.
    for (const auto& [path, status] :
         std::map<std::string, std::string>{{"/", "HTTP/1.1 503 Service Unavailable"},
                                            {"/app.js", "HTTP/1.1 404 Not Found"},
                                            {"/stats", "HTTP/1.1 404 Not Found"}}) {
        SCOPED_TRACE(path);
        TestClient client;
        ASSERT_TRUE(client.Connect(server.WebSocketPort()));
        client.SendRaw(Get(path));
        Answer answer = ReadAnswer(client);
        EXPECT_EQ(answer.Status, status);
        if (path == "/") {
            EXPECT_EQ(answer.Headers["content-type"], "text/html; charset=utf-8");
            EXPECT_NE(answer.Body.find("not installed"), std::string::npos) << answer.Body;
        }
    }
}

} // namespace
