#include "Resolver.h"

#include "HostsTable.h"

#include <algorithm>
#include <ares.h>
#include <atomic>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cstdint>
#include <mutex>
#include <netdb.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>

namespace orvaprobe {

using Clock = std::chrono::steady_clock;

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

// A failure a server answered with: the walk goes on to the next server, as the C library's does.
bool answeredFailure(int status) {
    return status == ARES_ESERVFAIL || status == ARES_EREFUSED || status == ARES_ENOTIMP ||
           status == ARES_EFORMERR || status == ARES_EBADRESP;
}

// Which of two failures on the way says more of the name: a server's word, then silence, then a
// closed port.
int rank(int status) {
    return answeredFailure(status) ? 3 : status == ARES_ETIMEOUT ? 2 : status == ARES_ECONNREFUSED ? 1 : 0;
}
} // namespace

struct Resolver::Channel {
    Resolver *owner = nullptr;
    ares_channel channel = nullptr;
    ~Channel() {
        if (channel)
            ares_destroy(channel); // every pending question is called back, and ignored
    }
};

// What the run has learnt of one name server, shared by every event loop's resolver: a loop
// that has not yet seen a dead first server for itself would otherwise start hundreds of lookups
// on it in the moment after another loop's answers free their places.
struct ServerHealth {
    std::atomic<bool> noEdns{false}; // answered FORMERR to a question with EDNS
    std::atomic<bool> dead{false};   // silent or closed: asked last
    std::atomic<Clock::rep> lastAnswer{0};

    static std::shared_ptr<ServerHealth> of(const std::string &entry) {
        static std::mutex lock;
        static std::unordered_map<std::string, std::shared_ptr<ServerHealth>> known;
        std::lock_guard guard(lock);
        auto &health = known[entry];
        if (!health)
            health = std::make_shared<ServerHealth>();
        return health;
    }
};

struct Resolver::Server {
    std::string entry;
    std::unique_ptr<Channel> withEdns, plain;
    std::shared_ptr<ServerHealth> health;

    bool dead() const { return health->dead; }
    bool noEdns() const { return health->noEdns; }
    Clock::time_point lastAnswer() const { return Clock::time_point(Clock::duration(health->lastAnswer.load())); }
    void answered(Clock::time_point now) {
        health->lastAnswer = now.time_since_epoch().count();
        health->dead = false;
    }
};

// One transmission of a question to one server (c-ares asks that server again, same question,
// for the rounds resolv.conf sets): its answer is taken whenever it comes, as the C library takes
// a late answer from a server it has moved on from.
struct Resolver::Send {
    Question *question = nullptr;
    size_t server = 0;
    bool plain = false; // without EDNS
    Clock::time_point at{};
};

struct Resolver::Question {
    Lookup *lookup = nullptr;
    int family = AF_INET;
    int status = ARES_ENODATA;
    std::vector<std::string> addresses;
    bool done = false;
    unsigned tried = 0; // servers, as bits
    int worst = 0;      // the most telling failure on the way
    std::string worstFrom; // the server that gave it
    Clock::duration failedIn = Clock::duration::max(); // the quickest failure a server gave
    std::vector<std::unique_ptr<Send>> sends;
    int inFlight = 0;
};

struct Resolver::Lookup {
    Resolver *owner = nullptr;
    std::string host;
    unsigned long long id = 0;
    Clock::time_point asked = Clock::now();
    Question v4, v6;
    int remaining = 0; // questions not yet done
    int inFlight = 0;  // sends not yet ended, which point into it
    bool reported = false;
    size_t startAt = 0;  // the first server, under rotate
    size_t afterDns = 0; // the source after DNS in nsswitch's order
    Clock::duration startRefusedIn = Clock::duration::max();
};

