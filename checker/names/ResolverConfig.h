#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvaprobe {

// What the C library reads of resolv.conf (and RES_OPTIONS, LOCALDOMAIN) for its lookups: the
// name servers in order, how long each is given and how many rounds, and the search list. We
// read it ourselves rather than leave it to c-ares, whose reading differs (it takes any number of
// servers, knows neither use-vc nor the C library's limits, and this c-ares turns "search ." into
// names it cannot ask).
struct ResolverConfig {
    // Each as c-ares takes it in a server list: "192.0.2.1:53", "[2001:db8::1]:53".
    std::vector<std::string> servers;
    int timeoutMs = 5000; // each server's time-out for one question
    int attempts = 2;     // rounds over the servers
    bool rotate = false;  // the first server taken in turn, lookup by lookup
    bool useVc = false;   // every question over TCP
    // The search list, when resolv.conf or LOCALDOMAIN gives one ("." is the root: no search
    // domain); none: the host name's own domain, as c-ares finds it.
    std::optional<std::vector<std::string>> search;

    static constexpr size_t MostServers = 3; // the C library's MAXNS
};

ResolverConfig readResolverConfig(std::string_view resolvConf, const char *resOptions,
                                  const char *localDomain);
// Name servers given by the user instead of resolv.conf's, as curl's --dns-servers takes them:
// ADDRESS[:PORT] separated by commas, IPv6 in brackets when a port follows ("[::1]:53"). None
// when an entry is not an address or a port, or there are more than MostGivenServers.
std::optional<std::vector<std::string>> readServerList(std::string_view list);
inline constexpr size_t MostGivenServers = 32;
// /etc/resolv.conf with the process's RES_OPTIONS and LOCALDOMAIN.
ResolverConfig systemResolverConfig();
// The system's, with servers, when given, instead of resolv.conf's, taken in turn.
ResolverConfig systemResolverConfig(const std::vector<std::string> &servers);
// The servers lookups start at: each in turn under rotate, else the first.
std::vector<std::string> startingServers(const ResolverConfig &config);

// The "hosts:" line of nsswitch.conf for the two sources we ask ourselves: the hosts file and
// DNS, in their order, with what each status does. Other sources (mdns, myhostname, resolve, …)
// are passed over as unavailable, as the C library does for a module it cannot load.
struct HostSource {
    enum Kind { Files, Dns, Other } kind = Other;
    enum Status { Success, NotFound, Unavailable, TryAgain };
    // Per status: true when the walk ends there (SUCCESS ends it unless told otherwise).
    std::array<bool, 4> stopOn{true, false, false, false};
};
std::vector<HostSource> readHostSources(std::string_view nsswitchConf, bool present);
// /etc/nsswitch.conf; without it, or without a hosts line, the C library's own default.
std::vector<HostSource> systemHostSources();

} // namespace orvaprobe
