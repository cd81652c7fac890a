#include "EventLoop.h"

#include "HeapTrim.h"
#include "Request.h"
#include "SiteMark.h"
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

size_t stuckLimit(const ProbeSettings &settings, const Budget &budget) {
    return settings.maxStuckLookups ? settings.maxStuckLookups : 2 * budget.maxLookups();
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

bool LoadPacing::lagging() const { return lastBusy_ > LagLimit || busyShare_ > BusyLimit; }

EventLoop::EventLoop(const std::vector<std::string_view> &sites, const ProbeSettings &settings,
                     ResultWriter &writer, AddressGate &gate, size_t descriptors,
                     size_t maxParallel, size_t maxLookups)
    : sites_(sites), settings_(settings), writer_(writer), state_(sites.size()),
      remaining_(sites.size()),
      timeout_(std::chrono::duration_cast<Clock::duration>(settings.timeout)),
      proxied_(proxyInEnvironment()), budget_(descriptors, maxParallel, maxLookups),
      names_(state_, *this, budget_, clock_, timeout_, stuckLimit(settings, budget_)), gate_(gate),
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
        broken_ = std::string("eventfd: ") + std::strerror(errno);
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
        collect();
        expireRequests(clock_.now());
        names_.expire(clock_.now());
        giveBackWaiting(clock_.now());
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
                                          std::move(parts.port)});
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
// but only while few looked-up sites wait: a lookup starts its sites' time-out, and a site must
// not spend it in our queue.
void EventLoop::fill() {
    if (pacing_.lagging() && !budget_.idle())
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
        } else if (names_.hasQueued() && ready_.size() + setAside_ < StartsPerTurn &&
                   budget_.lookupFits()) {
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
    auto transfer = std::make_unique<Transfer>();
    transfer->site = i;
    transfer->cost = costOf(site);
    transfer->address = address;
    transfer->holdsPlace = true;
    transfer->started = now;
    transfer->firstBytes = &firstBytes_;
    transfer->scan.start(settings_.marks, markScratch_.get());
    CURL *easy = easyHandle();
    if (!easy)
        return refuse(Failure::Internal, "could not start the request");
    static const std::vector<std::string> NoAddresses;
    // libcurl stays with the first address (a refusal moves it on at once); a connect that is
    // slow to come is raced on the next address (startRival).
    prepareRequest(easy, *transfer, site,
                   ourLookup(site.target->host) ? addressesOf(site) : NoAddresses,
                   0, *trust_);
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

void EventLoop::collect() {
    settleRaces();
    tellFirstBytes();
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *easy = message->easy_handle;
        const CURLcode result = message->data.result;
        Transfer *raw = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
        std::unique_ptr<Transfer> transfer(raw);
        done(*transfer, easy, result);
        curl_multi_remove_handle(multi_, easy);
        idle_.push_back(easy);
    }
}

void EventLoop::done(Transfer &transfer, CURL *easy, CURLcode result) {
    if (state_[transfer.site].rival && !settleRace(transfer))
        return endQuietly(transfer, result, false); // it lost; the other attempt goes on
    budget_.transferEnded(transfer.cost);
    if (transfer.young)
        --young_;
    tellConnect(gate_, transfer, result, true, clock_.now());
    // A connection that stood and ended without a first byte keeps its address's silence running.
    if (transfer.holdsPlace)
        gate_.giveBack(transfer.address, transfer.answered || !transfer.connected);
    const size_t i = transfer.site;
    SiteState &site = state_[i];
    site.transfer = nullptr;
    site.stopClock(clock_.now());
    if (transfer.outOfDescriptors && result != CURLE_OK) {
        // Our own limit, not the site's: it goes again, first, when something else ends and
        // frees a descriptor; with nothing else under way, nothing will.
        budget_.outOfDescriptors();
        if (budget_.idle())
            return fail(i, Failure::Internal,
                        "No descriptor for the connection (Too many open files): raise the "
                        "limit with ulimit -n");
        site.phase = SiteState::Ready;
        ready_.push_front(i);
        return;
    }
    budget_.transferWentWell();
    const std::string text(sites_[i]);
    RequestEnd end = endOfRequest(transfer, easy, result, site, text, proxied_);
    noteMarks(transfer, end.redirectTo);
    if (end.redirectTo.empty()) {
        markOutcome(i, end.outcome);
        return finish(i, end.outcome);
    }
    if (const auto stopped = followRedirect(site, end.redirectTo, easy, text))
        return finish(i, *stopped);
    route(i);
}

void EventLoop::fail(size_t i, Failure failure, const std::string &error) {
    Outcome outcome;
    outcome.site = std::string(sites_[i]);
    outcome.failure = failure;
    outcome.error = error;
    if (state_[i].begun)
        outcome.totalMs = msOf(state_[i].spent);
    outcome.waitMs = msOf(state_[i].waited);
    finish(i, outcome);
}

void EventLoop::finish(size_t i, const Outcome &outcome) {
    SiteState &site = state_[i];
    if (site.phase == SiteState::Done)
        return;
    site.phase = SiteState::Done;
    site.target.reset();
    site.marks.reset();
    --remaining_;
    writer_.write(resultLines(outcome, settings_.verbose, settings_.colour),
                  settings_.reportFd >= 0 ? reportLine(outcome) : std::string());
}

