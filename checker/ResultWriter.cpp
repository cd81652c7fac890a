/*
 * Writes result lines and report text under one lock, so calls from several threads cannot mix.
 * The first error on either descriptor is kept and ends writing to that one alone, and failures()
 * turns it into text.
 */
#include "ResultWriter.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace orvaprobe {

int writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        // Zero progress would loop forever, so it counts as EIO.
        if (n == 0)
            return EIO;
        // A short write resumes here: 10 of 30 bytes leaves 20.
        done += size_t(n);
    }
    return 0;
}

void ResultWriter::write(const std::string &lines, const std::string &report) {
    std::lock_guard guard(lock_);
    if (outputFd_ >= 0 && outputError_ == 0)
        outputError_ = writeAll(outputFd_, lines);
    if (reportFd_ >= 0 && reportError_ == 0 && !report.empty())
        reportError_ = writeAll(reportFd_, report);
}

std::vector<std::string> ResultWriter::failures() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> out;
    if (outputError_)
        out.push_back(std::string("cannot write the result lines: ") + std::strerror(outputError_));
    if (reportError_)
        out.push_back(std::string("cannot write the report: ") + std::strerror(reportError_));
    return out;
}

} // namespace orvaprobe
