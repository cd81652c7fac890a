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
    Clock::duration queued{};
    // A busy loop turns thousands of times a second; the kernel's figure is read at most every
    // ReadEvery, so it costs nothing worth counting.
    if (wall - lastRead_ >= ReadEvery) {
        // The thread's waits before its first turn were not the loop's.
        const bool first = lastRead_ == Clock::time_point{};
        lastRead_ = wall;
        const Clock::duration waited = runQueueWait();
        queued = first ? Clock::duration{} : waited - waited_;
        waited_ = waited;
    }
    const Clock::duration late = wall - asked;
    // Waking a little late is the kernel's timer slack, not an absence.
    constexpr Clock::duration Slack = std::chrono::milliseconds(20);
    away_ += std::max(queued, late > Slack ? late : Clock::duration{});
}

} // namespace orvaprobe
