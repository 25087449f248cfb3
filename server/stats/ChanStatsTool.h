#pragma once
// The program chanstats: the channel statistics of a program directory as one web page, or as JSON
// for scripts.

#include <ctime>
#include <ostream>
#include <string>
#include <vector>

// Args come without the program's name; DefaultDir is the program directory when --dir is not
// given. The page or the JSON goes to Out unless --out names a file; errors and warnings go to Err.
// Exit status: 0 written, 1 no statistics or they cannot be read or written, 2 wrong usage.
int RunChanStats(const std::vector<std::string>& Args, const std::string& DefaultDir, std::ostream& Out,
                 std::ostream& Err);

// The local date and time as "YYYY-MM-DD HH:MM:SS".
std::string LocalTimeText(std::time_t Time);
