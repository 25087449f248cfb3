/*
 * Checks the login-failure throttle: failures are counted per address key and per account at a
 * time in milliseconds, and Locked reports a hold-back once either count reaches its limit within
 * a sliding window. It also checks that both tables stay within MaxKeys and how an address becomes
 * its key, IPv6 addresses being grouped by their /64.
 */
#include "server/lists/LoginThrottle.h"

#include <gtest/gtest.h>

namespace
{

constexpr std::int64_t Start = 1'000'000;

// Records Times failures, all at the same instant At.
void Fail(LoginThrottle& Throttle, std::string_view Address, std::string_view Account, int Times,
          std::int64_t At = Start)
{
    for (int i = 0; i < Times; ++i)
        Throttle.CountFailure(Address, Account, At);
}

TEST(LoginThrottle, AnAddressIsHeldBackAfterItsLimit)
{
    LoginThrottle throttle;
    // Failures with an empty account still count against the address, and once the limit is
    // reached the lock holds whatever account is asked about.
    Fail(throttle, "10.0.0.1", "", LoginThrottle::PerAddress - 1);
    EXPECT_FALSE(throttle.Locked("10.0.0.1", "ann", Start));
    Fail(throttle, "10.0.0.1", "", 1);
    EXPECT_TRUE(throttle.Locked("10.0.0.1", "ann", Start));
    EXPECT_TRUE(throttle.Locked("10.0.0.1", "", Start));
    EXPECT_FALSE(throttle.Locked("10.0.0.2", "ann", Start)); // others are not
}

TEST(LoginThrottle, AnAccountIsHeldBackWhateverTheAddress)
{
    LoginThrottle throttle;
    // One failure from each of PerAccount addresses: the account reaches its limit while every
    // address has a single failure.
    for (int i = 0; i < LoginThrottle::PerAccount; ++i)
        throttle.CountFailure("10.0.0." + std::to_string(i), "ann", Start);
    EXPECT_TRUE(throttle.Locked("10.9.9.9", "ann", Start));
    EXPECT_FALSE(throttle.Locked("10.9.9.9", "bob", Start));
}

TEST(LoginThrottle, TheWindowSlides)
{
    LoginThrottle throttle;
    Fail(throttle, "10.0.0.1", "ann", 1, Start);
    // One failure at Start plus PerAddress − 1 a minute later reach the limit; at Start + WindowMs
    // the first has left the window, leaving one short of it.
    Fail(throttle, "10.0.0.1", "ann", LoginThrottle::PerAddress - 1, Start + 60'000);
    EXPECT_TRUE(throttle.Locked("10.0.0.1", "ann", Start + LoginThrottle::WindowMs - 1));
    // The first failure has left the window: one more try, and a failure locks again.
    EXPECT_FALSE(throttle.Locked("10.0.0.1", "ann", Start + LoginThrottle::WindowMs));
    Fail(throttle, "10.0.0.1", "ann", 1, Start + LoginThrottle::WindowMs);
    EXPECT_TRUE(throttle.Locked("10.0.0.1", "ann", Start + LoginThrottle::WindowMs));
    // However long the attack went on, the lock ends one window after its last failure.
    EXPECT_FALSE(throttle.Locked("10.0.0.1", "ann", Start + 2 * LoginThrottle::WindowMs));
}

TEST(LoginThrottle, MemoryStaysBounded)
{
    LoginThrottle throttle;
    // 3 × MaxKeys distinct addresses and accounts, each failing up to the limit at a later time
    // than the one before.
    for (int i = 0; i < 3 * static_cast<int>(LoginThrottle::MaxKeys); ++i) {
        const std::string n = std::to_string(i);
        Fail(throttle, "10." + n, "nick" + n, LoginThrottle::PerAddress, Start + i);
    }
    EXPECT_LE(throttle.AddressCount(), LoginThrottle::MaxKeys);
    EXPECT_LE(throttle.AccountCount(), LoginThrottle::MaxKeys);
    // The newest are kept.
    const std::string last = std::to_string(3 * LoginThrottle::MaxKeys - 1);
    EXPECT_TRUE(throttle.Locked("10." + last, "", Start + 1));
}

TEST(LoginThrottle, AddressKeys)
{
    const struct {
        const char* Address;
        const char* Key;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::ffff", "2001:db8:1:2::/64"},
        {"::ffff:192.0.2.7", "::ffff:192.0.2.7"},
        {"not an address", "not an address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Address);
        EXPECT_EQ(LoginThrottle::AddressKey(c.Address), c.Key);
    }
}

} // namespace
