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
};

// Raises the soft descriptor limit to the hard one and returns how many descriptors the
// transfers may use.
size_t descriptorBudget();

// Sends one GET to every site at the same time and writes one result line per site, in
// the order the checks finish. Each line is written whole with one write. False when the
// checker itself failed (no event loop, a broken poll): every site still gets its line.
bool probeSites(const std::vector<std::string> &sites, const ProbeSettings &settings);

} // namespace orvaprobe
