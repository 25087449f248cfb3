// chanstats [--dir DIR] [--out FILE] [--channel NAME] [--top N] [--json]: the channel statistics of
// a program directory as one web page or as JSON. It only reads the files.

#include "common/ProgramDirectory.h"
#include "server/db/GlobalSlots.h"
#include "server/db/KvDataBase.h"
#include "server/stats/ChanStatsTool.h"

#include <iostream>
#include <unistd.h>

namespace
{

// The names the server goes by, from its database's settings; where one was never set, what the
// server takes then: the network's default name and this machine's host name.
StatSourceNames ServerNames(const std::string& Dir)
{
    const std::string database = Dir + "/KorvaneIRCD.kdb";
    StatSourceNames names{PeekGlobalValue(database, GlobalSlot::NetworkName),
                          PeekGlobalValue(database, GlobalSlot::LHName)};
    if (names.Network.empty()) names.Network = "Korvane";
    if (names.Server.empty()) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0) names.Server = host;
    }
    return names;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    return RunChanStats(args, DefaultProgramDirectory(), std::cout, std::cerr, ServerNames);
}
