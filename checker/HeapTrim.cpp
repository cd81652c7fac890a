/*
 * Gives freed heap memory back to the system, at most once per TrimEvery for the whole process.
 */
#include "HeapTrim.h"

#include <atomic>
#include <malloc.h>

namespace orvaprobe {

void trimHeap(std::chrono::steady_clock::time_point now) {
    static std::atomic<std::chrono::steady_clock::rep> last{0};
    auto seen = last.load(std::memory_order_relaxed);
    const auto at = now.time_since_epoch().count();
    const auto every = std::chrono::duration_cast<std::chrono::steady_clock::duration>(TrimEvery);
    // When several threads find a trim due together, only the one whose exchange succeeds goes on.
    if (at - seen < every.count() || !last.compare_exchange_strong(seen, at))
        return;
    malloc_trim(0);
}

} // namespace orvaprobe
