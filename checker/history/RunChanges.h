#pragma once
#include <string>
#include <vector>

namespace orvaprobe {

// "orvaprobe changes": what changed between two runs of a list, for a person on standard output
// or, with a report file, as one JSON object per changed site there (and the counts on
// standard output). runs: none (the list's latest
// run against the finished one before it), one (that run against the finished one before it)
// or two (the first against the second). Returns the exit status; errors are told on standard
// output.
int printChanges(const std::string &historyPath, const std::string &list,
                 const std::vector<std::string> &runs, const std::string &reportPath);

} // namespace orvaprobe