namespace {
void onAnswer(void *raw, int status, int, unsigned char *packet, int length) {
    if (status == ARES_EDESTRUCTION)
        return;
    auto *send = static_cast<Resolver::Send *>(raw);
    send->question->lookup->owner->sendEnded(*send, status, packet, length);
}

// What both questions together say of the name. partlyUnanswered only for a family some server
// has answered: one that a forwarder never answers tells nothing of how full it is.
Resolver::Answer answerOf(const Resolver::Lookup &lookup, const bool answeredFamily[2]) {
    using Result = Resolver::Result;
    Resolver::Answer answer;
    answer.host = lookup.host;
    answer.id = lookup.id;
    answer.took = Clock::now() - lookup.asked;
    answer.startRefusedIn = lookup.startRefusedIn;
    answer.addresses = lookup.v4.addresses;
    answer.addresses.insert(answer.addresses.end(), lookup.v6.addresses.begin(),
                            lookup.v6.addresses.end());
    // A question still out when the lookup ends has had its time.
    const int a = lookup.v4.done ? lookup.v4.status : ARES_ETIMEOUT;
    const int b = lookup.v6.done ? lookup.v6.status : ARES_ETIMEOUT;
    const auto either = [&](int status) { return a == status || b == status; };
    if (!answer.addresses.empty()) {
        answer.result = Result::Found;
        answer.partlyUnanswered = (a == ARES_ETIMEOUT && answeredFamily[0]) ||
                                   (b == ARES_ETIMEOUT && answeredFamily[1]) ||
                                   answeredFailure(a) || answeredFailure(b);
    } else if (either(ARES_ENOTFOUND)) {
        answer.result = Result::NoSuchName;
        answer.reason = gai_strerror(EAI_NONAME);
    } else if (either(ARES_ETIMEOUT)) {
        answer.result = Result::NoAnswer;
        answer.reason = gai_strerror(EAI_AGAIN);
    } else if (a == ARES_ENODATA && b == ARES_ENODATA) {
        answer.result = Result::NoAddress;
        answer.reason = "No address associated with hostname";
    } else if (answeredFailure(a) || answeredFailure(b) || either(ARES_ECONNREFUSED) ||
               either(ARES_ENODATA)) {
        answer.result = Result::Failed;
        answer.serverFailure = answeredFailure(a) || answeredFailure(b);
        answer.refused = either(ARES_EREFUSED);
        answer.failedIn = std::min(lookup.v4.failedIn, lookup.v6.failedIn);
        const int said = answeredFailure(a) ? a : b;
        answer.failedBy = (said == a ? lookup.v4 : lookup.v6).worstFrom;
        answer.reason = std::string(gai_strerror(EAI_AGAIN)) +
                        (said == ARES_EREFUSED    ? ": refused by the name server"
                         : said == ARES_ESERVFAIL ? ": the name server failed (SERVFAIL)"
                         : answer.serverFailure   ? ": the name server could not answer"
                         : either(ARES_ECONNREFUSED) ? ": the name server's port is closed"
                                                     : "");
    } else {
        answer.result = Result::LocalError;
        answer.reason = ares_strerror(a != ARES_SUCCESS && a != ARES_ENODATA ? a : b);
    }
    return answer;
}

// How an answer reads as an nsswitch status.
HostSource::Status statusOf(const Resolver::Answer &answer, const Resolver::Lookup &lookup) {
    using Result = Resolver::Result;
    switch (answer.result) {
    case Result::Found:
        return HostSource::Success;
    case Result::NoSuchName:
    case Result::NoAddress:
        return HostSource::NotFound;
    case Result::LocalError:
        return HostSource::Unavailable;
    default:
        // Every server closed: the service is not there at all.
        return lookup.v4.status == ARES_ECONNREFUSED && lookup.v6.status == ARES_ECONNREFUSED
                   ? HostSource::Unavailable
                   : HostSource::TryAgain;
    }
}
} // namespace

Resolver::Resolver(const std::vector<std::string> &servers)
    : Resolver(systemResolverConfig(servers), systemHostSources()) {}

Resolver::Resolver(ResolverConfig config, std::vector<HostSource> sources)
    : config_(std::move(config)), sources_(std::move(sources)) {
    start();
}

