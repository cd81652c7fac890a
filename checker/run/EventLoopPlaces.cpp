// Where the requests of an event loop stand in time and at their server address: the places
// they take and give back (AddressGate), the sites waiting for one, and the deadlines by which
// a request has had its answer or is ended.
#include "EventLoop.h"

#include "Request.h"
#include "SiteAddress.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <poll.h>

namespace orvaprobe {

using std::chrono::milliseconds;

// The address a site's request connects to, as far as the limit per address goes: the proxy's
// under a proxy, the first address its name has, or the host as given.
std::string EventLoop::addressOf(const SiteState &site) {
    if (proxied_)
        return "proxy";
    if (ourLookup(site.target->host)) {
        std::vector<std::string> addresses = untriedAddresses(site);
        if (addresses.empty())
            addresses = addressesOf(site);
        if (!addresses.empty())
            return addresses.front() + ":" + site.target->port;
    }
    return site.target->host + ":" + site.target->port;
}

// The addresses of a site's name in their order, but those known dead last: the sites of a
// load-balanced name whose first address is dead go to a live one and wait for a place there,
// their clocks stopped, instead of all starting on the dead one and racing for the live one
// while their time runs.
std::vector<std::string> EventLoop::addressesOf(const SiteState &site) {
    std::vector<std::string> live, dead;
    for (const std::string &address : names_.addresses(site.target->host))
        (gate_.isDead(address + ":" + site.target->port) ? dead : live).push_back(address);
    live.insert(live.end(), dead.begin(), dead.end());
    return live;
}

// Those its request has not tried yet, in that order.
std::vector<std::string> EventLoop::untriedAddresses(const SiteState &site) {
    std::vector<std::string> untried = addressesOf(site);
    std::erase_if(untried, [&](const std::string &address) {
        return std::find(site.target->tried.begin(), site.target->tried.end(), address) !=
               site.target->tried.end();
    });
    return untried;
}

// address: with its port, as the gate counts it.
void EventLoop::noteTried(SiteState &site, const std::string &address) {
    const std::string bare = address.substr(0, address.rfind(':'));
    auto &tried = site.target->tried;
    if (std::find(tried.begin(), tried.end(), bare) == tried.end())
        tried.push_back(bare);
}

// A site waits for a place at its address; its clock does not run meanwhile. One that has gone
// on already (a redirect hop) stands first.
void EventLoop::wait(size_t i, const std::string &address) {
    auto &queue = waiting_[address];
    ++setAside_;
    if (state_[i].begun)
        queue.emplace_front(i, clock_.now());
    else
        queue.emplace_back(i, clock_.now());
}

// Starts the sites that waited for their address, as places come free (other event loops free
// them too; a place comes back within SlowConnect at the latest). False when the budget is spent.
bool EventLoop::startWaiting(size_t &starts) {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        auto &queue = it->second;
        while (!queue.empty() && starts < StartsPerTurn) {
            const size_t i = queue.front().first;
            if (state_[i].phase != SiteState::Ready) {
                queue.pop_front();
                --setAside_;
                continue;
            }
            if (young_ >= MaxYoung || !budget_.fits(costOf(state_[i])))
                return false;
            if (addressOf(state_[i]) != it->first) {
                // Its address has turned out dead: it is placed afresh, at the next one.
                state_[i].waited += clock_.now() - queue.front().second;
                queue.pop_front();
                --setAside_;
                ready_.push_front(i);
                continue;
            }
            if (!gate_.enter(it->first))
                break;
            state_[i].waited += clock_.now() - queue.front().second;
            queue.pop_front();
            --setAside_;
            startTransfer(i, it->first);
            ++starts;
        }
        it = queue.empty() ? waiting_.erase(it) : std::next(it);
    }
    return starts < StartsPerTurn;
}

// Requests that merely wait give their address's place back: what the limit holds are
// connections being made and answered. One that has not even connected within SlowConnect is bad
// news for its address.
void EventLoop::giveBackWaiting(Clock::time_point now) {
    auto running = [&](const Watch &watch) -> Transfer * {
        SiteState &site = state_[watch.site];
        return site.phase == SiteState::Running && site.requests == watch.request ? site.transfer
                                                                                : nullptr;
    };
    auto holder = [&](const Watch &watch) -> Transfer * {
        Transfer *transfer = running(watch);
        return transfer && transfer->holdsPlace ? transfer : nullptr;
    };
    while (!answerWatch_.empty() && answerWatch_.front().due <= now) {
        const Watch watch = answerWatch_.front();
        answerWatch_.pop_front();
        if (Transfer *transfer = running(watch); transfer && transfer->young) {
            transfer->young = false;
            --young_;
        }
        if (Transfer *transfer = holder(watch);
            transfer && !transfer->connected && gate_.connectsQuickly(transfer->address)) {
            gate_.behind(transfer->address);
            if (state_[watch.site].connectsAgain < MaxConnectsAgain) {
                connectAgain(*transfer);
                continue;
            }
        }
        // A connection that is slow to come, where the address is not known to connect quickly:
        // the name's next address is tried beside it.
        if (Transfer *transfer = running(watch);
            transfer && !transfer->connected && !startRival(watch.site) &&
            !rivalAddresses(watch.site).empty())
            rivalsWanted_.push_back(watch);
        if (running(watch))
            connectWatch_.push_back(
                {watch.due - AddressGate::AnswerWait + AddressGate::SlowConnect, watch.site,
                 watch.request});
    }
    // A second on: a connection still not made is bad news, and holds its address's place no
    // longer. One that stands keeps its place until its first byte comes (tellFirstBytes) or its
    // site ends: that is how a server's room is read.
    while (!connectWatch_.empty() && connectWatch_.front().due <= now) {
        const Watch watch = connectWatch_.front();
        connectWatch_.pop_front();
        Transfer *transfer = holder(watch);
        if (transfer && !transfer->connected && !gate_.holdsUntilEnd())
            givePlaceBack(*transfer);
    }
}

