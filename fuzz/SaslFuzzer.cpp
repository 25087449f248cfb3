// SASL answers as a client may send them: pieces of Base64 (or garbage) after AUTHENTICATE PLAIN,
// cut at 400 bytes or anywhere, with aborts and registration in between, against a registered
// account so that the paths of a right and a wrong password are both reached.
//
// The first byte picks the shape: bit 0 sends the rest raw, one AUTHENTICATE per line; otherwise
// the rest is encoded and cut into pieces of 400. Bit 1 puts the rest after "\0Owner\0" (an
// answer for the registered account), bit 2 sends CAP END halfway, bit 3 starts with "*".

#include "common/Base64.h"
#include "fuzz/FuzzServer.h"
#include "server/irc/IRCConnection.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size == 0) return 0;
    const std::uint8_t shape = Data[0];
    const std::string_view rest(reinterpret_cast<const char*>(Data) + 1, Size - 1);

    FuzzServer& fuzz = FuzzServer::Get();
    fuzz.StandingUser("Owner", "PRIVMSG NickServ :REGISTER secret1 owner@example.org\r\n");
    IRCConnection& user = fuzz.NewUser("Fuzzer");
    std::string lines = "CAP REQ :sasl\r\n";
    if ((shape & 8) != 0) lines += "AUTHENTICATE *\r\n";
    lines += "AUTHENTICATE PLAIN\r\n";
    if ((shape & 1) != 0) {
        for (std::size_t pos = 0; pos < rest.size();) {
            const std::size_t end = std::min(rest.find_first_of("\r\n", pos), rest.size());
            lines.append("AUTHENTICATE ").append(rest.substr(pos, end - pos)).append("\r\n");
            if ((shape & 4) != 0 && pos == 0) lines += "CAP END\r\n";
            pos = end + 1;
        }
    } else {
        std::string answer((shape & 2) != 0 ? std::string("\0Owner\0", 7) : std::string());
        answer.append(rest);
        const std::string encoded = EncodeBase64(answer);
        for (std::size_t pos = 0; pos < encoded.size(); pos += 400) {
            lines.append("AUTHENTICATE ").append(encoded.substr(pos, 400)).append("\r\n");
            if ((shape & 4) != 0 && pos == 0) lines += "CAP END\r\n";
        }
        if (encoded.size() % 400 == 0) lines += "AUTHENTICATE +\r\n";
    }
    fuzz.Feed(user, lines);
    fuzz.Finish(user);
    return 0;
}
