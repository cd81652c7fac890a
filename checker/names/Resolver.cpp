#include "Resolver.h"

#include <algorithm>
#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <mutex>
#include <netdb.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace orvaprobe {

namespace {
// Answers of a round-robin name can be many; more than this are not needed to reach it.
constexpr int MostAddresses = 64;
// Room for the answers of many lookups at once, so that the kernel drops none while the loop
// is busy elsewhere (the kernel holds it to its own ceiling).
constexpr int ReceiveBuffer = 4 << 20;
// The answer size offered to name servers (the DNS flag day's, which no path fragments).
constexpr int EdnsPayload = 1232;

std::string numeric(int family, const void *address) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(family, address, text, sizeof text);
    return family == AF_INET6 ? std::string("[") + text + "]" : std::string(text);
}

// How long the system's resolver waits for an answer, and how often it asks, as the C library
// reads them: resolv.conf's "options timeout:N attempts:N", then RES_OPTIONS. This c-ares reads
// neither (it would wait 5 s four times), so they are handed to it.
struct ResolverTimes {
    int timeoutMs = 5000;
    int attempts = 2;
};

void readTimesFrom(const std::string &options, ResolverTimes &times) {
    std::istringstream words(options);
    std::string word;
    while (words >> word) {
        const auto value = [&](const char *name) {
            return word.rfind(name, 0) == 0 ? std::atoi(word.c_str() + std::strlen(name)) : -1;
        };
        if (const int timeout = value("timeout:"); timeout >= 0)
            times.timeoutMs = std::clamp(timeout, 1, 30) * 1000;
        if (const int attempts = value("attempts:"); attempts >= 0)
            times.attempts = std::clamp(attempts, 1, 5);
    }
}

ResolverTimes systemResolverTimes() {
    ResolverTimes times;
    std::ifstream conf("/etc/resolv.conf");
    std::string line;
    while (std::getline(conf, line))
        if (line.rfind("options", 0) == 0 && line.size() > 7 && std::isspace((unsigned char)line[7]))
            readTimesFrom(line.substr(8), times);
    if (const char *fromEnvironment = std::getenv("RES_OPTIONS"))
        readTimesFrom(fromEnvironment, times);
    return times;
}

// Addresses of one family from the hosts file; false when it has none.
bool fromHostsFile(ares_channel channel, const std::string &host, int family,
                   std::vector<std::string> &addresses) {
    hostent *entry = nullptr;
    if (ares_gethostbyname_file(channel, host.c_str(), family, &entry) != ARES_SUCCESS || !entry)
        return false;
    for (char **a = entry->h_addr_list; a && *a; ++a)
        addresses.push_back(numeric(entry->h_addrtype, *a));
    ares_free_hostent(entry);
    return true;
}
} // namespace

struct Resolver::Channel {
    ares_channel channel = nullptr;
    std::unordered_map<const Lookup *, std::unique_ptr<Lookup>> pending;
    ~Channel() {
        if (channel)
            ares_destroy(channel); // every pending question is called back, and ignored
    }
};

struct Resolver::Lookup {
    struct Question {
        Lookup *lookup;
        int family;
        int status = ARES_ENODATA;
        std::vector<std::string> addresses;
    };
    Resolver *owner;
    std::string host;
    unsigned long long id = 0;
    std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now();
    Question v4{this, AF_INET, ARES_ENODATA, {}}, v6{this, AF_INET6, ARES_ENODATA, {}};
    int remaining = 2;
};

