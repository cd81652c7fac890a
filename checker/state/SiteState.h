#pragma once
#include "MarkSigns.h"
#include "Outcome.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace orvaprobe {

struct Transfer;
using Clock = std::chrono::steady_clock;

inline long long msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

inline long long msOf(Clock::duration time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
}

// The request a site makes now: its first, or a redirect's.
struct Target {
    std::string url, host, port;
    // The addresses of its name this request has tried so far, one attempt each.
    std::vector<std::string> tried;
};

// Where one site of a run stands. A site's time-out counts only the time it waits on the
// outside world: its name's lookup and its requests. Time in the checker's own queues is not
// counted.
struct SiteState {
    // Members by size, so that a run of many sites keeps one small state for each.
    std::unique_ptr<Target> target; // from when the site is taken in until it is done
    Transfer *transfer = nullptr; // the request under way, while Running
    Transfer *rival = nullptr;    // a second attempt of it on the name's next address, until
                                  // one of the two connects
    std::unique_ptr<MarkFindings> marks; // signs seen on its redirects so far (none: nothing)
    Clock::duration spent{};     // outside time before the wait now under way
    Clock::duration waited{};    // time spent waiting for a place at a server address
    Clock::time_point since;     // when the wait now under way began
    Clock::time_point nameDeadline = Clock::time_point::max(); // while its name is looked up
    unsigned requests = 0;   // requests started, so that a stale look at an old one is seen
    int lookupMs = -1;       // how long the current request waited for its name
    enum Phase : unsigned char { Waiting, WaitingName, Ready, Running, Done } phase = Waiting;
    bool begun = false;          // has waited on the outside world: goes ahead of new sites
    unsigned char connectsAgain = 0; // connections made afresh after a dropped SYN
    unsigned char redirects = 0;

    // The outside wait under way ends now: its time is the site's.
    void stopClock(Clock::time_point now) {
        spent += now - since;
        since = now;
        nameDeadline = Clock::time_point::max();
    }
};

// What the parts of a run tell the event loop about a site: it may start its request, or it
// has failed for good.
class SiteSink {
  public:
    virtual void ready(size_t site) = 0;
    virtual void fail(size_t site, Failure failure, const std::string &error) = 0;

  protected:
    ~SiteSink() = default;
};

} // namespace orvaprobe
