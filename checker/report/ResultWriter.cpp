/*
 * Turns an Outcome into log lines and puts finished text on two descriptors. resultLines builds a
 * site's text without a lock; ResultWriter::write then sends it and the report entry through
 * writeAll under the lock, and failures reads, under the same lock, the errno that stopped each
 * stream.
 */
#include "ResultWriter.h"

#include "LogLine.h"
#include "SiteAddress.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace orvaprobe {
namespace {
std::string timings(const Outcome &o, bool colour) {
    std::string host, port;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    // The flag lets a scheme libcurl does not support parse too. With no final URL, or one that
    // does not parse, host and port stay empty and the lines are still made.
    if (!o.finalUrl.empty() &&
        curl_url_set(url.get(), CURLUPART_URL, o.finalUrl.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
            CURLUE_OK) {
        host = urlPart(url.get(), CURLUPART_HOST, 0).value_or("");
        port = urlPart(url.get(), CURLUPART_PORT, 0).value_or("");
    }
    auto line = [&](const std::string &message) {
        return logLine(Level::Debug, message, o.site, colour);
    };
    // A time never measured is -1 and shows as 0 ms.
    auto ms = [](long long value) { return std::to_string(std::max(0LL, value)) + " ms"; };
    return line("Domain " + host) + line("Port " + port) +
           line("Status Code " + std::to_string(o.status)) + line("DNS Lookup " + ms(o.dnsMs)) +
           line("TCP Connection " + ms(o.connectMs)) + line("TLS Handshake " + ms(o.tlsMs)) +
           line("Server Processing " + ms(o.serverMs)) +
           line("Content Transfer " + ms(o.transferMs)) + line("Total Time " + ms(o.totalMs));
}
} // namespace

std::string resultLines(const Outcome &outcome, bool verbose, bool colour) {
    std::string out;
    if (outcome.up) {
        if (verbose)
            out += timings(outcome, colour);
        out += logLine(Level::Info, "Reachable!", outcome.site, colour);
    } else {
        if (verbose)
            out += logLine(Level::Error, outcome.error, outcome.site, colour);
        out += logLine(Level::Error, "Unreachable!", outcome.site, colour);
    }
    return out;
}

int writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part: of 10 bytes, if the first call takes 6, the next starts at
        // offset 6 with 4 left.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        // A return of 0 sets no errno, and trying again could loop forever.
        if (n == 0)
            return EIO;
        done += size_t(n);
    }
    return 0;
}

void ResultWriter::write(const std::string &lines, const std::string &report) {
    std::lock_guard guard(lock_);
    // A negative descriptor turns its stream off. Each stream has its own error, so one that fails
    // leaves the other going.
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
