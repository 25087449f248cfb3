// Received bytes through a registered user's receive path: line assembly, the limits, the
// tokens, the dispatcher and every command behind it. A second user sits in a channel, so that
// what the first one sends to it fans out.

#include "fuzz/FuzzServer.h"
#include "server/irc/IRCConnection.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    FuzzServer& fuzz = FuzzServer::Get();
    fuzz.StandingUser("Listener", "JOIN #fuzz\r\n");
    IRCConnection& user = fuzz.NewUser("Fuzzer");
    fuzz.Feed(user, std::string_view(reinterpret_cast<const char*>(Data), Size));
    fuzz.Finish(user);
    return 0;
}
