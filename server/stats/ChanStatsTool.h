#pragma once
// The program chanstats: the channel statistics of a program directory as one web page, or as JSON
// for scripts.

#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// The network's and the server's names, which the page shows; empty when unknown.
struct StatSourceNames {
    std::string Network;
    std::string Server;
};
// Finds the names for a program directory (the program reads them from the server's database).
using NamesReader = std::function<StatSourceNames(const std::string& Dir)>;

// Args come without the program's name; DefaultDir is the program directory when --dir is not
// given. The page or the JSON goes to Out unless --out names a file; errors and warnings go to Err.
// Exit status: 0 written, 1 no statistics or they cannot be read or written, 2 wrong usage.
int RunChanStats(const std::vector<std::string>& Args, const std::string& DefaultDir, std::ostream& Out,
                 std::ostream& Err, const NamesReader& ReadNames = nullptr);

// The local date and time with its offset from UTC: "YYYY-MM-DD HH:MM:SS +HHMM".
std::string LocalTimeText(std::time_t Time);
