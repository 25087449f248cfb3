// The program's own loop runs inside Qt's: sockets and timers are served while only Qt's event
// loop turns, and a stop asked for inside ends Qt's loop too.
#include "desktop/ReactorNotifier.h"
#include "net/EventLoop.h"
#include "net/SelfTimer.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace
{

class Alarm final : public TimerOwner
{
public:
    ~Alarm() { StopAllTimers(this); }
    void TimerEvent(int) override
    {
        Rang = true;
        if (StopTheLoop) EventLoop::Get().Stop();
    }
    bool Rang = false;
    bool StopTheLoop = false;
};

TEST(ReactorNotifier, TimersFireWhileOnlyQtsLoopRuns)
{
    ReactorNotifier reactor(nullptr);
    Alarm alarm;
    StartTimer(&alarm, 20, 1);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    giveUp.start(5000);
    alarm.StopTheLoop = true; // the stop ends Qt's loop with status 0
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(alarm.Rang);
    EventLoop::Get().ClearStop();
}

} // namespace
