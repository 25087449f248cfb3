// The cost of the list lookups that run on every registration, nick change and WHOWAS, as the
// lists fill: the G-line check, the watch list's notice lookup and the WHOWAS search. Each should
// stay flat from a nearly empty list to a full one.
//
// Build: cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKORV_BENCH=ON -DKORV_TESTS=OFF
//        cmake --build build-bench --target list_bench && build-bench/list_bench

#include "server/lists/GLineTable.h"
#include "server/lists/WatchTable.h"
#include "server/lists/WhoWasHistory.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{

// A user who matches none of the lines: every check is a full miss, the dearest case.
void GLineCheck(benchmark::State& State)
{
    GLineTable table;
    const int entries = static_cast<int>(State.range(0));
    for (int i = 0; i < entries; ++i) {
        // Mostly bans of single hosts, a few of whole domains, as operators set them.
        const std::string mask =
            i % 8 == 0 ? "*!*@*.net" + std::to_string(i) : "*!*@host" + std::to_string(i) + ".example";
        table.Set(i, BanEntry{0, "Oper", mask});
    }
    for (auto _ : State)
        benchmark::DoNotOptimize(table.Matches("Ann!user@n-1A2B.example", "n-1A2B.example",
                                               "Ann!user@dial-77.isp.example", "dial-77.isp.example"));
}
BENCHMARK(GLineCheck)->Arg(1)->Arg(16)->Arg(128);

// Lines for nicks nobody uses ("troll!*@*"), the form GLINE gives a nick that is not online.
void GLineCheckNickLines(benchmark::State& State)
{
    GLineTable table;
    for (int i = 0; i < State.range(0); ++i)
        table.Set(i, BanEntry{0, "Oper", "troll" + std::to_string(i) + "!*@*"});
    for (auto _ : State)
        benchmark::DoNotOptimize(table.Matches("Ann!user@n-1A2B.example", "n-1A2B.example",
                                               "Ann!user@dial-77.isp.example", "dial-77.isp.example"));
}
BENCHMARK(GLineCheckNickLines)->Arg(1)->Arg(16)->Arg(128);

// Notices for one arriving nick while the list holds many entries of others.
void WatchLookup(benchmark::State& State)
{
    WatchTable table;
    std::vector<int> owners(static_cast<std::size_t>(State.range(0)) / WatchTable::MaxPerWatcher + 1);
    std::size_t added = 0;
    for (int& owner : owners)
        for (std::size_t n = 0;
             n < WatchTable::MaxPerWatcher && added < static_cast<std::size_t>(State.range(0)); ++n, ++added)
            table.Add("nick" + std::to_string(added), *reinterpret_cast<IRCConnection*>(&owner));
    for (auto _ : State)
        benchmark::DoNotOptimize(table.ForKey("nick7"));
}
BENCHMARK(WatchLookup)->Arg(10)->Arg(1000)->Arg(8000);

void WhoWasLookup(benchmark::State& State)
{
    WhoWasHistory history;
    for (int i = 0; i < State.range(0); ++i)
        history.Add("Nick" + std::to_string(i % 400), "user", "Real Name", "n-1A2B.example");
    for (auto _ : State)
        benchmark::DoNotOptimize(history.Find("nick7"));
}
BENCHMARK(WhoWasLookup)->Arg(10)->Arg(512)->Arg(5000);

} // namespace

BENCHMARK_MAIN();
