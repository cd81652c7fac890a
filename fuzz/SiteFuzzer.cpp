// Any site text: no crash; a site that parses has an http or https address whose host is ASCII.
#include "SiteAddress.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::setlocale(LC_CTYPE, "C.UTF-8"); // as the checker's main sets it
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string site(reinterpret_cast<const char *>(data), size);
    const orvaprobe::UrlParts parts = orvaprobe::parseSite(site);
    if (parts.ok) {
        if (parts.url.rfind("http://", 0) != 0 && parts.url.rfind("https://", 0) != 0)
            std::abort();
        for (const char c : parts.host)
            if (static_cast<unsigned char>(c) >= 0x80)
                std::abort();
        if (parts.port.empty())
            std::abort();
    } else if (parts.error.empty()) {
        std::abort();
    }
    (void)orvaprobe::roughHost(site);
    (void)orvaprobe::needsLookup(parts.host);
    return 0;
}
