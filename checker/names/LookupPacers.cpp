#include "LookupPacers.h"

namespace orvaprobe {

LookupPacers::LookupPacers(size_t ceiling, const std::vector<std::string> &servers) {
    for (const std::string &server : servers)
        pacers_.push_back(std::make_unique<LookupPacer>(ceiling, notes_, server));
    if (pacers_.empty())
        pacers_.push_back(std::make_unique<LookupPacer>(ceiling, notes_, std::string()));
}

// A server that has only refused is passed over while another may answer: its refusals would
// send every lookup on to the others, past their pacers.
bool LookupPacers::tryStart(LookupPacer::Ticket &ticket) {
    const size_t count = pacers_.size();
    std::vector<bool> refuses(count);
    size_t refusing = 0;
    for (size_t server = 0; count > 1 && server < count; ++server)
        refusing += refuses[server] = pacers_[server]->onlyRefuses();
    const size_t first = turn_.load(std::memory_order_relaxed);
    for (size_t k = 0; k < count; ++k) {
        const size_t server = (first + k) % count;
        if (refuses[server] && refusing < count)
            continue;
        if (pacers_[server]->tryStart(ticket)) {
            ticket.server = server;
            turn_.store(server + 1, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

} // namespace orvaprobe
