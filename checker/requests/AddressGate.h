#pragma once
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvaprobe {

// How many requests each server address may have under way at once, for the whole process:
// every event loop asks the one gate. Thousands of names on one modest server (shared hosting,
// parking) must not all knock at once: its listen queue would overflow, or its few workers would
// leave the queued requests waiting until their time-outs ran out.
//
// A server's room is read from its answers, not its connects: while every worker of a small pool
// is busy the kernel still completes new connections into the listen queue at once. A place is
// held from the start of a request until its first byte arrives (or the request ends); a request
// that cannot even connect within SlowConnect gives its place back.
//
// Adaptive (the default): an address starts cold at ColdLimit, and each answer that comes quickly
// (within an eighth of the time-out) adds one up to StartLimit: a first burst of StartLimit on a
// pool of five workers of slow pages would leave the last in line past a short time-out, before
// any answer has told the gate so. Each first byte tells how long the
// address takes to answer (smoothed); the limit grows while answers come about as fast as the
// address's best (no queue is forming: in flight = throughput x best latency, plus a small queue),
// or fast compared with the time-out, and is cut when answers take twice the best and more than a
// third of the time-out (or half of it, whatever the best): requests then wait in the server's
// queue, and the time-out is what they would run out of. Answers of dynamic pages vary a great
// deal from one request to the next; that alone cuts nothing. A connect that needed a retried SYN
// (a full listen queue) cuts it too. And where answers queue, the places are held to what the
// server answers within DrainShare of the time-out (its recent answers a second, by Little's
// law), and shortened where the slowest recent answers, queue and page together, take most of
// the time-out, so that the last one in line still has time for a slow page. Never below
// FloorLimit.
//
// Addresses that hold nothing back: a dead one (nothing ever connected and the first connects
// failed), and a silent one: places are held and no first byte has come for 3 x its slowest
// recent answer (at least SilentAfter), or for SlowConnect where the address has never answered.
// A silent address is gated again once it answers. A fixed
// limit (--per-address) is a hard cap on every address, dead and silent ones too: its places are
// held until the request ends.
class AddressGate {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t StartLimit = 16;
    static constexpr size_t ColdLimit = 8;
    static constexpr size_t FloorLimit = 4;
    static constexpr size_t FailuresForDead = 3;
    static constexpr std::chrono::milliseconds SlowConnect{1000};
    static constexpr std::chrono::milliseconds AnswerWait{250};
    static constexpr std::chrono::milliseconds SilentAfter{2000};

    // fixed = 0: adaptive. timeout: the sites' time-out, which the answers are measured against.
    explicit AddressGate(size_t fixed = 0,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(30000))
        : fixed_(fixed), timeoutMs_(double(timeout.count())) {}

    // Takes a place for a request to address; false when the address is full.
    bool enter(const std::string &address, Clock::time_point now = Clock::now());
    // A place given back. answered: its request had its first byte (or never connected); a
    // place given back by a connected request without an answer keeps the address's silence
    // running.
    void giveBack(const std::string &address, bool answered = true);
    // Places are held until the request ends, never given back early (a fixed limit).
    bool holdsUntilEnd() const { return fixed_ != 0; }
    // A connection to address was made, after took: quickly, or only after a retried SYN.
    void connected(const std::string &address, std::chrono::milliseconds took);
    // A connection to address is not made after AnswerWait, although this address's connects
    // are quick: its SYN was dropped (a full listen queue) and waits for its retransmission.
    // Cutting now, not when the retransmission comes, keeps the limit from growing meanwhile, so
    // the retransmitted SYN finds room.
    void behind(const std::string &address);
    // Connects to address have been made, and quickly compared with AnswerWait.
    bool connectsQuickly(const std::string &address);
    // A connection to address was refused, reset, or not made in time.
    void failed(const std::string &address);
    // The first byte of an answer came from address, took after its request started.
    void firstByte(const std::string &address, std::chrono::milliseconds took,
                   Clock::time_point now = Clock::now());
    size_t limitOf(const std::string &address);
    // Nothing ever connected to address and its first connects failed.
    bool isDead(const std::string &address);

  private:
    struct Entry {
        double limit = ColdLimit;
        size_t inFlight = 0;
        bool everConnected = false;
        size_t failures = 0; // connects that failed before any succeeded
        bool everAnswered = false;
        double connectMs = 0; // smoothed time of its quick connects
        double answerMs = 0;  // smoothed time to the first byte
        double bestMs = 0;    // the least mean of a block of answers (0: none yet)
        double blockMs = 0;   // the answers of the block under way
        int blockAnswers = 0;
        double slowestMs = 0; // the slowest recent answer, fading
        Clock::time_point quietSince{}; // the last first byte, or when places were first held
        bool endedUnanswered = false;   // a place was given back without an answer since then
        Clock::time_point lastCut{};
        Clock::time_point lastQueueCut{};
        std::deque<Clock::time_point> recentAnswers; // first bytes of the last RateWindow
        double fastestMs = 0; // the quickest recent answer, fading
        bool dead() const { return !everConnected && failures >= FailuresForDead; }
    };
    bool roomIn(Entry &entry, Clock::time_point now) const;
    bool isSilent(const Entry &entry, Clock::time_point now) const;
    void cut(Entry &entry, double factor, std::chrono::milliseconds spacing);
    void holdQueueInTime(Entry &entry, double ms, Clock::time_point now);
    // Answers are queued and the slowest of late already take most of the time-out.
    bool queueNearTimeout(const Entry &entry) const;

    const size_t fixed_;
    const double timeoutMs_;
    std::mutex lock_;
    std::unordered_map<std::string, Entry> entries_;
};

} // namespace orvaprobe
