#pragma once
// A budget of bytes a second for each key (an address): a bucket that fills at a steady rate up to
// a burst, and that each use empties by what it costs. Full buckets are forgotten now and then,
// so the table holds only the keys that spent something lately.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

class ByteBudget
{
public:
    ByteBudget(std::int64_t BurstBytes, std::int64_t BytesPerSecond)
        : Burst(BurstBytes), PerSecond(BytesPerSecond)
    {
    }

    // Takes Bytes from Key's bucket when it holds them; false (and nothing taken) when it does not.
    bool Take(std::string_view Key, std::size_t Bytes, std::int64_t NowMs);
    std::size_t Keys() const { return Buckets.size(); }

private:
    struct Bucket {
        double Bytes = 0;
        std::int64_t LastMs = 0;
    };
    double Filled(const Bucket& Of, std::int64_t NowMs) const;
    void ForgetFull(std::int64_t NowMs);

    std::int64_t Burst, PerSecond;
    std::unordered_map<std::string, Bucket> Buckets;
    std::int64_t LastSweepMs = 0;
};
