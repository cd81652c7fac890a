#include "EventLoop.h"

#include "HeapTrim.h"
#include "Request.h"
#include "SiteAddress.h"
#include "TrustStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace orvaprobe {
namespace {

using std::chrono::milliseconds;

constexpr auto LagLimit = milliseconds(30);
constexpr double BusyLimit = 0.9;
constexpr auto LoadWindow = milliseconds(100);
constexpr auto BusyStartSpacing = milliseconds(1);
// Sites set aside in one turn because their address is full, before the turn gives up.
constexpr size_t MaxAsidesPerTurn = 4096;
// Sites taken in and not done yet, at most (AdmitWindow).
constexpr size_t AdmitWindow = 8192;

// Proxies from the environment, as libcurl reads them. Through a proxy, names are the proxy's
// business, so libcurl is left to look up what it needs.
bool proxyInEnvironment() {
    for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

size_t stuckLimit(const ProbeSettings &settings) {
    return settings.maxStuckLookups ? settings.maxStuckLookups : LookupPacer::Start;
}

} // namespace

void LoadPacing::account(Clock::duration waited, Clock::duration busy) {
    lastBusy_ = busy;
    windowBusy_ += busy;
    windowAll_ += waited + busy;
    if (windowAll_ >= LoadWindow) {
        busyShare_ = double(windowBusy_.count()) / double(windowAll_.count());
        windowBusy_ = windowAll_ = Clock::duration::zero();
    }
}

bool LoadPacing::lagging() const { return lastBusy_ > LagLimit; }

bool LoadPacing::mayStart(Clock::time_point now) {
    if (busyShare_ > BusyLimit && now - lastStart_ < BusyStartSpacing)
        return false;
    lastStart_ = now;
    return true;
}

EventLoop::EventLoop(const std::vector<std::string_view> &sites, const ProbeSettings &settings,
                     ResultWriter &writer, AddressGate &gate, size_t descriptors,
                     size_t maxParallel, LookupPacers &lookups)
    : sites_(sites), settings_(settings), writer_(writer), state_(sites.size()),
      remaining_(sites.size()),
      timeout_(std::chrono::duration_cast<Clock::duration>(settings.timeout)),
      proxied_(proxyInEnvironment()), budget_(descriptors, maxParallel),
      names_(state_, *this, budget_, clock_, lookups, timeout_, stuckLimit(settings),
             settings.dnsServers),
      gate_(gate),
      markScratch_(settings.marks) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
        broken_ = std::string("epoll_create1: ") + std::strerror(errno);
        return;
    }
    multi_ = curl_multi_init();
    if (!multi_) {
        broken_ = "curl_multi_init failed";
        return;
    }
    if (!names_.ok()) {
        broken_ = names_.error();
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = names_.descriptor();
    epoll_ctl(epoll_, EPOLL_CTL_ADD, names_.descriptor(), &event);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &EventLoop::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &EventLoop::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    CURL *probe = curl_easy_init();
    if (!probe) {
        broken_ = "curl_easy_init failed";
        return;
    }
    char *caFile = nullptr, *caDir = nullptr;
    curl_easy_getinfo(probe, CURLINFO_CAINFO, &caFile);
    curl_easy_getinfo(probe, CURLINFO_CAPATH, &caDir);
    trust_ = &TrustStore::instance(caFile ? caFile : "", caDir ? caDir : "");
    idle_.push_back(probe);
}

EventLoop::~EventLoop() {
    for (CURL *easy : idle_)
        curl_easy_cleanup(easy);
    if (multi_)
        curl_multi_cleanup(multi_);
    if (epoll_ >= 0)
        ::close(epoll_);
}

bool EventLoop::execute() {
    if (!broken_.empty()) {
        failRest();
        return false;
    }
    fill();
    epoll_event events[256];
    auto turnEnd = Clock::now();
    while (remaining_ > 0) {
        const int wait = waitMs();
        const auto asked = Clock::now() + milliseconds(wait);
        const int n = epoll_wait(epoll_, events, 256, wait);
        const auto turnStart = Clock::now();
        clock_.turnBegins(asked);
        if (n < 0 && errno != EINTR) {
            broken_ = std::string("epoll_wait: ") + std::strerror(errno);
            failRest();
            return false;
        }
        int running = 0;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == names_.descriptor()) {
                names_.answers();
                continue;
            }
            int flags = 0;
            if (events[i].events & (EPOLLIN | EPOLLHUP))
                flags |= CURL_CSELECT_IN;
            if (events[i].events & EPOLLOUT)
                flags |= CURL_CSELECT_OUT;
            if (events[i].events & EPOLLERR)
                flags |= CURL_CSELECT_ERR;
            curl_multi_socket_action(multi_, events[i].data.fd, flags, &running);
        }
        if (timerDue())
            curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
        if (Clock::now() >= names_.resolverDue())
            names_.answers();
        collect();
        expireRequests(clock_.now());
        names_.expire(clock_.now());
        giveBackWaiting(clock_.now());
        moveOnFromSlowRivals(clock_.now());
        startWantedRivals();
        const auto now = Clock::now();
        pacing_.account(turnStart - turnEnd, now - turnStart);
        trimHeap(now);
        turnEnd = now;
        fill();
    }
    return true;
}

