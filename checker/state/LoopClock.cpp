#include "LoopClock.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace orvaprobe {

LoopClock::~LoopClock() {
    if (schedstat_ >= 0)
        ::close(schedstat_);
}

// The second figure of /proc/thread-self/schedstat: nanoseconds spent runnable on a run queue.
Clock::duration LoopClock::runQueueWait() {
    if (schedstat_ == -2)
        schedstat_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (schedstat_ < 0)
        return waited_;
    char text[128];
    const ssize_t n = ::pread(schedstat_, text, sizeof text - 1, 0);
    if (n <= 0)
        return waited_;
    text[n] = '\0';
    char *end = nullptr;
    std::strtoull(text, &end, 10);
    const unsigned long long ns = std::strtoull(end, nullptr, 10);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns));
}

void LoopClock::turnBegins(Clock::time_point asked) {
    const auto wall = Clock::now();
    const Clock::duration late = wall - asked;
    // Waking a little late is the kernel's timer slack, not an absence.
    constexpr Clock::duration Slack = std::chrono::milliseconds(20);
    Clock::duration add = late > Slack ? late : Clock::duration{};
    lateSinceRead_ += add;
    // A busy loop turns thousands of times a second; the kernel's figure is read at most every
    // ReadEvery, so it costs nothing worth counting. A late wake on the run queue is in that
    // figure too: only what it holds beyond the lateness already counted is added.
    if (wall - lastRead_ >= ReadEvery) {
        // The thread's waits before its first turn were not the loop's.
        const bool first = lastRead_ == Clock::time_point{};
        lastRead_ = wall;
        const Clock::duration waited = runQueueWait();
        const Clock::duration queued = first ? Clock::duration{} : waited - waited_;
        waited_ = waited;
        add += std::max(Clock::duration{}, queued - lateSinceRead_);
        lateSinceRead_ = {};
    }
    // The run-queue figure comes in after the fact: part of it may lie before times already
    // told, which sites measure from. The clock never goes back past them.
    if (latest_ != Clock::time_point{})
        add = std::min(add, std::max(Clock::duration{}, wall - away_ - latest_));
    away_ += add;
}

} // namespace orvaprobe
