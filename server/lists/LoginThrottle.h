#pragma once
// Failed password checks per address and per account over a sliding window. Past the limit of
// either, the next try is refused without being checked, until the oldest failure counted leaves
// the window: guessing is held to a few tries every ten minutes, and the owner gets his account
// back once the attacker's failures age out, however long the attack went on.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

class LoginThrottle
{
public:
    static constexpr std::int64_t WindowMs = 10 * 60 * 1000;
    static constexpr int PerAddress = 10;
    static constexpr int PerAccount = 20;
    // Each table keeps at most this many keys: beyond it, those whose failures have all left the
    // window go first, then the one that failed longest ago.
    static constexpr std::size_t MaxKeys = 4096;

    // Whether a try from Address for Account (lower case; "" for a check with no account, such as
    // the server password) has to be refused at NowMs without checking.
    bool Locked(std::string_view Address, std::string_view Account, std::int64_t NowMs);
    // Counts a failed check.
    void CountFailure(std::string_view Address, std::string_view Account, std::int64_t NowMs);
    // The key under which an address is counted: an IPv6 address by its /64, which one subscriber
    // usually has whole; anything else as it is.
    static std::string AddressKey(std::string_view Address);
    std::size_t AddressCount() const { return ByAddress.size(); }
    std::size_t AccountCount() const { return ByAccount.size(); }

private:
    using Table = std::unordered_map<std::string, std::deque<std::int64_t>>;
    static bool Full(Table& Failures, const std::string& Key, int Limit, std::int64_t NowMs);
    static void Count(Table& Failures, const std::string& Key, int Limit, std::int64_t NowMs);
    static void MakeRoom(Table& Failures, std::int64_t NowMs);

    Table ByAddress;
    Table ByAccount;
};