// What a request's answer showed joins what the site's way showed before. A redirect's own
// answer tells nothing of the site's origin or of a check in its way: only its signs of parking
// and placeholders count, and where it leads.
void EventLoop::noteMarks(Transfer &transfer, const std::string &redirectTo) {
    if (!settings_.marks)
        return;
    SiteState &site = state_[transfer.site];
    std::unique_ptr<MarkFindings> found = transfer.scan.finish();
    if (!redirectTo.empty()) {
        if (found)
            for (const MarkKind kind : {MarkKind::OriginDown, MarkKind::Challenge})
                found->reasons[size_t(kind)].clear();
        MarkFindings led;
        settings_.marks->onRedirect(site.target->host, redirectTo, led);
        if (!led.empty()) {
            if (!found)
                found = std::make_unique<MarkFindings>();
            found->addFrom(led);
        }
    }
    if (!found || found->empty())
        return;
    if (!site.marks)
        site.marks = std::move(found);
    else
        site.marks->addFrom(*found);
}

void EventLoop::markOutcome(size_t i, Outcome &outcome) {
    if (!settings_.marks || !outcome.up)
        return;
    const SiteState &site = state_[i];
    // Without a redirect a site is where it was asked for.
    const std::string siteHost = site.redirects > 0 ? parseSite(outcome.site).host : std::string();
    const SiteMark mark =
        markOf(*settings_.marks, site.marks.get(), outcome.status, siteHost, outcome.finalUrl);
    outcome.mark = mark.kind;
    outcome.markReason = mark.reason;
}

// Every site without its line yet gets one: the loop itself failed.
void EventLoop::failRest() {
    for (size_t i = 0; i < sites_.size(); ++i)
        fail(i, Failure::Internal, "orvaprobe failed: " + broken_);
}

int EventLoop::onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *known) {
    auto *loop = static_cast<EventLoop *>(self);
    // While it connects, libcurl waits to write; it waits to read only on a connection that
    // stands. libcurl's own connect time includes the TLS handshake, so it cannot tell.
    if (what & CURL_POLL_IN) {
        Transfer *transfer = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer) == CURLE_OK && transfer &&
            transfer->owns(socket) && !transfer->connected) {
            transfer->connected = true;
            transfer->connectedAt = loop->clock_.now();
            SiteState &site = loop->state_[transfer->site];
            if (site.rival)
                loop->connectedNow_.push_back(transfer->site);
            // Over plain HTTP a connection that stands has sent its request: what is left is the
            // server's wait, which costs the loop nothing, so it is young no longer (over HTTPS
            // the handshake has only begun).
            if (transfer->young && site.target && site.target->url.rfind("http:", 0) == 0) {
                transfer->young = false;
                --loop->young_;
            }
        }
    }
    if (what == CURL_POLL_REMOVE) {
        epoll_ctl(loop->epoll_, EPOLL_CTL_DEL, socket, nullptr);
        return 0;
    }
    epoll_event event{};
    event.data.fd = socket;
    if (what & CURL_POLL_IN)
        event.events |= EPOLLIN;
    if (what & CURL_POLL_OUT)
        event.events |= EPOLLOUT;
    if (known) {
        epoll_ctl(loop->epoll_, EPOLL_CTL_MOD, socket, &event);
    } else if (epoll_ctl(loop->epoll_, EPOLL_CTL_ADD, socket, &event) == 0 ||
               (errno == EEXIST && epoll_ctl(loop->epoll_, EPOLL_CTL_MOD, socket, &event) == 0)) {
        curl_multi_assign(loop->multi_, socket, loop); // registered from now on
    }
    return 0;
}

int EventLoop::onTimer(CURLM *, long timeoutMs, void *self) {
    auto *loop = static_cast<EventLoop *>(self);
    loop->timerSet_ = timeoutMs >= 0;
    if (loop->timerSet_)
        loop->timerDeadline_ = Clock::now() + milliseconds(timeoutMs);
    return 0;
}

int EventLoop::waitMs() const {
    const auto now = clock_.now();
    auto next = now + milliseconds(1000);
    if (timerSet_)
        next = std::min(next, clock_.fromWall(timerDeadline_));
    next = std::min(next, names_.nextDeadline());
    if (!deadlines_.empty())
        next = std::min(next, deadlines_.top().due);
    if (!answerWatch_.empty())
        next = std::min(next, answerWatch_.front().due);
    if (!connectWatch_.empty())
        next = std::min(next, connectWatch_.front().due);
    // Places that other event loops give back are looked for soon.
    if (!waiting_.empty())
        next = std::min(next, now + milliseconds(20));
    // Starts held back for load are looked at again soon.
    if (pacing_.lagging() && (!ready_.empty() || names_.hasQueued()))
        next = std::min(next, now + milliseconds(10));
    const long long left = msBetween(now, next);
    return int(std::clamp<long long>(left, 0, 1000));
}

bool EventLoop::timerDue() {
    if (!timerSet_ || Clock::now() < timerDeadline_)
        return false;
    timerSet_ = false;
    return true;
}

} // namespace orvaprobe
