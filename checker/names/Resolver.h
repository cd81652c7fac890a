#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace orvaprobe {

// Name lookups of one event loop, asked of the system's name servers without a thread each: the
// hosts file first, then A and AAAA questions through c-ares, which reads resolv.conf (servers,
// search domains, ndots, timeout and attempts) as the C library does. Hundreds of lookups at once
// cost a socket per name server, and an answer says whether the server answered at all.
class Resolver {
  public:
    enum class Result {
        Found,
        NoSuchName, // the name does not exist
        NoAddress,  // the name exists without an address
        Failed,     // the server answered that it could not (SERVFAIL, REFUSED, …)
        NoAnswer,   // the server never answered within its time-out
        LocalError, // we could not ask
    };
    struct Answer {
        std::string host;
        unsigned long long id = 0; // the lookup's, as lookUp gave it
        Result result = Result::LocalError;
        std::string reason; // as the C library words it
        std::vector<std::string> addresses; // numeric, IPv6 in brackets, IPv4 first
        bool partlyUnanswered = false; // found, but one family's question was never answered
        std::chrono::steady_clock::duration took{}; // from the lookup's questions to its answer
    };

    Resolver();
    ~Resolver();
    Resolver(const Resolver &) = delete;
    Resolver &operator=(const Resolver &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    // Readable when answers may be waiting.
    int descriptor() const { return epoll_; }
    // The lookup's id, which its answer carries.
    unsigned long long lookUp(const std::string &host);
    // How long the system's resolver waits for an answer before it asks again.
    std::chrono::milliseconds askTimeout() const { return askTimeout_; }
    // What came back, and the questions whose time ran out; call when descriptor() is readable
    // or when nextTimeout() has come.
    std::vector<Answer> take();
    std::chrono::steady_clock::time_point nextTimeout() const { return due_; }

    struct Lookup; // one name's two questions
    // Both questions of a lookup are answered (or ran out of time): its answer is ready.
    static void finishLookup(Lookup &lookup);

  private:
    static void onSocketState(void *self, int socket, int readable, int writable);
    void readDue();

    std::string error_;
    int epoll_ = -1;
    int wake_ = -1; // readable when an answer came from the hosts file
    struct Channel;
    std::unique_ptr<Channel> channel_;
    std::vector<Answer> done_;
    unsigned long long lastId_ = 0;
    std::chrono::milliseconds askTimeout_{5000};
    // When c-ares next wants a look at its time-outs (asking it walks every pending question).
    std::chrono::steady_clock::time_point due_ = std::chrono::steady_clock::time_point::max();
};

// The error text libcurl gives for a failed lookup, with the resolver's reason.
std::string lookupErrorText(const Resolver::Answer &answer);

} // namespace orvaprobe
