/*
 * Keeps a token bucket per key whose level is refilled lazily from the time since its last use.
 * Take refills, then takes or refuses. About once a minute it also drops the buckets that have
 * refilled to the burst.
 */
#include "server/lists/ByteBudget.h"

#include <algorithm>
#include <iterator>

namespace
{

// How often full buckets are forgotten.
constexpr std::int64_t SweepEveryMs = 60'000;

} // namespace

double ByteBudget::Filled(const Bucket& Of, std::int64_t NowMs) const
{
    // A clock that went back refills nothing.
    const double elapsed = static_cast<double>(std::max<std::int64_t>(0, NowMs - Of.LastMs));
    // With burst 1000 and 100 bytes a second, a bucket left at 200 bytes 5000 ms ago holds 200 +
    // 5000 × 100 / 1000 = 700.
    return std::min(static_cast<double>(Burst), Of.Bytes + elapsed * static_cast<double>(PerSecond) / 1000.0);
}

bool ByteBudget::Take(std::string_view Key, std::size_t Bytes, std::int64_t NowMs)
{
    // A clock that went back also triggers a sweep, so the minute is counted again from the
    // earlier time.
    if (NowMs - LastSweepMs >= SweepEveryMs || NowMs < LastSweepMs) ForgetFull(NowMs);
    auto found = Buckets.find(std::string(Key));
    if (found == Buckets.end())
        found = Buckets.emplace(std::string(Key), Bucket{static_cast<double>(Burst), NowMs}).first;
    Bucket& bucket = found->second;
    bucket.Bytes = Filled(bucket, NowMs);
    bucket.LastMs = NowMs;
    if (bucket.Bytes < static_cast<double>(Bytes)) return false;
    bucket.Bytes -= static_cast<double>(Bytes);
    return true;
}

void ByteBudget::ForgetFull(std::int64_t NowMs)
{
    LastSweepMs = NowMs;
    std::erase_if(Buckets, [&](const auto& Entry) {
        return Filled(Entry.second, NowMs) >= static_cast<double>(Burst);
    });
}
