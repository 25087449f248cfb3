#include "server/lists/LoginThrottle.h"

#include <algorithm>
#include <arpa/inet.h>
#include <vector>

namespace
{

void ForgetBefore(std::deque<std::int64_t>& Times, std::int64_t NowMs)
{
    while (!Times.empty() && NowMs - Times.front() >= LoginThrottle::WindowMs)
        Times.pop_front();
}

} // namespace

std::string LoginThrottle::AddressKey(std::string_view Address)
{
    const std::string text(Address);
    unsigned char bytes[16];
    if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), bytes) != 1) return text;
    // An IPv4 address reached over IPv6 (::ffff:a.b.c.d) is one address, not a /64.
    static constexpr unsigned char Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(bytes, bytes + 12, Mapped)) return text;
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    char shown[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, bytes, shown, sizeof(shown)) == nullptr) return text;
    return std::string(shown) + "/64";
}

bool LoginThrottle::Full(Table& Failures, const std::string& Key, int Limit, std::int64_t NowMs)
{
    const auto found = Failures.find(Key);
    if (found == Failures.end()) return false;
    ForgetBefore(found->second, NowMs);
    if (found->second.empty()) {
        Failures.erase(found);
        return false;
    }
    return static_cast<int>(found->second.size()) >= Limit;
}

bool LoginThrottle::Locked(std::string_view Address, std::string_view Account, std::int64_t NowMs)
{
    const bool byAddress = Full(ByAddress, AddressKey(Address), PerAddress, NowMs);
    const bool byAccount = !Account.empty() && Full(ByAccount, std::string(Account), PerAccount, NowMs);
    return byAddress || byAccount;
}

// At the cap: the keys whose failures all left the window go, and when that frees too little, the
// eighth that failed longest ago, so that a flood of new keys costs one sweep per many keys.
void LoginThrottle::MakeRoom(Table& Failures, std::int64_t NowMs)
{
    for (auto it = Failures.begin(); it != Failures.end();) {
        ForgetBefore(it->second, NowMs);
        it = it->second.empty() ? Failures.erase(it) : std::next(it);
    }
    if (Failures.size() < MaxKeys - MaxKeys / 8) return;
    std::vector<std::pair<std::int64_t, std::string>> byLast;
    byLast.reserve(Failures.size());
    for (const auto& [key, times] : Failures)
        byLast.emplace_back(times.back(), key);
    const auto cut = byLast.begin() + static_cast<std::ptrdiff_t>(MaxKeys / 8);
    std::nth_element(byLast.begin(), cut, byLast.end());
    for (auto it = byLast.begin(); it != cut; ++it)
        Failures.erase(it->second);
}

void LoginThrottle::Count(Table& Failures, const std::string& Key, int Limit, std::int64_t NowMs)
{
    if (Failures.size() >= MaxKeys && Failures.find(Key) == Failures.end()) MakeRoom(Failures, NowMs);
    std::deque<std::int64_t>& times = Failures[Key];
    ForgetBefore(times, NowMs);
    times.push_back(NowMs);
    // Only the newest Limit failures decide anything; older ones would only cost memory.
    while (static_cast<int>(times.size()) > Limit)
        times.pop_front();
}

void LoginThrottle::CountFailure(std::string_view Address, std::string_view Account, std::int64_t NowMs)
{
    Count(ByAddress, AddressKey(Address), PerAddress, NowMs);
    if (!Account.empty()) Count(ByAccount, std::string(Account), PerAccount, NowMs);
}
