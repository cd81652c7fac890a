#pragma once
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvaprobe {

// How many connections each server address may have under way at once, for the whole process:
// every event loop asks the one gate. Thousands of names on one modest server (shared hosting,
// parking) must not all knock at once: its listen queue would overflow, the kernel would drop
// the connection attempts, and live sites would time out waiting for retransmissions.
//
// A place is held while a connection is being made and answered, not while it merely waits: a
// connection to a server that has never answered gives its place back once it stands AnswerWait,
// any other after SlowConnect, so places turn over and a site never waits long behind silent
// ones, while a live server that slows down is not sent more than it can take.
//
// Adaptive (the default): an address starts at StartLimit; quick connects raise its limit by
// one for every limit of them; a slow connect (a retried SYN), or a refusal, reset or failed
// connect while other connects to it succeed, halves it (once a SlowConnect at most), never below
// FloorLimit. An address where nothing has ever connected and whose first connects failed holds
// nothing back: a dead address must not line its time-outs up. Nor does one that takes every
// connection and has never answered on any (a silent server): its connections cost it nothing,
// and its sites would only wait their turn to time out. A fixed limit stays as given.
class AddressGate {
  public:
    static constexpr size_t StartLimit = 16;
    static constexpr size_t FloorLimit = 4;
    static constexpr size_t FailuresForDead = 3;
    static constexpr std::chrono::milliseconds SlowConnect{1000};
    static constexpr std::chrono::milliseconds AnswerWait{250};

    // fixed = 0: adaptive.
    explicit AddressGate(size_t fixed = 0) : fixed_(fixed) {}

    // Takes a place for a connection to address; false when the address is full.
    bool enter(const std::string &address);
    void giveBack(const std::string &address);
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
    // A connection to address stood SlowConnect without an answer; or an answer came.
    void unanswered(const std::string &address);
    void answered(const std::string &address);
    bool hasAnswered(const std::string &address);
    size_t limitOf(const std::string &address);

  private:
    struct Entry {
        double limit = StartLimit;
        size_t inFlight = 0;
        bool everConnected = false;
        size_t failures = 0; // connects that failed before any succeeded
        bool everAnswered = false;
        size_t unanswered = 0; // connections that stood without an answer before any came
        double connectMs = 0; // smoothed time of its quick connects
        std::chrono::steady_clock::time_point lastCut{};
        bool open() const {
            return (!everConnected && failures >= FailuresForDead) ||
                   (!everAnswered && unanswered >= FailuresForDead);
        }
    };
    bool roomIn(const Entry &entry) const;
    void cut(Entry &entry);

    const size_t fixed_;
    std::mutex lock_;
    std::unordered_map<std::string, Entry> entries_;
};

} // namespace orvaprobe