void Resolver::start() {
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
    for (const std::string &entry : config_.servers) {
        auto server = std::make_unique<Server>();
        server->entry = entry;
        server->health = ServerHealth::of(entry);
        servers_.push_back(std::move(server));
    }
    // The first server's channel now, so that a resolver that cannot start says so at once.
    if (std::any_of(sources_.begin(), sources_.end(),
                    [](const HostSource &s) { return s.kind == HostSource::Dns; }))
        channelFor(0, false);
}

Resolver::~Resolver() {
    servers_.clear(); // destroys the channels, whose questions point into the lookups
    pending_.clear();
    if (wake_ >= 0)
        ::close(wake_);
    if (epoll_ >= 0)
        ::close(epoll_);
}

// The server's channel with EDNS or without, made when first needed.
Resolver::Channel *Resolver::channelFor(size_t index, bool plain) {
    Server &server = *servers_[index];
    std::unique_ptr<Channel> &slot = plain ? server.plain : server.withEdns;
    if (slot)
        return slot->channel ? slot.get() : nullptr;
    slot = std::make_unique<Channel>();
    slot->owner = this;
    ares_options options{};
    options.sock_state_cb = &Resolver::onSocketState;
    options.sock_state_cb_data = slot.get();
    options.socket_receive_buffer_size = ReceiveBuffer;
    options.timeout = config_.timeoutMs;
    options.tries = config_.attempts; // the same server again; moving on is ours
    // Answers over 512 bytes (a name of many IPv6 addresses) come whole over UDP instead of
    // cut short; a server that answers FORMERR to EDNS is asked on its plain channel. A server's
    // SERVFAIL, REFUSED or NOTIMP comes to us as such: this c-ares would otherwise ask again at
    // once and then report them as a closed port.
    options.flags = (plain ? 0 : ARES_FLAG_EDNS) | (config_.useVc ? ARES_FLAG_USEVC : 0) |
                    ARES_FLAG_NOCHECKRESP;
    options.ednspsz = EdnsPayload;
    int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_SOCK_RCVBUF | ARES_OPT_TIMEOUTMS |
               ARES_OPT_TRIES | ARES_OPT_FLAGS | ARES_OPT_EDNSPSZ;
    std::vector<char *> domains;
    if (config_.search) {
        for (std::string &domain : *config_.search)
            domains.push_back(domain.data());
        options.domains = domains.data();
        options.ndomains = int(domains.size());
        mask |= ARES_OPT_DOMAINS;
    }
    int status = ares_init_options(&slot->channel, &options, mask);
    if (status == ARES_SUCCESS)
        status = ares_set_servers_ports_csv(slot->channel, server.entry.c_str());
    if (status != ARES_SUCCESS) {
        if (slot->channel)
            ares_destroy(slot->channel);
        slot->channel = nullptr;
        if (error_.empty())
            error_ = std::string("the name service could not start: ") + ares_strerror(status);
        return nullptr;
    }
    return slot.get();
}

