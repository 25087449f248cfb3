#pragma once
// What the statistics page, its JSON and the console show: per channel the busiest nicks of today
// and of all days (today included), the channel's sums, and the sums of the whole server.

#include "server/stats/ChanStatFiles.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct StatSums {
    std::int64_t Words = 0;
    std::int64_t Lines = 0;
    std::size_t Talkers = 0; // nicks, each counted once whatever its letter case
};

struct TopTalkers {
    StatSums Sums;
    std::vector<StatEntry> Top; // busiest first: most words, then most lines
};

struct ChannelFigures {
    std::string Channel;
    TopTalkers Today;
    TopTalkers Total; // all days, today included
};

struct StatFigures {
    std::size_t Channels = 0;      // with statistics
    std::size_t ChannelsToday = 0; // somebody talked in today
    StatSums Today;
    StatSums Total;
    std::vector<ChannelFigures> ChannelList; // busiest of all days first
};

// The figures of every channel, or of those named OnlyChannel (letter case does not matter) when
// it is not empty; the server's sums always cover every channel.
StatFigures MakeStatFigures(const std::vector<ChannelStats>& Channels, std::size_t TopCount,
                            std::string_view OnlyChannel = {});

// A nick's entries added up into one, under the spelling met first, as the day's merge does.
std::vector<StatEntry> MergeByNick(const std::vector<StatEntry>& Entries);