namespace {
void onAnswer(void *raw, int status, int, unsigned char *packet, int length) {
    if (status == ARES_EDESTRUCTION)
        return;
    auto *question = static_cast<Resolver::Lookup::Question *>(raw);
    question->status = status;
    if (status == ARES_SUCCESS && question->family == AF_INET) {
        ares_addrttl found[MostAddresses];
        int count = MostAddresses;
        question->status = ares_parse_a_reply(packet, length, nullptr, found, &count);
        for (int i = 0; question->status == ARES_SUCCESS && i < count; ++i)
            question->addresses.push_back(numeric(AF_INET, &found[i].ipaddr));
    } else if (status == ARES_SUCCESS) {
        ares_addr6ttl found[MostAddresses];
        int count = MostAddresses;
        question->status = ares_parse_aaaa_reply(packet, length, nullptr, found, &count);
        for (int i = 0; question->status == ARES_SUCCESS && i < count; ++i)
            question->addresses.push_back(numeric(AF_INET6, &found[i].ip6addr));
    }
    Resolver::Lookup &lookup = *question->lookup;
    if (--lookup.remaining == 0)
        Resolver::finishLookup(lookup);
}

// What both questions together say of the name.
Resolver::Answer answerOf(const Resolver::Lookup &lookup) {
    using Result = Resolver::Result;
    Resolver::Answer answer;
    answer.host = lookup.host;
    answer.id = lookup.id;
    answer.took = std::chrono::steady_clock::now() - lookup.asked;
    answer.addresses = lookup.v4.addresses;
    answer.addresses.insert(answer.addresses.end(), lookup.v6.addresses.begin(),
                            lookup.v6.addresses.end());
    const int a = lookup.v4.status, b = lookup.v6.status;
    const auto either = [&](int status) { return a == status || b == status; };
    if (!answer.addresses.empty()) {
        answer.result = Result::Found;
        answer.partlyUnanswered = either(ARES_ETIMEOUT);
    } else if (either(ARES_ENOTFOUND)) {
        answer.result = Result::NoSuchName;
        answer.reason = gai_strerror(EAI_NONAME);
    } else if (either(ARES_ETIMEOUT)) {
        answer.result = Result::NoAnswer;
        answer.reason = gai_strerror(EAI_AGAIN);
    } else if (a == ARES_ENODATA && b == ARES_ENODATA) {
        answer.result = Result::NoAddress;
        answer.reason = "No address associated with hostname";
    } else if (either(ARES_ESERVFAIL) || either(ARES_EREFUSED) || either(ARES_EFORMERR) ||
               either(ARES_ENOTIMP) || either(ARES_ECONNREFUSED) || either(ARES_EBADRESP) ||
               either(ARES_ENODATA)) {
        answer.result = Result::Failed;
        answer.reason = gai_strerror(EAI_AGAIN);
    } else {
        answer.result = Result::LocalError;
        answer.reason = ares_strerror(a != ARES_SUCCESS && a != ARES_ENODATA ? a : b);
    }
    return answer;
}
} // namespace

void Resolver::finishLookup(Lookup &lookup) {
    Resolver &owner = *lookup.owner;
    owner.done_.push_back(answerOf(lookup));
    owner.channel_->pending.erase(&lookup);
}

Resolver::Resolver() : channel_(std::make_unique<Channel>()) {
    static std::once_flag libraryStarted;
    static int libraryStatus = ARES_SUCCESS;
    std::call_once(libraryStarted, [] { libraryStatus = ares_library_init(ARES_LIB_INIT_ALL); });
    if (libraryStatus != ARES_SUCCESS) {
        error_ = std::string("ares_library_init: ") + ares_strerror(libraryStatus);
        return;
    }
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) {
        error_ = "no descriptor for the name lookups";
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    ares_options options{};
    options.sock_state_cb = &Resolver::onSocketState;
    options.sock_state_cb_data = this;
    options.socket_receive_buffer_size = ReceiveBuffer;
    const ResolverTimes times = systemResolverTimes();
    options.timeout = times.timeoutMs;
    askTimeout_ = std::chrono::milliseconds(times.timeoutMs);
    options.tries = times.attempts;
    // Answers over 512 bytes (a name of many IPv6 addresses) come whole over UDP, as they do to
    // the C library, instead of cut short; a server that knows no EDNS is asked again without.
    options.flags = ARES_FLAG_EDNS;
    options.ednspsz = EdnsPayload;
    const int status = ares_init_options(&channel_->channel, &options,
                                         ARES_OPT_SOCK_STATE_CB | ARES_OPT_SOCK_RCVBUF |
                                             ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES |
                                             ARES_OPT_FLAGS | ARES_OPT_EDNSPSZ);
    if (status != ARES_SUCCESS) {
        channel_->channel = nullptr;
        error_ = std::string("the name service could not start: ") + ares_strerror(status);
    }
}

