/*
 * Turns resolver settings from text into plain structs: resolv.conf with its two environment
 * overrides, a comma-separated server list, and the hosts line of nsswitch.conf. The parsers take
 * their text as arguments, and thin system functions beside them read the files and the
 * environment and pass it in. Parsing the system's files is lenient, an unknown or unreadable item
 * being skipped, while a server list is refused whole at its first bad entry. Both server parsers
 * share one address check, so their entries have the same form.
 */
#include "ResolverConfig.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace orvaprobe {

namespace {
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// The line's rest after keyword and a blank, as the C library matches its keywords.
bool keyword(std::string_view line, std::string_view name, std::string_view &rest) {
    // A line that ends right after the keyword does not match, nor does an indented one. Testing
    // the size first keeps line[name.size()] in range.
    if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
        (line[name.size()] != ' ' && line[name.size()] != '\t'))
        return false;
    // rest views the caller's line, so it must be used before the next getline overwrites that
    // line.
    rest = line.substr(name.size() + 1);
    return true;
}

// Runs over each options line and then over RES_OPTIONS, so a later number replaces an earlier
// one, while rotate and use-vc can be switched on here but not off.
void readOptions(std::string_view text, ResolverConfig &config) {
    for (const std::string &word : words(text)) {
        // -1 means the word is not this option, and a negative number written there is ignored the
        // same way. atoi gives 0 when no digits follow, so "timeout:" is clamped to 1 second, and
        // "timeout:60" to 30, stored as 30000 ms.
        const auto value = [&](const char *name) {
            return word.rfind(name, 0) == 0 ? std::atoi(word.c_str() + std::strlen(name)) : -1;
        };
        if (const int timeout = value("timeout:"); timeout >= 0)
            config.timeoutMs = std::clamp(timeout, 1, 30) * 1000;
        else if (const int attempts = value("attempts:"); attempts >= 0)
            config.attempts = std::clamp(attempts, 1, 5);
        else if (word == "rotate")
            config.rotate = true;
        else if (word == "use-vc" || word == "usevc")
            config.useVc = true;
    }
}

// A name server's address as c-ares takes it; empty when it is none (a scoped link-local
// address, which this c-ares cannot take, is one of those).
std::string serverEntry(const std::string &address) {
    // Sixteen bytes hold an IPv6 address, the larger of the two. The bytes are thrown away: only
    // whether inet_pton accepts the text matters.
    unsigned char bytes[16];
    // readServerList relies on the two-digit port at the end, which it cuts off to put its own
    // there.
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1)
        return address + ":53";
    if (inet_pton(AF_INET6, address.c_str(), bytes) == 1)
        return "[" + address + "]:53";
    return {};
}

// Sets search even when nothing is left, because an empty list (no search domain) differs from an
// unset one (the host name's own domain). Each call replaces what an earlier line set.
void setSearch(ResolverConfig &config, const std::vector<std::string> &domains) {
    std::vector<std::string> kept;
    for (const std::string &domain : domains)
        if (domain != "." && !domain.empty())
            kept.push_back(domain);
    config.search = std::move(kept);
}

