// The backup a running server writes at the end of a pass (SIGUSR1, OperServ BACKUP): the whole
// database copied, synced and renamed while everybody waits for that pass. A community of 10,000
// registered nicks, each with its values, is the file measured here.
//
// Build: cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKORV_BENCH=ON -DKORV_TESTS=OFF
//        cmake --build build-bench --target backup_bench && build-bench/backup_bench

#include "server/db/KvDataBase.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

constexpr int Nicks = 10000;

class BackupDir
{
public:
    BackupDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvane-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        Path = pattern;
        if (!DB.OpenDataBase(Path + "/KorvaneIRCD.kdb")) std::abort();
        for (int i = 0; i < Nicks; ++i) {
            const std::string nick = "nick" + std::to_string(i);
            DB.CreateUser(nick, "password" + std::to_string(i), nick + "@example.org", "EN");
        }
        DB.Sync();
    }
    ~BackupDir()
    {
        DB.CloseDataBase();
        std::filesystem::remove_all(Path);
    }

    std::string Path;
    KvDataBase DB;
};

void Backup(benchmark::State& State)
{
    static BackupDir dir;
    std::int64_t bytes = 0;
    std::string why;
    for (auto _ : State)
        if (!dir.DB.WriteCopy(dir.Path + "/KorvaneIRCD.kdb.bak", bytes, why))
            State.SkipWithError(why.c_str());
    State.counters["file_bytes"] = static_cast<double>(bytes);
    State.SetBytesProcessed(State.iterations() * bytes);
}
BENCHMARK(Backup)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
