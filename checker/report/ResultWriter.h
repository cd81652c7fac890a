#pragma once
#include "Outcome.h"

#include <mutex>
#include <string>
#include <vector>

namespace orvaprobe {

// Where the result lines and the report go. Every event loop shares one writer, and each site's
// lines and its report entry go out whole under one lock. A stream that fails once is written
// no more, and the failure is kept to be told at the end.
class ResultWriter {
  public:
    ResultWriter(int outputFd, int reportFd) : outputFd_(outputFd), reportFd_(reportFd) {}
    ResultWriter(const ResultWriter &) = delete;
    ResultWriter &operator=(const ResultWriter &) = delete;

    void write(const std::string &lines, const std::string &report);
    // One text per stream that could not be written; empty when everything went out.
    std::vector<std::string> failures() const;

  private:
    mutable std::mutex lock_;
    int outputFd_;
    int reportFd_;
    int outputError_ = 0;
    int reportError_ = 0;
};

// A site's result line, after its timing records (an answering site) or its failure's text (one
// that is down) when verbose.
std::string resultLines(const Outcome &outcome, bool verbose, bool colour);

// Writes all of text, going on after interruptions; 0, or the errno of the failed write.
int writeAll(int fd, const std::string &text);

} // namespace orvaprobe