std::string readWhole(const char *path, bool &present) {
    std::ifstream in(path);
    present = bool(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

// Name servers add up over the lines, while the last domain or search line wins. The environment
// is applied after the file so that it overrides it; resOptions and localDomain may be null,
// meaning not set.
ResolverConfig readResolverConfig(std::string_view resolvConf, const char *resOptions,
                                  const char *localDomain) {
    ResolverConfig config;
    std::istringstream lines{std::string(resolvConf)};
    for (std::string text; std::getline(lines, text);) {
        const std::string_view line = text;
        std::string_view rest;
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (keyword(line, "nameserver", rest)) {
            const std::vector<std::string> address = words(rest);
            // Only accepted addresses count towards the limit: one that serverEntry turns down
            // leaves its place to a later line.
            if (config.servers.size() < ResolverConfig::MostServers && !address.empty())
                if (std::string entry = serverEntry(address[0]); !entry.empty())
                    config.servers.push_back(std::move(entry));
        } else if (keyword(line, "domain", rest)) {
            std::vector<std::string> domain = words(rest);
            // Words after the first are dropped; min keeps resize from adding an empty word when
            // there is none.
            domain.resize(std::min<size_t>(domain.size(), 1));
            setSearch(config, domain);
        } else if (keyword(line, "search", rest)) {
            setSearch(config, words(rest));
        } else if (keyword(line, "options", rest)) {
            readOptions(rest, config);
        }
    }
    if (config.servers.empty())
        config.servers.push_back("127.0.0.1:53"); // the C library's default: this machine
    if (resOptions)
        readOptions(resOptions, config);
    if (localDomain)
        setSearch(config, words(localDomain));
    return config;
}

std::optional<std::vector<std::string>> readServerList(std::string_view list) {
    std::vector<std::string> servers;
    size_t at = 0;
    // at may equal the size, so an empty list or a trailing comma yields an empty item, which
    // serverEntry refuses. After the last item at is size + 1, which ends the loop.
    while (at <= list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        std::string item(list.substr(at, comma - at));
        at = comma + 1;
        std::string address = item, port = "53";
        if (!item.empty() && item[0] == '[') {
            const size_t close = item.find(']');
            if (close == std::string::npos || (close + 1 < item.size() && item[close + 1] != ':'))
                return std::nullopt;
            // For "[::1]:5353" close is 4, the address is "::1" and the port starts at index 6.
            address = item.substr(1, close - 1);
            if (close + 1 < item.size())
                port = item.substr(close + 2);
        } else if (std::count(item.begin(), item.end(), ':') == 1) {
            // A single colon can only part address and port. An IPv6 address has at least two, so
            // without brackets it is taken whole, with port 53.
            address = item.substr(0, item.find(':'));
            port = item.substr(item.find(':') + 1);
        }
        // Allowing five digits at most keeps std::stoi from overflowing, and the order of the
        // tests below runs it only once digits holds.
        const bool digits = !port.empty() && port.size() <= 5 &&
                            std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
        std::string entry = serverEntry(address);
        if (entry.empty() || !digits || std::stoi(port) < 1 || std::stoi(port) > 65535 ||
            servers.size() == MostGivenServers)
            return std::nullopt;
        servers.push_back(entry.substr(0, entry.size() - 2) + port);
    }
    return servers;
}

ResolverConfig systemResolverConfig() {
    bool present = false;
    // A missing file reads as empty text, which readResolverConfig turns into the default server,
    // so present is not looked at.
    const std::string text = readWhole("/etc/resolv.conf", present);
    return readResolverConfig(text, std::getenv("RES_OPTIONS"), std::getenv("LOCALDOMAIN"));
}

ResolverConfig systemResolverConfig(const std::vector<std::string> &servers) {
    ResolverConfig config = systemResolverConfig();
    if (!servers.empty()) {
        // Taken unchecked and without the MostServers limit, so the entries must already have the
        // form readServerList returns.
        config.servers = servers;
        config.rotate = true; // spread over them
    }
    return config;
}

std::vector<std::string> startingServers(const ResolverConfig &config) {
    if (config.rotate || config.servers.empty())
        return config.servers;
    return {config.servers.front()};
}

// Finds the hosts line, the last one if there are several, then walks it token by token: a name
// adds a source, a bracket changes stopOn of the source added last.
std::vector<HostSource> readHostSources(std::string_view nsswitchConf, bool present) {
    std::string hosts;
    std::istringstream lines{std::string(nsswitchConf)};
    for (std::string line; present && std::getline(lines, line);) {
        line = line.substr(0, line.find('#'));
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 6, "hosts:") != 0)
            continue;
        hosts = line.substr(start + 6);
    }
    // The C library's order when nothing says one.
    if (hosts.find_first_not_of(" \t\r") == std::string::npos)
        hosts = "dns [!UNAVAIL=return] files";
    // In the default above, "!UNAVAIL=return" sets stopOn for success, not found and try again, so
    // the walk gets to files only when DNS is unavailable.
    std::vector<HostSource> sources;
    // "[STATUS=ACTION ...]" binds to the source before it; "!STATUS" is every other status.
    size_t at = 0;
    while (at < hosts.size()) {
        if (std::isspace((unsigned char)hosts[at])) {
            ++at;
            continue;
        }
        if (hosts[at] == '[') {
            // An unclosed bracket runs to the end of the line. Actions ahead of the first source
            // have nothing to bind to and are dropped.
            const size_t end = hosts.find(']', at);
            const std::string actions = hosts.substr(at + 1, (end == std::string::npos ? hosts.size() : end) - at - 1);
            at = end == std::string::npos ? hosts.size() : end + 1;
            if (sources.empty())
                continue;
            for (std::string item : words(actions)) {
                std::transform(item.begin(), item.end(), item.begin(),
                               [](unsigned char c) { return char(std::toupper(c)); });
                const size_t equals = item.find('=');
                if (equals == std::string::npos)
                    continue;
                const bool negated = item[0] == '!';
                const std::string status = item.substr(negated ? 1 : 0, equals - (negated ? 1 : 0));
                const std::string action = item.substr(equals + 1);
                // Must keep the order of HostSource::Status, since the position found here indexes
                // stopOn.
                static const char *const names[] = {"SUCCESS", "NOTFOUND", "UNAVAIL", "TRYAGAIN"};
                const auto found = std::find_if(std::begin(names), std::end(names),
                                                [&](const char *n) { return status == n; });
                if (found == std::end(names) || (action != "RETURN" && action != "CONTINUE" && action != "MERGE"))
                    continue;
                // MERGE is taken like CONTINUE: the walk goes on.
                const bool stop = action == "RETURN";
                const size_t which = size_t(found - std::begin(names));
                // "NOTFOUND=RETURN" sets stopOn[1] alone; "!NOTFOUND=RETURN" sets 0, 2 and 3 and
                // leaves 1 as it was.
                for (size_t s = 0; s < 4; ++s)
                    if ((s == which) != negated)
                        sources.back().stopOn[s] = stop;
            }
            continue;
        }
        size_t end = at;
        // A bracket ends a name too, so "dns[NOTFOUND=return]" reads like the form with a space.
        while (end < hosts.size() && !std::isspace((unsigned char)hosts[end]) && hosts[end] != '[')
            ++end;
        const std::string name = hosts.substr(at, end - at);
        at = end;
        HostSource source;
        // A source we do not ask still gets an entry; otherwise the bracket after it would change
        // the source before it.
        source.kind = name == "files" ? HostSource::Files
                      : name == "dns" ? HostSource::Dns
                                      : HostSource::Other;
        sources.push_back(source);
    }
    return sources;
}

std::vector<HostSource> systemHostSources() {
    bool present = false;
    const std::string text = readWhole("/etc/nsswitch.conf", present);
    return readHostSources(text, present);
}

} // namespace orvaprobe
