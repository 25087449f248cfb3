// Tags sections as a client may send them. The first line of the input is a tags section, checked
// as the dispatcher checks one, then sent with a channel message, a TAGMSG and a command whose
// answer is labeled, to a listener who asked for every tag.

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
    const std::string_view section = input.substr(0, input.find('\n'));

    // Whatever is passed on is tags and nothing else: no line end, no space, no NUL; a label is
    // one tag value.
    if (const std::optional<ReceivedTags> tags = ParseReceivedTags(section)) {
        const std::string_view forbidden(" \r\n\0;", 5);
        if (tags->ClientTags.find_first_of(forbidden.substr(0, 4)) != std::string::npos) std::abort();
        if (tags->Label.find_first_of(forbidden) != std::string::npos) std::abort();
    }

    FuzzServer& fuzz = FuzzServer::Get();
    fuzz.StandingUser("Listener", "CAP REQ :message-tags server-time account-tag batch\r\nJOIN #fuzz\r\n");
    IRCConnection& user = fuzz.NewUser("Fuzzer");
    const std::string tags = "@" + std::string(section.substr(0, section.find('\r')));
    std::string lines = "CAP REQ :message-tags echo-message batch labeled-response\r\nJOIN #fuzz\r\n";
    lines.append(tags).append(" PRIVMSG #fuzz :x\r\n");
    lines.append(tags).append(" TAGMSG #fuzz\r\n");
    lines.append(tags).append(" WHOIS Fuzzer\r\n");
    fuzz.Feed(user, lines);
    fuzz.Finish(user);
    return 0;
}
