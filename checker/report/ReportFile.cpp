/*
 * Gives the report a descriptor of its own, close-on-exec either way.
 */
#include "ReportFile.h"

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace orvaprobe {

int openReportFile(const std::string &path) {
    if (path != "-")
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    // Text still buffered would otherwise come out on standard error after the dup2.
    std::cout.flush();
    std::fflush(stdout);
    // From 3 up, clear of the standard streams.
    const int report = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (report >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        ::close(report);
        return -1;
    }
    return report;
}

} // namespace orvaprobe
