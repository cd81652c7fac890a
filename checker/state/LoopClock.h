#pragma once
#include "SiteState.h"

#include <chrono>

namespace orvaprobe {

// An event loop's own time: the wall clock less the time the loop was away. A site's time-out
// counts its waits on the outside world; a loaded machine that gives the loop no CPU, or a
// stopped process, is not one. Away is the time the loop's thread stood ready without a CPU (the
// kernel's run-queue wait), or, when that says less, how much later than asked it woke from its
// wait (a stop). Every deadline and every site's clock of the loop runs on this time, which never
// runs backwards: a site's time is the difference of two readings.
class LoopClock {
  public:
    LoopClock() = default;
    ~LoopClock();
    LoopClock(const LoopClock &) = delete;
    LoopClock &operator=(const LoopClock &) = delete;

    Clock::time_point now() const {
        const Clock::time_point time = Clock::now() - away_;
        if (time > latest_)
            latest_ = time;
        return time;
    }
    // A wall-clock time as this clock tells it.
    Clock::time_point fromWall(Clock::time_point wall) const { return wall - away_; }
    // On the loop's own thread, as a turn of the loop begins: its wait was to end by asked
    // (wall clock) at the latest.
    void turnBegins(Clock::time_point asked);

  private:
    Clock::duration runQueueWait();

    Clock::duration away_{};
    mutable Clock::time_point latest_{}; // the latest time told
    Clock::duration lateSinceRead_{};    // lateness counted since the kernel's figure was read
    static constexpr std::chrono::milliseconds ReadEvery{10};
    Clock::duration waited_{}; // run-queue wait of the thread so far
    Clock::time_point lastRead_{};
    int schedstat_ = -2;       // the thread's scheduler figures; -1 when the kernel has none
};

} // namespace orvaprobe