void Resolver::onSocketState(void *raw, int socket, int readable, int writable) {
    auto *channel = static_cast<Channel *>(raw);
    Resolver &resolver = *channel->owner;
    if (!readable && !writable) {
        epoll_ctl(resolver.epoll_, EPOLL_CTL_DEL, socket, nullptr);
        resolver.socketOwners_.erase(socket);
        return;
    }
    resolver.socketOwners_[socket] = channel;
    epoll_event event{};
    event.data.fd = socket;
    event.events = (readable ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
    if (epoll_ctl(resolver.epoll_, EPOLL_CTL_MOD, socket, &event) != 0)
        epoll_ctl(resolver.epoll_, EPOLL_CTL_ADD, socket, &event);
}

unsigned long long Resolver::lookUp(const std::string &host, std::optional<size_t> firstServer) {
    auto owned = std::make_unique<Lookup>();
    Lookup &lookup = *owned;
    lookup.owner = this;
    lookup.host = host;
    lookup.id = ++lastId_;
    lookup.startAt = !config_.rotate || servers_.empty() ? 0
                     : firstServer                         ? *firstServer % servers_.size()
                                                           : rotation_++;
    lookup.v4.lookup = lookup.v6.lookup = &lookup;
    lookup.v6.family = AF_INET6;
    const unsigned long long id = lookup.id; // the lookup may end, and go, within ares_search
    pending_.emplace(id, std::move(owned));
    walkSources(lookup, 0, nullptr);
    return id;
}

// nsswitch's sources from `from` on, until one's status ends the walk; dns is the answer DNS
// gave, once it has been asked.
void Resolver::walkSources(Lookup &lookup, size_t from, const Answer *dns) {
    for (size_t i = from; i < sources_.size(); ++i) {
        const HostSource &source = sources_[i];
        HostSource::Status status = HostSource::Unavailable;
        if (source.kind == HostSource::Files) {
            hosts_ = HostsTable::current();
            std::vector<std::string> listed = hosts_ ? hosts_->find(lookup.host)
                                                     : std::vector<std::string>{};
            if (!listed.empty()) {
                Answer answer;
                answer.host = lookup.host;
                answer.id = lookup.id;
                answer.result = Result::Found;
                answer.fromHostsFile = true;
                answer.addresses = std::move(listed);
                if (source.stopOn[HostSource::Success])
                    return report(lookup, std::move(answer));
            }
            status = hosts_ ? (listed.empty() ? HostSource::NotFound : HostSource::Success)
                            : HostSource::Unavailable;
        } else if (source.kind == HostSource::Dns && !dns) {
            lookup.afterDns = i + 1;
            lookup.remaining = 2;
            lookup.asked = Clock::now();
            waitEnds_.emplace_back(lookup.asked + askTimeout(), lookup.id);
            const unsigned long long id = lookup.id;
            ask(lookup.v4);
            // The first question may have ended the lookup already (a local failure).
            if (pending_.count(id) && lookup.v6.sends.empty() && !lookup.v6.done)
                ask(lookup.v6);
            if (due_ == Clock::time_point::max())
                readDue();
            return;
        } else if (source.kind == HostSource::Dns) {
            continue; // asked once
        }
        if (source.stopOn[status])
            break;
    }
    Answer answer;
    if (dns) {
        answer = *dns;
    } else {
        answer.host = lookup.host;
        answer.id = lookup.id;
        answer.result = Result::NoSuchName;
        answer.reason = gai_strerror(EAI_NONAME);
    }
    report(lookup, std::move(answer));
}

void Resolver::report(Lookup &lookup, Answer answer) {
    lookup.reported = true;
    answer.took = Clock::now() - lookup.asked;
    done_.push_back(std::move(answer));
    if (!inTake_) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    }
    if (lookup.inFlight == 0)
        forget(lookup);
}

void Resolver::forget(Lookup &lookup) { pending_.erase(lookup.id); }

// The question to the next server of its walk: the live servers in order (from the lookup's turn
// under rotate), then those found silent or closed. With every server tried and nothing in
// flight, the question has its answer: the most telling failure on the way.
void Resolver::ask(Question &question) {
    const Lookup &lookup = *question.lookup;
    const size_t count = servers_.size();
    for (int dead = 0; dead < 2; ++dead)
        for (size_t k = 0; k < count; ++k) {
            const size_t s = (lookup.startAt + k) % count;
            if (servers_[s]->dead() == bool(dead) && !(question.tried & (1u << s))) {
                question.tried |= 1u << s;
                if (send(question, s, servers_[s]->noEdns()))
                    return;
            }
        }
    if (question.inFlight == 0) {
        question.status = question.worst ? question.worst : ARES_ETIMEOUT;
        questionDone(question);
    }
}

bool Resolver::send(Question &question, size_t server, bool plain) {
    Channel *channel = channelFor(server, plain);
    if (!channel)
        return false; // said once, in error()
    Lookup &lookup = *question.lookup;
    auto owned = std::make_unique<Send>();
    Send &send = *owned;
    send.question = &question;
    send.server = server;
    send.plain = plain;
    send.at = Clock::now();
    question.sends.push_back(std::move(owned));
    ++question.inFlight;
    ++lookup.inFlight;
    moveOns_.emplace_back(send.at + askTimeout(), lookup.id, question.family);
    ares_search(channel->channel, lookup.host.c_str(), ns_c_in,
                question.family == AF_INET ? ns_t_a : ns_t_aaaa, &onAnswer, &send);
    return true;
}

