/*
 * Turns the text of a site, or a redirect's target, into the URL, host and port a request needs,
 * or into an error that says why there can be none. parseSite checks the encoding, supplies a
 * missing scheme, has libcurl parse the whole and reads the parts back through urlPart.
 * parseRedirectTarget first turns away foreign schemes, then hands over to parseSite. The
 * remaining helpers work on plain host or site strings and share no state.
 */
#include "SiteAddress.h"

#include <curl/curl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <memory>

namespace orvaprobe {
namespace {
// "scheme://" at the start, as URLs spell it.
bool hasScheme(const std::string &site) {
    if (site.empty() || !std::isalpha(static_cast<unsigned char>(site[0])))
        return false;
    // The first colon decides. In "localhost:8080" it stands at index 9, where ":80" is not "://",
    // so the text counts as a host with a port.
    for (size_t i = 1; i < site.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(site[i]);
        if (c == ':')
            return site.compare(i, 3, "://") == 0;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

bool isAscii(const std::string &text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

bool isValidUtf8(const std::string &text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray
        // continuation byte such as 0x80 fits no case and gives 0.
        const size_t length = c < 0x80         ? 1
                              : (c >> 5) == 6  ? 2
                              : (c >> 4) == 14 ? 3
                              : (c >> 3) == 30 ? 4
                                               : 0;
        // Lead bytes 0xC0 and 0xC1 could only spell ASCII in two bytes, which UTF-8 forbids. The
        // length test also keeps the loop below inside the text.
        if (length == 0 || i + length > text.size() || (length == 2 && c < 0xC2))
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}
} // namespace

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool isLiteral(const std::string &host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return true;
    unsigned char buffer[sizeof(in6_addr)];
    // inet_pton takes only the full dotted form, so a short form such as "127.1" counts as a name.
    return inet_pton(AF_INET, host.c_str(), buffer) == 1;
}

bool needsLookup(const std::string &host) {
    // ".localhost" is 10 characters long, so something must stand before it. The comparison is
    // case-sensitive: the host has to come in lower case, as parseSite gives it.
    return !isLiteral(host) && host != "localhost" &&
           !(host.size() > 10 && host.ends_with(".localhost"));
}

std::optional<std::string> urlPart(CURLU *url, CURLUPart part, unsigned int flags) {
    // libcurl may hand out memory even with an error (a name that has no punycode form):
    // whatever it gives is freed.
    char *text = nullptr;
    const CURLUcode rc = curl_url_get(url, part, &text, flags);
    std::optional<std::string> value;
    if (rc == CURLUE_OK && text)
        value = text;
    curl_free(text);
    return value;
}

UrlParts parseSite(const std::string &site) {
    UrlParts parts;
    if (!isValidUtf8(site)) {
        parts.error = "URL rejected: the site is not valid UTF-8 text";
        return parts;
    }
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    // A site without a scheme is requested over plain http.
    const std::string full = hasScheme(site) ? site : "http://" + site;
    // The flag lets libcurl parse schemes it does not support, so that the check below can name
    // the scheme and set unsupportedScheme.
    const CURLUcode rc =
        curl_url_set(url.get(), CURLUPART_URL, full.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
        parts.error = std::string("URL rejected: ") + curl_url_strerror(rc);
        return parts;
    }
    if (const auto scheme = urlPart(url.get(), CURLUPART_SCHEME, 0)) {
        if (lowercase(*scheme) != "http" && lowercase(*scheme) != "https") {
            parts.unsupportedScheme = true;
            parts.error = "Protocol \"" + lowercase(*scheme) + "\" not supported";
            return parts;
        }
    }
    parts.port = urlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
    // International names go out in their ASCII (punycode) form.
    const unsigned int asciiHost = isAscii(full) ? 0 : CURLU_PUNYCODE;
    // A name without a punycode form gives no value here; the empty url then keeps ok false.
    parts.url = urlPart(url.get(), CURLUPART_URL, asciiHost).value_or("");
    parts.host = lowercase(urlPart(url.get(), CURLUPART_HOST, asciiHost).value_or(""));
    // A percent sign in the name decodes to any byte: such a name is not one (found by fuzzing).
    parts.ok = !parts.url.empty() && isAscii(parts.host);
    if (!parts.ok)
        parts.error = "URL rejected: the host name cannot be written in ASCII";
    return parts;
}

UrlParts parseRedirectTarget(const std::string &target) {
    const size_t colon = target.find(':');
    if (colon != std::string::npos && colon > 0 &&
        std::isalpha(static_cast<unsigned char>(target[0])) &&
        std::all_of(target.begin(), target.begin() + long(colon), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        })) {
        const std::string scheme = lowercase(target.substr(0, colon));
        if (scheme != "http" && scheme != "https") {
            UrlParts parts;
            parts.unsupportedScheme = true;
            parts.error = "Protocol \"" + scheme + "\" not supported";
            return parts;
        }
    }
    return parseSite(target);
}

std::string roughHost(const std::string &site) {
    size_t start = site.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = site.find_first_of("/?#", start);
    std::string authority = site.substr(start, end == std::string::npos ? end : end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    // The colons inside an IPv6 address must not be taken for the port's. Without a closing
    // bracket, npos + 1 wraps to 0 and the result is empty.
    if (!authority.empty() && authority.front() == '[')
        return authority.substr(0, authority.find(']') + 1);
    return lowercase(authority.substr(0, authority.find(':')));
}

} // namespace orvaprobe
