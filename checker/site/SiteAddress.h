#pragma once
#include <curl/curl.h>

#include <optional>
#include <string>

namespace orvaprobe {

// A site as the checker requests it.
struct UrlParts {
    bool ok = false;
    std::string url;   // with a scheme, the host in ASCII (punycode)
    std::string host;  // lower case, ASCII
    std::string port;  // the port the request goes to, the scheme's own when none is given
    std::string error; // why the site cannot be requested, when not ok
    bool unsupportedScheme = false; // a scheme other than http and https
};

// Parses a site; a site without a scheme gets "http://". Text that is not UTF-8, a scheme other
// than http and https, or text that no URL can be made of, is not ok.
UrlParts parseSite(const std::string &site);
// A redirect's target, which libcurl has made absolute: any "scheme:" other than http and https
// (data:, mailto:, ftp://) is an unsupported scheme, not a host name.
UrlParts parseRedirectTarget(const std::string &target);

// An IPv4 address or a bracketed IPv6 address.
bool isLiteral(const std::string &host);
// Names that need a lookup of ours: neither address literals nor the local host.
bool needsLookup(const std::string &host);
// The host part of a site as typed, without parsing it fully.
std::string roughHost(const std::string &site);
std::string lowercase(std::string text);
// One part of a parsed URL; nothing when libcurl cannot give it.
std::optional<std::string> urlPart(CURLU *url, CURLUPart part, unsigned int flags);

} // namespace orvaprobe
