// The history file under a busy server: a pass of channel lines written and committed, with the
// retention counting along, and what a million lines cost on disk. Lines are as the server keeps
// them: a prefix with a cloaked host, a channel of a typical name, sixty characters of text, a
// message id and a time.
//
// Build: cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKORV_BENCH=ON -DKORV_TESTS=OFF
//        cmake --build build-bench --target history_bench && build-bench/history_bench

#include "server/history/HistoryStore.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

constexpr int Channels = 50;
constexpr std::int64_t T0 = 1'700'000'000'000;

class HistoryDir
{
public:
    HistoryDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvane-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        Path = pattern;
    }
    ~HistoryDir() { std::filesystem::remove_all(Path); }
    std::uintmax_t FileBytes() const
    {
        std::uintmax_t bytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Path))
            if (entry.is_regular_file()) bytes += entry.file_size();
        return bytes;
    }
    std::string Path;
};

HistoryLine ChannelLine(std::int64_t N)
{
    HistoryLine line;
    line.TimeMs = T0 + N;
    line.MsgId = "1700000000000-" + std::to_string(N);
    line.Kind = HistoryKind::Privmsg;
    line.Account = N % 3 == 0 ? "sender" + std::to_string(N % 500) : std::string();
    line.Line = ":sender" + std::to_string(N % 500) + "!user@n-1404F3C.example.org PRIVMSG #channel" +
                std::to_string(N % Channels) + " :" + std::string(60, static_cast<char>('a' + N % 26));
    return line;
}

// One pass of the event loop with Range(0) channel lines, committed at its end.
void PassOfLines(benchmark::State& State)
{
    HistoryDir dir;
    HistoryStore store;
    if (!store.Open(dir.Path + "/KorvaneIRCD.history")) std::abort();
    std::int64_t n = 0;
    for (auto _ : State) {
        for (int i = 0; i < State.range(0); ++i, ++n) {
            const HistoryLine line = ChannelLine(n);
            store.Add("#channel" + std::to_string(n % Channels), "#channel", line);
        }
        store.EndPass(T0 + n);
    }
    State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(PassOfLines)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

// A million lines over 50 channels without limits: the file's bytes per line.
void MillionLines(benchmark::State& State)
{
    for (auto _ : State) {
        HistoryDir dir;
        HistoryStore store;
        store.MaxLines = 0;
        store.MaxAgeMs = 0;
        if (!store.Open(dir.Path + "/KorvaneIRCD.history")) std::abort();
        constexpr std::int64_t Lines = 1'000'000, PerPass = 100;
        for (std::int64_t n = 0; n < Lines; ++n) {
            store.Add("#channel" + std::to_string(n % Channels), "#channel", ChannelLine(n));
            if (n % PerPass == PerPass - 1) store.EndPass(T0 + n);
        }
        store.Close();
        State.counters["file_bytes_per_million_lines"] = static_cast<double>(dir.FileBytes());
        State.counters["bytes_per_line"] = static_cast<double>(dir.FileBytes()) / Lines;
    }
}
BENCHMARK(MillionLines)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