void Resolver::sendEnded(Send &send, int status, const unsigned char *packet, int length) {
    Question &question = *send.question;
    Lookup &lookup = *question.lookup;
    Server &server = *servers_[send.server];
    const auto now = Clock::now();
    --question.inFlight;
    --lookup.inFlight;
    const bool heard = status == ARES_SUCCESS || status == ARES_ENOTFOUND ||
                       status == ARES_ENODATA || answeredFailure(status);
    if (heard)
        server.answered(now);
    if (status == ARES_ECONNREFUSED || (status == ARES_ETIMEOUT && server.lastAnswer() < send.at))
        server.health->dead = true;
    if (status == ARES_ETIMEOUT)
        timedOutFamily_[question.family == AF_INET6] = true;
    if (question.done || lookup.reported) { // answered by another send, or gone on without it
        if (lookup.reported && lookup.inFlight == 0)
            forget(lookup);
        return;
    }
    if (status == ARES_SUCCESS || status == ARES_ENOTFOUND || status == ARES_ENODATA) {
        question.status = status;
        if (status == ARES_SUCCESS && question.family == AF_INET) {
            ares_addrttl found[MostAddresses];
            int count = MostAddresses;
            question.status = ares_parse_a_reply(packet, length, nullptr, found, &count);
            for (int i = 0; question.status == ARES_SUCCESS && i < count; ++i)
                question.addresses.push_back(numeric(AF_INET, &found[i].ipaddr));
        } else if (status == ARES_SUCCESS) {
            ares_addr6ttl found[MostAddresses];
            int count = MostAddresses;
            question.status = ares_parse_aaaa_reply(packet, length, nullptr, found, &count);
            for (int i = 0; question.status == ARES_SUCCESS && i < count; ++i)
                question.addresses.push_back(numeric(AF_INET6, &found[i].ip6addr));
        }
        answeredFamily_[question.family == AF_INET6] = true;
        return questionDone(question);
    }
    // A server that knows no EDNS: it is asked without, this question and from now on.
    if (status == ARES_EFORMERR && !send.plain) {
        server.health->noEdns = true;
        if (this->send(question, send.server, true))
            return;
    }
    if (answeredFailure(status))
        question.failedIn = std::min(question.failedIn, now - send.at);
    if (status == ARES_EREFUSED && send.server == lookup.startAt)
        lookup.startRefusedIn = std::min(lookup.startRefusedIn, now - send.at);
    if (answeredFailure(status) || status == ARES_ETIMEOUT || status == ARES_ECONNREFUSED) {
        if (rank(status) > rank(question.worst)) {
            question.worst = status;
            question.worstFrom = server.entry;
        }
        if (question.inFlight == 0)
            ask(question);
        return;
    }
    question.status = status; // a local failure: the name cannot be asked
    questionDone(question);
}

// A question its server has not answered within the server's time-out, while that server has
// answered nobody since: the server is taken for silent, and the next one is asked beside it.
void Resolver::moveOn(Clock::time_point now) {
    while (!moveOns_.empty() && std::get<0>(moveOns_.front()) <= now) {
        const auto [due, id, family] = moveOns_.front();
        moveOns_.pop_front();
        const auto found = pending_.find(id);
        if (found == pending_.end() || found->second->reported)
            continue;
        Question &question = family == AF_INET ? found->second->v4 : found->second->v6;
        if (question.done || question.sends.empty())
            continue;
        const Send &latest = *question.sends.back();
        Server &server = *servers_[latest.server];
        if (latest.at + askTimeout() > now || server.lastAnswer() > latest.at)
            continue;
        server.health->dead = true;
        ask(question);
    }
}

