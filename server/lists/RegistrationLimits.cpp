#include "server/lists/RegistrationLimits.h"

namespace
{

// Addresses with no registration in the window are swept out once this many are kept.
constexpr std::size_t SweepAbove = 1024;

} // namespace

void RegistrationLimits::ForgetBefore(std::deque<std::int64_t>& Times, std::int64_t NowMs) const
{
    while (!Times.empty() && NowMs - Times.front() >= HostWindowMs)
        Times.pop_front();
}

bool RegistrationLimits::HostMayRegister(const std::string& Host, std::int64_t NowMs)
{
    const auto found = Recent.find(Host);
    if (found == Recent.end()) return true;
    ForgetBefore(found->second, NowMs);
    return static_cast<int>(found->second.size()) < PerHost;
}

void RegistrationLimits::CountRegistration(const std::string& Host, std::int64_t NowMs)
{
    if (Recent.size() >= SweepAbove) {
        for (auto it = Recent.begin(); it != Recent.end();) {
            ForgetBefore(it->second, NowMs);
            it = it->second.empty() ? Recent.erase(it) : std::next(it);
        }
    }
    Recent[Host].push_back(NowMs);
}
