/*
 * Limits registrations per key over a sliding hour: MayRegister prunes the key's old times and
 * compares their count with PerWindow, and CountRegistration records a time, so callers ask first
 * and count after success.
 */
#include "server/lists/RegistrationLimits.h"

namespace
{

// Addresses with no registration in the window are swept out once this many are kept.
constexpr std::size_t SweepAbove = 1024;

} // namespace

void RegistrationLimits::ForgetBefore(std::deque<std::int64_t>& Times, std::int64_t NowMs) const
{
    // Times are oldest first, so popping stops at the first one still inside; a time exactly
    // WindowMs old is already out.
    while (!Times.empty() && NowMs - Times.front() >= WindowMs)
        Times.pop_front();
}

bool RegistrationLimits::MayRegister(const std::string& Key, std::int64_t NowMs)
{
    if (PerWindow <= 0) return true;
    const auto found = Recent.find(Key);
    if (found == Recent.end()) return true;
    ForgetBefore(found->second, NowMs);
    return static_cast<int>(found->second.size()) < PerWindow;
}

void RegistrationLimits::CountRegistration(const std::string& Key, std::int64_t NowMs)
{
    if (PerWindow <= 0) return;
    if (Recent.size() >= SweepAbove) {
        for (auto it = Recent.begin(); it != Recent.end();) {
            ForgetBefore(it->second, NowMs);
            // Keys left with no time in the window are erased; others stay.
            it = it->second.empty() ? Recent.erase(it) : std::next(it);
        }
    }
    Recent[Key].push_back(NowMs);
}
