#pragma once
#include <chrono>
#include <string>
#include <vector>
#include <cstddef>

namespace orvaprobe {

class MarkSigns;
class RunRecorder;

// How one run of the checker goes, as its command line set it.
struct ProbeSettings {
    std::chrono::nanoseconds timeout = std::chrono::seconds(30);
    bool verbose = false;
    bool colour = true;
    int outputFd = 2;
    // Where the report's JSON lines go; -1 for no report.
    int reportFd = -1;
    // Transfers at once; 0 means the built-in bound (also held to the descriptor limit).
    size_t maxParallel = 0;
    // Distinct host names looked up at once by the whole process at one name server, at most,
    // however well it answers (LookupPacer finds how many it takes).
    size_t maxLookups = 512;
    // Lookups in a row that the resolver never answered (nor any other meanwhile); past this
    // many it is taken to hang, and names not yet looked up fail at once. 0: as many as the
    // lookups the pacer starts with.
    size_t maxStuckLookups = 0;
    // Connections under way to one server address at once; 0: adaptive (AddressGate).
    size_t perAddress = 0;
    // Name servers to ask instead of resolv.conf's (c-ares entries); none: resolv.conf's.
    std::vector<std::string> dnsServers;
    // The signs by which sites that answer are marked; none: no marks.
    const MarkSigns *marks = nullptr;
    // Where each verdict goes to be kept, and to get its report line; none: no history.
    RunRecorder *history = nullptr;
};

} // namespace orvaprobe