void Resolver::questionDone(Question &question) {
    Lookup &lookup = *question.lookup;
    question.done = true;
    --lookup.remaining;
    if (lookup.reported) {
        if (lookup.inFlight == 0)
            forget(lookup);
        return;
    }
    if (lookup.remaining == 0)
        dnsDone(lookup);
}

void Resolver::dnsDone(Lookup &lookup) {
    const Answer answer = answerOf(lookup, answeredFamily_);
    if (answer.result == Result::Found)
        return report(lookup, answer);
    const HostSource::Status status = statusOf(answer, lookup);
    if (lookup.afterDns == 0 || sources_[lookup.afterDns - 1].stopOn[status])
        return report(lookup, answer);
    walkSources(lookup, lookup.afterDns, &answer);
}

// A lookup one of whose questions found addresses goes on with them once the other has had the
// server's time-out, as the C library's does: a forwarder that never answers AAAA questions
// costs each name that time, not its site.
void Resolver::finishEarly(Clock::time_point now) {
    while (!waitEnds_.empty() && waitEnds_.front().first <= now) {
        const unsigned long long id = waitEnds_.front().second;
        waitEnds_.pop_front();
        const auto found = pending_.find(id);
        if (found == pending_.end())
            continue;
        Lookup &lookup = *found->second;
        if (!lookup.reported && lookup.remaining == 1 &&
            !(lookup.v4.done ? lookup.v4 : lookup.v6).addresses.empty()) {
            timedOutFamily_[!lookup.v6.done] = true;
            dnsDone(lookup);
        }
    }
}

bool Resolver::looksDropped(unsigned long long id) const {
    const auto found = pending_.find(id);
    if (found == pending_.end() || found->second->reported)
        return false;
    const Lookup &lookup = *found->second;
    const bool haveAddresses = !lookup.v4.addresses.empty() || !lookup.v6.addresses.empty();
    bool out = false;
    for (const Question *question : {&lookup.v4, &lookup.v6}) {
        if (question->done || question->sends.empty())
            continue;
        // A family no server has answered, only let time out, beside addresses in hand: a
        // forwarder that never answers it, whose time-out the lookup waits out.
        const int f = question->family == AF_INET6;
        if (haveAddresses && !answeredFamily_[f] && timedOutFamily_[f])
            return false;
        const Send &latest = *question->sends.back();
        if (servers_[latest.server]->lastAnswer() <= latest.at)
            return false;
        out = true;
    }
    return out;
}

std::vector<Resolver::Answer> Resolver::take() {
    inTake_ = true;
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
            const auto owner = socketOwners_.find(fd);
            if (owner == socketOwners_.end())
                continue;
            const bool in = events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP);
            const bool out = events[i].events & EPOLLOUT;
            ares_process_fd(owner->second->channel, in ? fd : ARES_SOCKET_BAD,
                            out ? fd : ARES_SOCKET_BAD);
        }
    } while (n == 64);
    const auto now = Clock::now();
    if (now >= due_) {
        for (const auto &server : servers_) // time-outs
            for (const auto *slot : {&server->withEdns, &server->plain})
                if (*slot && (*slot)->channel)
                    ares_process_fd((*slot)->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        moveOn(now);
        finishEarly(now);
    }
    readDue();
    inTake_ = false;
    return std::exchange(done_, {});
}

void Resolver::readDue() {
    due_ = waitEnds_.empty() ? Clock::time_point::max() : waitEnds_.front().first;
    if (!moveOns_.empty())
        due_ = std::min(due_, std::get<0>(moveOns_.front()));
    if (pending_.empty())
        return;
    const auto now = Clock::now();
    for (const auto &server : servers_)
        for (const auto *slot : {&server->withEdns, &server->plain}) {
            timeval left{};
            if (*slot && (*slot)->channel && ares_timeout((*slot)->channel, nullptr, &left))
                due_ = std::min(due_, now + std::chrono::seconds(left.tv_sec) +
                                          std::chrono::microseconds(left.tv_usec));
        }
}

std::string lookupErrorText(const Resolver::Answer &answer) {
    return "Could not resolve host: " + answer.host + " (" + answer.reason + ")";
}

} // namespace orvaprobe
