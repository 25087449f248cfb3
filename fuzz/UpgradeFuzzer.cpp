// WebSocket upgrade requests as any client may send them. The answer must not depend on how the
// bytes were cut into pieces on the way, a refusal is a whole HTTP answer, and an accepted
// request never takes more bytes than it had. (Frames may follow the request; what the session
// writes for them is the frame target's concern.)

#include "net/WebSocket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 1) return 0;
    // The first byte chooses where the request is cut in two, the rest is the request.
    const std::string_view input(reinterpret_cast<const char*>(Data + 1), Size - 1);
    const std::size_t cut = input.empty() ? 0 : Data[0] % (input.size() + 1);
    WebSocketPolicy policy;
    policy.AllowedOrigins = "chat.example.org *.example.net";
    policy.MaxMessage = 512;

    const UpgradeAnswer answer = ReadUpgradeRequest(input, policy);
    if (answer.Consumed > input.size()) std::abort();
    if (answer.Result == UpgradeAnswer::Outcome::Accepted &&
        (answer.Response.rfind("HTTP/1.1 101 ", 0) != 0 ||
         answer.Response.find("\r\n\r\n") + 4 != answer.Response.size()))
        std::abort();
    if (answer.Result == UpgradeAnswer::Outcome::Refused &&
        (answer.Status < 400 || answer.Response.find("\r\nConnection: close\r\n") == std::string::npos))
        std::abort();

    WebSocketSession whole(policy), pieces(policy);
    whole.Receive(input);
    pieces.Receive(input.substr(0, cut));
    pieces.Receive(input.substr(cut));
    // The HTTP answer: everything up to its empty line.
    const auto answerOf = [](const std::string& Output) { return Output.substr(0, Output.find("\r\n\r\n")); };
    if (whole.State() != pieces.State() || answerOf(whole.Output()) != answerOf(pieces.Output()) ||
        whole.Input() != pieces.Input())
        std::abort();
    // Whatever the state, sending is safe, and nothing is framed before the upgrade.
    const std::size_t taken = whole.Send("PING :x\r\n");
    if (whole.State() != WebSocketSession::Phase::Open && taken != 0) std::abort();
    return 0;
}
