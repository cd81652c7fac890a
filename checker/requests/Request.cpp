#include "Request.h"

#include "SiteAddress.h"
#include "TrustStore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/socket.h>

namespace orvaprobe {
namespace {

// The body is read to its end and kept nowhere: its start is looked through for signs.
size_t scanBody(char *data, size_t size, size_t count, void *transfer) {
    static_cast<Transfer *>(transfer)->scan.body(data, size * count);
    return size * count;
}

// The first header line is the server's first byte: it has taken the request in and answers.
size_t noteHeader(char *data, size_t size, size_t count, void *self) {
    auto *transfer = static_cast<Transfer *>(self);
    if (!transfer->answered) {
        transfer->answered = true;
        if (transfer->firstBytes)
            transfer->firstBytes->push_back(transfer->site);
    }
    transfer->scan.header(std::string_view(data, size * count));
    return size * count;
}

CURLcode onSslContext(CURL *, void *context, void *trust) {
    static_cast<const TrustStore *>(trust)->attach(static_cast<SSL_CTX *>(context));
    return CURLE_OK;
}

curl_socket_t onOpenSocket(void *data, curlsocktype, curl_sockaddr *address) {
    auto *transfer = static_cast<Transfer *>(data);
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE))
        transfer->outOfDescriptors = true;
    if (fd >= 0)
        transfer->sockets[transfer->sockets[0] < 0 ? 0 : 1] = fd;
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// What libcurl measured of the site's last request, and the whole time since its first.
Outcome describe(CURL *easy, const SiteState &site, const std::string &siteText) {
    Outcome o;
    o.site = siteText;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &o.status);
    char *text = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &text) == CURLE_OK && text)
        o.finalUrl = text;
    long port = 0;
    if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &text) == CURLE_OK && text && *text &&
        curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK) {
        const bool v6 = std::strchr(text, ':') != nullptr;
        o.address = (v6 ? "[" : "") + std::string(text) + (v6 ? "]:" : ":") + std::to_string(port);
    }
    auto info = [easy](CURLINFO what) {
        curl_off_t value = 0;
        curl_easy_getinfo(easy, what, &value);
        return value;
    };
    const curl_off_t dns = info(CURLINFO_NAMELOOKUP_TIME_T);
    const curl_off_t connect = info(CURLINFO_CONNECT_TIME_T);
    const curl_off_t tls = info(CURLINFO_APPCONNECT_TIME_T);
    const curl_off_t pretransfer = info(CURLINFO_PRETRANSFER_TIME_T);
    const curl_off_t firstByte = info(CURLINFO_STARTTRANSFER_TIME_T);
    const curl_off_t total = info(CURLINFO_TOTAL_TIME_T);
    auto ms = [](curl_off_t us) { return (long long)std::max<curl_off_t>(0, us) / 1000; };
    o.dnsMs = site.lookupMs >= 0 ? site.lookupMs : ms(dns);
    o.connectMs = ms(connect - dns);
    o.tlsMs = ms(tls > 0 ? tls - connect : 0);
    // Without a first byte there was no server time and no transfer to measure.
    o.serverMs = firstByte > 0 ? ms(firstByte - pretransfer) : -1;
    o.transferMs = firstByte > 0 ? ms(total - firstByte) : -1;
    o.totalMs = msOf(site.spent);
    o.waitMs = msOf(site.waited);
    return o;
}

} // namespace

void prepareRequest(CURL *easy, Transfer &transfer, const SiteState &site,
                    const std::vector<std::string> &addresses, long long connectMs,
                    const TrustStore &trust) {
    if (!addresses.empty()) {
        std::string entry = site.target->host + ":" + site.target->port + ":";
        for (size_t k = 0; k < addresses.size(); ++k)
            entry += (k ? "," : "") + addresses[k];
        transfer.resolve = curl_slist_append(nullptr, entry.c_str());
        curl_easy_setopt(easy, CURLOPT_RESOLVE, transfer.resolve);
    }
    curl_easy_setopt(easy, CURLOPT_URL, site.target->url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The site's deadline is kept by the event loop, which reads what arrived before it even when
    // the loop itself comes late, or the whole checker was stopped for a while: libcurl, whose
    // clock runs on meanwhile, sets none.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(connectMs));
    // Redirects are followed by the event loop, not by libcurl, so that every request to a new
    // name goes through the same lookups and descriptor budget as the first one.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Every site gets a connection of its own: no search through the open ones.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, -1L);
    // A lookup left to libcurl that never returns must not hold up the end of a transfer.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    // The read buffer holds a whole HTTP/2 DATA frame (16 KiB): with a smaller one, the rest of a
    // frame waits inside libcurl where no socket event comes to fetch it, and a page whose last
    // bytes are all in hand stalls until its time-out.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 16L * 1024);
    // Each handle would keep the sessions of the last names it met, certificates and all, and a
    // handle goes on to other names: they are seldom resumed, and they held a fifth of the memory
    // of a long HTTPS list.
    curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "orvaprobe/1.0.0");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &scanBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    // Compressed pages are offered and undone here, as far as signs are looked for in them
    // (libcurl would undo every byte of every page); the rest goes by as it came.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, OfferedEncodings);
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &noteHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &transfer);
    // The certificates come from the run's one store, never loaded again per connection.
    curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<char *>(nullptr));
    curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char *>(nullptr));
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &onSslContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<TrustStore *>(&trust));
}

