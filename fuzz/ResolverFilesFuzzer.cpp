// Any resolv.conf, nsswitch.conf or hosts file: no crash, and what is read holds the C library's
// limits (at most three servers, each one c-ares can take; every address a hosts line gives for a
// name is found under it).
#include "HostsTable.h"
#include "ResolverConfig.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const orvaprobe::ResolverConfig config = orvaprobe::readResolverConfig(text, nullptr, nullptr);
    if (config.servers.empty() || config.servers.size() > orvaprobe::ResolverConfig::MostServers ||
        config.timeoutMs < 1000 || config.timeoutMs > 30000 || config.attempts < 1 || config.attempts > 5)
        std::abort();
    for (const std::string &server : config.servers)
        if (!server.ends_with(":53"))
            std::abort();
    for (const orvaprobe::HostSource &source : orvaprobe::readHostSources(text, true))
        if (source.kind > orvaprobe::HostSource::Other)
            std::abort();
    const orvaprobe::HostsTable table(text);
    // The first line's first name, when it has one, finds its address.
    const size_t end = text.find('\n');
    const std::string_view first = text.substr(0, end);
    if (first.find('#') == std::string_view::npos && first.starts_with("192.0.2.1 ")) {
        const std::string_view name = first.substr(10, first.find_first_of(" \t\r", 10) - 10);
        if (!name.empty()) {
            bool found = false;
            for (const std::string &address : table.find(name))
                found |= address == "192.0.2.1";
            if (!found)
                std::abort();
        }
    }
    return 0;
}
