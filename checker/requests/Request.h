#pragma once
#include "AddressGate.h"
#include "MarkSigns.h"
#include "Outcome.h"
#include "SiteState.h"

#include <curl/curl.h>

#include <optional>

#include <string>
#include <vector>

namespace orvaprobe {

class TrustStore;

inline constexpr int MaxRedirects = 10;

// One request of a site, as libcurl carries it out: what it was given, and what it learnt of
// the connection on the way.
struct Transfer {
    CURL *easy = nullptr;
    size_t site = 0;
    size_t cost = 0; // descriptors it may hold
    std::string address; // the server address it counts against (AddressGate)
    bool holdsPlace = false; // still counted there: given back at its end or once it waits
    bool connectTold = false; // the gate has heard how its connection went
    bool young = true; // started less than AnswerWait ago: its handshake is likely under way
    curl_slist *resolve = nullptr;
    bool outOfDescriptors = false;
    bool connected = false; // libcurl waited to read on its connection: the TCP connection stood
    bool answered = false;  // the first byte of an answer came (a header line)
    bool answerTold = false; // the gate has heard of it
    // Where a first byte is noted for the event loop, which tells the gate after libcurl's turn.
    std::vector<size_t> *firstBytes = nullptr;
    Clock::time_point started, connectedAt; // when it was started, and when connected was seen
                                            // (the event loop's time)
    int sockets[2] = {-1, -1}; // the connections libcurl opened (a second address family)
    AnswerScan scan; // the signs of a marked site in its answer, looked for as it streams in
    char error[CURL_ERROR_SIZE] = {};
    ~Transfer() { curl_slist_free_all(resolve); }
    bool owns(curl_socket_t socket) const { return socket == sockets[0] || socket == sockets[1]; }
};

// Sets an easy handle up for a site's current request: its own connection, the names a lookup
// of ours found (none: libcurl looks up what it needs), no redirects of libcurl's own, the run's
// one certificate store. Only the event loop's clock ends a request: libcurl has no time limit of
// its own but connectMs (0: its default), the time in which it tries the addresses it is given
// (each but the last gets half of what is left).
void prepareRequest(CURL *easy, Transfer &transfer, const SiteState &site,
                    const std::vector<std::string> &addresses, long long connectMs,
                    const TrustStore &trust);

// How a request ended: a redirect to follow, or the site's outcome.
struct RequestEnd {
    std::string redirectTo; // not empty: the site goes on there
    Outcome outcome;
};
// proxied: names were left to libcurl, so a time-out may have struck before any connection.
RequestEnd endOfRequest(const Transfer &transfer, CURL *easy, CURLcode result,
                        const SiteState &site, const std::string &siteText, bool proxied);

// Tells the gate how the request's connection went, once: made (quickly or not), or failed.
// ended: the request is over, so a connection not made by now never will be. now: the event
// loop's time, as its started and connectedAt are.
void tellConnect(AddressGate &gate, Transfer &transfer, CURLcode result, bool ended,
                 Clock::time_point now);

// Moves a site on to its redirect's target; the outcome that ends it instead (too many
// redirects, a target that cannot be requested) when the site cannot go on.
std::optional<Outcome> followRedirect(SiteState &site, const std::string &target, CURL *easy,
                                      const std::string &siteText);

// libcurl counts a time-out from the start of its own request; the site's time counts from its
// first wait on the outside world, so the text says that time.
std::string withWholeTime(std::string error, long long totalMs);

} // namespace orvaprobe
