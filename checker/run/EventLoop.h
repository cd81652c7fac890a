#pragma once
#include "AddressGate.h"
#include "Budget.h"
#include "LoopClock.h"
#include "MarkSigns.h"
#include "NameLookups.h"
#include "ProbeSettings.h"
#include "ResultWriter.h"
#include "SiteState.h"

#include <curl/curl.h>

#include <deque>
#include <memory>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvaprobe {

class TrustStore;
struct Transfer;

// How busy the loop has been: new starts are held back while it is behind (a turn that took
// long). Otherwise the handshakes of sites started too early eat the time-outs of sites whose
// servers have long answered. A loop busy for most of the last stretch of time, with events
// waiting at every turn, is not behind, but starts new requests once a millisecond at most, so
// that looking for what may start does not take the time of its turns: holding them back
// altogether left a core idle on a list of many quick sites.
class LoadPacing {
  public:
    void account(Clock::duration waited, Clock::duration busy);
    bool lagging() const;
    // Whether new requests may start now (then counted as started).
    bool mayStart(Clock::time_point now);

  private:
    Clock::duration lastBusy_{}, windowBusy_{}, windowAll_{};
    double busyShare_ = 0;
    Clock::time_point lastStart_{};
};

// One event loop over a share of the sites: libcurl's multi interface on epoll, the queue of
// sites whose requests may start, and the end of every site in exactly one line.
class EventLoop : private SiteSink {
  public:
    // descriptors and maxParallel: this loop's share of the process's; gate and lookups are the
    // whole process's.
    EventLoop(const std::vector<std::string_view> &sites, const ProbeSettings &settings,
              ResultWriter &writer, AddressGate &gate, size_t descriptors, size_t maxParallel,
              LookupPacers &lookups);
    ~EventLoop();
    EventLoop(const EventLoop &) = delete;
    EventLoop &operator=(const EventLoop &) = delete;

    // False when the loop itself broke; every site has its line either way.
    bool execute();
    const std::string &brokenBecause() const { return broken_; }

  private:
    // Requests and lookups started in one turn of the loop, at most.
    static constexpr size_t StartsPerTurn = 256;
    // Looked-up sites waiting to start, past which no new lookup starts.
    static constexpr size_t ReadyForLookups = 4 * StartsPerTurn;
    // Requests of one loop started less than AnswerWait ago and not done, at most. Their TLS
    // handshakes are what costs the CPU and most of the memory of a transfer; requests that merely
    // wait for a slow server hold neither for long, so they do not count. Where names come back
    // hundreds at a time, more than this does not answer sooner: the loop's own CPU is the
    // limit, and each request under way holds its handle and read buffer (about 24 KiB).
    static constexpr size_t MaxYoung = 64;
    // Times a site's connection may be made afresh after its SYN was dropped (connectAgain).
    static constexpr unsigned char MaxConnectsAgain = 2;

    void ready(size_t site) override;
    void fail(size_t site, Failure failure, const std::string &error) override;

    void admit();
    void route(size_t site);
    bool ourLookup(const std::string &host) const;
    size_t costOf(const SiteState &site) const;
    void fill();
    std::string addressOf(const SiteState &site);
    std::vector<std::string> addressesOf(const SiteState &site);
    std::vector<std::string> untriedAddresses(const SiteState &site);
    void noteTried(SiteState &site, const std::string &address);
    void wait(size_t site, const std::string &address);
    bool startWaiting(size_t &starts);
    void giveBackWaiting(Clock::time_point now);
    void expireRequests(Clock::time_point now);
    void givePlaceBack(Transfer &transfer);
    void tellFirstBytes();
    std::vector<std::string> rivalAddresses(size_t site);
    bool startRival(size_t site);
    void startWantedRivals();
    void wantRival(size_t site);
    void moveOnFromSlowRivals(Clock::time_point now);
    void settleRaces();
    bool settleRace(Transfer &ended);
    void endQuietly(Transfer &transfer, CURLcode result, bool removeHandle);
    void connectAgain(Transfer &transfer);
    std::unique_ptr<Transfer> newAttempt(size_t site, size_t cost, const std::string &address,
                                         Clock::time_point now);
    void startTransfer(size_t site, const std::string &address);
    CURL *easyHandle();
    void collect();
    void done(Transfer &transfer, CURL *easy, CURLcode result);
    void finish(size_t site, const Outcome &outcome);
    void noteMarks(Transfer &transfer, const std::string &redirectTo);
    void markOutcome(size_t site, Outcome &outcome);
    void failRest();
    int waitMs() const;
    bool timerDue();

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *known);
    static int onTimer(CURLM *multi, long timeoutMs, void *self);

    const std::vector<std::string_view> &sites_;
    size_t admitted_ = 0; // sites taken in so far, in list order
    const ProbeSettings &settings_;
    ResultWriter &writer_;
    std::vector<SiteState> state_;
    size_t remaining_;
    Clock::duration timeout_;
    bool proxied_;
    Budget budget_;
    LoopClock clock_;
    NameLookups names_;
    std::string broken_;
    int epoll_ = -1;
    CURLM *multi_ = nullptr;
    const TrustStore *trust_ = nullptr;
    AddressGate &gate_;
    MarkScratch markScratch_; // this loop's room for looking through answers for signs
    std::deque<size_t> ready_;
    // Sites whose server address is full, by address, with when they began to wait there.
    std::unordered_map<std::string, std::deque<std::pair<size_t, Clock::time_point>>> waiting_;
    size_t setAside_ = 0; // sites in waiting_
    size_t young_ = 0;    // requests started less than AnswerWait ago and not done
    // Requests in the order they started, to give their address's place back once they merely
    // wait: connected ones after AnswerWait, ones that did not connect after SlowConnect.
    struct Watch {
        Clock::time_point due;
        size_t site;
        unsigned request;
    };
    std::deque<Watch> answerWatch_, connectWatch_;
    std::vector<size_t> firstBytes_; // sites whose request had its first byte in libcurl's turn
    std::vector<size_t> connectedNow_; // racing sites one of whose attempts connected
    // Requests slow to connect whose rival found no room yet (its address full, or descriptors):
    // tried again every turn while they have not connected.
    std::vector<Watch> rivalsWanted_;
    // Rivals by when they have had AnswerWait to connect: one that has not, beside a request
    // that has not either, moves the site on to the name's next address.
    std::deque<Watch> rivalWatch_;
    // Requests by the deadline of their site (the time left of its time-out when they started).
    struct ByDue {
        bool operator()(const Watch &a, const Watch &b) const { return a.due > b.due; }
    };
    std::priority_queue<Watch, std::vector<Watch>, ByDue> deadlines_;
    std::vector<CURL *> idle_;
    bool timerSet_ = false;
    Clock::time_point timerDeadline_{};
    LoadPacing pacing_;
};

} // namespace orvaprobe
