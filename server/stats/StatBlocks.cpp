/*
 * Reads the fields of one statistics block: names with their padding trimmed, decimal counts
 * capped at StatMaxCount, and the entry list.
 */
#include "server/stats/StatBlocks.h"

#include <algorithm>

std::string_view TrimStatPadding(std::string_view Field)
{
    while (!Field.empty() && (Field.back() == ' ' || Field.back() == '\0'))
        Field.remove_suffix(1);
    return Field;
}

std::int64_t ReadStatCount(std::string_view Field)
{
    std::size_t i = 0;
    while (i < Field.size() && Field[i] == ' ')
        ++i;
    std::int64_t value = 0;
    for (; i < Field.size() && Field[i] >= '0' && Field[i] <= '9'; ++i)
        value = std::min(StatMaxCount, value * 10 + (Field[i] - '0'));
    return value;
}

std::int64_t AddStatCounts(std::int64_t a, std::int64_t b)
{
    return std::min(StatMaxCount, std::clamp<std::int64_t>(a, 0, StatMaxCount) +
                                      std::clamp<std::int64_t>(b, 0, StatMaxCount));
}

std::string_view StatBlockName(std::string_view Block)
{
    return TrimStatPadding(Block.substr(0, StatFieldSize));
}

std::vector<StatEntry> ReadStatEntries(std::string_view Block)
{
    std::vector<StatEntry> entries;
    for (int j = 0; j < StatMaxEntries; ++j) {
        const std::size_t at = StatNickOffset(j);
        // Each entry needs 64 bytes. The last one, j=510, starts at 32704 and ends exactly at
        // 32768.
        if (at + 2 * StatFieldSize > Block.size()) break;
        const std::int64_t words = ReadStatCount(Block.substr(at + StatFieldSize, StatCountDigits));
        if (words == 0) break;
        entries.push_back(
            {std::string(TrimStatPadding(Block.substr(at, StatFieldSize))), words,
             ReadStatCount(Block.substr(at + StatFieldSize + StatCountDigits, StatCountDigits))});
    }
    return entries;
}
