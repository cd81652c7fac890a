#include "SavedPage.h"

#include <cstdlib>

namespace orvaprobe {
namespace {

// The next line of text, without its line end, taken off its front.
std::string_view nextLine(std::string_view &text) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace

SignedMark markSavedPage(const MarkSigns &signs, std::string_view saved, const std::string &host) {
    MarkScratch scratch(&signs);
    AnswerScan scan;
    scan.start(&signs, scratch.get());
    long status = 0;
    // Heads one after another (a 1xx, redirects saved with -L), then the last one's body.
    while (saved.starts_with("HTTP/")) {
        std::string_view line = nextLine(saved);
        const size_t space = line.find(' ');
        status = space == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        scan.header(line);
        while (!saved.empty()) {
            line = nextLine(saved);
            if (line.empty())
                break;
            scan.header(line);
        }
    }
    scan.body(saved.data(), saved.size());
    const std::unique_ptr<MarkFindings> found = scan.finish();
    return signs.judge(found.get(), status, host, host.empty() ? std::string() : "http://" + host + "/");
}

std::string hostOfSavedPage(const std::string &fileName) {
    const size_t at = fileName.rfind('@');
    if (at == std::string::npos)
        return {};
    std::string host = fileName.substr(at + 1);
    for (const char *extension : {".http", ".txt"})
        if (host.ends_with(extension))
            host.resize(host.size() - std::char_traits<char>::length(extension));
    return host;
}

} // namespace orvaprobe
