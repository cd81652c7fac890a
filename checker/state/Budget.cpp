#include "Budget.h"

#include <algorithm>
#include <sys/resource.h>

namespace orvaprobe {

size_t descriptorBudget() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 16;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised{limit.rlim_max, limit.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    const rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? 1 << 20 : limit.rlim_cur;
    // Standard streams, the report, and each event loop's epoll, multi handle pair and
    // resolver (its epoll, its wake-up, a socket or two for each name server).
    constexpr rlim_t Reserved = 80;
    return usable > Reserved + 4 ? size_t(usable - Reserved) : 4;
}

Budget::Budget(size_t descriptors, size_t maxParallel)
    : descriptors_(descriptors), fullDescriptors_(descriptors), maxParallel_(maxParallel) {}

bool Budget::fits(size_t cost) const {
    return active_ < maxParallel_ && (idle() || inUse_ + cost <= descriptors_);
}

void Budget::transferStarted(size_t cost) {
    ++active_;
    inUse_ += cost;
}

void Budget::transferEnded(size_t cost) {
    --active_;
    inUse_ -= cost;
}

void Budget::transferWentWell() {
    if (descriptors_ < fullDescriptors_)
        ++descriptors_;
}

void Budget::lookupStarted() { ++lookingUp_; }

void Budget::lookupEnded() { --lookingUp_; }

void Budget::lookupAbandoned() { --lookingUp_; }

void Budget::outOfDescriptors() { descriptors_ = std::max<size_t>(1, std::min(descriptors_, inUse_)); }

} // namespace orvaprobe
