#include "NameLookups.h"

#include <algorithm>
#include <netdb.h>
#include <utility>

namespace orvaprobe {

namespace {
// Lookups dropped together come back unanswered together: a little later, the pacer has seen
// whether they were many.
constexpr auto JudgeAfter = std::chrono::milliseconds(250);
// A name server whose slowest recent answer came within QuickServer answers from what it holds (a
// cache on this machine or near it): a lookup it has not answered within QuickDrop, while it
// answers others, was dropped from a burst that overflowed its socket.
constexpr auto QuickServer = std::chrono::milliseconds(80);
constexpr auto QuickDrop = std::chrono::milliseconds(250);
// A lookup not answered in this long (or the resolver's own time-out, if shorter) was dropped:
// a full resolver, or a server's socket that overflowed, drops questions without a word, and
// the system's time-out (5 s by default) is longer than many a site's.
constexpr auto AskPatience = std::chrono::milliseconds(2000);
// A REFUSED given within this long of its question is a busy forwarder's: one that refuses what
// it cannot hold answers so at once, before any recursion.
constexpr auto QuickRefusal = std::chrono::milliseconds(25);
// A rate limit lifts within minutes (the interval it counts in, and one more for a client that
// went on asking); a server that refuses everything for longer serves this run nothing.
constexpr auto MostWait = std::chrono::minutes(3);
} // namespace

NameLookups::NameLookups(std::vector<SiteState> &sites, SiteSink &sink, Budget &budget,
                         const LoopClock &clock, LookupPacers &pacers, Clock::duration timeout,
                         size_t maxStuck, const std::vector<std::string> &servers)
    : sites_(sites), sink_(sink), budget_(budget), clock_(clock), timeout_(timeout),
      pacers_(pacers), maxStuck_(maxStuck), resolver_(servers),
      askPatience_(std::min<Clock::duration>(resolver_.askTimeout(), AskPatience)) {}

void NameLookups::route(size_t i) {
    SiteState &site = sites_[i];
    Host &host = hosts_[site.target->host];
    switch (host.state) {
    case Host::Known:
        return sink_.ready(i);
    case Host::Failed:
        return sink_.fail(i, host.failure, host.error);
    case Host::Unknown:
        host.state = Host::Queued;
        if (site.begun)
            queue_.push_front(site.target->host);
        else
            queue_.push_back(site.target->host);
        [[fallthrough]];
    case Host::Queued:
        site.phase = SiteState::WaitingName;
        if (site.begun)
            host.waiting.insert(host.waiting.begin(), i);
        else
            host.waiting.push_back(i);
        return;
    case Host::Looking:
        site.phase = SiteState::WaitingName;
        host.waiting.push_back(i);
        waitFor(i, host.lookupStart);
        return;
    }
}

void NameLookups::waitFor(size_t i, Clock::time_point lookupStart) {
    SiteState &site = sites_[i];
    site.begun = true;
    site.since = lookupStart;
    site.nameDeadline = lookupStart + (timeout_ - site.spent);
    deadlines_.push({site.nameDeadline, i});
}

bool NameLookups::startNext() {
    const bool again = !again_.empty() && again_.front().first <= clock_.now();
    const bool quiet = !again && queue_.empty() && again_.empty() && !quiet_.empty();
    if (!again && !quiet && queue_.empty())
        return false;
    const std::string name = again ? again_.front().second : quiet ? quiet_.front() : queue_.front();
    const auto dequeue = [&] { again ? again_.pop_front() : quiet ? quiet_.pop_front() : queue_.pop_front(); };
    Host &host = hosts_[name];
    if (host.state != Host::Queued) { // an earlier ask answered after all
        dequeue();
        return true;
    }
    if (host.waiting.empty()) { // every site that wanted it has ended already
        dequeue();
        host.state = Host::Unknown;
        return true;
    }
    if (quiet && pacer(host).limitsTheRate()) { // its failure stands (see askAfterFailure)
        dequeue();
        failHost(host, Failure::LookupFailed, host.error);
        return true;
    }
    // A lookup asked again: the time its first one lost is given back if the resolver was full.
    const bool giveBack = host.unansweredAsks > 0 && (host.othersDropped || pacer(host).limitsTheRate() ||
                                                      pacer(host).foundFullSince(host.ticket) ||
                                                      pacer(host).recoveredSince(host.ticket));
    if (!pacers_.tryStart(host.ticket))
        return false;
    dequeue();
    if (giveBack)
        for (size_t i : host.waiting)
            if (sites_[i].spent >= host.lost &&
                std::binary_search(host.lostBy.begin(), host.lostBy.end(), i))
                sites_[i].spent -= host.lost;
    host.lostBy.clear();
    host.lookupId = resolver_.lookUp(name, host.ticket.server);
    ++host.outstanding;
    const auto now = clock_.now();
    // A first lookup is given up on by the resolver's recent pace; one asked again, in full.
    patience_.emplace_back(now + (host.unansweredAsks > 0 ? askPatience_ : pacer(host).patience(askPatience_)),
                           name, host.lookupId);
    if (host.quickAsks < MostAsks)
        quickChecks_.emplace_back(now + QuickDrop, name, host.lookupId);
    host.state = Host::Looking;
    host.lookupStart = now;
    for (size_t i : host.waiting)
        waitFor(i, now);
    budget_.lookupStarted();
    return true;
}

// The system's resolver hangs: names not yet looked up fail now rather than each after a
// time-out of its own, so the run ends in a time its time-out sets.
void NameLookups::failUnlooked() {
    for (auto &[when, name] : again_)
        queue_.push_back(std::move(name));
    again_.clear();
    for (std::string &name : quiet_)
        queue_.push_back(std::move(name));
    quiet_.clear();
    while (!queue_.empty()) {
        const std::string name = queue_.front();
        queue_.pop_front();
        if (hosts_[name].state != Host::Queued)
            continue;
        failHost(hosts_[name], Failure::ResolverStuck,
                 "Could not resolve host: " + name + " (not looked up: " + std::to_string(silent_) +
                     " lookups of this run in a row were never answered; the system's resolver "
                     "hangs)");
    }
}

void NameLookups::answers() {
    using Result = Resolver::Result;
    for (Resolver::Answer &answer : resolver_.take()) {
        Host &host = hosts_[answer.host];
        const auto now = clock_.now();
        if (host.outstanding > 0)
            --host.outstanding;
        if (answer.id != host.lookupId) {
            if (adoptLateAnswer(host, now, answer))
                settle(host, answer, now);
            else if (host.state == Host::Looking && host.lookupId == 0 && host.outstanding == 0)
                failUnanswered(host, answer.host, now); // its last ask came back unanswered
            continue;
        }
        const bool heard = answer.result != Result::NoAnswer && answer.result != Result::LocalError;
        if (heard)
            silent_ = 0;
        if (host.abandoned) {
            // Late, but not useless: a redirect to this name later can use it.
            host.abandoned = false;
            if (answer.result == Result::Found && host.state == Host::Failed) {
                host.state = Host::Known;
                host.addresses = std::move(answer.addresses);
            }
            continue;
        }
        if (answer.result == Result::NoAnswer) {
            unanswered(host, answer.host, now);
            continue;
        }
        budget_.lookupEnded();
        host.lookupId = 0;
        if (answer.result == Result::Failed && answer.serverFailure) {
            if (!askAfterFailure(host, answer, now))
                settle(host, answer, now);
            continue;
        }
        if (heard) {
            heardFrom(host, answer);
            if (host.unansweredAsks > 0)
                pacer(host).answeredWhenAskedAgain();
        } else
            pacer(host).unanswered(host.ticket);
        settle(host, answer, now);
    }
}

// An answer, to the pacer of the server the lookup started at. Where each server has a pacer of
// its own, a quick refusal there that another server made good is that server's room or rate
// speaking, as if the name had come back refused.
void NameLookups::heardFrom(Host &host, const Resolver::Answer &answer) {
    NameServerNotes &notes = pacers_.notes();
    notes.answered();
    LookupPacer &paced = pacer(host);
    if (pacers_.count() > 1 && answer.startRefusedIn <= QuickRefusal) {
        notes.refused(paced.server());
        if (paced.refused(host.ticket))
            notes.waitBegan(paced.server());
        if (paced.onlyRefuses())
            notes.refusesAll(paced.server());
        return;
    }
    paced.answered(host.ticket, answer.partlyUnanswered);
}

// What the name's answer makes of its sites: ready, or failed with the resolver's reason.
void NameLookups::settle(Host &host, Resolver::Answer &answer, Clock::time_point now) {
    using Result = Resolver::Result;
    if (answer.result == Result::Found)
        return found(host, answer, now);
    for (size_t i : host.waiting)
        sites_[i].stopClock(now);
    const bool noSuchName =
        answer.result == Result::NoSuchName || answer.result == Result::NoAddress;
    failHost(host, noSuchName ? Failure::NoSuchName : Failure::LookupFailed,
             lookupErrorText(answer));
}

// An earlier ask of a name, taken for unanswered, is answered after all: a slow name outlasts the
// patience that the resolver's quicker answers set. Its answer is as good as the one asked again,
// and comes sooner; the ask that is waiting or under way is withdrawn (its answer, if it comes,
// finds the name settled and is not read).
bool NameLookups::adoptLateAnswer(Host &host, Clock::time_point now, const Resolver::Answer &answer) {
    using Result = Resolver::Result;
    if (answer.result == Result::NoAnswer || answer.result == Result::LocalError ||
        (answer.result == Result::Failed && answer.serverFailure))
        return false;
    pacer(host).answeredLate(answer.took);
    if (host.abandoned)
        return false;
    if (host.state == Host::Looking) {
        if (host.lookupId != 0) { // the ask under way holds a place
            budget_.lookupEnded();
            pacer(host).withdrawn(host.ticket);
        }
    } else if (host.state == Host::Queued) {
        for (size_t i : host.waiting)
            sites_[i].since = now; // their clocks stood still while the name waited to be asked
    } else {
        return false;
    }
    host.lookupId = 0;
    silent_ = 0;
    return true;
}

// The resolver has not answered the lookup, by its own time-out or by our patience: asked again
// once, and again while the resolver was found full meanwhile (a full resolver may drop a
// question asked again as well, before the lookups under way when it was found full have
// drained); else the name's failure.
void NameLookups::unanswered(Host &host, const std::string &name, Clock::time_point now) {
    budget_.lookupEnded();
    host.lookupId = 0;
    // Asked before its own silence counts: whether the resolver dropped others meanwhile.
    host.othersDropped = pacer(host).droppingSince(host.ticket);
    pacer(host).unanswered(host.ticket);
    if (!pacer(host).heardSince(host.ticket))
        ++silent_;
    // Dropped, not a name that never answers: the resolver was found full meanwhile, or it
    // answered lookups of other names when they were asked again (a forwarder near its room
    // drops a few questions at a time, too few to be found full).
    const bool dropped = pacer(host).foundFullSince(host.ticket) || pacer(host).recoveredSince(host.ticket);
    // Behind a server that drops past its rate, a name may be dropped many times over.
    const unsigned mostAsks = pacer(host).limitsTheRate() ? MostFailedAsks : MostAsks;
    if (host.unansweredAsks == 0 || (dropped && host.unansweredAsks < mostAsks - 1))
        return askAgain(host, name, now);
    // Past its asks: a slow name, or one whose servers are slow, is answered yet within its
    // sites' time-out; its asks still out go on, and the first answer settles it.
    if (host.outstanding == 0)
        failUnanswered(host, name, now);
}

// A refusal is the server's until shown to be the name's: a busy forwarder refuses names it
// answers a moment later. A REFUSED given at once (QuickRefusal), while the server answers others,
// is counted as a lost lookup (the server's room), and the name is asked again after a pause, its
// sites' clocks standing still, up to MostFailedAsks times: a forwarder at the edge of its room
// refuses a question now and then even when the pace is right. Any other failure (SERVFAIL after
// a lame delegation, or from a resolver's memory of one, which comes as quickly as a refusal) is
// asked once more at a quiet moment, when no other name waits, and fails if it fails again then.
// A server that has only ever refused serves us nothing: its names fail at once. One that refuses
// everything for a while (a rate limit, which the pacer finds) is waited on: its refusals then
// count against no name, for up to MostWait. False: the failure stands.
bool NameLookups::askAfterFailure(Host &host, const Resolver::Answer &answer, Clock::time_point now) {
    const bool busy = answer.refused && answer.failedIn <= QuickRefusal;
    NameServerNotes &notes = pacers_.notes();
    if (answer.refused)
        notes.refused(answer.failedBy);
    else
        notes.failed(answer.failedBy);
    if (busy) {
        if (pacer(host).refused(host.ticket))
            notes.waitBegan(answer.failedBy);
    } else {
        pacer(host).answered(host.ticket, false);
    }
    if (pacer(host).onlyRefuses()) {
        notes.refusesAll(answer.failedBy);
        return false;
    }
    // While the server refuses everything, a refusal says nothing of the name: it waits, up to
    // MostWait, uncounted.
    const Clock::duration waited = pacer(host).waitingFor();
    if (waited > MostWait)
        return false;
    const bool waiting = busy && waited > Clock::duration::zero();
    if (!waiting && (host.failedAsks >= MostFailedAsks || host.otherFailures > 0))
        return false;
    // A server that limits the rate says so by refusing or dropping; its other failures are the
    // name's, and asking again would spend the questions the other names need.
    if (!busy && pacer(host).limitsTheRate())
        return false;
    host.otherFailures += !busy;
    host.failedAsks += !waiting;
    host.state = Host::Queued;
    for (size_t i : host.waiting)
        sites_[i].stopClock(now);
    if (busy) {
        again_.emplace_back(now + JudgeAfter, answer.host);
    } else {
        host.error = lookupErrorText(answer); // what it fails with if not asked again
        quiet_.push_back(answer.host);
    }
    return true;
}

void NameLookups::failUnanswered(Host &host, const std::string &name, Clock::time_point now) {
    for (size_t i : host.waiting)
        sites_[i].stopClock(now);
    failHost(host, Failure::LookupFailed,
             "Could not resolve host: " + name + " (" + gai_strerror(EAI_AGAIN) + ")");
}

// A quick name server that has not answered a lookup within QuickDrop, while it answered
// others, dropped it: it is asked again at once, once, rather than after the patience of the
// lookups before it, which may be the whole of the resolver's time-out. The lookup it replaces is
// not counted lost (the pacer judges those in its own time) and its answer is taken if it comes
// first. Where the resolver takes longer (recursion, a slow authority), nothing is asked twice.
void NameLookups::askDroppedAgain(Clock::time_point now) {
    while (!quickChecks_.empty() && std::get<0>(quickChecks_.front()) <= now) {
        const auto [due, name, id] = quickChecks_.front();
        quickChecks_.pop_front();
        Host &host = hosts_[name];
        if (host.state != Host::Looking || host.lookupId != id || host.abandoned ||
            !resolver_.looksDropped(id) || pacer(host).slowestRecent() > QuickServer)
            continue;
        budget_.lookupEnded();
        pacer(host).unanswered(host.ticket);
        ++host.quickAsks;
        host.lookupId = 0;
        host.state = Host::Queued;
        for (size_t i : host.waiting)
            sites_[i].stopClock(now);
        again_.emplace_front(now, name);
    }
}

void NameLookups::endPatience(Clock::time_point now) {
    while (!patience_.empty() && std::get<0>(patience_.front()) <= now) {
        const auto [due, name, id] = patience_.front();
        patience_.pop_front();
        Host &host = hosts_[name];
        if (host.state != Host::Looking || host.lookupId != id || host.abandoned)
            continue;
        // A server that limits the rate refuses rather than drops: a slow name asked again
        // would only spend a question of the few it allows.
        if (resolver_.looksDropped(id) && !pacer(host).refusesPastItsRate())
            unanswered(host, name, now);
        else // a server that answers nobody, or half the lookup answered: looked at again later
            patience_.emplace_back(now + askPatience_, name, id);
    }
}

void NameLookups::found(Host &host, Resolver::Answer &answer, Clock::time_point now) {
    // An unspecified address is no server's: on Linux a connection to it reaches this machine.
    // A name that has only such addresses is blocked (an ad-blocking resolver or hosts file).
    const auto unspecified = [](const std::string &a) { return a == "0.0.0.0" || a == "[::]"; };
    std::vector<std::string> usable;
    for (std::string &address : answer.addresses)
        if (!unspecified(address))
            usable.push_back(std::move(address));
    if (usable.empty()) {
        for (size_t i : host.waiting)
            sites_[i].stopClock(now);
        std::string shown = answer.addresses.empty() ? "0.0.0.0" : answer.addresses.front();
        if (shown.front() == '[')
            shown = shown.substr(1, shown.size() - 2);
        return failHost(host, Failure::Blocked,
                        answer.fromHostsFile
                            ? "The hosts file maps " + answer.host + " to " + shown
                            : "The name server answered " + shown + " for " + answer.host +
                                  ": it blocks the name");
    }
    host.state = Host::Known;
    host.addresses = std::move(usable);
    const std::vector<size_t> waiting = std::exchange(host.waiting, {});
    for (size_t i : waiting) {
        SiteState &site = sites_[i];
        if (site.phase != SiteState::WaitingName)
            continue;
        site.lookupMs = int(msBetween(site.since, now));
        site.stopClock(now);
        sink_.ready(i);
    }
}

// The resolver never answered: dropped by a resolver that was full, or a name whose servers are
// dead. The name is asked once more, first in line, once the lookups lost with it have come in
// and the pacer has judged from them; meanwhile its sites' clocks stand still.
void NameLookups::askAgain(Host &host, const std::string &name, Clock::time_point now) {
    ++host.unansweredAsks;
    host.state = Host::Queued;
    host.lost = now - host.lookupStart;
    for (size_t i : host.waiting) {
        sites_[i].stopClock(now);
        host.lostBy.push_back(i);
    }
    std::sort(host.lostBy.begin(), host.lostBy.end());
    again_.emplace_back(now + JudgeAfter, name);
}

void NameLookups::failHost(Host &host, Failure failure, const std::string &error) {
    host.state = Host::Failed;
    host.failure = failure;
    host.error = error;
    const std::vector<size_t> waiting = std::exchange(host.waiting, {});
    for (size_t i : waiting)
        if (sites_[i].phase == SiteState::WaitingName)
            sink_.fail(i, failure, error);
}

void NameLookups::expire(Clock::time_point now) {
    askDroppedAgain(now);
    endPatience(now);
    while (!deadlines_.empty() && deadlines_.top().first <= now) {
        const auto [deadline, i] = deadlines_.top();
        deadlines_.pop();
        SiteState &site = sites_[i];
        if (site.phase != SiteState::WaitingName || site.nameDeadline != deadline)
            continue;
        site.stopClock(now);
        const std::string error =
            "Resolving timed out after " + std::to_string(msOf(site.spent)) + " milliseconds";
        Host &host = hosts_[site.target->host];
        auto &waiting = host.waiting;
        waiting.erase(std::find(waiting.begin(), waiting.end(), i));
        if (waiting.empty() && host.state == Host::Looking) {
            host.state = Host::Failed;
            host.failure = Failure::LookupFailed;
            host.error = error;
            if (host.lookupId != 0) { // else only late asks were out: they hold no place
                host.abandoned = true;
                budget_.lookupAbandoned();
                if (!pacer(host).heardSince(host.ticket))
                    ++silent_;
                pacer(host).abandoned(host.ticket);
            }
        }
        sink_.fail(i, Failure::LookupFailed, error);
    }
}

Clock::time_point NameLookups::nextDeadline() const {
    Clock::time_point next = deadlines_.empty() ? Clock::time_point::max() : deadlines_.top().first;
    if (!patience_.empty())
        next = std::min(next, std::get<0>(patience_.front()));
    if (!quickChecks_.empty())
        next = std::min(next, std::get<0>(quickChecks_.front()));
    return next;
}

} // namespace orvaprobe
