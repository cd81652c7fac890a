#pragma once
#include <cstddef>

namespace orvaprobe {

// Raises the soft descriptor limit to the hard one and returns how many descriptors the
// transfers may use.
size_t descriptorBudget();

// Descriptors a transfer may hold at once: an address literal needs its one connection; a
// name may give a second address family a try; one whose name is left to libcurl also holds
// the resolver's socket pair. Our own lookups cost none each: they share the few sockets of
// their loop's resolver, counted among the reserved ones.
inline constexpr size_t LiteralCost = 1;
inline constexpr size_t NameCost = 2;
inline constexpr size_t CurlLookupCost = 5;

// What one event loop may have under way at once: transfers within the descriptors it was
// given, and lookups of its own (as many as the lookups' pacer allows). When the system turns out to allow fewer, what is in use then
// becomes the limit, and transfers that end well win the rest back one by one.
class Budget {
  public:
    Budget(size_t descriptors, size_t maxParallel);

    // Nothing under way: whatever is tried next cannot wait for something to end.
    bool idle() const { return active_ + lookingUp_ == 0; }
    bool fits(size_t cost) const;
    size_t lookingUp() const { return lookingUp_; }

    void transferStarted(size_t cost);
    void transferEnded(size_t cost);
    void transferWentWell();
    void lookupStarted();
    void lookupEnded();
    // A lookup given up on: it no longer holds the loop busy.
    void lookupAbandoned();
    // The system allowed fewer descriptors than counted on.
    void outOfDescriptors();

  private:
    size_t descriptors_;
    size_t fullDescriptors_;
    size_t maxParallel_;
    size_t active_ = 0;
    size_t lookingUp_ = 0;
    size_t inUse_ = 0; // descriptors the running transfers may hold
};

} // namespace orvaprobe