RequestEnd endOfRequest(const Transfer &transfer, CURL *easy, CURLcode result,
                        const SiteState &site, const std::string &siteText, bool proxied) {
    RequestEnd end;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char *location = nullptr;
    if (result == CURLE_OK && status >= 300 && status < 400 &&
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
        end.redirectTo = location;
        return end;
    }
    Outcome &outcome = end.outcome;
    outcome = describe(easy, site, siteText);
    outcome.up = result == CURLE_OK && status > 0;
    if (!outcome.up) {
        TransferFacts facts;
        facts.result = result;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &facts.osErrno);
        // Without a proxy every name is known before the transfer starts.
        facts.socketOpened = transfer.sockets[0] >= 0 || !proxied;
        curl_off_t connected = 0;
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
        facts.connected = connected > 0 || transfer.connected;
        facts.answered = status > 0;
        outcome.failure = classify(facts);
        outcome.error = transfer.error[0] ? transfer.error : curl_easy_strerror(result);
        if (result == CURLE_OPERATION_TIMEDOUT)
            outcome.error = withWholeTime(outcome.error, outcome.totalMs);
    }
    return end;
}

// libcurl's own connect time includes the TLS handshake, which is the checker's own work: the
// TCP connection's time is taken from when libcurl first waited to read on it.
void tellConnect(AddressGate &gate, Transfer &transfer, CURLcode result, bool ended,
                 Clock::time_point now) {
    if (transfer.connectTold)
        return;
    if (transfer.connected) {
        transfer.connectTold = true;
        gate.connected(transfer.address, std::chrono::duration_cast<std::chrono::milliseconds>(
                                             transfer.connectedAt - transfer.started));
        return;
    }
    const bool late = now - transfer.started >= AddressGate::SlowConnect;
    // Running out of descriptors is our own limit, not the server's.
    if (transfer.outOfDescriptors || (!ended && !late))
        return;
    if (!ended || result == CURLE_COULDNT_CONNECT || result == CURLE_OPERATION_TIMEDOUT) {
        transfer.connectTold = true;
        gate.failed(transfer.address);
    }
}

std::optional<Outcome> followRedirect(SiteState &site, const std::string &target, CURL *easy,
                                      const std::string &siteText) {
    if (++site.redirects > MaxRedirects) {
        Outcome outcome = describe(easy, site, siteText);
        outcome.failure = Failure::RedirectLimit;
        outcome.error = "Maximum (" + std::to_string(MaxRedirects) + ") redirects followed";
        return outcome;
    }
    UrlParts parts = parseRedirectTarget(target);
    if (!parts.ok) {
        Outcome outcome = describe(easy, site, siteText);
        outcome.failure = parts.unsupportedScheme ? Failure::UnsupportedScheme : Failure::BadAddress;
        outcome.error = "Redirect to " + target + ": " + parts.error;
        return outcome;
    }
    site.target->url = std::move(parts.url);
    site.target->host = std::move(parts.host);
    site.target->port = std::move(parts.port);
    site.target->tried.clear();
    site.lookupMs = -1;
    return std::nullopt;
}

std::string withWholeTime(std::string error, long long totalMs) {
    static const std::string After = "after ", Unit = " milliseconds";
    const size_t at = error.find(After);
    if (at == std::string::npos)
        return error;
    const size_t digits = at + After.size();
    size_t end = digits;
    while (end < error.size() && std::isdigit(static_cast<unsigned char>(error[end])))
        ++end;
    if (end == digits || error.compare(end, Unit.size(), Unit) != 0)
        return error;
    return error.replace(digits, end - digits, std::to_string(totalMs));
}

} // namespace orvaprobe
