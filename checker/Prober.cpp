#include "checker/Prober.h"

#include "checker/LogLine.h"
#include "checker/SiteAddress.h"

#include <curl/curl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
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
    constexpr rlim_t Reserved = 48; // standard streams, epoll, the multi handle's own pair
    return usable > Reserved + 4 ? size_t(usable - Reserved) : 4;
}

namespace {

std::mutex outputLock; // the event loops share one output; each record goes out whole

void writeAll(int fd, const std::string &text) {
    std::lock_guard guard(outputLock);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

struct HostState {
    enum { Unknown, Looking, Known, Failed } state = Unknown;
    std::deque<size_t> waiting; // sites held back until the name is known
    std::string failure;
};

class Run;

// Descriptors a transfer may hold at once: an address literal needs its one connection; a
// name may give a second address family a try; a name looked up here also needs the
// resolver's socket pair and its query socket.
constexpr size_t LiteralCost = 1;
constexpr size_t KnownNameCost = 2;
constexpr size_t LookupCost = 5;

// Each running transfer costs about 15 KB of libcurl's memory: this many at once keeps a
// run under 100 MB whatever the length of the list.
constexpr size_t MaxTransfersAtOnce = 5000;

struct Transfer {
    Run *run = nullptr;
    size_t site = 0;
    size_t cost = 0;
    std::string host; // set while this transfer looks its host up for the others
    char error[CURL_ERROR_SIZE] = {};
};

class Run {
  public:
    Run(const std::vector<std::string> &sites, const ProbeSettings &settings, size_t descriptors,
        size_t maxParallel)
        : sites_(sites), settings_(settings) {
        descriptors_ = descriptors;
        maxParallel_ = maxParallel;
        maxLookups_ =
            std::max<size_t>(1, std::min(settings.maxLookups, descriptors_ / (4 * LookupCost)));
        const char *file = std::getenv("SSL_CERT_FILE");
        const char *dir = std::getenv("SSL_CERT_DIR");
        caFile_ = file && *file ? file : "";
        caDir_ = dir && *dir ? dir : "";
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        multi_ = curl_multi_init();
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Run::onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Run::onTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }

    ~Run() {
        for (CURL *easy : idle_)
            curl_easy_cleanup(easy);
        curl_multi_cleanup(multi_);
        if (epoll_ >= 0)
            ::close(epoll_);
    }

    void execute() {
        classify();
        fill();
        epoll_event events[256];
        while (active_ > 0) {
            const int wait = timerWait();
            const int n = epoll_wait(epoll_, events, 256, wait);
            int running = 0;
            if (n < 0 && errno != EINTR)
                break;
            for (int i = 0; i < n; ++i) {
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
            fill();
        }
    }

  private:
    using Clock = std::chrono::steady_clock;

    void classify() {
        cost_.assign(sites_.size(), LiteralCost);
        for (size_t i = 0; i < sites_.size(); ++i) {
            UrlParts parts = parseSite(sites_[i]);
            if (!parts.ok) {
                report(i, false, parts.error, nullptr);
                continue;
            }
            urls_.emplace(i, std::move(parts.url));
            if (!needsLookup(parts.host)) {
                cost_[i] = isLiteral(parts.host) ? LiteralCost : KnownNameCost;
                ready_.push_back(i);
                continue;
            }
            cost_[i] = KnownNameCost;
            HostState &host = hosts_[parts.host];
            if (host.waiting.empty() && host.state == HostState::Unknown)
                lookups_.push_back(parts.host);
            host.waiting.push_back(i);
        }
    }

    // Starts what the budget allows: first the lookups of new names, then sites whose
    // names are known.
    bool fits(size_t cost) const {
        return active_ < maxParallel_ && (active_ == 0 || inUse_ + cost <= descriptors_);
    }

    void fill() {
        for (;;) {
            if (lookingUp_ < maxLookups_ && !lookups_.empty() && fits(LookupCost)) {
                const std::string name = lookups_.front();
                lookups_.pop_front();
                HostState &host = hosts_[name];
                const size_t site = host.waiting.front();
                host.waiting.pop_front();
                host.state = HostState::Looking;
                ++lookingUp_;
                start(site, name, LookupCost);
            } else if (!ready_.empty() && fits(cost_[ready_.front()])) {
                const size_t site = ready_.front();
                ready_.pop_front();
                start(site, {}, cost_[site]);
            } else {
                break;
            }
        }
    }

    CURL *easyHandle() {
        if (idle_.empty())
            return curl_easy_init();
        CURL *easy = idle_.back();
        idle_.pop_back();
        curl_easy_reset(easy);
        return easy;
    }

    void start(size_t site, std::string lookupHost, size_t cost) {
        auto transfer = std::make_unique<Transfer>();
        transfer->run = this;
        transfer->cost = cost;
        transfer->site = site;
        transfer->host = std::move(lookupHost);
        CURL *easy = easyHandle();
        const auto timeoutMs = std::max<long>(
            1,
            long(std::chrono::duration_cast<std::chrono::milliseconds>(settings_.timeout).count()));
        curl_easy_setopt(easy, CURLOPT_URL, urls_[site].c_str());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // Every site gets a connection of its own: no search through the open ones.
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, -1L);
        // Bodies are thrown away: a small buffer keeps many thousands of transfers light.
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 4096L);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "orvaprobe/1.0.0");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Run::discardBody);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Run::onOpenSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, transfer.get());
        if (!caFile_.empty())
            curl_easy_setopt(easy, CURLOPT_CAINFO, caFile_.c_str());
        if (!caDir_.empty())
            curl_easy_setopt(easy, CURLOPT_CAPATH, caDir_.c_str());
        Transfer *raw = transfer.release();
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            std::unique_ptr<Transfer> owned(raw);
            finish(*owned, false, "could not start the request", nullptr);
            idle_.push_back(easy);
            return;
        }
        ++active_;
        inUse_ += cost;
    }

    static size_t discardBody(char *, size_t size, size_t count, void *) { return size * count; }

    // A socket is opened once the name is known: the sites waiting for that name may go.
    static curl_socket_t onOpenSocket(void *data, curlsocktype, curl_sockaddr *address) {
        auto *transfer = static_cast<Transfer *>(data);
        transfer->run->nameKnown(*transfer);
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    void nameKnown(Transfer &transfer) {
        if (transfer.host.empty())
            return;
        HostState &host = hosts_[transfer.host];
        host.state = HostState::Known;
        for (size_t site : host.waiting)
            ready_.push_back(site);
        host.waiting.clear();
        transfer.host.clear();
        --lookingUp_;
    }

    static int onSocket(CURL *, curl_socket_t socket, int what, void *self, void *known) {
        auto *run = static_cast<Run *>(self);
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
            run->timerDeadline_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
        return 0;
    }

    int timerWait() const {
        if (!timerSet_)
            return 1000;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(timerDeadline_ - Clock::now())
                .count();
        return int(std::clamp<long long>(left, 0, 1000));
    }

    bool timerDue() {
        if (!timerSet_ || Clock::now() < timerDeadline_)
            return false;
        timerSet_ = false;
        return true;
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
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            const bool up = result == CURLE_OK && status > 0;
            std::string failure;
            if (!up)
                failure = transfer->error[0] ? transfer->error : curl_easy_strerror(result);
            finish(*transfer, up, failure, easy);
            curl_multi_remove_handle(multi_, easy);
            idle_.push_back(easy);
            --active_;
            inUse_ -= transfer->cost;
        }
    }

    void finish(Transfer &transfer, bool up, const std::string &failure, CURL *easy) {
        if (!transfer.host.empty()) {
            // The lookup never got as far as a connection: the sites that wait for the same
            // name share its fate instead of each waiting as long again.
            --lookingUp_;
            HostState &host = hosts_[transfer.host];
            host.state = HostState::Failed;
            host.failure = failure;
            const std::deque<size_t> waiting = std::move(host.waiting);
            host.waiting.clear();
            report(transfer.site, up, failure, easy);
            for (size_t site : waiting)
                report(site, false, failure, nullptr);
            return;
        }
        report(transfer.site, up, failure, easy);
    }

    void report(size_t site, bool up, const std::string &failure, CURL *easy) {
        const std::string &domain = sites_[site];
        const bool colour = settings_.colour;
        std::string out;
        if (up) {
            if (settings_.verbose && easy)
                out += timings(domain, easy);
            out += logLine(Level::Info, "Reachable!", domain, colour);
        } else {
            if (settings_.verbose)
                out += logLine(Level::Error, failure, domain, colour);
            out += logLine(Level::Error, "Unreachable!", domain, colour);
        }
        writeAll(settings_.outputFd, out);
    }

    std::string timings(const std::string &domain, CURL *easy) const {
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
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);

        std::string host, port;
        char *effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        if (effective) {
            std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
            if (curl_url_set(url.get(), CURLUPART_URL, effective, CURLU_NON_SUPPORT_SCHEME) ==
                CURLUE_OK) {
                char *part = nullptr;
                if (curl_url_get(url.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
                    host = part;
                    curl_free(part);
                }
                if (curl_url_get(url.get(), CURLUPART_PORT, &part, 0) == CURLUE_OK) {
                    port = part;
                    curl_free(part);
                }
            }
        }
        auto ms = [](curl_off_t us) { return std::to_string(std::max<curl_off_t>(0, us) / 1000); };
        const bool colour = settings_.colour;
        std::string out;
        out += logLine(Level::Debug, "Domain " + host, domain, colour);
        out += logLine(Level::Debug, "Port " + port, domain, colour);
        out += logLine(Level::Debug, "Status Code " + std::to_string(status), domain, colour);
        out += logLine(Level::Debug, "DNS Lookup " + ms(dns) + " ms", domain, colour);
        out += logLine(Level::Debug, "TCP Connection " + ms(connect - dns) + " ms", domain, colour);
        out += logLine(Level::Debug, "TLS Handshake " + ms(tls > 0 ? tls - connect : 0) + " ms",
                       domain, colour);
        out += logLine(Level::Debug, "Server Processing " + ms(firstByte - pretransfer) + " ms",
                       domain, colour);
        out += logLine(Level::Debug, "Content Transfer " + ms(total - firstByte) + " ms", domain,
                       colour);
        out += logLine(Level::Debug, "Total Time " + ms(total) + " ms", domain, colour);
        return out;
    }

    const std::vector<std::string> &sites_;
    const ProbeSettings &settings_;
    size_t maxParallel_ = 1;
    size_t maxLookups_ = 1;
    std::string caFile_, caDir_;
    int epoll_ = -1;
    CURLM *multi_ = nullptr;
    std::unordered_map<size_t, std::string> urls_;
    std::unordered_map<std::string, HostState> hosts_;
    std::deque<std::string> lookups_;
    std::deque<size_t> ready_;
    std::vector<CURL *> idle_;
    size_t active_ = 0;
    size_t inUse_ = 0; // descriptors the running transfers may hold
    size_t descriptors_ = 0;
    std::vector<size_t> cost_;
    size_t lookingUp_ = 0;
    bool timerSet_ = false;
    Clock::time_point timerDeadline_{};
};

} // namespace

