#include "LoopClock.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using orvaprobe::Clock;
using orvaprobe::LoopClock;

// A site's time is the difference of two readings of its loop's clock, so the clock never runs
// back past a time it has told: a late wake counted after the loop had already told times within
// it (the kernel's run-queue figure comes in after the fact) takes nothing back. A real absence,
// with no time told within it, is still left out.
TEST(LoopClock, NeverRunsBackPastATimeItTold) {
    LoopClock clock;
    clock.turnBegins(Clock::now());
    const Clock::time_point told = clock.now();
    clock.turnBegins(Clock::now() - 300ms); // a wake said to be 300 ms late
    EXPECT_GE(clock.now(), told);

    const Clock::time_point before = clock.now();
    const Clock::time_point asked = Clock::now();
    std::this_thread::sleep_for(300ms); // away, telling nothing
    clock.turnBegins(asked);
    EXPECT_GE(clock.now(), before);
    EXPECT_LT(clock.now() - before, 150ms);
}
