/*
 * Decides, address by address, whether one more connection may start, and adjusts that allowance
 * from reported outcomes. A caller that got true from enter holds a place until giveBack; the
 * reports made through the other methods change the address's entry, which roomIn reads at the
 * next enter. One mutex guards the map, and roomIn and cut rely on their caller holding it.
 */
#include "AddressGate.h"

#include <algorithm>

namespace orvaprobe {

bool AddressGate::roomIn(const Entry &entry) const {
    if (entry.open())
        return true;
    const double limit = fixed_ ? double(fixed_) : entry.limit;
    // The limit may be fractional: at 16.0625, 16 in flight still leaves room for a 17th.
    return double(entry.inFlight) < limit;
}

bool AddressGate::enter(const std::string &address) {
    std::lock_guard guard(lock_);
    Entry &entry = entries_[address];
    if (!roomIn(entry))
        return false;
    ++entry.inFlight;
    return true;
}

void AddressGate::giveBack(const std::string &address) {
    std::lock_guard guard(lock_);
    Entry &entry = entries_[address];
    // The count is unsigned, so going below zero would wrap and leave the address full.
    if (entry.inFlight > 0)
        --entry.inFlight;
}

// Connects that went out together come back bad together: they count as one signal.
void AddressGate::cut(Entry &entry) {
    const auto now = std::chrono::steady_clock::now();
    if (now - entry.lastCut < SlowConnect)
        return;
    entry.lastCut = now;
    // Repeated cuts take 16 to 8, then 4, and stay there.
    entry.limit = std::max<double>(FloorLimit, entry.limit / 2);
}

void AddressGate::connected(const std::string &address, std::chrono::milliseconds took) {
    std::lock_guard guard(lock_);
    Entry &entry = entries_[address];
    const double ms = double(took.count());
    if (took >= SlowConnect) {
        entry.everConnected = true;
        cut(entry);
        return;
    }
    // Later times move the average an eighth of the way: 40 ms, then 120 ms, gives 50.
    entry.connectMs = entry.everConnected ? entry.connectMs + (ms - entry.connectMs) / 8 : ms;
    entry.everConnected = true;
    entry.limit += 1 / entry.limit;
}

void AddressGate::behind(const std::string &address) {
    std::lock_guard guard(lock_);
    Entry &entry = entries_[address];
    if (entry.everConnected)
        cut(entry);
}

bool AddressGate::connectsQuickly(const std::string &address) {
    std::lock_guard guard(lock_);
    const Entry &entry = entries_[address];
    // With AnswerWait at 250 ms, the average must be under 62.5 ms.
    return entry.everConnected && entry.connectMs * 4 < double(AnswerWait.count());
}

void AddressGate::failed(const std::string &address) {
    std::lock_guard guard(lock_);
    Entry &entry = entries_[address];
    if (entry.everConnected)
        cut(entry);
    else
        ++entry.failures;
}

void AddressGate::unanswered(const std::string &address) {
    std::lock_guard guard(lock_);
    ++entries_[address].unanswered;
}

void AddressGate::answered(const std::string &address) {
    std::lock_guard guard(lock_);
    // Nothing resets this, so earlier unanswered connections stop counting in open() for good.
    entries_[address].everAnswered = true;
}

bool AddressGate::hasAnswered(const std::string &address) {
    std::lock_guard guard(lock_);
    return entries_[address].everAnswered;
}

size_t AddressGate::limitOf(const std::string &address) {
    std::lock_guard guard(lock_);
    const Entry &entry = entries_[address];
    return fixed_ ? fixed_ : size_t(entry.limit);
}

} // namespace orvaprobe
