#pragma once
#include "LookupPacer.h"
#include "NameServerNotes.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace orvaprobe {

// The process's pacers, one for each name server that lookups start at: the servers taken in
// turn (rotate, or servers given by the user) each have a room and a rate of their own, as two
// forwarders of 150 hold 300 together but a dead or rate-limited one holds nothing; under the
// C library's order every lookup starts at the first server, and one pacer paces them all.
// A lookup starts at the next server in turn that has room for it.
class LookupPacers {
  public:
    // servers: the name servers lookups start at, by the resolver's index (one pacer when empty).
    LookupPacers(size_t ceiling, const std::vector<std::string> &servers);

    // A place for one more lookup now, at the server in ticket.server; false when none has room.
    bool tryStart(LookupPacer::Ticket &ticket);
    // The pacer of the server a lookup started at.
    LookupPacer &of(const LookupPacer::Ticket &ticket) { return *pacers_[ticket.server]; }
    size_t count() const { return pacers_.size(); }
    NameServerNotes &notes() { return notes_; }

  private:
    NameServerNotes notes_;
    std::vector<std::unique_ptr<LookupPacer>> pacers_;
    std::atomic<size_t> turn_{0};
};

} // namespace orvaprobe
