// What one password check costs the event loop: scrypt with the server's parameters, for a hashed
// value and for a clear one of an older database (the start-up hashing of such a database costs one
// HashNewPassword per nick and channel); and one host cloak.
//
// Build: cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKORV_BENCH=ON -DKORV_TESTS=OFF
//        cmake --build build-bench --target password_bench && build-bench/password_bench

#include "server/accounts/HostCloak.h"
#include "server/accounts/PasswordHash.h"

#include <benchmark/benchmark.h>

namespace
{

void HashedCheck(benchmark::State& State)
{
    const std::string stored = HashPassword("correct horse battery");
    for (auto _ : State)
        benchmark::DoNotOptimize(PasswordMatchesStored(stored, "correct horse battery"));
}
BENCHMARK(HashedCheck)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void HashNewPassword(benchmark::State& State)
{
    for (auto _ : State)
        benchmark::DoNotOptimize(HashPassword("correct horse battery"));
}
BENCHMARK(HashNewPassword)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void ClearCheck(benchmark::State& State)
{
    for (auto _ : State)
        benchmark::DoNotOptimize(PasswordMatchesStored("correct horse battery", "correct horse battery"));
}
BENCHMARK(ClearCheck)->Unit(benchmark::kMicrosecond);

void CloakOfAnAddress(benchmark::State& State)
{
    HostCloak cloak;
    cloak.SetSecret("a secret of this server's own making");
    for (auto _ : State)
        benchmark::DoNotOptimize(cloak.Cloak("192.0.2.77", "irc.example.org"));
}
BENCHMARK(CloakOfAnAddress)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
