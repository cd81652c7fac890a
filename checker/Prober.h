#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace orvaprobe {

struct ProbeSettings {
    std::chrono::nanoseconds timeout = std::chrono::seconds(30);
    bool verbose = false;
    bool colour = true;
    int outputFd = 2;
    // Where the report's JSON lines go; -1 for no report.
    int reportFd = -1;
    // Transfers at once; 0 means the built-in bound (also held to the descriptor limit).
    size_t maxParallel = 0;
    // Distinct host names looked up at once.
    size_t maxLookups = 64;
    // Lookups given up on (every site that waited for them timed out) whose threads have not
    // come back; past this many the system's resolver is taken to hang, and names not yet
    // looked up fail at once. 0: twice the lookups at once.
    size_t maxStuckLookups = 0;
};

// Raises the soft descriptor limit to the hard one and returns how many descriptors the
// transfers may use.
size_t descriptorBudget();

// What went wrong with the checker itself (no event loop, a broken poll, output or report that
// could not be written); empty when nothing did.
struct ProbeResult {
    std::vector<std::string> problems;
    bool ok() const { return problems.empty(); }
};

// Sends one GET to every site at the same time and writes one result line per site, in
// the order the checks finish. Each line is written whole with one write. Every site gets
// its line whatever the result says.
ProbeResult probeSites(const std::vector<std::string> &sites, const ProbeSettings &settings);

} // namespace orvaprobe