// Requests whose first byte came in libcurl's last turn: the gate learns how long their address
// took to answer, and their places come free (a fixed limit holds them until the end).
void EventLoop::tellFirstBytes() {
    const auto now = clock_.now();
    for (const size_t i : firstBytes_) {
        Transfer *transfer = state_[i].phase == SiteState::Running ? state_[i].transfer : nullptr;
        if (!transfer || !transfer->answered || transfer->answerTold)
            continue;
        transfer->answerTold = true;
        gate_.firstByte(transfer->address,
                        std::chrono::duration_cast<milliseconds>(now - transfer->started));
        if (transfer->holdsPlace && !gate_.holdsUntilEnd())
            givePlaceBack(*transfer);
    }
    firstBytes_.clear();
}

// Requests whose site has run out of time. What reached the socket before the deadline is
// still read first: a loop that got no CPU for a while must not throw away an answer that came in
// time. Only then is a request that has not finished ended as timed out.
void EventLoop::expireRequests(Clock::time_point now) {
    bool readLate = false;
    std::vector<Watch> due;
    while (!deadlines_.empty() && deadlines_.top().due <= now) {
        const Watch watch = deadlines_.top();
        deadlines_.pop();
        SiteState &site = state_[watch.site];
        if (site.phase != SiteState::Running || site.requests != watch.request || !site.transfer)
            continue;
        int running = 0;
        for (const int socket : site.transfer->sockets) {
            pollfd pending{socket, POLLIN, 0};
            if (socket >= 0 && ::poll(&pending, 1, 0) > 0) {
                curl_multi_socket_action(multi_, socket, CURL_CSELECT_IN, &running);
                readLate = true;
            }
        }
        due.push_back(watch);
    }
    if (readLate)
        collect();
    for (const Watch &watch : due) {
        SiteState &site = state_[watch.site];
        if (site.phase != SiteState::Running || site.requests != watch.request || !site.transfer)
            continue;
        if (site.rival) { // the site's time is up for both of its attempts
            endQuietly(*site.rival, CURLE_OPERATION_TIMEDOUT, true);
            site.rival = nullptr;
        }
        std::unique_ptr<Transfer> transfer(site.transfer);
        CURL *easy = transfer->easy;
        // The figure is replaced by the site's whole time, as for libcurl's own time-outs.
        std::snprintf(transfer->error, sizeof transfer->error,
                      "Operation timed out after 0 milliseconds");
        done(*transfer, easy, CURLE_OPERATION_TIMEDOUT);
        curl_multi_remove_handle(multi_, easy);
        idle_.push_back(easy);
    }
}

// A connection not made while its address connects others quickly: the server's listen queue
// was full and dropped the SYN, which the kernel sends again only after a second (and then after
// three). The site goes back to the head of its address's queue and connects afresh once the
// lowered limit lets it in; the time of the lost attempt was the checker's crowding, not the
// site's, so it is not counted.
void EventLoop::connectAgain(Transfer &transfer) {
    std::unique_ptr<Transfer> owned(&transfer);
    const size_t i = transfer.site;
    SiteState &site = state_[i];
    ++site.connectsAgain;
    budget_.transferEnded(transfer.cost);
    if (transfer.young)
        --young_;
    gate_.giveBack(transfer.address);
    curl_multi_remove_handle(multi_, transfer.easy);
    idle_.push_back(transfer.easy);
    site.transfer = nullptr;
    site.phase = SiteState::Ready;
    // The same address again, not the name's next.
    const std::string bare = transfer.address.substr(0, transfer.address.rfind(':'));
    std::erase(site.target->tried, bare);
    wait(i, transfer.address);
}

void EventLoop::givePlaceBack(Transfer &transfer) {
    tellConnect(gate_, transfer, CURLE_OK, false, clock_.now());
    transfer.holdsPlace = false;
    gate_.giveBack(transfer.address);
}

} // namespace orvaprobe
