/*
 * Replays a saved HTTP answer through the scanner and judges it like a fetched one. markSavedPage
 * consumes the text from the front: head after head while it begins with "HTTP/", then the rest as
 * the body. Redirects between heads are reported to the signs as they are met, and their findings
 * are joined with the scan's before the judgement. The status judged is that of the last head.
 */
#include "SavedPage.h"

#include "SiteAddress.h"
#include "SiteMark.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace orvaprobe {
namespace {

// The next line of text, without its line end, taken off its front.
std::string_view nextLine(std::string_view &text) {
    // Without a further line end, end is npos: the line is all that remains and text becomes
    // empty, which ends the loops that call this.
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// target (a Location header's value) made absolute against base.
std::string resolvedUrl(const std::string &base, std::string_view target) {
    while (!target.empty() && (target.front() == ' ' || target.front() == '\t'))
        target.remove_prefix(1);
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, std::string(target).c_str(),
                     CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::string(target);
    return urlPart(url.get(), CURLUPART_URL, 0).value_or(std::string(target));
}

} // namespace

SignedMark markSavedPage(const MarkSigns &signs, std::string_view saved, const std::string &host) {
    MarkScratch scratch(&signs);
    AnswerScan scan;
    scan.start(&signs, scratch.get());
    MarkFindings led;
    long status = 0;
    // The made-up host only serves as a base for relative redirects; without a host, judge gets an
    // empty address instead.
    std::string url = "http://" + (host.empty() ? std::string("saved.invalid") : host) + "/";
    // Heads one after another (a 1xx, redirects saved with -L), then the last one's body.
    while (saved.starts_with("HTTP/")) {
        std::string_view line = nextLine(saved);
        const size_t space = line.find(' ');
        // The three characters after the first space: "HTTP/1.1 301 Moved" gives 301.
        status = space == std::string_view::npos
                     ? 0
                     : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        scan.header(line);
        std::string location;
        while (!saved.empty()) {
            line = nextLine(saved);
            if (line.empty())
                break;
            scan.header(line);
            // "location:" is nine characters long; a longer line is asked for, so a header with no
            // value is not taken for a redirect.
            if (line.size() > 9 && lowercase(std::string(line.substr(0, 9))) == "location:")
                location = std::string(line.substr(9));
        }
        // A redirect whose answer follows: where it leads, as the checker sees it.
        if (status >= 300 && status < 400 && !location.empty() && saved.starts_with("HTTP/")) {
            // url moves along with each hop, so the next relative Location is resolved against the
            // address that sent it.
            const std::string target = resolvedUrl(url, location);
            signs.onRedirect(hostOfUrl(url), target, led);
            url = target;
        }
    }
    scan.body(saved.data(), saved.size());
    std::unique_ptr<MarkFindings> found = scan.finish();
    if (!led.empty()) {
        led.addFrom(found ? *found : MarkFindings{});
        found = std::make_unique<MarkFindings>(std::move(led));
    }
    return signs.judge(found.get(), status, host, host.empty() ? std::string() : url);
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
