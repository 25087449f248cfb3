#pragma once
// How many nicks may be registered: a few per connection, a few more per address and hour, so
// that nobody can fill the database file by registering name after name.

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

class RegistrationLimits
{
public:
    static constexpr int PerConnection = 3;
    static constexpr int PerHost = 10;
    static constexpr std::int64_t HostWindowMs = 3600 * 1000;

    // Whether the address may register one more nick at NowMs (up-time milliseconds).
    bool HostMayRegister(const std::string& Host, std::int64_t NowMs);
    void CountRegistration(const std::string& Host, std::int64_t NowMs);

private:
    void ForgetBefore(std::deque<std::int64_t>& Times, std::int64_t NowMs) const;

    // Per address, the times of its registrations within the window, oldest first.
    std::unordered_map<std::string, std::deque<std::int64_t>> Recent;
};
