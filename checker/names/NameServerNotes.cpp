/*
 * Gathers, under one mutex, what event loops report of their name servers, and turns it into notes
 * for the user. Refusals, failures and waits are kept per server, while answers are one total for
 * all servers. A server's entry comes into being at the first report that names it. The first wait
 * is told at once through the callback, so setTell has to come before it; lines() words the rest
 * from the tallies and leaves them as they are.
 */
#include "NameServerNotes.h"

#include <algorithm>

namespace orvaprobe {

namespace {
// Failures worth a note: a server failing this many lookups, and this share of them, is broken
// or overloaded; a few lame names among many answers are the web's, not the server's.
constexpr size_t ManyFailures = 100;
constexpr size_t FailureShare = 4; // one in
const char *const Others = " --dns-servers names others.";
} // namespace

void NameServerNotes::setTell(Tell tell) {
    std::lock_guard guard(lock_);
    tell_ = std::move(tell);
}

void NameServerNotes::answered() {
    std::lock_guard guard(lock_);
    ++answered_;
}

void NameServerNotes::refused(const std::string &server) {
    std::lock_guard guard(lock_);
    ++servers_[server].refused;
}

void NameServerNotes::failed(const std::string &server) {
    std::lock_guard guard(lock_);
    ++servers_[server].failed;
}

void NameServerNotes::waitBegan(const std::string &server) {
    Tell tell;
    {
        // The lock covers only the bookkeeping: the callback is copied out and run after release,
        // so a slow one holds up no other loop and one that calls back in here cannot deadlock.
        // The flag is set under the lock, so of two loops that begin waiting together one tells;
        // it is shared by all servers, so a second server's wait shows only in lines().
        std::lock_guard guard(lock_);
        servers_[server].waitedOn = true;
        if (toldWait_)
            return;
        toldWait_ = true;
        tell = tell_;
    }
    if (tell)
        tell("Note: the name server " + server +
             " refuses every lookup for now: it limits how many it answers. The run waits for it, "
             "asking once every few seconds.");
}

void NameServerNotes::waited(const std::string &server, Clock::duration length) {
    std::lock_guard guard(lock_);
    servers_[server].waited += length;
}

void NameServerNotes::refusesAll(const std::string &server) {
    std::lock_guard guard(lock_);
    servers_[server].refusesAll = true;
}

std::vector<std::string> NameServerNotes::lines() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> lines;
    for (const auto &[address, server] : servers_) {
        const std::string refusals = std::to_string(server.refused);
        // The strongest finding wins, so a server gets at most one line on refusals; the failure
        // line below is separate and may follow it.
        if (server.refusesAll)
            lines.push_back("Note: the name server " + address + " refused every lookup (" + refusals +
                            "): it answers no names for this machine." + Others);
        else if (server.waitedOn)
            lines.push_back("Note: the name server " + address + " refused " + refusals +
                            " lookups: it limits how many it answers. The run waited " +
                            spoken(server.waited) + " for it." + Others);
        else if (server.refused > 0)
            lines.push_back("Note: the name server " + address + " refused " + refusals +
                            " lookups: it takes only so many at once. They were asked again." + Others);
        // With 100 failures and no refusals, 300 answers still give the note (400 >= 400), and 301
        // do not. The answers counted are those of all servers.
        if (server.failed >= ManyFailures &&
            server.failed * FailureShare >= server.failed + server.refused + answered_)
            lines.push_back("Note: the name server " + address + " failed " + std::to_string(server.failed) +
                            " lookups (SERVFAIL or the like): it may be overloaded or broken. Each "
                            "was asked once more." + Others);
    }
    return lines;
}

std::string NameServerNotes::spoken(Clock::duration length) {
    // Rounds to the nearest second, but never below 1: 200 ms gives 1, 1499 ms gives 1, 1500 ms
    // gives 2. Rounding comes before the split into minutes, so 59.5 s reads "1 min 0 s".
    const long long seconds = std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(length).count() / 1000 +
               (std::chrono::duration_cast<std::chrono::milliseconds>(length).count() % 1000 >= 500));
    if (seconds < 60)
        return std::to_string(seconds) + " s";
    return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
}

} // namespace orvaprobe
