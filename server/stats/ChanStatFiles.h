#pragma once
// The channel statistics of a program directory as the server left them in "Chanstat.dat" (today)
// and "Totalcstat.dat" (all days before). Only reads: the server writes every count at once, so the
// files are safe to read beside a running server.

#include "server/stats/StatBlocks.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

struct StatBlock {
    std::string Channel; // as stored: bytes, padding removed
    std::vector<StatEntry> Entries;
};

enum class StatFileKind { Day, Total };

struct StatFile {
    std::string Path;
    bool Exists = false;
    std::string Error; // why a file that is there could not be read
    std::time_t Modified = 0;
    std::vector<StatBlock> Blocks;
    std::int64_t TornBytes = 0; // bytes after the last whole block
};

// The blocks of a file's bytes. The server counts only the whole blocks of the day file (a torn
// last block is overwritten by the next new channel), but reads a short block of the total file
// as if the missing bytes were NULs, so the entries wholly inside it still count.
std::vector<StatBlock> ParseStatFile(std::string_view Bytes, StatFileKind Kind);
StatFile ReadStatFile(const std::string& Path, StatFileKind Kind);

struct ChannelStats {
    std::string Channel;
    std::vector<StatEntry> Today;
    std::vector<StatEntry> Before; // all days before today
};

// Block k of the total file belongs to the channel of block k of the day file: the day file fixes
// the order, and the day's merge copies the name across. A block with neither a name nor entries
// in either file is no channel.
std::vector<ChannelStats> JoinStatBlocks(const std::vector<StatBlock>& Day,
                                         const std::vector<StatBlock>& Total);

struct ChanStats {
    StatFile Day;
    StatFile Total;
    std::vector<ChannelStats> Channels; // in block order
};

// Dir is the program directory, with or without a trailing "/".
ChanStats ReadChanStats(const std::string& Dir);
