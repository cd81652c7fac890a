#include "Prober.h"

#include "LogLine.h"
#include "Outcome.h"
#include "Resolver.h"
#include "ResultWriter.h"
#include "SiteAddress.h"
#include "TrustStore.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <queue>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <unordered_map>

namespace orvaprobe {

size_t descriptorBudget() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 16;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised{limit.rlim_max, limit.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    const rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? 1 << 20 : limit.rlim_cur;
    constexpr rlim_t Reserved = 48; // standard streams, the report, epoll, the multi handle's pair
    return usable > Reserved + 4 ? size_t(usable - Reserved) : 4;
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long long msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<milliseconds>(to - from).count();
}

long long msOf(Clock::duration time) {
    return std::chrono::duration_cast<milliseconds>(time).count();
}

// libcurl counts a time-out from the start of its own request; the site's time counts from its
// first wait on the outside world, so the text says that time.
std::string withWholeTime(std::string error, long long totalMs) {
    static const std::string After = "after ", Unit = " milliseconds";
    const size_t at = error.find(After);
    if (at == std::string::npos)
        return error;
    const size_t digits = at + After.size();
    size_t end = digits;
    while (end < error.size() && std::isdigit(static_cast<unsigned char>(error[end])))
        ++end;
    if (end == digits || error.compare(end, Unit.size(), Unit) != 0)
        return error;
    return error.replace(digits, end - digits, std::to_string(totalMs));
}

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

// Descriptors a transfer may hold at once: an address literal needs its one connection; a
// name may give a second address family a try. A lookup of ours holds its query socket; one
// left to libcurl also holds the resolver's socket pair.
constexpr size_t LiteralCost = 1;
constexpr size_t NameCost = 2;
constexpr size_t LookupCost = 2;
constexpr size_t CurlLookupCost = 5;

// Each running transfer costs about 15 KB of libcurl's memory: this many at once keeps a
// run under 100 MB whatever the length of the list.
constexpr size_t MaxTransfersAtOnce = 5000;
constexpr int MaxRedirects = 10;

// New starts are held back while the loop is behind: a turn that took longer than this, or a
// loop busy for more than this share of the last stretch of time. Otherwise the handshakes of
// sites started too early eat the time-outs of sites whose servers have long answered.
constexpr auto LagLimit = milliseconds(30);
constexpr double BusyLimit = 0.9;
constexpr auto LoadWindow = milliseconds(100);
constexpr size_t StartsPerTurn = 256;

class Run;

struct Transfer {
    Run *run = nullptr;
    size_t site = 0;
    size_t cost = 0;
    curl_slist *resolve = nullptr;
    bool outOfDescriptors = false;
    bool connected = false; // libcurl waited to read on its connection: the TCP connection stood
    int sockets[2] = {-1, -1}; // the connections libcurl opened (a second address family)
    char error[CURL_ERROR_SIZE] = {};
    ~Transfer() { curl_slist_free_all(resolve); }
    bool owns(curl_socket_t socket) const { return socket == sockets[0] || socket == sockets[1]; }
};

// A site's time-out counts only the time it waits on the outside world: its name's lookup and
// its requests. Time in the checker's own queues is not counted.
struct SiteState {
    enum Phase { Waiting, WaitingName, Ready, Running, Done } phase = Waiting;
    std::string url, host, port; // of the current request
    bool begun = false;          // has waited on the outside world: goes ahead of new sites
    Clock::duration spent{};     // outside time before the wait now under way
    Clock::time_point since;     // when the wait now under way began
    Clock::time_point nameDeadline = Clock::time_point::max(); // while its name is looked up
    int redirects = 0;
    long long lookupMs = -1; // how long the current request waited for its name
};

struct HostState {
    enum { Unknown, Queued, Looking, Known, Failed } state = Unknown;
    std::deque<size_t> waiting; // sites held back until the name is known
    std::vector<std::string> addresses;
    Clock::time_point lookupStart;
    bool abandoned = false; // every site that waited timed out; the lookup has not come back
    Failure failure = Failure::None;
    std::string error;
};

class Run {
  public:
    Run(const std::vector<std::string> &sites, const ProbeSettings &settings, ResultWriter &writer,
        size_t descriptors, size_t maxParallel)
        : sites_(sites), settings_(settings), writer_(writer), state_(sites.size()),
          remaining_(sites.size()) {
        descriptors_ = fullDescriptors_ = descriptors;
        maxParallel_ = maxParallel;
        timeout_ = std::chrono::duration_cast<Clock::duration>(settings.timeout);
        maxLookups_ =
            std::max<size_t>(1, std::min(settings.maxLookups, descriptors_ / (4 * CurlLookupCost)));
        maxStuck_ = settings.maxStuckLookups ? settings.maxStuckLookups : 2 * maxLookups_;
        proxied_ = proxyInEnvironment();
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
        if (!resolver_.ok()) {
            broken_ = std::string("eventfd: ") + std::strerror(errno);
            return;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = resolver_.descriptor();
        epoll_ctl(epoll_, EPOLL_CTL_ADD, resolver_.descriptor(), &event);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Run::onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Run::onTimer);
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

    ~Run() {
        for (CURL *easy : idle_)
            curl_easy_cleanup(easy);
        if (multi_)
            curl_multi_cleanup(multi_);
        if (epoll_ >= 0)
            ::close(epoll_);
    }

    // False when the run itself broke; every site has its line either way.
    bool execute() {
        if (!broken_.empty()) {
            failRest();
            return false;
        }
        queueAll();
        fill();
        epoll_event events[256];
        auto turnEnd = Clock::now();
        while (remaining_ > 0) {
            const int n = epoll_wait(epoll_, events, 256, waitMs());
            const auto turnStart = Clock::now();
            if (n < 0 && errno != EINTR) {
                broken_ = std::string("epoll_wait: ") + std::strerror(errno);
                failRest();
                return false;
            }
            int running = 0;
            for (int i = 0; i < n; ++i) {
                if (events[i].data.fd == resolver_.descriptor()) {
                    answers();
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
            expireWaiting();
            const auto now = Clock::now();
            accountTurn(turnStart - turnEnd, now - turnStart);
            turnEnd = now;
            fill();
        }
        return true;
    }

    const std::string &brokenBecause() const { return broken_; }

  private:
    // ---- the queue -------------------------------------------------------------------------

    void queueAll() {
        for (size_t i = 0; i < sites_.size(); ++i) {
            UrlParts parts = parseSite(sites_[i]);
            if (!parts.ok) {
                fail(i, parts.unsupportedScheme ? Failure::UnsupportedScheme : Failure::BadAddress,
                     parts.error);
                continue;
            }
            SiteState &site = state_[i];
            site.url = std::move(parts.url);
            site.host = std::move(parts.host);
            site.port = std::move(parts.port);
            route(i);
        }
    }

    bool ourLookup(const std::string &host) const { return !proxied_ && needsLookup(host); }

    size_t costOf(const SiteState &site) const {
        if (isLiteral(site.host))
            return LiteralCost;
        return proxied_ && needsLookup(site.host) ? CurlLookupCost : NameCost;
    }

    // Sends a site's current request to where it can go next: the transfer queue, or the
    // queue of its name's lookup. A site whose time-out runs goes first.
    void route(size_t i) {
        SiteState &site = state_[i];
        auto ready = [&] {
            site.phase = SiteState::Ready;
            if (site.begun)
                ready_.push_front(i);
            else
                ready_.push_back(i);
        };
        if (!ourLookup(site.host))
            return ready();
        HostState &host = hosts_[site.host];
        switch (host.state) {
        case HostState::Known:
            return ready();
        case HostState::Failed:
            return fail(i, host.failure, host.error);
        case HostState::Unknown:
            host.state = HostState::Queued;
            if (site.begun)
                lookups_.push_front(site.host);
            else
                lookups_.push_back(site.host);
            [[fallthrough]];
        case HostState::Queued:
            site.phase = SiteState::WaitingName;
            if (site.begun)
                host.waiting.push_front(i);
            else
                host.waiting.push_back(i);
            return;
        case HostState::Looking:
            site.phase = SiteState::WaitingName;
            host.waiting.push_back(i);
            waitForName(i, host.lookupStart);
            return;
        }
    }

    // Every site that waits for a lookup is charged from the lookup's start, so sites of one
    // name run out of time together.
    void waitForName(size_t i, Clock::time_point lookupStart) {
        SiteState &site = state_[i];
        site.begun = true;
        site.since = lookupStart;
        site.nameDeadline = lookupStart + (timeout_ - site.spent);
        deadlines_.push({site.nameDeadline, i});
    }

    // The outside wait under way ends now: its time is the site's.
    static void stopClock(SiteState &site, Clock::time_point now) {
        site.spent += now - site.since;
        site.since = now;
        site.nameDeadline = Clock::time_point::max();
    }

    bool fits(size_t cost) const {
        return active_ < maxParallel_ &&
               (active_ + lookingUp_ == 0 || inUse_ + cost <= descriptors_);
    }

    bool lagging() const { return lastBusy_ > LagLimit || busyShare_ > BusyLimit; }

    // Starts what the budget and the loop's load allow: first requests whose names are known
    // (those whose time-out already runs stand first), then lookups of new names, but only
    // while few looked-up sites wait: a lookup starts its site's time-out, and a site must
    // not spend it in our queue.
    void fill() {
        const bool idle = active_ + lookingUp_ == 0;
        if (lagging() && !idle)
            return;
        for (size_t started = 0; started < StartsPerTurn; ++started) {
            if (stuck_ >= maxStuck_)
                failUnlookedNames();
            if (!ready_.empty() && fits(costOf(state_[ready_.front()]))) {
                const size_t i = ready_.front();
                ready_.pop_front();
                startTransfer(i);
            } else if (!lookups_.empty() && lookingUp_ < maxLookups_ &&
                       ready_.size() < StartsPerTurn && fits(LookupCost)) {
                if (!startLookup())
                    return;
            } else {
                return;
            }
        }
    }

    // ---- name lookups ----------------------------------------------------------------------

    bool startLookup() {
        const std::string name = lookups_.front();
        HostState &host = hosts_[name];
        if (host.waiting.empty()) { // every site that wanted it has ended already
            lookups_.pop_front();
            host.state = HostState::Unknown;
            return true;
        }
        if (!resolver_.lookUp(name)) {
            if (lookingUp_ > 0)
                return false; // no thread to spare now: again when a lookup returns
            lookups_.pop_front();
            failHost(host, Failure::LookupFailed,
                     "Could not resolve host: " + name + " (no thread for the lookup)");
            return true;
        }
        lookups_.pop_front();
        const auto now = Clock::now();
        host.state = HostState::Looking;
        host.lookupStart = now;
        for (size_t i : host.waiting)
            waitForName(i, now);
        ++lookingUp_;
        inUse_ += LookupCost;
        return true;
    }

    // The system's resolver hangs: names not yet looked up fail now rather than each after a
    // time-out of its own, so the run ends in a time its time-out sets.
    void failUnlookedNames() {
        while (!lookups_.empty()) {
            const std::string name = lookups_.front();
            lookups_.pop_front();
            failHost(hosts_[name], Failure::ResolverStuck,
                     "Could not resolve host: " + name + " (not looked up: " +
                         std::to_string(stuck_) +
                         " lookups of this run never came back; the system's resolver hangs)");
        }
    }

    void answers() {
        for (Resolver::Answer &answer : resolver_.take()) {
            inUse_ -= LookupCost;
            HostState &host = hosts_[answer.host];
            const auto now = Clock::now();
            if (host.abandoned) {
                // Late, but not useless: a redirect to this name later can use it.
                host.abandoned = false;
                --stuck_;
                if (answer.error == 0 && host.state == HostState::Failed) {
                    host.state = HostState::Known;
                    host.addresses = std::move(answer.addresses);
                }
                continue;
            }
            --lookingUp_;
            if (answer.error == EAI_SYSTEM &&
                (answer.sysError == EMFILE || answer.sysError == ENFILE)) {
                // Our own limit, not the name's: the lookup goes again when something ends and
                // frees a descriptor; with nothing else under way, nothing will.
                shrinkBudget();
                if (active_ + lookingUp_ == 0) {
                    failHost(host, Failure::Internal,
                             "Could not resolve host: " + answer.host +
                                 " (no descriptor for the lookup: " + std::strerror(answer.sysError) +
                                 "; raise the limit with ulimit -n)");
                    continue;
                }
                host.state = HostState::Queued;
                lookups_.push_front(answer.host);
                for (size_t i : host.waiting)
                    stopClock(state_[i], now);
                continue;
            }
            if (answer.error != 0) {
                for (size_t i : host.waiting)
                    stopClock(state_[i], now);
                failHost(host, isNoSuchName(answer) ? Failure::NoSuchName : Failure::LookupFailed,
                         lookupErrorText(answer));
                continue;
            }
            host.state = HostState::Known;
            host.addresses = std::move(answer.addresses);
            const std::deque<size_t> waiting = std::exchange(host.waiting, {});
            for (size_t i : waiting) {
                SiteState &site = state_[i];
                if (site.phase != SiteState::WaitingName)
                    continue;
                site.lookupMs = msBetween(site.since, now);
                stopClock(site, now);
                route(i);
            }
        }
    }

    void failHost(HostState &host, Failure failure, const std::string &error) {
        host.state = HostState::Failed;
        host.failure = failure;
        host.error = error;
        const std::deque<size_t> waiting = std::exchange(host.waiting, {});
        for (size_t i : waiting)
            if (state_[i].phase == SiteState::WaitingName)
                fail(i, failure, error);
    }

    // Sites whose time-out ran out while they waited for their name. When the last site that
    // waits for a lookup is gone, the lookup is given up: its slot is free again, and its thread
    // counts as stuck until it comes back.
    void expireWaiting() {
        const auto now = Clock::now();
        while (!deadlines_.empty() && deadlines_.top().first <= now) {
            const auto [deadline, i] = deadlines_.top();
            deadlines_.pop();
            SiteState &site = state_[i];
            if (site.phase != SiteState::WaitingName || site.nameDeadline != deadline)
                continue;
            stopClock(site, now);
            const std::string error =
                "Resolving timed out after " + std::to_string(msOf(site.spent)) + " milliseconds";
            HostState &host = hosts_[site.host];
            auto &waiting = host.waiting;
            // Sites of one name run out together, in the order they wait: mostly the front.
            if (!waiting.empty() && waiting.front() == i)
                waiting.pop_front();
            else
                waiting.erase(std::remove(waiting.begin(), waiting.end(), i), waiting.end());
            if (waiting.empty() && host.state == HostState::Looking) {
                host.state = HostState::Failed;
                host.failure = Failure::LookupFailed;
                host.error = error;
                host.abandoned = true;
                --lookingUp_;
                ++stuck_;
            }
            fail(i, Failure::LookupFailed, error);
        }
    }

    // ---- transfers -------------------------------------------------------------------------

    CURL *easyHandle() {
        if (idle_.empty())
            return curl_easy_init();
        CURL *easy = idle_.back();
        idle_.pop_back();
        curl_easy_reset(easy);
        return easy;
    }

    void startTransfer(size_t i) {
        SiteState &site = state_[i];
        site.begun = true;
        site.since = Clock::now();
        const long long left = msOf(timeout_ - site.spent);
        if (left <= 0)
            return fail(i, Failure::ConnectTimeOut,
                        "Operation timed out after " + std::to_string(msOf(site.spent)) +
                            " milliseconds");
        auto transfer = std::make_unique<Transfer>();
        transfer->run = this;
        transfer->site = i;
        transfer->cost = costOf(site);
        CURL *easy = easyHandle();
        if (!easy)
            return fail(i, Failure::Internal, "could not start the request");
        if (ourLookup(site.host)) {
            const HostState &host = hosts_[site.host];
            std::string entry = site.host + ":" + site.port + ":";
            for (size_t k = 0; k < host.addresses.size(); ++k)
                entry += (k ? "," : "") + host.addresses[k];
            transfer->resolve = curl_slist_append(nullptr, entry.c_str());
            curl_easy_setopt(easy, CURLOPT_RESOLVE, transfer->resolve);
        }
        curl_easy_setopt(easy, CURLOPT_URL, site.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(left));
        // Redirects are followed here, not by libcurl, so that every request to a new name
        // goes through the same lookups and descriptor budget as the first one.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Every site gets a connection of its own: no search through the open ones.
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, -1L);
        // A lookup left to libcurl that never returns must not hold up the end of a transfer.
        curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
        // Bodies are thrown away: a small buffer keeps many thousands of transfers light.
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 4096L);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "orvaprobe/1.0.0");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Run::discardBody);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Run::onOpenSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, transfer.get());
        // The certificates come from the run's one store, never loaded again per connection.
        curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<char *>(nullptr));
        curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char *>(nullptr));
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Run::onSslContext);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
        Transfer *raw = transfer.release();
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            delete raw;
            idle_.push_back(easy);
            return fail(i, Failure::Internal, "could not start the request");
        }
        site.phase = SiteState::Running;
        ++active_;
        inUse_ += raw->cost;
    }

    static size_t discardBody(char *, size_t size, size_t count, void *) { return size * count; }

    static CURLcode onSslContext(CURL *, void *context, void *self) {
        static_cast<Run *>(self)->trust_->attach(static_cast<SSL_CTX *>(context));
        return CURLE_OK;
    }

    static curl_socket_t onOpenSocket(void *data, curlsocktype, curl_sockaddr *address) {
        auto *transfer = static_cast<Transfer *>(data);
        const int fd =
            ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE))
            transfer->outOfDescriptors = true;
        if (fd >= 0)
            transfer->sockets[transfer->sockets[0] < 0 ? 0 : 1] = fd;
        return fd < 0 ? CURL_SOCKET_BAD : fd;
    }

    // The system allows fewer descriptors than we counted on: what is in use now is the limit,
    // until transfers that end well win it back one by one.
    void shrinkBudget() { descriptors_ = std::max<size_t>(1, std::min(descriptors_, inUse_)); }
    void regrowBudget() {
        if (descriptors_ < fullDescriptors_)
            ++descriptors_;
    }

    void collect() {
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

    void done(Transfer &transfer, CURL *easy, CURLcode result) {
        --active_;
        inUse_ -= transfer.cost;
        const size_t i = transfer.site;
        SiteState &site = state_[i];
        stopClock(site, Clock::now());
        if (transfer.outOfDescriptors && result != CURLE_OK) {
            // Our own limit, not the site's: it goes again, first, when something else ends
            // and frees a descriptor; with nothing else under way, nothing will.
            shrinkBudget();
            if (active_ + lookingUp_ == 0)
                return fail(i, Failure::Internal,
                            "No descriptor for the connection (Too many open files): raise the "
                            "limit with ulimit -n");
            site.phase = SiteState::Ready;
            ready_.push_front(i);
            return;
        }
        regrowBudget();
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        char *location = nullptr;
        if (result == CURLE_OK && status >= 300 && status < 400 &&
            curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            return redirect(i, location, easy);
        Outcome outcome = describe(i, easy);
        outcome.up = result == CURLE_OK && status > 0;
        if (!outcome.up) {
            TransferFacts facts;
            facts.result = result;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &facts.osErrno);
            // Without a proxy every name is known before the transfer starts.
            facts.socketOpened = transfer.sockets[0] >= 0 || !proxied_;
            curl_off_t connected = 0;
            curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
            facts.connected = connected > 0 || transfer.connected;
            facts.answered = status > 0;
            outcome.failure = orvaprobe::classify(facts);
            outcome.error = transfer.error[0] ? transfer.error : curl_easy_strerror(result);
            if (result == CURLE_OPERATION_TIMEDOUT)
                outcome.error = withWholeTime(outcome.error, outcome.totalMs);
        }
        finish(i, outcome);
    }

    void redirect(size_t i, const std::string &target, CURL *easy) {
        SiteState &site = state_[i];
        if (++site.redirects > MaxRedirects) {
            Outcome outcome = describe(i, easy);
            outcome.failure = Failure::RedirectLimit;
            outcome.error = "Maximum (" + std::to_string(MaxRedirects) + ") redirects followed";
            return finish(i, outcome);
        }
        UrlParts parts = parseRedirectTarget(target);
        if (!parts.ok) {
            Outcome outcome = describe(i, easy);
            outcome.failure =
                parts.unsupportedScheme ? Failure::UnsupportedScheme : Failure::BadAddress;
            outcome.error = "Redirect to " + target + ": " + parts.error;
            return finish(i, outcome);
        }
        site.url = std::move(parts.url);
        site.host = std::move(parts.host);
        site.port = std::move(parts.port);
        site.lookupMs = -1;
        route(i);
    }

    // What libcurl measured of the site's last request, and the whole time since its first.
    Outcome describe(size_t i, CURL *easy) const {
        const SiteState &site = state_[i];
        Outcome o;
        o.site = sites_[i];
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &o.status);
        char *text = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &text) == CURLE_OK && text)
            o.finalUrl = text;
        long port = 0;
        if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &text) == CURLE_OK && text && *text &&
            curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK) {
            const bool v6 = std::strchr(text, ':') != nullptr;
            o.address = (v6 ? "[" : "") + std::string(text) + (v6 ? "]:" : ":") + std::to_string(port);
        }
        auto info = [easy](CURLINFO what) {
            curl_off_t value = 0;
            curl_easy_getinfo(easy, what, &value);
            return value;
        };
        const curl_off_t dns = info(CURLINFO_NAMELOOKUP_TIME_T);
        const curl_off_t connect = info(CURLINFO_CONNECT_TIME_T);
        const curl_off_t tls = info(CURLINFO_APPCONNECT_TIME_T);
        const curl_off_t pretransfer = info(CURLINFO_PRETRANSFER_TIME_T);
        const curl_off_t firstByte = info(CURLINFO_STARTTRANSFER_TIME_T);
        const curl_off_t total = info(CURLINFO_TOTAL_TIME_T);
        auto ms = [](curl_off_t us) { return (long long)std::max<curl_off_t>(0, us) / 1000; };
        o.dnsMs = site.lookupMs >= 0 ? site.lookupMs : ms(dns);
        o.connectMs = ms(connect - dns);
        o.tlsMs = ms(tls > 0 ? tls - connect : 0);
        // Without a first byte there was no server time and no transfer to measure.
        o.serverMs = firstByte > 0 ? ms(firstByte - pretransfer) : -1;
        o.transferMs = firstByte > 0 ? ms(total - firstByte) : -1;
        o.totalMs = msOf(site.spent);
        return o;
    }

    // ---- results ---------------------------------------------------------------------------

    void fail(size_t i, Failure failure, const std::string &error) {
        Outcome outcome;
        outcome.site = sites_[i];
        outcome.failure = failure;
        outcome.error = error;
        if (state_[i].begun)
            outcome.totalMs = msOf(state_[i].spent);
        finish(i, outcome);
    }

    void finish(size_t i, const Outcome &outcome) {
        SiteState &site = state_[i];
        if (site.phase == SiteState::Done)
            return;
        site.phase = SiteState::Done;
        --remaining_;
        const bool colour = settings_.colour;
        const std::string &domain = sites_[i];
        std::string out;
        if (outcome.up) {
            if (settings_.verbose)
                out += timings(outcome);
            out += logLine(Level::Info, "Reachable!", domain, colour);
        } else {
            if (settings_.verbose)
                out += logLine(Level::Error, outcome.error, domain, colour);
            out += logLine(Level::Error, "Unreachable!", domain, colour);
        }
        writer_.write(out, settings_.reportFd >= 0 ? reportLine(outcome) : std::string());
    }

    // Every site without its line yet gets one: the run itself failed.
    void failRest() {
        for (size_t i = 0; i < sites_.size(); ++i)
            fail(i, Failure::Internal, "orvaprobe failed: " + broken_);
    }

    std::string timings(const Outcome &o) const {
        std::string host, port;
        std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
        if (!o.finalUrl.empty() &&
            curl_url_set(url.get(), CURLUPART_URL, o.finalUrl.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
                CURLUE_OK) {
            host = urlPart(url.get(), CURLUPART_HOST, 0).value_or("");
            port = urlPart(url.get(), CURLUPART_PORT, 0).value_or("");
        }
        const bool colour = settings_.colour;
        const std::string &domain = o.site;
        auto line = [&](const std::string &message) {
            return logLine(Level::Debug, message, domain, colour);
        };
        auto ms = [](long long value) { return std::to_string(std::max(0LL, value)) + " ms"; };
        return line("Domain " + host) + line("Port " + port) +
               line("Status Code " + std::to_string(o.status)) + line("DNS Lookup " + ms(o.dnsMs)) +
               line("TCP Connection " + ms(o.connectMs)) + line("TLS Handshake " + ms(o.tlsMs)) +
               line("Server Processing " + ms(o.serverMs)) +
               line("Content Transfer " + ms(o.transferMs)) + line("Total Time " + ms(o.totalMs));
    }

    // ---- the loop's clock and load ---------------------------------------------------------

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *known) {
        auto *run = static_cast<Run *>(self);
        // While it connects, libcurl waits to write; it waits to read only on a connection that
        // stands. libcurl's own connect time includes the TLS handshake, so it cannot tell.
        if (what & CURL_POLL_IN) {
            Transfer *transfer = nullptr;
            if (curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer) == CURLE_OK && transfer &&
                transfer->owns(socket))
                transfer->connected = true;
        }
        if (what == CURL_POLL_REMOVE) {
            epoll_ctl(run->epoll_, EPOLL_CTL_DEL, socket, nullptr);
            return 0;
        }
        epoll_event event{};
        event.data.fd = socket;
        if (what & CURL_POLL_IN)
            event.events |= EPOLLIN;
        if (what & CURL_POLL_OUT)
            event.events |= EPOLLOUT;
        if (known) {
            epoll_ctl(run->epoll_, EPOLL_CTL_MOD, socket, &event);
        } else if (epoll_ctl(run->epoll_, EPOLL_CTL_ADD, socket, &event) == 0 ||
                   (errno == EEXIST &&
                    epoll_ctl(run->epoll_, EPOLL_CTL_MOD, socket, &event) == 0)) {
            curl_multi_assign(run->multi_, socket, run); // registered from now on
        }
        return 0;
    }

    static int onTimer(CURLM *, long timeoutMs, void *self) {
        auto *run = static_cast<Run *>(self);
        run->timerSet_ = timeoutMs >= 0;
        if (run->timerSet_)
            run->timerDeadline_ = Clock::now() + milliseconds(timeoutMs);
        return 0;
    }

    int waitMs() const {
        auto next = Clock::now() + milliseconds(1000);
        if (timerSet_)
            next = std::min(next, timerDeadline_);
        if (!deadlines_.empty())
            next = std::min(next, deadlines_.top().first);
        // Starts held back for load are looked at again soon.
        if (lagging() && (!ready_.empty() || !lookups_.empty()))
            next = std::min(next, Clock::now() + milliseconds(10));
        const long long left = msBetween(Clock::now(), next);
        return int(std::clamp<long long>(left, 0, 1000));
    }

    bool timerDue() {
        if (!timerSet_ || Clock::now() < timerDeadline_)
            return false;
        timerSet_ = false;
        return true;
    }

    void accountTurn(Clock::duration waited, Clock::duration busy) {
        lastBusy_ = busy;
        windowBusy_ += busy;
        windowAll_ += waited + busy;
        if (windowAll_ >= LoadWindow) {
            busyShare_ = double(windowBusy_.count()) / double(windowAll_.count());
            windowBusy_ = windowAll_ = Clock::duration::zero();
        }
    }

    const std::vector<std::string> &sites_;
    const ProbeSettings &settings_;
    ResultWriter &writer_;
    std::vector<SiteState> state_;
    size_t remaining_ = 0;
    size_t maxParallel_ = 1;
    size_t maxLookups_ = 1;
    size_t maxStuck_ = 2;
    size_t stuck_ = 0; // lookups given up on whose threads have not come back
    Clock::duration timeout_{};
    bool proxied_ = false;
    std::string broken_;
    int epoll_ = -1;
    CURLM *multi_ = nullptr;
    Resolver resolver_;
    const TrustStore *trust_ = nullptr;
    std::unordered_map<std::string, HostState> hosts_;
    std::deque<std::string> lookups_;
    std::deque<size_t> ready_;
    using Deadline = std::pair<Clock::time_point, size_t>;
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> deadlines_;
    std::vector<CURL *> idle_;
    size_t active_ = 0;
    size_t inUse_ = 0; // descriptors the running transfers and lookups may hold
    size_t descriptors_ = 0;
    size_t fullDescriptors_ = 0;
    size_t lookingUp_ = 0;
    bool timerSet_ = false;
    Clock::time_point timerDeadline_{};
    Clock::duration lastBusy_{}, windowBusy_{}, windowAll_{};
    double busyShare_ = 0;
};

} // namespace

