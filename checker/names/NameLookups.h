#pragma once
#include "Budget.h"
#include "LoopClock.h"
#include "Outcome.h"
#include "Resolver.h"
#include "SiteState.h"

#include <deque>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvaprobe {

// The names of one event loop's sites, each looked up once, and what became of each: its
// addresses, or why it failed. Sites that wait for a lookup are all charged from its start, so
// sites of one name run out of time together. A lookup whose every waiting site has timed out
// is given up (its slot is free again); once a few lookups hang so, the system's resolver is
// taken to hang, and names not yet looked up fail at once.
class NameLookups {
  public:
    NameLookups(std::vector<SiteState> &sites, SiteSink &sink, Budget &budget,
                const LoopClock &clock, Clock::duration timeout, size_t maxStuck);

    bool ok() const { return resolver_.ok(); }
    int descriptor() const { return resolver_.descriptor(); }

    // A site whose request needs its name: ready when the name is known, failed when the name
    // failed, else waiting for the lookup.
    void route(size_t site);
    bool hasQueued() const { return !queue_.empty(); }
    // Starts the next lookup; false when no thread can be had now (try again later).
    bool startNext();
    bool resolverStuck() const { return stuck_ >= maxStuck_; }
    void failUnlooked();
    // The lookups that came back.
    void answers();
    // Sites whose time-out ran out while they waited for their name.
    void expire(Clock::time_point now);
    Clock::time_point nextDeadline() const;
    const std::vector<std::string> &addresses(const std::string &host) { return hosts_[host].addresses; }

  private:
    struct Host {
        enum { Unknown, Queued, Looking, Known, Failed } state = Unknown;
        std::vector<size_t> waiting; // sites held back until the name is known (small when empty)
        std::vector<std::string> addresses;
        Clock::time_point lookupStart;
        bool abandoned = false; // every site that waited timed out; the lookup has not come back
        Failure failure = Failure::None;
        std::string error;
    };

    void waitFor(size_t site, Clock::time_point lookupStart);
    void failHost(Host &host, Failure failure, const std::string &error);

    std::vector<SiteState> &sites_;
    SiteSink &sink_;
    Budget &budget_;
    const LoopClock &clock_;
    Clock::duration timeout_;
    size_t maxStuck_;
    size_t stuck_ = 0; // lookups given up on whose threads have not come back
    Resolver resolver_;
    std::unordered_map<std::string, Host> hosts_;
    std::deque<std::string> queue_; // names whose lookup has not started
    using Deadline = std::pair<Clock::time_point, size_t>;
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> deadlines_;
};

} // namespace orvaprobe
