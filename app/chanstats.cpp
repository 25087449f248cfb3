// chanstats [--dir DIR] [--out FILE] [--channel NAME] [--top N] [--json]: the channel statistics of
// a program directory as one web page or as JSON. It only reads the files.

#include "common/ProgramDirectory.h"
#include "server/stats/ChanStatsTool.h"

#include <iostream>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    return RunChanStats(args, DefaultProgramDirectory(), std::cout, std::cerr);
}