ProbeResult probeSites(const std::vector<std::string> &sites, const ProbeSettings &settings) {
    ResultWriter writer(settings.outputFd, settings.reportFd);
    const size_t descriptors = descriptorBudget();
    const size_t parallel = settings.maxParallel ? settings.maxParallel : MaxTransfersAtOnce;
    // Large lists are shared among a few event loops, one per core, so that starting many
    // thousands of connections does not wait on one core. Every site of one name stays in
    // one loop, so each name is still looked up once.
    constexpr size_t SitesPerExtraLoop = 500;
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t loops =
        std::clamp<size_t>(sites.size() / SitesPerExtraLoop, 1, std::min<size_t>(cores, 4));
    std::vector<std::string> broken(loops);
    if (loops == 1) {
        Run run(sites, settings, writer, descriptors, parallel);
        if (!run.execute())
            broken[0] = run.brokenBecause();
    } else {
        std::vector<std::vector<std::string>> shares(loops);
        for (size_t i = 0; i < sites.size(); ++i) {
            const std::string host = roughHost(sites[i]);
            const size_t share =
                needsLookup(host) ? std::hash<std::string>{}(host) % loops : i % loops;
            shares[share].push_back(sites[i]);
        }
        std::vector<std::thread> threads;
        for (size_t k = 0; k < loops; ++k)
            threads.emplace_back([&, k] {
                Run run(shares[k], settings, writer, descriptors / loops,
                        std::max<size_t>(1, parallel / loops));
                if (!run.execute())
                    broken[k] = run.brokenBecause();
            });
        for (auto &thread : threads)
            thread.join();
    }
    ProbeResult result;
    for (const std::string &why : broken)
        if (!why.empty())
            result.problems.push_back("the checker failed: " + why);
    for (std::string &failure : writer.failures())
        result.problems.push_back(std::move(failure));
    return result;
}

} // namespace orvaprobe
