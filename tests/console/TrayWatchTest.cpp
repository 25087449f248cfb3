// The tray icon waits for a notification area that comes after the server: the watch asks on the
// clock's beat and adds the icon once, at the first answer that there is one.
#include "server/tray/TrayWatch.h"
#include "common/Clock.h"
#include "net/SelfTimer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct WatchCase {
    const char* Name;
    std::vector<bool> Answers; // what the desktop says, one look after the other
    int AppearsAfterLooks;     // 0: never
};

TEST(TrayWatch, AddsTheIconOnceAtTheFirstLookThatFindsATray)
{
    const WatchCase cases[] = {
        {"a tray from the start", {true}, 1},
        {"a tray that comes later", {false, false, false, true}, 4},
        {"no tray for a long time", std::vector<bool>(50, false), 0},
    };
    FakeClock clock;
    SetClock(&clock);
    for (const WatchCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::size_t looks = 0;
        int shown = 0;
        std::size_t shownAtLook = 0;
        {
            TrayWatch watch(
                [&] {
                    const bool answer = looks < c.Answers.size() && c.Answers[looks];
                    ++looks;
                    return answer;
                },
                [&] {
                    ++shown;
                    shownAtLook = looks;
                });
            for (std::size_t step = 0; step < 60; ++step) {
                clock.Advance(TrayWatch::PollMs - 1);
                RunDueTimers();
                const std::size_t before = looks;
                const bool found = watch.Found();
                clock.Advance(1);
                RunDueTimers();
                // Once found, nothing more is asked; until then, one look per beat.
                EXPECT_EQ(looks, found ? before : before + 1);
            }
            EXPECT_EQ(watch.Found(), c.AppearsAfterLooks > 0);
        }
        EXPECT_EQ(shown, c.AppearsAfterLooks > 0 ? 1 : 0);
        if (c.AppearsAfterLooks > 0) {
            EXPECT_EQ(shownAtLook, static_cast<std::size_t>(c.AppearsAfterLooks));
        }
        EXPECT_EQ(MsUntilNextTimer(), -1); // a watch that is gone leaves no timer behind
    }
    SetClock(nullptr);
}

} // namespace
