#pragma once
#include "ResolverConfig.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvaprobe {

class HostsTable;

// Name lookups of one event loop, asked of the system's name servers without a thread each, in
// the order nsswitch.conf gives the hosts file and DNS. DNS questions (A and AAAA) go through
// c-ares, one channel per name server, and we choose the server as the C library does: the
// servers in order (the first in turn under rotate), each asked resolv.conf's attempts, its
// time-out apart, and a late answer taken; the next server once one fails, refuses or closes,
// or stays silent for its time-out while answering nobody (the next is then asked beside it). A
// server found silent or closed is asked last for the rest of the run, so a dead first server
// costs its time-out once, not a name at a time. A lookup with addresses of one family stops
// waiting for the other once that question has had the time-out. Hundreds of lookups at once
// cost a socket per name server, and an answer says whether the server answered at all.
class Resolver {
  public:
    enum class Result {
        Found,
        NoSuchName, // the name does not exist
        NoAddress,  // the name exists without an address
        Failed,     // the servers answered that they could not (SERVFAIL, REFUSED, …)
        NoAnswer,   // no server answered within its time-outs
        LocalError, // we could not ask
    };
    struct Answer {
        std::string host;
        unsigned long long id = 0; // the lookup's, as lookUp gave it
        Result result = Result::LocalError;
        std::string reason; // as the C library words it
        std::vector<std::string> addresses; // numeric, IPv6 in brackets, IPv4 first
        // Found, but one family's question, which the servers do answer, never was, or a
        // server refused or failed it.
        bool partlyUnanswered = false;
        // Failed by the servers' own word (REFUSED, SERVFAIL, NOTIMP): a busy server says it of
        // names it answers a moment later.
        bool serverFailure = false;
        bool refused = false; // of those, REFUSED: a forwarder's word for "no room now"
        std::string failedBy; // the name server that said so
        bool fromHostsFile = false;
        // How long the server took to give that failure, from the question sent (a busy
        // forwarder refuses at once; a failed recursion takes the server its time).
        std::chrono::steady_clock::duration failedIn{};
        // How soon the server the lookup started at refused one of its questions, which another
        // server then answered (max: it did not): that server's room or rate speaking.
        std::chrono::steady_clock::duration startRefusedIn = std::chrono::steady_clock::duration::max();
        std::chrono::steady_clock::duration took{}; // from the lookup's questions to its answer
    };

    // The system's resolv.conf, nsswitch.conf and hosts file; servers, when given, instead of
    // resolv.conf's name servers, each lookup starting at the next of them.
    explicit Resolver(const std::vector<std::string> &servers = {});
    Resolver(ResolverConfig config, std::vector<HostSource> sources);
    ~Resolver();
    Resolver(const Resolver &) = delete;
    Resolver &operator=(const Resolver &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    // Readable when answers may be waiting.
    int descriptor() const { return epoll_; }
    // The lookup's id, which its answer carries. Under rotate it starts at firstServer (the
    // pacers' turn) when given, else at the next server in turn; else at the first.
    unsigned long long lookUp(const std::string &host, std::optional<size_t> firstServer = {});
    // How long one name server is given for a question.
    std::chrono::milliseconds askTimeout() const { return std::chrono::milliseconds(config_.timeoutMs); }
    // What came back, and the questions whose time ran out; call when descriptor() is readable
    // or when nextTimeout() has come.
    std::vector<Answer> take();
    std::chrono::steady_clock::time_point nextTimeout() const { return due_; }
    // Whether the lookup, not yet answered, may have been dropped: the server each question still
    // out waits on has answered others since it was asked. A lookup that waits on a server that
    // answers nobody, or, beside addresses it has, for a family no server has answered but only
    // let time out, is its time-out's to judge.
    bool looksDropped(unsigned long long id) const;

    struct Lookup;   // one name's two questions
    struct Question; // one of them, as it goes from server to server
    struct Send;     // one of its transmissions, to one server
    struct Server;
    struct Channel;
    // A send's server has answered it, or its time there ran out.
    void sendEnded(Send &send, int status, const unsigned char *packet, int length);

  private:
    static void onSocketState(void *channel, int socket, int readable, int writable);
    void start();
    void ask(Question &question);
    bool send(Question &question, size_t server, bool plain);
    void moveOn(std::chrono::steady_clock::time_point now);
    void questionDone(Question &question);
    void dnsDone(Lookup &lookup);
    void walkSources(Lookup &lookup, size_t from, const Answer *dns);
    void report(Lookup &lookup, Answer answer);
    void forget(Lookup &lookup);
    void finishEarly(std::chrono::steady_clock::time_point now);
    void readDue();
    Channel *channelFor(size_t server, bool plain);

    ResolverConfig config_;
    std::vector<HostSource> sources_;
    std::string error_;
    int epoll_ = -1;
    int wake_ = -1; // readable when an answer came without a question (the hosts file)
    bool inTake_ = false;
    std::vector<std::unique_ptr<Server>> servers_;
    std::unordered_map<int, Channel *> socketOwners_;
    std::unordered_map<unsigned long long, std::unique_ptr<Lookup>> pending_;
    std::shared_ptr<const HostsTable> hosts_;
    std::vector<Answer> done_;
    unsigned long long lastId_ = 0;
    size_t rotation_ = 0;
    bool answeredFamily_[2] = {}; // some server has answered an A (AAAA) question this run
    bool timedOutFamily_[2] = {}; // an A (AAAA) question has had its time-out unanswered
    // Lookups by when one question answered with addresses may stop waiting for the other (the
    // server's time-out after it was asked, so in the order they were asked).
    std::deque<std::pair<std::chrono::steady_clock::time_point, unsigned long long>> waitEnds_;
    // Sends by when their server has had its time-out: (when, lookup, family).
    std::deque<std::tuple<std::chrono::steady_clock::time_point, unsigned long long, int>> moveOns_;
    // When the channels, waitEnds_ or moveOns_ next want a look (asking c-ares walks every pending question).
    std::chrono::steady_clock::time_point due_ = std::chrono::steady_clock::time_point::max();
};

// The error text libcurl gives for a failed lookup, with the resolver's reason.
std::string lookupErrorText(const Resolver::Answer &answer);

} // namespace orvaprobe
