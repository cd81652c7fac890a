#pragma once
#include <chrono>

namespace orvaprobe {

// Hands the free pages inside the allocator's arenas back to the system, at most every
// TrimEvery for the whole process (and no more than about 3 % of the time), whichever event loop
// asks. glibc returns an arena's memory
// only from its top, while the loops free thousands of TLS states a second in its middle: without
// this a long HTTPS list kept a third more memory than it used.
inline constexpr std::chrono::milliseconds TrimEvery{100};
void trimHeap(std::chrono::steady_clock::time_point now);

} // namespace orvaprobe
