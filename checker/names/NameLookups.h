#pragma once
#include "Budget.h"
#include "LookupPacers.h"
#include "LoopClock.h"
#include "Outcome.h"
#include "Resolver.h"
#include "SiteState.h"

#include <deque>
#include <queue>
#include <tuple>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvaprobe {

// The names of one event loop's sites, each looked up once, and what became of each: its
// addresses, or why it failed. Lookups start as the process's pacers give them room; a site's
// clock does not run while its name waits for that room. Sites that wait for a lookup are all
// charged from its start, so sites of one name run out of time together. A lookup the resolver
// never answered is asked once more when there is room; if the resolver was found full in the
// meantime, the time it lost is given back to its sites, and it may be asked up to MostAsks
// times in all while the resolver keeps being found full or answering other names asked again
// (it drops questions); an earlier ask that is answered after all settles the name as well as
// the last would. Past its asks a name is not failed for our patience: its asks go on through
// the name servers, each given its time-out, and the name fails when they have all come back
// unanswered or its sites' own time-out runs out. A lookup whose server answers nobody is not
// taken for dropped at all (its time-out moves it to the next server). A lookup whose every
// waiting site has
// timed out is given up (its place is free again); once a few lookups in a row go unanswered
// while the resolver answers nothing at all, it is taken to hang, and names not yet looked up
// fail at once.
class NameLookups {
  public:
    NameLookups(std::vector<SiteState> &sites, SiteSink &sink, Budget &budget,
                const LoopClock &clock, LookupPacers &pacers, Clock::duration timeout,
                size_t maxStuck, const std::vector<std::string> &servers = {});

    bool ok() const { return resolver_.ok(); }
    const std::string &error() const { return resolver_.error(); }
    int descriptor() const { return resolver_.descriptor(); }

    // A site whose request needs its name: ready when the name is known, failed when the name
    // failed, else waiting for the lookup.
    void route(size_t site);
    bool hasQueued() const { return !queue_.empty() || !again_.empty() || !quiet_.empty(); }
    // Starts the next lookup; false when the resolver has no room for it now (try again later).
    bool startNext();
    bool resolverStuck() const { return silent_ >= maxStuck_; }
    void failUnlooked();
    // The lookups that came back.
    void answers();
    // Sites whose time-out ran out while they waited for their name.
    void expire(Clock::time_point now);
    // The next of its sites' deadlines, or of the resolver's own time-outs (wall clock).
    Clock::time_point nextDeadline() const;
    Clock::time_point resolverDue() const { return resolver_.nextTimeout(); }
    const std::vector<std::string> &addresses(const std::string &host) { return hosts_[host].addresses; }

    static constexpr unsigned MostAsks = 3;
    // Asks of a name that the server refuses or fails, at most.
    static constexpr unsigned MostFailedAsks = 64;

  private:
    struct Host {
        enum { Unknown, Queued, Looking, Known, Failed } state = Unknown;
        std::vector<size_t> waiting; // sites held back until the name is known (small when empty)
        std::vector<std::string> addresses;
        Clock::time_point lookupStart;
        LookupPacer::Ticket ticket;
        unsigned long long lookupId = 0; // of the ask under way (0: none holds a place)
        unsigned outstanding = 0; // its asks the resolver has not answered yet, late ones too
        bool abandoned = false; // every site that waited timed out; the lookup has not come back
        unsigned quickAsks = 0; // asked again at once, dropped by a quick name server
        unsigned unansweredAsks = 0; // its lookups that went unanswered
        unsigned failedAsks = 0;     // its lookups the server refused or failed
        unsigned otherFailures = 0;  // of those, not a quick REFUSED (a busy forwarder's)
        bool othersDropped = false; // the last of them while the resolver dropped others too
        Clock::duration lost{}; // the time its first, unanswered lookup took
        std::vector<size_t> lostBy; // the sites that waited for that lookup, in order
        Failure failure = Failure::None;
        std::string error;
    };

    void waitFor(size_t site, Clock::time_point lookupStart);
    void failHost(Host &host, Failure failure, const std::string &error);
    void askAgain(Host &host, const std::string &name, Clock::time_point now);
    void found(Host &host, Resolver::Answer &answer, Clock::time_point now);
    void settle(Host &host, Resolver::Answer &answer, Clock::time_point now);
    bool adoptLateAnswer(Host &host, Clock::time_point now, const Resolver::Answer &answer);
    void unanswered(Host &host, const std::string &name, Clock::time_point now);
    void failUnanswered(Host &host, const std::string &name, Clock::time_point now);
    bool askAfterFailure(Host &host, const Resolver::Answer &answer, Clock::time_point now);
    void endPatience(Clock::time_point now);
    void askDroppedAgain(Clock::time_point now);
    void heardFrom(Host &host, const Resolver::Answer &answer);
    // The pacer of the server the name's last lookup started at.
    LookupPacer &pacer(const Host &host) { return pacers_.of(host.ticket); }

    std::vector<SiteState> &sites_;
    SiteSink &sink_;
    Budget &budget_;
    const LoopClock &clock_;
    Clock::duration timeout_;
    LookupPacers &pacers_;
    size_t maxStuck_;
    size_t silent_ = 0; // lookups in a row never answered, while the resolver answered nothing
    Resolver resolver_;
    std::unordered_map<std::string, Host> hosts_;
    std::deque<std::string> queue_; // names whose lookup has not started
    // Names to ask again, each from when the resolver has been judged full or not (in order).
    std::deque<std::pair<Clock::time_point, std::string>> again_;
    // Names the server failed but did not refuse at once (a lame delegation's SERVFAIL), to ask
    // once more at a quiet moment: when no other name waits to be asked.
    std::deque<std::string> quiet_;
    using Deadline = std::pair<Clock::time_point, size_t>;
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> deadlines_;
    // Lookups by when they are taken for unanswered, with their ids, in the order they started
    // (a lookup's patience follows the resolver's pace, so one may come due while one before it
    // is not yet: it is looked at when that one is, at most the resolver's time-out later).
    std::deque<std::tuple<Clock::time_point, std::string, unsigned long long>> patience_;
    Clock::duration askPatience_;
    // First lookups by when a quick name server should have answered them (in the order asked).
    std::deque<std::tuple<Clock::time_point, std::string, unsigned long long>> quickChecks_;
};

} // namespace orvaprobe
