// A request whose connection is slow to come is raced on its name's next address: load-balanced
// names publish several addresses and one of them is often dead, and libcurl moves on from an
// address of the same family only after half its connect time. The first attempt goes on; the
// first of the two to connect carries the request, and the other is ended without a word.
#include "EventLoop.h"

#include "Request.h"

#include <memory>

namespace orvaprobe {

namespace {
bool isV6(const std::string &address) { return address.find(':') != std::string::npos; }
} // namespace

// The addresses a site's rival would try: those of its name of the family of the address its
// request is on, that one left out (libcurl races the other family itself), live ones first.
// None when it has a rival already.
std::vector<std::string> EventLoop::rivalAddresses(size_t i) {
    SiteState &site = state_[i];
    std::vector<std::string> rest;
    if (!site.transfer || site.rival || proxied_ || !ourLookup(site.target->host))
        return rest;
    const std::string &own = site.transfer->address;
    const std::string ownHost = own.substr(0, own.rfind(':'));
    for (const std::string &address : addressesOf(site))
        if (address != ownHost && isV6(address) == isV6(ownHost))
            rest.push_back(address);
    return rest;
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
    auto rival = std::make_unique<Transfer>();
    rival->site = i;
    rival->cost = primary->cost;
    rival->address = address;
    rival->holdsPlace = true;
    rival->young = false;
    rival->started = now;
    rival->firstBytes = &firstBytes_;
    rival->scan.start(settings_.marks, markScratch_.get());
    CURL *easy = easyHandle();
    if (!easy) {
        gate_.giveBack(address);
        return false;
    }
    prepareRequest(easy, *rival, site, rest, std::max(left, 1LL), *trust_);
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        idle_.push_back(easy);
        gate_.giveBack(address);
        return false;
    }
    rival->easy = easy;
    budget_.transferStarted(rival->cost);
    site.rival = rival.release(); // held by the easy handle until it ends
    return true;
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
    if (result == CURLE_ABORTED_BY_CALLBACK && now - transfer.started >= AddressGate::SlowConnect)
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
