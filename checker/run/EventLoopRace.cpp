// A request whose connection is slow to come is raced on its name's next address: load-balanced
// names publish several addresses, and some of them are often dead. The first attempt goes on;
// the first of the two to connect carries the request, and the other is ended without a word.
// While neither connects, the site moves on through the name's addresses, two at a time, however
// many the name has.
#include "EventLoop.h"

#include "Request.h"

#include <memory>

namespace orvaprobe {

// The addresses a site's rival would try: those of its name its request has not tried, live
// ones first. None when it has a rival already.
std::vector<std::string> EventLoop::rivalAddresses(size_t i) {
    SiteState &site = state_[i];
    if (!site.transfer || site.rival || proxied_ || !ourLookup(site.target->host))
        return {};
    return untriedAddresses(site);
}

// Starts the rival of a site's request on its rival addresses, tried in turn within the time
// left. False when there are none, or no room for it.
bool EventLoop::startRival(size_t i) {
    SiteState &site = state_[i];
    Transfer *primary = site.transfer;
    const std::vector<std::string> rest = rivalAddresses(i);
    if (rest.empty() || !budget_.fits(primary->cost))
        return false;
    const std::string address = rest.front() + ":" + site.target->port;
    if (!gate_.enter(address))
        return false;
    const auto now = clock_.now();
    const long long left = msOf(timeout_ - site.spent - (now - site.since));
    auto rival = newAttempt(i, primary->cost, address, now);
    rival->young = false;
    CURL *easy = easyHandle();
    if (!easy) {
        gate_.giveBack(address);
        return false;
    }
    prepareRequest(easy, *rival, site, {rest.front()}, std::max(left, 1LL), *trust_);
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        idle_.push_back(easy);
        gate_.giveBack(address);
        return false;
    }
    rival->easy = easy;
    budget_.transferStarted(rival->cost);
    noteTried(site, address);
    rivalWatch_.push_back({now + AddressGate::AnswerWait, i, site.requests});
    site.rival = rival.release(); // held by the easy handle until it ends
    return true;
}

// A rival for the site's request as soon as there is room for one.
void EventLoop::wantRival(size_t i) {
    SiteState &site = state_[i];
    if (site.transfer && !site.transfer->connected && !site.rival && !rivalAddresses(i).empty())
        rivalsWanted_.push_back({clock_.now(), i, site.requests});
}

// Races in which neither attempt has connected though the rival has had AnswerWait: the older
// attempt has had its chance, and ends (its address learns that it did not connect); the rival
// carries the request on, and a new rival tries the name's next address.
void EventLoop::moveOnFromSlowRivals(Clock::time_point now) {
    while (!rivalWatch_.empty() && rivalWatch_.front().due <= now) {
        const Watch watch = rivalWatch_.front();
        rivalWatch_.pop_front();
        SiteState &site = state_[watch.site];
        if (site.phase != SiteState::Running || site.requests != watch.request || !site.rival ||
            !site.transfer)
            continue;
        Transfer *older = site.transfer, *rival = site.rival;
        if (older->connected || rival->connected || rival->started + AddressGate::AnswerWait > now)
            continue; // connected, or a later rival that has a watch of its own
        if (untriedAddresses(site).empty())
            continue; // nowhere to move on to: both go on
        site.transfer = rival;
        site.rival = nullptr;
        endQuietly(*older, CURLE_OPERATION_TIMEDOUT, true);
        if (!startRival(watch.site))
            wantRival(watch.site);
    }
}

// Rivals that found no room when their request was slow to connect, started as room comes: many
// names whose first address is dead start together once it is known, and the live address has
// room for only some of their rivals at first.
void EventLoop::startWantedRivals() {
    std::erase_if(rivalsWanted_, [&](const Watch &watch) {
        SiteState &site = state_[watch.site];
        const Transfer *transfer = site.phase == SiteState::Running &&
                                           site.requests == watch.request
                                       ? site.transfer
                                       : nullptr;
        return !transfer || transfer->connected || site.rival || startRival(watch.site);
    });
}

// Races in which an attempt has connected: it carries the request, the other ends.
void EventLoop::settleRaces() {
    for (const size_t i : connectedNow_) {
        SiteState &site = state_[i];
        if (!site.rival || !site.transfer)
            continue;
        Transfer *winner = site.transfer->connected ? site.transfer : site.rival;
        if (!winner->connected)
            continue;
        Transfer *loser = winner == site.transfer ? site.rival : site.transfer;
        site.transfer = winner;
        site.rival = nullptr;
        endQuietly(*loser, CURLE_ABORTED_BY_CALLBACK, true);
    }
    connectedNow_.clear();
}

// An attempt of a racing site has ended. True when it carries the site on (it connected, or the
// other attempt has gone too): the race is over. False when it lost: the other goes on alone.
bool EventLoop::settleRace(Transfer &ended) {
    SiteState &site = state_[ended.site];
    Transfer *other = &ended == site.transfer ? site.rival : site.transfer;
    if (!ended.connected && other && !other->answered) {
        site.transfer = other;
        site.rival = nullptr;
        return false;
    }
    site.transfer = &ended;
    site.rival = nullptr;
    if (other)
        endQuietly(*other, CURLE_ABORTED_BY_CALLBACK, true);
    return true;
}

// Ends an attempt that does not carry its site: its descriptors, its place and what the gate
// learns of its connection (result CURLE_ABORTED_BY_CALLBACK: the other attempt won; a connect
// not made within SlowConnect counts against its address then). removeHandle: it is still in the
// multi handle (one whose end libcurl reported is removed by the caller).
void EventLoop::endQuietly(Transfer &transfer, CURLcode result, bool removeHandle) {
    std::unique_ptr<Transfer> owned(removeHandle ? &transfer : nullptr);
    const auto now = clock_.now();
    // Beaten by an attempt on another address without having connected in AnswerWait: its
    // address did not connect in time (an address that ever connected is never taken for dead).
    if (result == CURLE_ABORTED_BY_CALLBACK && now - transfer.started >= AddressGate::AnswerWait)
        result = CURLE_OPERATION_TIMEDOUT;
    budget_.transferEnded(transfer.cost);
    if (transfer.young) {
        transfer.young = false;
        --young_;
    }
    tellConnect(gate_, transfer, result, true, now);
    if (transfer.holdsPlace) {
        transfer.holdsPlace = false;
        gate_.giveBack(transfer.address, transfer.answered || !transfer.connected);
    }
    if (removeHandle) {
        curl_multi_remove_handle(multi_, transfer.easy);
        idle_.push_back(transfer.easy);
    }
}

} // namespace orvaprobe
