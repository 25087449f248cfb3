// Any bytes as MOTD.txt, read by a reload and sent to a user.

#include "fuzz/FuzzServer.h"
#include "server/core/IRCServer.h"
#include "server/irc/IRCConnection.h"

#include <cstddef>
#include <cstdint>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    FuzzServer& fuzz = FuzzServer::Get();
    {
        std::ofstream motd(fuzz.Directory() + "/MOTD.txt", std::ios::binary | std::ios::trunc);
        motd.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    }
    fuzz.Server().RefreshFromFile();
    IRCConnection& user = fuzz.NewUser("Reader");
    fuzz.Feed(user, "MOTD\r\nRULES\r\n");
    fuzz.Finish(user);
    return 0;
}
