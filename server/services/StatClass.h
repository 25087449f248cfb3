#pragma once
// The channel statistics files: "Chanstat.dat" holds the message and word counts of the current day,
// "Totalcstat.dat" the counts of all days before, in blocks laid out as server/stats/StatBlocks.h
// describes. Every count handed over is written to the file at once, so other programs see it and
// a crash loses nothing already handed over.

#include "server/stats/StatBlocks.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

class StatClass
{
public:
    StatClass() = default;
    ~StatClass();
    StatClass(const StatClass&) = delete;
    StatClass& operator=(const StatClass&) = delete;

    std::int16_t State = 0; // 1 while the day file is open
    bool IsOpen() const { return State == 1; }

    // Notes the two paths; the day file is opened on first use.
    void OpenStat(const std::string& Path, const std::string& SecPath);
    // Adds the counts to the nick's entry in the channel's block. Always 0.
    std::int16_t Add(std::string_view Nick, std::string_view Channel, std::int64_t WCount,
                     std::int64_t LCount);
    // Adds the day's counts into the total file and empties the day's entries. Always 0.
    std::int16_t NewDay();
    void CloseStat();

private:
    bool OpenDayFile();
    std::int64_t FindBlock(std::string_view Channel);
    bool ReadBlock(int File, std::int64_t Block, std::string& Bytes);
    bool WriteAt(int File, std::int64_t Offset, std::string_view Bytes, const char* Operation);
    void MergeBlock(int TotalFile, std::int64_t Block);

    std::string DayPath;
    std::string TotalPath;
    int DayFile = -1;
    std::int64_t BlockCount = 0;
    // Lower-cased name (as stored, cut to 32) to the first block of that name.
    std::unordered_map<std::string, std::int64_t> BlockOfChannel;
};