void probeSites(const std::vector<std::string> &sites, const ProbeSettings &settings) {
    const size_t descriptors = descriptorBudget();
    const size_t parallel = settings.maxParallel ? settings.maxParallel : MaxTransfersAtOnce;
    // Large lists are shared among a few event loops, one per core, so that starting many
    // thousands of connections does not wait on one core. Every site of one name stays in
    // one loop, so each name is still looked up once.
    constexpr size_t SitesPerExtraLoop = 2000;
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t loops =
        std::clamp<size_t>(sites.size() / SitesPerExtraLoop, 1, std::min<size_t>(cores, 4));
    if (loops == 1) {
        Run run(sites, settings, descriptors, parallel);
        run.execute();
        return;
    }
    std::vector<std::vector<std::string>> shares(loops);
    for (size_t i = 0; i < sites.size(); ++i) {
        const std::string host = roughHost(sites[i]);
        const size_t share = needsLookup(host) ? std::hash<std::string>{}(host) % loops : i % loops;
        shares[share].push_back(sites[i]);
    }
    std::vector<std::thread> threads;
    for (const auto &share : shares)
        threads.emplace_back([&share, &settings, descriptors, parallel, loops] {
            Run run(share, settings, descriptors / loops, std::max<size_t>(1, parallel / loops));
            run.execute();
        });
    for (auto &thread : threads)
        thread.join();
}

} // namespace orvaprobe
