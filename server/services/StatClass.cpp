/*
 * Keeps word and line counts per channel and nick in a day file made of fixed-size blocks, one
 * block per channel name, and folds them into a total file that uses the same block numbers.
 * OpenStat only records the two paths. The first Add or NewDay opens the day file, maps each
 * block's name field to its block number, and keeps the descriptor until CloseStat. Add finds or
 * appends the channel's block and rewrites one entry in place. NewDay adds every day entry into
 * the matching block of the total file and then zeroes the day entries.
 */
#include "server/services/StatClass.h"

#include "common/Text.h"
#include "server/core/AppMain.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The counts field of the last entry: writing it gives a new block its full length.
constexpr std::int64_t LastCountsOffset = StatBlockSize - static_cast<std::int64_t>(StatFieldSize);

// Cuts or pads the text with spaces to exactly StatFieldSize bytes, so every name occupies one
// field width in the file.
std::string FixedField(std::string_view Text)
{
    std::string field(Text.substr(0, StatFieldSize));
    field.resize(StatFieldSize, ' ');
    return field;
}

// Each count is clamped to 0..StatMaxCount so its digits fit StatCountDigits, then left-aligned
// and space-padded, words before lines.
std::string CountsField(std::int64_t Words, std::int64_t Lines)
{
    std::string words = std::to_string(std::clamp<std::int64_t>(Words, 0, StatMaxCount));
    std::string lines = std::to_string(std::clamp<std::int64_t>(Lines, 0, StatMaxCount));
    words.resize(StatCountDigits, ' ');
    lines.resize(StatCountDigits, ' ');
    return words + lines;
}

std::string EntryBytes(const StatEntry& Item)
{
    return FixedField(Item.Nick) + CountsField(Item.Words, Item.Lines);
}

// Cut to the field width first, so a long channel name matches what FixedField stored; trimmed and
// lower-cased, "#Chat" and "#chat" find the same block.
std::string ChannelKey(std::string_view Channel)
{
    return LowerCase(TrimStatPadding(Channel.substr(0, StatFieldSize)));
}

} // namespace

StatClass::~StatClass()
{
    if (IsOpen()) CloseStat();
}

void StatClass::OpenStat(const std::string& Path, const std::string& SecPath)
{
    // No file is touched here; with an empty DayPath every later OpenDayFile fails and Add and
    // NewDay do nothing.
    DayPath = Path;
    TotalPath = SecPath;
}

