#pragma once
// One channel's block of the statistics files "Chanstat.dat" (today) and "Totalcstat.dat" (all days
// before). Both files are blocks of 32768 raw bytes, one block per channel at the same position in
// both files:
//
//   offset 0             channel name, 32 bytes, space-padded
//   offset 32            32 zero bytes
//   offset 64 + 64*j     nick of entry j (j = 0..510), 32 bytes, space-padded
//   offset 96 + 64*j     counts of entry j: words in bytes 1-16, lines in bytes 17-32, decimal, left-aligned
//
// A field never written reads as NUL bytes. An entry whose word count reads as 0 is empty and ends
// the block's list.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr std::int64_t StatBlockSize = 32768;
constexpr std::size_t StatFieldSize = 32;
constexpr std::size_t StatCountDigits = 16;
constexpr int StatMaxEntries = 511;
// Sixteen decimal digits fit in a count field.
constexpr std::int64_t StatMaxCount = 9'999'999'999'999'999;

struct StatEntry {
    std::string Nick;
    std::int64_t Words = 0;
    std::int64_t Lines = 0;
};

constexpr std::size_t StatNickOffset(int Entry)
{
    return 64 + 64 * static_cast<std::size_t>(Entry);
}

// Spaces and NUL bytes are both padding: a field never written reads as NULs.
std::string_view TrimStatPadding(std::string_view Field);
// The leading decimal number after optional spaces, at most StatMaxCount; 0 when there is none.
std::int64_t ReadStatCount(std::string_view Field);
// Adds two counts the way the files keep them: never below 0, never above StatMaxCount.
std::int64_t AddStatCounts(std::int64_t a, std::int64_t b);
// The block's channel name without its padding.
std::string_view StatBlockName(std::string_view Block);
// The entries of a block, up to the first empty one. A block cut short ends with the last entry
// that is wholly inside it.
std::vector<StatEntry> ReadStatEntries(std::string_view Block);
