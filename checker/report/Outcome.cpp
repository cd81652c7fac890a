/*
 * Puts the result of a transfer into words and into JSON. classify maps libcurl's code and a few
 * facts of the connection to one Failure, failureName gives that its text, and reportLine writes
 * the text into a line of JSON beside the timings, the address and the mark. failureNamed goes
 * from the text back to the value, so the texts are read as well as written. The outcome's own
 * strings pass through jsonString, which copes with bytes that are not UTF-8.
 */
#include "Outcome.h"

#include <cerrno>
#include <cstdio>

namespace orvaprobe {

// The texts have to stay distinct, as failureNamed returns the first value whose text matches. A
// value without a case gives empty text, like None.
std::string_view failureName(Failure failure) {
    switch (failure) {
    case Failure::None: return "";
    case Failure::NoSuchName: return "no such name";
    case Failure::LookupFailed: return "name lookup failed";
    case Failure::ResolverStuck: return "resolver stuck";
    case Failure::Blocked: return "blocked";
    case Failure::Refused: return "refused";
    case Failure::NoRoute: return "no route to host";
    case Failure::NetworkUnreachable: return "network unreachable";
    case Failure::ConnectTimeOut: return "connect time-out";
    case Failure::TlsCertificate: return "TLS: certificate";
    case Failure::TlsOther: return "TLS: other";
    case Failure::TimeOutBeforeAnswer: return "time-out before answer";
    case Failure::TimeOutInBody: return "time-out in body";
    case Failure::ResetOrCut: return "reset or cut";
    case Failure::NotHttp: return "not HTTP";
    case Failure::BadAddress: return "bad address";
    case Failure::UnsupportedScheme: return "unsupported scheme";
    case Failure::RedirectLimit: return "redirect limit";
    case Failure::Internal: return "internal failure";
    }
    return "";
}

// ResolverStuck, Blocked, UnsupportedScheme and Internal do not come out of here; a caller that
// wants them sets them itself. osErrno matters only for a failed connect, the connection flags
// only for a time-out.
Failure classify(const TransferFacts &facts) {
    switch (facts.result) {
    case CURLE_OK:
        return Failure::None;
    case CURLE_COULDNT_RESOLVE_HOST:
        return Failure::NoSuchName;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Failure::LookupFailed;
    case CURLE_COULDNT_CONNECT:
        switch (facts.osErrno) {
        case EHOSTUNREACH:
            return Failure::NoRoute;
        case ENETUNREACH:
            return Failure::NetworkUnreachable;
        case ETIMEDOUT:
            return Failure::ConnectTimeOut;
        // Also reached with an errno of 0 or one without a case above, so Refused does not prove
        // ECONNREFUSED.
        default:
            return Failure::Refused;
        }
    // One code covers a time-out at any stage, so the flags are tested in the order the stages
    // happen, and the first stage not reached names the failure. Connected but not answered gives
    // TimeOutBeforeAnswer.
    case CURLE_OPERATION_TIMEDOUT:
        // No socket yet: libcurl was still looking up a name (a proxy's).
        return !facts.socketOpened ? Failure::LookupFailed
               : !facts.connected  ? Failure::ConnectTimeOut
               : facts.answered ? Failure::TimeOutInBody
                                : Failure::TimeOutBeforeAnswer;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return Failure::TlsCertificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return Failure::TlsOther;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: // an HTTP/0.9 answer: the scheme itself is checked before
    case CURLE_BAD_CONTENT_ENCODING:
        return Failure::NotHttp;
    case CURLE_URL_MALFORMAT:
        return Failure::BadAddress;
    case CURLE_TOO_MANY_REDIRECTS:
        return Failure::RedirectLimit;
    // Any code without a case above counts as a broken transfer, so one that means something else
    // needs its own case.
    default:
        return Failure::ResetOrCut;
    }
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    char buffer[8];
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += char(c);
                }
            }
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence (no overlong forms, surrogates or values past U+10FFFF)
        // goes out as it is; any other byte as its escape code point.
        const size_t length = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = length != 0 && i + length <= text.size();
        // The mask keeps the lead byte's payload: 0x1f, 0x0f or 0x07. For C3 A9, code starts as 3
        // and becomes (3 << 6) | 0x29 = 0xe9.
        unsigned int code = valid ? (c & (0x7f >> length)) : 0;
        for (size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3f);
        }
        // Indexed by length: the least code point that needs so many bytes. C0 80 decodes to 0,
        // below 0x80, and is refused as overlong.
        static constexpr unsigned int smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= smallest[length] && code <= 0x10FFFF &&
                !(code >= 0xD800 && code <= 0xDFFF);
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            std::snprintf(buffer, sizeof buffer, "\\udc%02x", c);
            out += buffer;
            ++i;
        }
    }
    out += '"';
    return out;
}

Failure failureNamed(std::string_view name) {
    // Needs None to be the lowest value and Internal the highest: one added after Internal would
    // not be found.
    for (int f = int(Failure::None); f <= int(Failure::Internal); ++f)
        if (!name.empty() && failureName(Failure(f)) == name)
            return Failure(f);
    // An unknown name gives None as well, so the caller cannot tell it from no failure.
    return Failure::None;
}

// extraFields goes in as it stands, so it must be empty or finished JSON that begins with a comma,
// such as ,"n":1 and holds no line end.
std::string reportLine(const Outcome &o, std::string_view extraFields) {
    // A negative time is written as null, while 0 stays 0.
    auto number = [](long long value) { return value < 0 ? std::string("null") : std::to_string(value); };
    std::string out = "{\"site\":" + jsonString(o.site);
    out += ",\"verdict\":";
    out += o.up ? "\"up\"" : "\"down\"";
    out += ",\"status\":" + (o.status > 0 ? std::to_string(o.status) : std::string("null"));
    out += ",\"final_url\":" + (o.finalUrl.empty() ? std::string("null") : jsonString(o.finalUrl));
    out += ",\"address\":" + (o.address.empty() ? std::string("null") : jsonString(o.address));
    out += ",\"dns_ms\":" + number(o.dnsMs);
    out += ",\"connect_ms\":" + number(o.connectMs);
    out += ",\"tls_ms\":" + number(o.tlsMs);
    out += ",\"server_ms\":" + number(o.serverMs);
    out += ",\"transfer_ms\":" + number(o.transferMs);
    out += ",\"total_ms\":" + number(o.totalMs);
    out += ",\"wait_ms\":" + number(o.waitMs);
    out += ",\"failure\":" +
           (o.up ? std::string("null") : jsonString(failureName(o.failure)));
    out += ",\"error\":" + (o.up ? std::string("null") : jsonString(o.error));
    // A mark is written only for a site that is up, failure and error only for one that is down.
    // The keys are there either way, with null in place of the value.
    const bool marked = o.up && o.mark != MarkKind::None;
    out += ",\"mark\":" + (marked ? jsonString(markName(o.mark)) : std::string("null"));
    out += ",\"mark_reason\":" + (marked ? jsonString(o.markReason) : std::string("null"));
    out += extraFields;
    out += "}\n";
    return out;
}

} // namespace orvaprobe