Resolver::~Resolver() {
    channel_.reset();
    if (wake_ >= 0)
        ::close(wake_);
    if (epoll_ >= 0)
        ::close(epoll_);
}

void Resolver::onSocketState(void *self, int socket, int readable, int writable) {
    auto *resolver = static_cast<Resolver *>(self);
    if (!readable && !writable) {
        epoll_ctl(resolver->epoll_, EPOLL_CTL_DEL, socket, nullptr);
        return;
    }
    epoll_event event{};
    event.data.fd = socket;
    event.events = (readable ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
    if (epoll_ctl(resolver->epoll_, EPOLL_CTL_MOD, socket, &event) != 0)
        epoll_ctl(resolver->epoll_, EPOLL_CTL_ADD, socket, &event);
}

unsigned long long Resolver::lookUp(const std::string &host) {
    auto owned = std::make_unique<Lookup>();
    Lookup &lookup = *owned;
    lookup.owner = this;
    lookup.host = host;
    lookup.id = ++lastId_;
    const unsigned long long id = lookup.id; // the lookup may end, and go, within ares_search
    // The hosts file first, as the C library's name service does.
    std::vector<std::string> listed;
    const bool v4 = fromHostsFile(channel_->channel, host, AF_INET, listed);
    const bool v6 = fromHostsFile(channel_->channel, host, AF_INET6, listed);
    if (v4 || v6) {
        Answer answer;
        answer.host = host;
        answer.result = Result::Found;
        answer.addresses = std::move(listed);
        answer.id = id;
        done_.push_back(std::move(answer));
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
        return id;
    }
    channel_->pending.emplace(&lookup, std::move(owned));
    ares_search(channel_->channel, host.c_str(), ns_c_in, ns_t_a, &onAnswer, &lookup.v4);
    // The first question may have ended the lookup already (a local failure).
    if (channel_->pending.count(&lookup))
        ares_search(channel_->channel, host.c_str(), ns_c_in, ns_t_aaaa, &onAnswer, &lookup.v6);
    // Later questions run out of time later: only a first one moves the next look.
    if (due_ == std::chrono::steady_clock::time_point::max())
        readDue();
    return id;
}

std::vector<Resolver::Answer> Resolver::take() {
    if (!channel_->channel)
        return std::exchange(done_, {});
    epoll_event events[64];
    int n;
    do {
        n = epoll_wait(epoll_, events, 64, 0);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wake_) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(wake_, &count, sizeof count);
                continue;
            }
            const bool in = events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP);
            const bool out = events[i].events & EPOLLOUT;
            ares_process_fd(channel_->channel, in ? fd : ARES_SOCKET_BAD,
                            out ? fd : ARES_SOCKET_BAD);
        }
    } while (n == 64);
    ares_process_fd(channel_->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD); // time-outs
    readDue();
    return std::exchange(done_, {});
}

void Resolver::readDue() {
    due_ = std::chrono::steady_clock::time_point::max();
    timeval left{};
    if (channel_->channel && !channel_->pending.empty() &&
        ares_timeout(channel_->channel, nullptr, &left))
        due_ = std::chrono::steady_clock::now() + std::chrono::seconds(left.tv_sec) +
               std::chrono::microseconds(left.tv_usec);
}

std::string lookupErrorText(const Resolver::Answer &answer) {
    return "Could not resolve host: " + answer.host + " (" + answer.reason + ")";
}

} // namespace orvaprobe