bool StatClass::OpenDayFile()
{
    if (IsOpen()) return true;
    if (DayPath.empty()) return false;
    // O_CREAT lets a missing day file start empty with zero blocks.
    DayFile = open(DayPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (DayFile < 0) {
        WriteLog("ERROR StatClass.Open " + DayPath + " " + std::strerror(errno));
        return false;
    }
    struct stat info {
    };
    if (fstat(DayFile, &info) != 0) {
        WriteLog("ERROR StatClass.Open " + DayPath + " " + std::strerror(errno));
        close(DayFile);
        DayFile = -1;
        return false;
    }
    // Only whole blocks count; a torn last block is overwritten by the next new channel.
    BlockCount = static_cast<std::int64_t>(info.st_size) / StatBlockSize;
    // The map is rebuilt from the name field of each block; emplace keeps the first block when two
    // blocks carry the same name.
    BlockOfChannel.clear();
    for (std::int64_t k = 0; k < BlockCount; ++k) {
        char name[StatFieldSize];
        if (pread(DayFile, name, StatFieldSize, static_cast<off_t>(k * StatBlockSize)) !=
            static_cast<ssize_t>(StatFieldSize))
            break;
        BlockOfChannel.emplace(ChannelKey(std::string_view(name, StatFieldSize)), k);
    }
    // From here on Add and NewDay reuse the open descriptor instead of rescanning the file.
    State = 1;
    return true;
}

void StatClass::CloseStat()
{
    if (DayFile >= 0) close(DayFile);
    DayFile = -1;
    State = 0;
}

bool StatClass::ReadBlock(int File, std::int64_t Block, std::string& Bytes)
{
    // Prefilled with NUL bytes, so a block that is short or lies past the end of the file reads as
    // empty entries.
    Bytes.assign(static_cast<std::size_t>(StatBlockSize), '\0');
    std::size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t got =
            pread(File, Bytes.data() + done, Bytes.size() - done,
                  static_cast<off_t>(Block * StatBlockSize + static_cast<std::int64_t>(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            WriteLog(std::string("ERROR StatClass.Read ") + std::strerror(errno));
            return false;
        }
        if (got == 0) break; // past the end: the rest reads as NUL bytes
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Loops over partial writes; a write of zero bytes counts as a failure, which keeps the loop from
// spinning forever.
bool StatClass::WriteAt(int File, std::int64_t Offset, std::string_view Bytes, const char* Operation)
{
    while (!Bytes.empty()) {
        const ssize_t written = pwrite(File, Bytes.data(), Bytes.size(), static_cast<off_t>(Offset));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            WriteLog(std::string("ERROR ") + Operation + " " + std::strerror(errno));
            return false;
        }
        Bytes.remove_prefix(static_cast<std::size_t>(written));
        Offset += written;
    }
    return true;
}

// An unknown channel gets block number BlockCount, at the end of the whole blocks. The name is
// written at its start and a NUL counts field at its last entry, which gives the file the block's
// full length. On a failed write it returns -1 and leaves the map and BlockCount unchanged.
std::int64_t StatClass::FindBlock(std::string_view Channel)
{
    const std::string key = ChannelKey(Channel);
    const auto found = BlockOfChannel.find(key);
    if (found != BlockOfChannel.end()) return found->second;
    const std::int64_t block = BlockCount;
    if (!WriteAt(DayFile, block * StatBlockSize, FixedField(Channel), "StatClass.NewBlock") ||
        !WriteAt(DayFile, block * StatBlockSize + LastCountsOffset, std::string(StatFieldSize, '\0'),
                 "StatClass.NewBlock"))
        return -1;
    ++BlockCount;
    BlockOfChannel.emplace(key, block);
    return block;
}

std::int16_t StatClass::Add(std::string_view Nick, std::string_view Channel, std::int64_t WCount,
                            std::int64_t LCount)
{
    if (!OpenDayFile()) return 0;
    const std::int64_t block = FindBlock(Channel);
    if (block < 0) return 0;
    std::string bytes;
    if (!ReadBlock(DayFile, block, bytes)) return 0;
    const std::vector<StatEntry> entries = ReadStatEntries(bytes);
    // chosen starts one past the last entry, which is the next free slot for a nick not yet in the
    // block.
    int chosen = static_cast<int>(entries.size());
    StatEntry old;
    for (int j = 0; j < static_cast<int>(entries.size()); ++j) {
        if (EqualsNoCase(entries[static_cast<std::size_t>(j)].Nick, Nick)) {
            chosen = j;
            old = entries[static_cast<std::size_t>(j)];
            break;
        }
    }
    // Example: a full block with words 5, 2, 2 evicts the entry at index 1. The newcomer's counts
    // start from a default StatEntry, not from the evicted entry's counts.
    if (chosen >= StatMaxEntries) {
        // A full block: the nick with the fewest words (the first of equals) gives way.
        const auto fewest =
            std::min_element(entries.begin(), entries.end(),
                             [](const StatEntry& a, const StatEntry& b) { return a.Words < b.Words; });
        chosen = static_cast<int>(fewest - entries.begin());
    }
    const StatEntry updated{std::string(Nick), AddStatCounts(old.Words, WCount),
                            AddStatCounts(old.Lines, LCount)};
    // The result of the write is not checked; Add returns 0 either way.
    WriteAt(DayFile, block * StatBlockSize + static_cast<std::int64_t>(StatNickOffset(chosen)),
            EntryBytes(updated), "StatClass.Add");
    return 0;
}

// Merges one block: total entries are indexed by lower-cased nick. A day nick that is already in
// the total is summed. A new nick is appended while there is room. Otherwise it replaces the total
// entry with the fewest words only if it has strictly more, so with a minimum of 3, a day entry of
// 3 words is dropped and one of 4 words replaces it.
void StatClass::MergeBlock(int TotalFile, std::int64_t Block)
{
    std::string day;
    std::string total;
    if (!ReadBlock(DayFile, Block, day) || !ReadBlock(TotalFile, Block, total)) return;
    std::vector<StatEntry> list = ReadStatEntries(total);
    std::unordered_map<std::string, std::size_t> byNick;
    for (std::size_t i = 0; i < list.size(); ++i)
        byNick.emplace(LowerCase(list[i].Nick), i);
    const std::vector<StatEntry> today = ReadStatEntries(day);
    for (const StatEntry& item : today) {
        const std::string key = LowerCase(item.Nick);
        const auto found = byNick.find(key);
        if (found != byNick.end()) {
            list[found->second].Words = AddStatCounts(list[found->second].Words, item.Words);
            list[found->second].Lines = AddStatCounts(list[found->second].Lines, item.Lines);
        } else if (list.size() < static_cast<std::size_t>(StatMaxEntries)) {
            byNick.emplace(key, list.size());
            list.push_back(item);
        } else {
            const auto fewest =
                std::min_element(list.begin(), list.end(),
                                 [](const StatEntry& a, const StatEntry& b) { return a.Words < b.Words; });
            if (fewest->Words < item.Words) {
                byNick.erase(LowerCase(fewest->Nick));
                *fewest = item;
                byNick.emplace(key, static_cast<std::size_t>(fewest - list.begin()));
            }
        }
    }
    // Zeroing the last counts field and copying the day block's name field gives a new total block
    // its full length and its channel name.
    total.replace(static_cast<std::size_t>(LastCountsOffset), StatFieldSize, StatFieldSize, '\0');
    total.replace(0, StatFieldSize, day, 0, StatFieldSize);
    for (std::size_t j = 0; j < list.size(); ++j)
        total.replace(StatNickOffset(static_cast<int>(j)), 2 * StatFieldSize, EntryBytes(list[j]));
    // The total first: a crash before the day is emptied counts the day twice rather than losing it.
    if (!WriteAt(TotalFile, Block * StatBlockSize, total, "StatClass.NewDay")) return;
    // Only as many day entries as there were are zeroed; the name field stays, so the block keeps
    // its number.
    if (today.empty()) return;
    WriteAt(DayFile, Block * StatBlockSize + static_cast<std::int64_t>(StatNickOffset(0)),
            std::string(today.size() * 2 * StatFieldSize, '\0'), "StatClass.NewDay");
}

std::int16_t StatClass::NewDay()
{
    if (!OpenDayFile()) return 0;
    // The total file is opened anew for each NewDay and closed when it ends.
    const int totalFile = open(TotalPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (totalFile < 0) {
        WriteLog("ERROR StatClass.NewDay " + TotalPath + " " + std::strerror(errno));
        return 0;
    }
    // A block whose read or write fails is skipped, and the later blocks are still merged.
    for (std::int64_t block = 0; block < BlockCount; ++block)
        MergeBlock(totalFile, block);
    close(totalFile);
    return 0;
}
