#pragma once
// WebSocket frames for tests: what a client sends (masked) and reads (unmasked), written out by
// hand so that the tests check the server against the wire format, not against its own library.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Ws
{
constexpr int Continuation = 0x0;
constexpr int Text = 0x1;
constexpr int Binary = 0x2;
constexpr int Close = 0x8;
constexpr int Ping = 0x9;
constexpr int Pong = 0xA;

struct Frame {
    int Opcode = 0;
    bool Fin = true;
    std::string Payload;
    // The status code of a close frame; 0 when it carries none.
    int CloseCode() const
    {
        if (Opcode != Close || Payload.size() < 2) return 0;
        return (static_cast<unsigned char>(Payload[0]) << 8) | static_cast<unsigned char>(Payload[1]);
    }
};

// A frame as a client sends it; Masked false makes the frame a server must refuse.
inline std::string ClientFrame(int Opcode, std::string_view Payload, bool Fin = true, bool Masked = true)
{
    static constexpr unsigned char key[4] = {0x37, 0xFA, 0x21, 0x3D};
    std::string frame;
    frame += static_cast<char>((Fin ? 0x80 : 0) | Opcode);
    const std::uint64_t length = Payload.size();
    const char maskBit = Masked ? static_cast<char>(0x80) : 0;
    if (length < 126) {
        frame += static_cast<char>(maskBit | static_cast<char>(length));
    } else if (length < 65536) {
        frame += static_cast<char>(maskBit | 126);
        frame += static_cast<char>(length >> 8);
        frame += static_cast<char>(length & 0xFF);
    } else {
        frame += static_cast<char>(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((length >> shift) & 0xFF);
    }
    if (Masked) frame.append(reinterpret_cast<const char*>(key), 4);
    for (std::size_t i = 0; i < Payload.size(); ++i)
        frame += Masked ? static_cast<char>(Payload[i] ^ static_cast<char>(key[i % 4])) : Payload[i];
    return frame;
}

// Takes one whole server frame off the front of Bytes; nothing while it has not all arrived.
inline std::optional<Frame> TakeServerFrame(std::string& Bytes)
{
    if (Bytes.size() < 2) return std::nullopt;
    const auto first = static_cast<unsigned char>(Bytes[0]);
    const auto second = static_cast<unsigned char>(Bytes[1]);
    std::size_t header = 2;
    std::uint64_t length = second & 0x7F;
    if (length == 126 || length == 127) {
        const std::size_t bytes = length == 126 ? 2 : 8;
        if (Bytes.size() < 2 + bytes) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            length = (length << 8) | static_cast<unsigned char>(Bytes[2 + i]);
        header += bytes;
    }
    if ((second & 0x80) != 0) header += 4; // a server never masks; read it all the same
    if (Bytes.size() < header + length) return std::nullopt;
    Frame frame;
    frame.Opcode = first & 0x0F;
    frame.Fin = (first & 0x80) != 0;
    frame.Payload = Bytes.substr(header, static_cast<std::size_t>(length));
    Bytes.erase(0, header + static_cast<std::size_t>(length));
    return frame;
}

// An upgrade request as browsers send it; Subprotocols "" offers none, Extra adds header lines.
inline std::string UpgradeRequest(std::string_view Subprotocols = "text.ircv3.net",
                                  std::string_view Extra = "")
{
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (!Subprotocols.empty()) request.append("Sec-WebSocket-Protocol: ").append(Subprotocols).append("\r\n");
    return request.append(Extra).append("\r\n");
}

// The accept key of the request above, as the protocol's own example gives it.
constexpr std::string_view SampleAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
} // namespace Ws
