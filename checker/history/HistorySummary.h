#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace orvaprobe {

// "orvaprobe history": per list, the runs kept, the file's size and what pruning will free; with
// sites, whether the list's last run was cut short with these very sites and how far it came.
// As text on standard output and, with a report file, one JSON object per list. Returns the
// exit status.
int printHistory(const std::string &historyPath, const std::string &list,
                 const std::vector<std::string> &sites, bool sitesGiven,
                 const std::string &reportPath, size_t keepRuns);

} // namespace orvaprobe
