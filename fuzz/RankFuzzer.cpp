// Any bytes as Rank.cfg, read by a reload; then a member of each rank tries what the ranks
// decide: modes, status changes, the topic and a kick.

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
        std::ofstream ranks(fuzz.Directory() + "/Rank.cfg", std::ios::binary | std::ios::trunc);
        ranks.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    }
    IRCServer& server = fuzz.Server();
    server.RefreshFromFile();
    for (int rank = 0; rank <= RankCount + 1; ++rank)
        for (int skill = 0; skill <= SkillCount + 1; ++skill)
            (void)server.GetRankSkills(skill, rank);
    IRCConnection& first = fuzz.NewUser("First");
    IRCConnection& second = fuzz.NewUser("Second");
    fuzz.Feed(first, "JOIN #ranks\r\n");
    fuzz.Feed(second, "JOIN #ranks\r\n");
    fuzz.Feed(first, "MODE #ranks +qaohv Second Second Second Second Second\r\n"
                     "MODE #ranks +mntpsik-o key Second\r\nMODE #ranks +b *!*@x\r\nTOPIC #ranks :t\r\n");
    fuzz.Feed(second, "MODE #ranks -qaohv+b First First First First First *!*@y\r\nTOPIC #ranks :u\r\n"
                      "PRIVMSG #ranks :hello\r\nKICK #ranks First :bye\r\nMODE #ranks -mntpsik\r\n");
    fuzz.Finish(first);
    fuzz.Finish(second);
    return 0;
}
