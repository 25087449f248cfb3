// chanstats on a busy server: 200 channels with statistics, every block full (511 nicks) in both
// files, so each file is 200 blocks of 32 KB. One run reads both files, ranks every channel and
// writes the page (or the JSON) to a file, exactly as the daily timer runs it.
//
// Build: cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKORV_BENCH=ON -DKORV_TESTS=OFF
//        cmake --build build-bench --target chanstat_bench && build-bench/chanstat_bench

#include "server/stats/ChanStatsTool.h"
#include "server/stats/StatBlocks.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

constexpr int Channels = 200;

std::string Padded(const std::string& Text, std::size_t Size)
{
    std::string field = Text.substr(0, Size);
    field.resize(Size, ' ');
    return field;
}

// Nicks and counts that differ from channel to channel, so the ranking has real work to do.
std::string FullFile(int Seed)
{
    std::string file;
    for (int k = 0; k < Channels; ++k) {
        std::string block =
            Padded("#channel-" + std::to_string(k), StatFieldSize) + std::string(StatFieldSize, '\0');
        for (int j = 0; j < StatMaxEntries; ++j) {
            const long words = 1 + (j * 7919L + k * 104729L + Seed) % 50000;
            block += Padded("nick_" + std::to_string((j * 31 + k) % 2000), StatFieldSize) +
                     Padded(std::to_string(words), StatCountDigits) +
                     Padded(std::to_string(1 + words / 6), StatCountDigits);
        }
        block.resize(static_cast<std::size_t>(StatBlockSize), '\0');
        file += block;
    }
    return file;
}

class StatDir
{
public:
    StatDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvane-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        Path = pattern;
        std::ofstream(Path + "/Chanstat.dat", std::ios::binary) << FullFile(1);
        std::ofstream(Path + "/Totalcstat.dat", std::ios::binary) << FullFile(2);
    }
    ~StatDir() { std::filesystem::remove_all(Path); }
    std::string Path;
};

void WritePage(benchmark::State& State, bool Json)
{
    const StatDir dir;
    std::vector<std::string> args = {"--dir", dir.Path, "--out", dir.Path + "/stats.html"};
    if (Json) args.emplace_back("--json");
    std::ostringstream out;
    std::ostringstream err;
    for (auto _ : State)
        if (RunChanStats(args, dir.Path, out, err) != 0) State.SkipWithError("chanstats failed");
    State.counters["page_kb"] =
        static_cast<double>(std::filesystem::file_size(dir.Path + "/stats.html")) / 1024;
}

void PageOf200FullChannels(benchmark::State& State)
{
    WritePage(State, false);
}
BENCHMARK(PageOf200FullChannels)->Unit(benchmark::kMillisecond);

void JsonOf200FullChannels(benchmark::State& State)
{
    WritePage(State, true);
}
BENCHMARK(JsonOf200FullChannels)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
