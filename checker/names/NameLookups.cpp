#include "NameLookups.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <utility>

namespace orvaprobe {

NameLookups::NameLookups(std::vector<SiteState> &sites, SiteSink &sink, Budget &budget,
                         const LoopClock &clock, Clock::duration timeout, size_t maxStuck)
    : sites_(sites), sink_(sink), budget_(budget), clock_(clock), timeout_(timeout),
      maxStuck_(maxStuck) {}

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
    const std::string name = queue_.front();
    Host &host = hosts_[name];
    if (host.waiting.empty()) { // every site that wanted it has ended already
        queue_.pop_front();
        host.state = Host::Unknown;
        return true;
    }
    if (!resolver_.lookUp(name)) {
        if (budget_.lookingUp() > 0)
            return false; // no thread to spare now: again when a lookup returns
        queue_.pop_front();
        failHost(host, Failure::LookupFailed,
                 "Could not resolve host: " + name + " (no thread for the lookup)");
        return true;
    }
    queue_.pop_front();
    const auto now = clock_.now();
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
    while (!queue_.empty()) {
        const std::string name = queue_.front();
        queue_.pop_front();
        failHost(hosts_[name], Failure::ResolverStuck,
                 "Could not resolve host: " + name + " (not looked up: " + std::to_string(stuck_) +
                     " lookups of this run never came back; the system's resolver hangs)");
    }
}

void NameLookups::answers() {
    for (Resolver::Answer &answer : resolver_.take()) {
        Host &host = hosts_[answer.host];
        const auto now = clock_.now();
        if (host.abandoned) {
            // Late, but not useless: a redirect to this name later can use it.
            budget_.abandonedLookupEnded();
            host.abandoned = false;
            --stuck_;
            if (answer.error == 0 && host.state == Host::Failed) {
                host.state = Host::Known;
                host.addresses = std::move(answer.addresses);
            }
            continue;
        }
        budget_.lookupEnded();
        if (answer.error == EAI_SYSTEM && (answer.sysError == EMFILE || answer.sysError == ENFILE)) {
            // Our own limit, not the name's: the lookup goes again when something ends and
            // frees a descriptor; with nothing else under way, nothing will.
            budget_.outOfDescriptors();
            if (budget_.idle()) {
                failHost(host, Failure::Internal,
                         "Could not resolve host: " + answer.host +
                             " (no descriptor for the lookup: " + std::strerror(answer.sysError) +
                             "; raise the limit with ulimit -n)");
                continue;
            }
            host.state = Host::Queued;
            queue_.push_front(answer.host);
            for (size_t i : host.waiting)
                sites_[i].stopClock(now);
            continue;
        }
        if (answer.error != 0) {
            for (size_t i : host.waiting)
                sites_[i].stopClock(now);
            failHost(host, isNoSuchName(answer) ? Failure::NoSuchName : Failure::LookupFailed,
                     lookupErrorText(answer));
            continue;
        }
        host.state = Host::Known;
        host.addresses = std::move(answer.addresses);
        const std::vector<size_t> waiting = std::exchange(host.waiting, {});
        for (size_t i : waiting) {
            SiteState &site = sites_[i];
            if (site.phase != SiteState::WaitingName)
                continue;
            site.lookupMs = msBetween(site.since, now);
            site.stopClock(now);
            sink_.ready(i);
        }
    }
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
            host.abandoned = true;
            budget_.lookupAbandoned();
            ++stuck_;
        }
        sink_.fail(i, Failure::LookupFailed, error);
    }
}

Clock::time_point NameLookups::nextDeadline() const {
    return deadlines_.empty() ? Clock::time_point::max() : deadlines_.top().first;
}

} // namespace orvaprobe
