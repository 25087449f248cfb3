#pragma once
// The WHOWAS history: the last disconnections, kept in memory only.

#include "common/Clock.h"

#include <array>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct WhoWasEntry {
    Date WasDate = 0;
    std::string WasNick;     // at most 30 characters
    std::string WasUserID;   // at most 30 characters
    std::string WasHost;     // the host shown to others, at most 120 characters
    std::string WasRealName; // at most 30 characters
};

// A ring of the last 512 disconnections, indexed by nick so that WHOWAS reads only that nick's
// records, newest first, as a walk back through the ring would meet them.
class WhoWasHistory
{
public:
    static constexpr int Size = 512;
    static constexpr std::size_t MaxShown = 8;

    void Add(std::string_view WNick, std::string_view WUser, std::string_view WRealName,
             std::string_view WHost);
    // Up to 8 records of that nick, newest first, each distinct in its four texts.
    std::vector<const WhoWasEntry*> Find(std::string_view WasNick) const;
    int WhoWasPos = 0; // position 1..512 of the newest record; 0 before the first

private:
    std::array<WhoWasEntry, Size + 1> Records{};             // 1..512
    std::unordered_map<std::string, std::deque<int>> ByNick; // positions, oldest first
};
