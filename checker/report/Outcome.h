#pragma once
#include "MarkRules.h"

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace orvaprobe {

// Why a site is down, in the words of the report.
enum class Failure {
    None,
    NoSuchName,
    LookupFailed,
    ResolverStuck,
    Blocked, // the name's only addresses are unspecified (0.0.0.0, ::): a blocking resolver's
    Refused,
    NoRoute,
    NetworkUnreachable,
    ConnectTimeOut,
    TlsCertificate,
    TlsOther,
    TimeOutBeforeAnswer,
    TimeOutInBody,
    ResetOrCut,
    NotHttp,
    BadAddress,
    UnsupportedScheme,
    RedirectLimit,
    Internal,
};

std::string_view failureName(Failure failure);

// What libcurl knew about a finished transfer, as far as its failure class needs it.
struct TransferFacts {
    CURLcode result = CURLE_OK;
    long osErrno = 0;
    bool socketOpened = false; // a connection was tried: any name it needed was known
    bool connected = false;   // a connection was made
    bool answered = false;    // an HTTP status line arrived
};
Failure classify(const TransferFacts &facts);

// Everything the report says about one site.
struct Outcome {
    std::string site;
    bool up = false;
    long status = 0;
    std::string finalUrl;
    std::string address; // "IP:port" of the server that answered last
    long long dnsMs = -1, connectMs = -1, tlsMs = -1, serverMs = -1, transferMs = -1, totalMs = -1;
    long long waitMs = 0; // waited for a place at its server addresses (not in totalMs)
    Failure failure = Failure::None;
    std::string error;
    MarkKind mark = MarkKind::None; // an up site that is no real site, and why
    std::string markReason;
};

// One JSON object on one line. Bytes that are not UTF-8 are written as the code points
// U+DC80..U+DCFF (as Python's "surrogateescape" does), so that every site comes back as given.
// extraFields, when given, are more members (",\"key\":value…") written before the closing brace.
std::string reportLine(const Outcome &outcome, std::string_view extraFields = {});
// The failure whose report name is name; None for a name of no failure.
Failure failureNamed(std::string_view name);
std::string jsonString(std::string_view text);

} // namespace orvaprobe
