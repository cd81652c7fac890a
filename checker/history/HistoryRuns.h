#pragma once
#include "Sqlite.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvaprobe {

// A run as the history's readers see it.
struct RunInfo {
    int64_t id = 0;
    std::string list;  // its list's name
    std::string kind;  // "full" or "partial"
    std::string state; // "running", "finished" or "cut short" (a run whose checker is gone)
    int64_t startedMs = 0;
    int64_t sites = 0;
    std::string sitesHash;
    std::string signsHash;
    bool pruned = false; // only the verdicts that changed a site's state are kept (if any)
    bool expired = false; // past the kept days: none of its verdicts is kept
    bool pending = false; // its verdicts still wait in a file of their own
    std::string pendingToken; // that file's
};

std::optional<int64_t> listId(Database &db, const std::string &name);
std::optional<RunInfo> runInfo(Database &db, int64_t id);
// The list's full runs, newest first.
std::vector<RunInfo> fullRuns(Database &db, int64_t list);
// Verdicts the run holds, those still waiting beside the history (at historyPath) too.
int64_t verdictCount(Database &db, const std::string &historyPath, const RunInfo &run);

} // namespace orvaprobe
