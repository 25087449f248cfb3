// Plain HTTP requests on the WebSocket port as any client may send them: the request a page is
// asked for with must not depend on how the bytes were cut, a request never takes more bytes
// than it had, every answer is a whole HTTP answer, and pipelined requests are answered in turn
// without the session ever holding more than a request and a piece of a body.

#include "net/WebSocket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

// Answers every request with its own path, so the answers tell which requests were read.
class EchoPages final : public HttpResponder
{
public:
    std::string Asked;
    HttpReply Answer(const HttpRequest& Request) override
    {
        if (Request.Method != "GET" && Request.Method != "HEAD") std::abort();
        if (Request.Path.rfind('/', 0) != 0 || Request.Path.find_first_of("\r\n ") != std::string::npos)
            std::abort();
        Asked += Request.Method + " " + Request.Path + "\n";
        HttpReply reply;
        reply.Headers = "Content-Type: text/plain\r\n";
        reply.Text = Request.Path;
        return reply;
    }
};

// Feeds Input in pieces of Cut bytes and lets every answer leave at once.
std::string Serve(std::string_view Input, std::size_t Cut, EchoPages& Pages)
{
    WebSocketPolicy policy;
    policy.Pages = &Pages;
    policy.MaxMessage = 512;
    WebSocketSession session(policy);
    session.SetPeer("127.0.0.1", false);
    std::string written;
    for (std::size_t pos = 0; pos < Input.size(); pos += Cut) {
        session.Receive(Input.substr(pos, Cut));
        for (int round = 0; round < 1000 && !session.Output().empty(); ++round) {
            written += session.Output();
            session.Output().clear();
            session.Refill();
        }
        if (session.Output().size() > 65536) std::abort();
    }
    return written;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 1) return 0;
    const std::string_view input(reinterpret_cast<const char*>(Data + 1), Size - 1);
    const std::size_t cut = 1 + Data[0] % 64;

    WebSocketPolicy policy;
    EchoPages pages;
    policy.Pages = &pages;
    const UpgradeAnswer answer = ReadUpgradeRequest(input, policy);
    if (answer.Consumed > input.size()) std::abort();
    if (answer.Result == UpgradeAnswer::Outcome::Page && answer.Page.Method != "GET" &&
        answer.Page.Method != "HEAD")
        std::abort();
    if (answer.Result == UpgradeAnswer::Outcome::Refused && answer.Response.rfind("HTTP/1.1 ", 0) != 0)
        std::abort();

    EchoPages wholePages, piecePages;
    const std::string whole = Serve(input, input.size() + 1, wholePages);
    const std::string pieces = Serve(input, cut, piecePages);
    if (wholePages.Asked != piecePages.Asked) std::abort();
    if (!whole.empty() && whole.rfind("HTTP/1.1 ", 0) != 0) std::abort();
    return 0;
}
