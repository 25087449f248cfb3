// Any bytes as the two channel statistics files, read, joined, ranked and written as the page and
// as JSON, both of which must come out as UTF-8 whatever the stored names were.
//
// Input: byte 0 holds in its low seven bits where the day file ends and the total file begins, in
// 128ths of the rest. With its high bit set the two parts are the files as they are (torn and
// short blocks); otherwise each part is cut into pieces of 1024 bytes, each the start of a whole
// block, so that small inputs reach many entries and channels.

#include "common/Text.h"
#include "server/stats/ChanStatFiles.h"
#include "server/stats/StatFigures.h"
#include "server/stats/StatPage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

constexpr std::size_t PieceSize = 1024;

std::string AsFile(std::string_view Part, bool Raw)
{
    if (Raw) return std::string(Part);
    std::string file;
    for (std::size_t at = 0; at < Part.size(); at += PieceSize) {
        std::string block(Part.substr(at, PieceSize));
        block.resize(static_cast<std::size_t>(StatBlockSize), '\0');
        file += block;
    }
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size == 0) return 0;
    const bool raw = (Data[0] & 0x80) != 0;
    const std::string_view rest(reinterpret_cast<const char*>(Data + 1), Size - 1);
    const std::size_t split = rest.size() * (Data[0] & 0x7F) / 128;
    const std::vector<StatBlock> day = ParseStatFile(AsFile(rest.substr(0, split), raw), StatFileKind::Day);
    const std::vector<StatBlock> total = ParseStatFile(AsFile(rest.substr(split), raw), StatFileKind::Total);
    const std::vector<ChannelStats> channels = JoinStatBlocks(day, total);
    const std::string only =
        (Data[0] & 1) != 0 && !channels.empty() ? channels.back().Channel : std::string();
    const StatFigures figures = MakeStatFigures(channels, 1 + Data[0] % 12, only);
    const StatPageTimes times{"2024-05-01 12:00:00 +0200", "", "2024-05-01 00:00:00 +0200", "Korvane", ""};
    if (!IsUtf8(StatPageHtml(figures, times)) || !IsUtf8(StatJson(figures, times))) std::abort();
    return 0;
}
