/*
 * Loads a directory's two statistics files and pairs their blocks into one record per channel.
 * ReadChanStats builds both paths. ReadStatFile reads each file whole and hands the bytes to
 * ParseStatFile, which cuts them into fixed-size blocks and reads each one with the StatBlocks
 * helpers. JoinStatBlocks then pairs block k of the day file with block k of the total file. A
 * missing file is not an error: it gives an empty StatFile with Exists false, and the join works
 * from whichever file is there.
 */
#include "server/stats/ChanStatFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr std::size_t WholeBlock = static_cast<std::size_t>(StatBlockSize);

// Reads the whole file; false with errno set when it cannot be read.
bool ReadAll(int File, std::string& Bytes)
{
    // Reads in 64 KiB pieces appended to Bytes; a read interrupted by a signal is retried, and a
    // zero-byte read marks the end.
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(File, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        Bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace

std::vector<StatBlock> ParseStatFile(std::string_view Bytes, StatFileKind Kind)
{
    std::vector<StatBlock> blocks;
    for (std::size_t at = 0; at < Bytes.size(); at += WholeBlock) {
        const std::string_view block = Bytes.substr(at, WholeBlock);
        // A short last block is dropped for the day file but parsed for the total file, where
        // ReadStatEntries keeps only whole entries. For example, a 40000-byte total file has a
        // 7232-byte second block holding entries 0 to 111.
        if (block.size() < WholeBlock && Kind == StatFileKind::Day) break;
        blocks.push_back({std::string(StatBlockName(block)), ReadStatEntries(block)});
    }
    return blocks;
}

StatFile ReadStatFile(const std::string& Path, StatFileKind Kind)
{
    StatFile file;
    file.Path = Path;
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT counts as missing; any other open failure marks the file present with an
        // error, so the caller reports it instead of treating it as empty.
        if (errno != ENOENT) {
            file.Exists = true;
            file.Error = std::strerror(errno);
        }
        return file;
    }
    file.Exists = true;
    struct stat info {
    };
    std::string bytes;
    if (fstat(fd, &info) != 0) {
        file.Error = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        file.Error = "not a regular file";
    } else {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
        if (!ReadAll(fd, bytes)) file.Error = std::strerror(errno);
        file.Modified = info.st_mtime;
    }
    close(fd);
    if (!file.Error.empty()) return file;
    file.Blocks = ParseStatFile(bytes, Kind);
    // Set for both kinds, so the caller can warn about a cut-off end whether it was dropped or
    // partly read.
    file.TornBytes = static_cast<std::int64_t>(bytes.size() % WholeBlock);
    return file;
}

std::vector<ChannelStats> JoinStatBlocks(const std::vector<StatBlock>& Day,
                                         const std::vector<StatBlock>& Total)
{
    std::vector<ChannelStats> channels;
    for (std::size_t k = 0; k < std::max(Day.size(), Total.size()); ++k) {
        const StatBlock* day = k < Day.size() ? &Day[k] : nullptr;
        const StatBlock* total = k < Total.size() ? &Total[k] : nullptr;
        ChannelStats channel;
        // The merge copies the day's name into the total, so the day's is the newer one.
        channel.Channel = day != nullptr && !day->Channel.empty() ? day->Channel
                          : total != nullptr                      ? total->Channel
                                                                  : std::string();
        if (day != nullptr) channel.Today = day->Entries;
        if (total != nullptr) channel.Before = total->Entries;
        if (channel.Channel.empty() && channel.Today.empty() && channel.Before.empty()) continue;
        channels.push_back(std::move(channel));
    }
    return channels;
}

ChanStats ReadChanStats(const std::string& Dir)
{
    // An empty Dir means the working directory; the prefix always ends in a slash before a file
    // name is appended.
    std::string prefix = Dir.empty() ? std::string("./") : Dir;
    if (prefix.back() != '/') prefix += '/';
    ChanStats stats;
    stats.Day = ReadStatFile(prefix + "Chanstat.dat", StatFileKind::Day);
    stats.Total = ReadStatFile(prefix + "Totalcstat.dat", StatFileKind::Total);
    stats.Channels = JoinStatBlocks(stats.Day.Blocks, stats.Total.Blocks);
    return stats;
}
