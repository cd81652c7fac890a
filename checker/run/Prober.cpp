#include "Prober.h"

#include "Budget.h"
#include "EventLoop.h"
#include "ResolverConfig.h"
#include "ResultWriter.h"
#include "SiteAddress.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace orvaprobe {
namespace {
// Each running transfer costs about 15 KB of libcurl's memory: this many at once keeps a run
// under 100 MB whatever the length of the list.
constexpr size_t MaxTransfersAtOnce = 5000;
} // namespace

ProbeResult probeSites(const std::vector<std::string> &sites, const ProbeSettings &settings) {
    ResultWriter writer(settings.outputFd, settings.reportFd);
    ProbeResult result = probeSites(sites, settings, writer);
    for (std::string &failure : writer.failures())
        result.problems.push_back(std::move(failure));
    return result;
}

ProbeResult probeSites(const std::vector<std::string> &sites, const ProbeSettings &settings,
                       ResultWriter &writer) {
    AddressGate gate(settings.perAddress,
                     std::chrono::duration_cast<std::chrono::milliseconds>(settings.timeout));
    LookupPacers lookups(settings.maxLookups,
                         startingServers(systemResolverConfig(settings.dnsServers)));
    // Notes go where the checker's other messages go, not among the result lines.
    lookups.notes().setTell([](const std::string &line) { writeAll(STDOUT_FILENO, line + "\n"); });
    const size_t descriptors = descriptorBudget();
    const size_t parallel = settings.maxParallel ? settings.maxParallel : MaxTransfersAtOnce;
    // Large lists are shared among a few event loops, one per core, so that starting many
    // thousands of connections does not wait on one core. Every site of one name stays in
    // one loop, so each name is still looked up once.
    constexpr size_t SitesPerExtraLoop = 500;
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t loops =
        std::clamp<size_t>(sites.size() / SitesPerExtraLoop, 1, std::min<size_t>(cores, 4));
    std::vector<std::string> broken(loops);
    if (loops == 1) {
        const std::vector<std::string_view> all(sites.begin(), sites.end());
        EventLoop run(all, settings, writer, gate, descriptors, parallel, lookups);
        if (!run.execute())
            broken[0] = run.brokenBecause();
    } else {
        // Each share is counted first and made to measure: a long list's shares grown by
        // doubling would hold up to twice the room they need for the whole run.
        std::vector<unsigned char> shareOf(sites.size());
        std::vector<size_t> counts(loops);
        for (size_t i = 0; i < sites.size(); ++i) {
            const std::string host = roughHost(sites[i]);
            shareOf[i] = static_cast<unsigned char>(
                needsLookup(host) ? std::hash<std::string>{}(host) % loops : i % loops);
            ++counts[shareOf[i]];
        }
        std::vector<std::vector<std::string_view>> shares(loops);
        for (size_t k = 0; k < loops; ++k)
            shares[k].reserve(counts[k]);
        for (size_t i = 0; i < sites.size(); ++i)
            shares[shareOf[i]].push_back(sites[i]);
        shareOf = {};
        std::vector<std::thread> threads;
        for (size_t k = 0; k < loops; ++k)
            threads.emplace_back([&, k] {
                // The resolver's room, like the descriptors, is the whole process's to share.
                EventLoop run(shares[k], settings, writer, gate, descriptors / loops,
                              std::max<size_t>(1, parallel / loops), lookups);
                if (!run.execute())
                    broken[k] = run.brokenBecause();
            });
        for (auto &thread : threads)
            thread.join();
    }
    ProbeResult result;
    result.notes = lookups.notes().lines();
    for (const std::string &why : broken)
        if (!why.empty())
            result.problems.push_back("the checker failed: " + why);
    return result;
}

} // namespace orvaprobe
