// The two new parsers facing the network: a tags section and a SASL answer. The first line of the
// input is a tags section, checked as the dispatcher checks one and then sent with a message to a
// listener who asked for every tag; the rest is a SASL PLAIN answer, given raw and in Base64.

#include "common/Base64.h"
#include "fuzz/FuzzServer.h"
#include "server/irc/Capabilities.h"
#include "server/irc/IRCConnection.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::string_view input(reinterpret_cast<const char*>(Data), Size);
    const std::size_t lineEnd = input.find('\n');
    const std::string_view section = input.substr(0, lineEnd);
    const std::string_view answer =
        lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1);

    // Whatever is passed on is tags and nothing else: no line end, no space, no NUL.
    if (const std::optional<ReceivedTags> tags = ParseReceivedTags(section)) {
        const std::string_view forbidden(" \r\n\0;", 5);
        if (tags->ClientTags.find_first_of(forbidden.substr(0, 4)) != std::string::npos) std::abort();
        if (tags->Label.find_first_of(forbidden) != std::string::npos) std::abort();
    }
    (void)DecodeBase64(answer);

    FuzzServer& fuzz = FuzzServer::Get();
    fuzz.StandingUser("Listener", "CAP REQ :message-tags server-time account-tag batch\r\nJOIN #fuzz\r\n");
    IRCConnection& user = fuzz.NewUser("Fuzzer");
    std::string lines = "CAP REQ :message-tags echo-message sasl batch labeled-response\r\nJOIN #fuzz\r\n";
    lines.append("@").append(section.substr(0, section.find('\r'))).append(" PRIVMSG #fuzz :x\r\n");
    lines.append("@").append(section.substr(0, section.find('\r'))).append(" TAGMSG #fuzz\r\n");
    lines.append("AUTHENTICATE PLAIN\r\nAUTHENTICATE ")
        .append(EncodeBase64(answer.substr(0, 300)))
        .append("\r\n");
    lines.append("AUTHENTICATE PLAIN\r\nAUTHENTICATE ")
        .append(answer.substr(0, answer.find_first_of("\r\n")))
        .append("\r\n");
    fuzz.Feed(user, lines);
    fuzz.Finish(user);
    return 0;
}
