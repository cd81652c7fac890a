#pragma once
#include "ProbeSettings.h"
#include "ResultWriter.h"

#include <string>
#include <vector>

namespace orvaprobe {

// What went wrong with the checker itself (no event loop, a broken poll, output or report that
// could not be written); empty when nothing did.
struct ProbeResult {
    std::vector<std::string> problems;
    std::vector<std::string> notes; // what the user should know of the run, each a line
    bool ok() const { return problems.empty(); }
};

// Sends one GET to every site at the same time and writes one result line per site, in
// the order the checks finish. Each line is written whole with one write. Every site gets
// its line whatever the result says.
ProbeResult probeSites(const std::vector<std::string> &sites, const ProbeSettings &settings);
// The same through a writer the caller holds (the run's history writes through it too), whose
// failures the caller tells.
ProbeResult probeSites(const std::vector<std::string> &sites, const ProbeSettings &settings,
                       ResultWriter &writer);

} // namespace orvaprobe
