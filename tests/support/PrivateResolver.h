#pragma once
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

// A name server on a loopback address for tests, over UDP and TCP, and the way to put it in front
// of one program: a private mount namespace in which /etc/resolv.conf names it, and in which
// /etc/hosts and /etc/nsswitch.conf are the test's own (copies of the machine's unless the test
// sets them). Names are answered by suffix: addresses separated by commas (IPv4 ones for A
// questions, IPv6 ones for AAAA, in that order), "nx" (no such name), "servfail" (the server
// failed), "refused" (the server refused), "stuck" (never answered) or
// "delay:MS:RULE" (the answer the rule gives, after MS milliseconds) or "dropfirst:RULE" (the
// name's first question of each type dropped, as an overflowing socket would, then the rule's
// answer) or "droptwice:RULE" (its first two). Other names: no such name.
// Like a real resolver it can hold only so many questions at once while they wait for their
// answer, and drops the rest, or refuses them at once as dnsmasq does.
class PrivateResolver {
  public:
    struct Options {
        size_t holdAtMost = 0;   // questions held at once waiting for their delay; 0: no limit
        bool refuseWhenFull = false; // past holdAtMost, REFUSED at once (as dnsmasq), not dropped
        // A rate limit per window of windowMs (an ad-blocking resolver's, per client): past
        // refusePerWindow questions every question is REFUSED till the window ends, and through
        // the next one too if more than refusePerWindow were asked while refused.
        int refusePerWindow = 0;
        int windowMs = 1000;
        // Another one's: UDP questions past dropPerSecond in a second dropped (TCP not limited).
        int dropPerSecond = 0;
        int timeoutSeconds = 30; // the resolv.conf time-out the program under it uses
        // How it misbehaves as a whole: answers nothing at all (a stale VPN's server); answers
        // only over TCP; answers FORMERR to any question with EDNS (an old middlebox); never
        // answers AAAA questions (a forwarder that drops them).
        bool silent = false;
        bool tcpOnly = false;
        bool formerrToEdns = false;
        bool noAaaa = false;
    };
    explicit PrivateResolver(std::map<std::string, std::string> zones);
    PrivateResolver(std::map<std::string, std::string> zones, Options options);
    ~PrivateResolver();
    PrivateResolver(const PrivateResolver &) = delete;
    PrivateResolver &operator=(const PrivateResolver &) = delete;

    // Whether this machine lets a test run a program under its own resolver (root, unshare).
    static bool available();
    // The command line that runs program with arguments under this resolver.
    std::vector<std::string> wrap(const std::string &program,
                                  const std::vector<std::string> &arguments) const;
    // Its address, for a resolv.conf of the test's own.
    const std::string &address() const { return address_; }
    // A loopback address where no name server listens: questions to it are refused by the port.
    static std::string closedAddress();
    // The files the program under wrap() reads instead of the machine's.
    void setResolvConf(const std::string &text) const;
    void setHosts(const std::string &text) const;
    void setNsswitch(const std::string &text) const;
    int queries() const { return queries_; }
    int tcpQueries() const { return tcpQueries_; }
    // The most questions it held at once, and how many it dropped for want of room.
    size_t mostHeld() const { return mostHeld_; }
    int dropped() const { return dropped_; }
    int refused() const { return refused_; }
    // Windows of the rate limit refused in full because the client asked on while refused.
    int blocksKeptOn() const { return blocksKeptOn_; }

  private:
    void serve();
    bool serveTcp(std::pair<int, std::string> &connection);
    std::string answer(const std::string &query, int &delayMs);
    enum class Limited { No, Refuse, Drop };
    Limited rateLimited();

    std::map<std::string, std::string> zones_;
    std::map<std::pair<std::string, int>, int> asked_; // questions of (name, type) that drop first ones
    Options options_;
    std::string dir_;
    std::string resolvConf_;
    std::string address_;
    int fd_ = -1;
    int tcp_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> queries_{0};
    std::atomic<int> tcpQueries_{0};
    std::atomic<size_t> mostHeld_{0};
    std::atomic<int> dropped_{0};
    std::atomic<int> refused_{0};
    std::atomic<int> blocksKeptOn_{0};
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    long window_ = -1;            // the rate limit's window now, from started_
    int inWindow_ = 0;            // questions of it
    int refusedInWindow_ = 0;     // of those, refused while blocked
    long blockedThrough_ = -1;    // the last window refused in full
    long second_ = -1;
    int inSecond_ = 0;
    std::thread thread_;
};
