#include "HeapTrim.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <malloc.h>

namespace orvaprobe {

void trimHeap(std::chrono::steady_clock::time_point now) {
    using Clock = std::chrono::steady_clock;
    // When the next trim may come. A trim walks every free chunk of the heap, which on a long list
    // of plain sites (a large heap, turned over quickly) took a tenth of the run's time at one
    // every TrimEvery: the pause after a trim is thirty times what it took, TrimEvery at least.
    static std::atomic<Clock::rep> next{0};
    auto due = next.load(std::memory_order_relaxed);
    const auto at = now.time_since_epoch().count();
    if (at < due || !next.compare_exchange_strong(due, std::numeric_limits<Clock::rep>::max()))
        return;
    const auto start = Clock::now();
    malloc_trim(0);
    const auto took = Clock::now() - start;
    const auto pause = std::max<Clock::duration>(TrimEvery, 30 * took);
    next.store((Clock::now() + pause).time_since_epoch().count(), std::memory_order_relaxed);
}

} // namespace orvaprobe
