// The hourly registration limits: the window is an hour to the millisecond, each key counts alone.

#include "server/lists/RegistrationLimits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{

constexpr std::int64_t Minute = 60 * 1000;
constexpr std::int64_t Hour = 60 * Minute;

TEST(RegistrationLimits, TheWindowIsAnHourPerKey)
{
    // Two registrations a key and hour; both were made at the start (1 s of up-time).
    const std::int64_t start = 1000;
    const struct {
        std::string Key;
        std::int64_t After;
        bool May;
    } cases[] = {
        {"10.0.0.1", 0, false},        {"10.0.0.1", 30 * Minute, false},
        {"10.0.0.1", Hour - 1, false},                        // 59:59.999
        {"10.0.0.1", Hour, true},      {"10.0.0.2", 0, true}, // another address has its own count
        {"10.0.0.2", Hour - 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Key + " +" + std::to_string(c.After) + " ms");
        RegistrationLimits limits(2);
        limits.CountRegistration("10.0.0.1", start);
        limits.CountRegistration("10.0.0.1", start);
        EXPECT_EQ(limits.MayRegister(c.Key, start + c.After), c.May);
    }
}

TEST(RegistrationLimits, OnlyTheRegistrationsWithinTheLastHourCount)
{
    RegistrationLimits limits(2);
    limits.CountRegistration("host", 0);
    limits.CountRegistration("host", 40 * Minute);
    EXPECT_FALSE(limits.MayRegister("host", Hour - 1));
    EXPECT_TRUE(limits.MayRegister("host", Hour)); // the first has left the window
    limits.CountRegistration("host", Hour);
    EXPECT_FALSE(limits.MayRegister("host", 40 * Minute + Hour - 1));
    EXPECT_TRUE(limits.MayRegister("host", 40 * Minute + Hour));
}

TEST(RegistrationLimits, ZeroIsNoLimit)
{
    RegistrationLimits limits(0);
    for (int i = 0; i < 100; ++i)
        limits.CountRegistration("host", i);
    EXPECT_TRUE(limits.MayRegister("host", 100));
}

} // namespace
