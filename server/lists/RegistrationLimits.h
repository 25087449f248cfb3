#pragma once
// How many registrations one address (or one owner) may make within an hour, so that nobody can
// fill the database file by registering name after name.

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

class RegistrationLimits
{
public:
    static constexpr std::int64_t WindowMs = 3600 * 1000;

    // PerWindow registrations per key and hour; 0 is no limit.
    explicit RegistrationLimits(int Limit) : PerWindow(Limit) {}

    int Limit() const { return PerWindow; }
    // A new limit applies to the registrations already counted; none are counted while there is
    // no limit.
    void SetLimit(int Limit) { PerWindow = Limit; }

    // Whether Key (an address, an owner) may register one more at NowMs (up-time milliseconds).
    bool MayRegister(const std::string& Key, std::int64_t NowMs);
    void CountRegistration(const std::string& Key, std::int64_t NowMs);

private:
    void ForgetBefore(std::deque<std::int64_t>& Times, std::int64_t NowMs) const;

    int PerWindow;
    // Per key, the times of its registrations within the window, oldest first.
    std::unordered_map<std::string, std::deque<std::int64_t>> Recent;
};