// Takes sites in, in list order, while few taken-in sites are not done: a site holds its parsed
// request only from then until it is done, so a list of any length costs little more than its
// text. Sites of a name looked up before find it known.
void EventLoop::admit() {
    while (admitted_ < sites_.size() && admitted_ - (sites_.size() - remaining_) < AdmitWindow) {
        const size_t i = admitted_++;
        UrlParts parts = parseSite(std::string(sites_[i]));
        if (!parts.ok) {
            fail(i, parts.unsupportedScheme ? Failure::UnsupportedScheme : Failure::BadAddress,
                 parts.error);
            continue;
        }
        state_[i].target.reset(new Target{std::move(parts.url), std::move(parts.host),
                                          std::move(parts.port), {}});
        route(i);
    }
}

bool EventLoop::ourLookup(const std::string &host) const { return !proxied_ && needsLookup(host); }

size_t EventLoop::costOf(const SiteState &site) const {
    if (isLiteral(site.target->host))
        return LiteralCost;
    return proxied_ && needsLookup(site.target->host) ? CurlLookupCost : NameCost;
}

// Sends a site's current request to where it can go next: the transfer queue, or the queue of
// its name's lookup.
void EventLoop::route(size_t i) {
    if (ourLookup(state_[i].target->host))
        names_.route(i);
    else
        ready(i);
}

// A site whose time-out runs goes first.
void EventLoop::ready(size_t i) {
    SiteState &site = state_[i];
    site.phase = SiteState::Ready;
    if (site.begun)
        ready_.push_front(i);
    else
        ready_.push_back(i);
}

// Starts what the budget and the loop's load allow: first sites that waited for their server
// address, then requests whose names are known (those whose time-out already runs stand first;
// a site whose address is full steps aside for the sites behind it), then lookups of new names,
// while not too many looked-up sites wait (their clocks stand still there, but each holds its
// request): lookups at a resolver's pace take a good while, and hundreds must be under way.
void EventLoop::fill() {
    if ((pacing_.lagging() || !pacing_.mayStart(Clock::now())) && !budget_.idle())
        return;
    admit();
    size_t starts = 0, asides = 0;
    if (!startWaiting(starts))
        return;
    while (starts < StartsPerTurn) {
        if (names_.resolverStuck())
            names_.failUnlooked();
        if (!ready_.empty() && young_ < MaxYoung && budget_.fits(costOf(state_[ready_.front()]))) {
            const size_t i = ready_.front();
            ready_.pop_front();
            std::string address = addressOf(state_[i]);
            if (!gate_.enter(address)) {
                wait(i, address);
                if (++asides >= MaxAsidesPerTurn)
                    return;
                continue;
            }
            startTransfer(i, address);
            ++starts;
        } else if (names_.hasQueued() && ready_.size() + setAside_ < ReadyForLookups) {
            if (!names_.startNext())
                return;
            ++starts;
        } else {
            return;
        }
    }
}

CURL *EventLoop::easyHandle() {
    if (idle_.empty())
        return curl_easy_init();
    CURL *easy = idle_.back();
    idle_.pop_back();
    curl_easy_reset(easy);
    return easy;
}

// An attempt of a site's request on address, holding its place there.
std::unique_ptr<Transfer> EventLoop::newAttempt(size_t i, size_t cost, const std::string &address,
                                                Clock::time_point now) {
    auto attempt = std::make_unique<Transfer>();
    attempt->site = i;
    attempt->cost = cost;
    attempt->address = address;
    attempt->holdsPlace = true;
    attempt->started = now;
    attempt->firstBytes = &firstBytes_;
    attempt->scan.start(settings_.marks, markScratch_.get());
    return attempt;
}

// Starts a site's request, which holds a place at its server address.
void EventLoop::startTransfer(size_t i, const std::string &address) {
    SiteState &site = state_[i];
    site.begun = true;
    const auto now = clock_.now();
    site.since = now;
    const long long left = msOf(timeout_ - site.spent);
    auto refuse = [&](Failure failure, const std::string &error) {
        gate_.giveBack(address);
        fail(i, failure, error);
    };
    if (left <= 0)
        return refuse(Failure::ConnectTimeOut, "Operation timed out after " +
                                                   std::to_string(msOf(site.spent)) + " milliseconds");
    auto transfer = newAttempt(i, costOf(site), address, now);
    CURL *easy = easyHandle();
    if (!easy)
        return refuse(Failure::Internal, "could not start the request");
    // One address an attempt, so that what the gate learns of a connection is of the address it
    // was made to: a refusal moves the site on to the name's next address at once (done), and a
    // connect that is slow to come is raced on the next one (startRival).
    std::vector<std::string> only;
    if (ourLookup(site.target->host)) {
        noteTried(site, address);
        only.push_back(address.substr(0, address.rfind(':')));
    }
    prepareRequest(easy, *transfer, site, only, 0, *trust_);
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        idle_.push_back(easy);
        return refuse(Failure::Internal, "could not start the request");
    }
    site.phase = SiteState::Running;
    site.transfer = transfer.get();
    transfer->easy = easy;
    ++site.requests;
    deadlines_.push({now + milliseconds(left), i, site.requests});
    ++young_;
    answerWatch_.push_back({now + AddressGate::AnswerWait, i, site.requests});
    budget_.transferStarted(transfer->cost);
    transfer.release(); // held by the easy handle until collect() takes it back
}

} // namespace orvaprobe
