#include "AddressGate.h"

#include <algorithm>

namespace orvaprobe {

namespace {
using std::chrono::milliseconds;
// Answers that come within this share of the time-out leave room to grow, however they vary.
constexpr double QuickShare = 1.0 / 8;
// Answers slower than this share of the time-out, where a queue has formed, leave too little of
// it: the limit comes down towards TargetShare.
constexpr double SlowShare = 1.0 / 3;
constexpr double TargetShare = 1.0 / 4;
// Answers whose mean is one measure of the address's pace: the best is the least of these means.
// (The least of single answers, or of a smoothed time, would take a lucky run of quick pages
// for the pace and see a queue where there is none.)
constexpr int Block = 16;
// The time in which a server should answer every request the gate lets it hold, as a share of
// the time-out: the rest is for the slowest pages and the bodies.
constexpr double DrainShare = 0.6;
// Answers over which a server's pace (answers a second) is reckoned, and how many make one.
constexpr auto RateWindow = milliseconds(1000);
constexpr size_t RateAnswers = 4;
// Where answers are queued, the slowest of them should come within this share of the time-out
// (the rest is for the body and the loop's turns), and the queue grows only while they come
// within GrowShare.
constexpr double SlowestShare = 0.7;
constexpr double GrowShare = 0.6;
} // namespace

bool AddressGate::isSilent(const Entry &entry, Clock::time_point now) const {
    if (entry.inFlight == 0 && !entry.endedUnanswered)
        return false;
    // A server that has answered before is given time to come back; one that never has, as long
    // as a connection may take to show its first byte anywhere near.
    const double patienceMs = entry.everAnswered
                                  ? std::max(double(SilentAfter.count()), 3 * entry.slowestMs)
                                  : double(SlowConnect.count());
    return now - entry.quietSince >= milliseconds(long(patienceMs));
}

bool AddressGate::roomIn(Entry &entry, Clock::time_point now) const {
    if (fixed_)
        return entry.inFlight < fixed_;
    if (entry.dead() || isSilent(entry, now))
        return true;
    return double(entry.inFlight) < entry.limit;
}

bool AddressGate::enter(const std::string &address, Clock::time_point now) {
    std::lock_guard guard(lock_);
    Entry &entry = entries_[address];
    if (!roomIn(entry, now))
        return false;
    // The silence of an address counts from when places began to be held, or from its last
    // answer; places that ended without one leave it running.
    if (entry.inFlight == 0 && !entry.endedUnanswered)
        entry.quietSince = now;
    ++entry.inFlight;
    return true;
}

bool AddressGate::isDead(const std::string &address) {
    std::lock_guard guard(lock_);
    const auto it = entries_.find(address);
    return it != entries_.end() && it->second.dead();
}

void AddressGate::giveBack(const std::string &address, bool answered) {
    std::lock_guard guard(lock_);
    Entry &entry = entries_[address];
    if (entry.inFlight > 0)
        --entry.inFlight;
    if (!answered)
        entry.endedUnanswered = true;
}

// Requests that went out together come back bad together: they count as one signal, once
// within spacing.
void AddressGate::cut(Entry &entry, double factor, milliseconds spacing) {
    const auto now = Clock::now();
    if (now - entry.lastCut < spacing)
        return;
    entry.lastCut = now;
    entry.limit = std::max<double>(FloorLimit, entry.limit * factor);
}

void AddressGate::connected(const std::string &address, milliseconds took) {
    std::lock_guard guard(lock_);
    Entry &entry = entries_[address];
    const double ms = double(took.count());
    if (took >= SlowConnect) {
        entry.everConnected = true;
        cut(entry, 0.5, SlowConnect);
        return;
    }
    entry.connectMs = entry.everConnected ? entry.connectMs + (ms - entry.connectMs) / 8 : ms;
    entry.everConnected = true;
}

void AddressGate::behind(const std::string &address) {
    std::lock_guard guard(lock_);
    Entry &entry = entries_[address];
    if (entry.everConnected)
        cut(entry, 0.5, SlowConnect);
}

bool AddressGate::connectsQuickly(const std::string &address) {
    std::lock_guard guard(lock_);
    const Entry &entry = entries_[address];
    return entry.everConnected && entry.connectMs * 4 < double(AnswerWait.count());
}

void AddressGate::failed(const std::string &address) {
    std::lock_guard guard(lock_);
    Entry &entry = entries_[address];
    if (entry.everConnected)
        cut(entry, 0.5, SlowConnect);
    else
        ++entry.failures;
}

void AddressGate::firstByte(const std::string &address, milliseconds took, Clock::time_point now) {
    std::lock_guard guard(lock_);
    Entry &entry = entries_[address];
    const double ms = std::max(1.0, double(took.count()));
    entry.answerMs = entry.everAnswered ? entry.answerMs + (ms - entry.answerMs) / 8 : ms;
    entry.blockMs += ms;
    if (++entry.blockAnswers == Block) {
        const double mean = entry.blockMs / Block;
        entry.bestMs = entry.bestMs > 0 ? std::min(entry.bestMs, mean) : mean;
        entry.blockMs = 0;
        entry.blockAnswers = 0;
    }
    const bool warm = entry.bestMs > 0;
    // No queue to speak of: answers about as fast as ever.
    const bool unqueued = warm && entry.answerMs <= 1.5 * entry.bestMs;
    entry.slowestMs = std::max(ms, entry.slowestMs * 0.95);
    entry.everAnswered = true;
    entry.everConnected = true;
    entry.quietSince = now;
    entry.endedUnanswered = false;
    holdQueueInTime(entry, ms, now);
    const bool quick = ms <= QuickShare * timeoutMs_;
    if (quick && entry.limit < StartLimit && entry.lastCut == Clock::time_point{}) {
        ++entry.limit; // a cold address that answers quickly: up to StartLimit at once
        return;
    }
    if (entry.answerMs <= QuickShare * timeoutMs_ || (unqueued && !queueNearTimeout(entry))) {
        entry.limit += 1 / entry.limit;
    } else if ((warm && entry.answerMs > 2 * entry.bestMs &&
                entry.answerMs > SlowShare * timeoutMs_) ||
               entry.answerMs > 1.5 * SlowShare * timeoutMs_) {
        // A queue has formed (answers take twice their best) and eats into the time-out, or
        // answers take half the time-out: down towards the target, once per answer time, so that
        // the cut shows in the answers before the next one.
        cut(entry, std::max(0.5, TargetShare * timeoutMs_ / entry.answerMs),
            milliseconds(long(entry.answerMs)));
    }
}

// A small pool of workers behind a deep queue answers every request in the end, but the last in
// line only after the whole queue: what the server holds must drain well within the time-out.
// Its pace is read from its recent answers (held / pace = the time to answer them all), and only
// where answers are queued (slower than its quickest), so that a server slow in itself but
// answering many at once is not held back.
void AddressGate::holdQueueInTime(Entry &entry, double ms, Clock::time_point now) {
    entry.fastestMs = entry.fastestMs > 0 ? std::min(ms, entry.fastestMs * 1.02) : ms;
    auto &recent = entry.recentAnswers;
    recent.push_back(now);
    while (now - recent.front() > RateWindow)
        recent.pop_front();
    if (recent.size() < RateAnswers || entry.answerMs <= 1.5 * entry.fastestMs)
        return;
    const double spanMs = std::max(
        double(std::chrono::duration_cast<milliseconds>(now - recent.front()).count()), 250.0);
    const double perMs = double(recent.size() - 1) / spanMs;
    const double budgetMs = DrainShare * timeoutMs_;
    if (double(entry.inFlight) / perMs > budgetMs)
        entry.limit = std::max<double>(FloorLimit, std::min(entry.limit, perMs * budgetMs));
    // The slowest page behind the longest wait must still come in time: where the slowest recent
    // answers run past SlowestShare of the time-out, the queue is shortened by the places that
    // drain in the excess (no more than the wait a typical answer has), once per slowest answer,
    // so that the cut shows before the next one.
    const double queuedMs = entry.answerMs - entry.fastestMs;
    const double overMs = std::min(entry.slowestMs - SlowestShare * timeoutMs_, queuedMs);
    if (overMs > 0 && now - entry.lastQueueCut >= milliseconds(long(entry.slowestMs))) {
        entry.lastQueueCut = now;
        entry.limit = std::max<double>(
            FloorLimit, std::min(entry.limit, double(entry.inFlight) - overMs * perMs));
    }
}

bool AddressGate::queueNearTimeout(const Entry &entry) const {
    return entry.slowestMs > GrowShare * timeoutMs_ &&
           entry.answerMs > 1.5 * entry.fastestMs;
}

size_t AddressGate::limitOf(const std::string &address) {
    std::lock_guard guard(lock_);
    const Entry &entry = entries_[address];
    return fixed_ ? fixed_ : size_t(entry.limit);
}

} // namespace orvaprobe
