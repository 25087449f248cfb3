// WebSocket frames after an upgrade, as any client may send them: whatever arrives, in whatever
// pieces, gives the same lines and ends the same way, and what the server sends back is
// well-formed frames. (A pong may or may not come before the close that a broken frame right
// after the ping causes: the frame layer drops what is queued when it must close.)

#include "net/WebSocket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

constexpr std::size_t MaxMessage = 512;

// A browser's request, then frames.
const std::string& Request()
{
    static const std::string request =
        "GET / HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Protocol: text.ircv3.net\r\n\r\n";
    return request;
}

// Walks the frames a server wrote: unmasked, lengths that fit what is there.
bool WellFormed(std::string_view Bytes)
{
    while (!Bytes.empty()) {
        if (Bytes.size() < 2 || (Bytes[1] & 0x80) != 0) return false;
        std::uint64_t length = static_cast<unsigned char>(Bytes[1]) & 0x7F;
        std::size_t header = 2;
        if (length >= 126) {
            const std::size_t extra = length == 126 ? 2 : 8;
            if (Bytes.size() < 2 + extra) return false;
            length = 0;
            for (std::size_t i = 0; i < extra; ++i)
                length = (length << 8) | static_cast<unsigned char>(Bytes[2 + i]);
            header += extra;
        }
        if (Bytes.size() - header < length) return false;
        Bytes.remove_prefix(header + static_cast<std::size_t>(length));
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 1) return 0;
    const std::string_view frames(reinterpret_cast<const char*>(Data + 1), Size - 1);
    const std::size_t cut = frames.empty() ? 0 : Data[0] % (frames.size() + 1);
    WebSocketPolicy policy;
    policy.MaxMessage = MaxMessage;

    WebSocketSession whole(policy), pieces(policy);
    whole.Receive(Request());
    pieces.Receive(Request());
    if (whole.State() != WebSocketSession::Phase::Open) std::abort();
    whole.Output().clear();
    pieces.Output().clear();
    whole.Receive(frames);
    pieces.Receive(frames.substr(0, cut));
    pieces.Receive(frames.substr(cut));
    if (whole.State() != pieces.State() || whole.Input() != pieces.Input() || !WellFormed(pieces.Output()))
        std::abort();

    // What the messages became are whole lines.
    const std::string& lines = whole.Input();
    if (!lines.empty() && lines.back() != '\n') std::abort();
    // The lines go back out as frames (a text frame each, odd bytes replaced), well-formed.
    whole.Send(lines);
    if (!WellFormed(whole.Output())) std::abort();
    return 0;
}
