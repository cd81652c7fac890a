/*
 * Decides the mark of a site from its signs and, failing those, from whether it ended on another
 * registrable domain. markOf asks the signs first and turns to movedAway only when they yield no
 * kind. movedAway compares hosts through registrableDomain, which rests on a public suffix list
 * loaded once and shared by later calls.
 */
#include "SiteMark.h"

#include "SiteAddress.h"

#include <curl/curl.h>
#include <libpsl.h>

#include <memory>

namespace orvaprobe {
namespace {

// Debian's list (the publicsuffix package); libpsl's own newest one when it is not there.
const psl_ctx_t *suffixList() {
    // Loaded at the first call and kept until the process ends. It may still be null, which
    // registrableDomain allows for.
    static const psl_ctx_t *const list = [] {
        psl_ctx_t *loaded = psl_load_file("/usr/share/publicsuffix/public_suffix_list.dafsa");
        if (!loaded)
            loaded = psl_load_file("/usr/share/publicsuffix/public_suffix_list.dat");
        return loaded ? static_cast<const psl_ctx_t *>(loaded) : psl_latest(nullptr);
    }();
    return list;
}


std::string withoutLeadingLabel(std::string host) {
    for (const char *label : {"www.", "m."})
        if (host.rfind(label, 0) == 0 && host.size() > std::char_traits<char>::length(label))
            return host.substr(std::char_traits<char>::length(label));
    return host;
}

} // namespace

std::string hostOfUrl(const std::string &address) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    // No default scheme is asked for, so a bare "example.com" does not parse and yields an empty
    // host.
    if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK)
        return {};
    return urlPart(url.get(), CURLUPART_HOST, 0).value_or("");
}

std::string registrableDomain(const std::string &hostText) {
    std::string host = lowercase(hostText);
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    if (host.empty() || isLiteral(host) || host.find('.') == std::string::npos)
        return withoutLeadingLabel(host);
    const psl_ctx_t *list = suffixList();
    const char *domain = list ? psl_registrable_domain(list, host.c_str()) : nullptr;
    // psl_registrable_domain returns a pointer into host, so the result is copied before host goes
    // away. It is null for a public suffix itself, such as "co.uk".
    return domain ? std::string(domain) : withoutLeadingLabel(host);
}

bool movedAway(const std::string &siteHost, const std::string &finalUrl) {
    if (siteHost.empty() || isLiteral(siteHost) || finalUrl.empty())
        return false;
    const std::string finalHost = hostOfUrl(finalUrl);
    if (finalHost.empty() || lowercase(finalHost) == lowercase(siteHost))
        return false;
    // A www. or m. hop is no move, even on a name that the list does not know.
    return registrableDomain(siteHost) != registrableDomain(finalHost) &&
           withoutLeadingLabel(lowercase(siteHost)) != withoutLeadingLabel(lowercase(finalHost));
}

SiteMark markOf(const MarkSigns &signs, const MarkFindings *found, long status,
                const std::string &siteHost, const std::string &finalUrl) {
    const SignedMark signed_ = signs.judge(found, status, siteHost, finalUrl);
    if (signed_.kind != MarkKind::None)
        return {signed_.kind, signed_.reason};
    SiteMark mark;
    if (movedAway(siteHost, finalUrl)) {
        mark.kind = MarkKind::Moved;
        mark.reason = "it ends at " + quotedServerText(finalUrl, 200);
    }
    return mark;
}

} // namespace orvaprobe
