#include "MarkSigns.h"

#include "MatcherBuild.h"
#include "SiteAddress.h"

#include <hs/hs.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace orvaprobe {
namespace {

constexpr size_t MaxQuoted = 160;

std::string quoted(std::string_view text) { return quotedServerText(text, MaxQuoted); }

bool equalsIgnoringCase(std::string_view a, std::string_view lowerB) {
    if (a.size() != lowerB.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != lowerB[i])
            return false;
    }
    return true;
}

bool startsIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
    return text.size() >= lowerPrefix.size() &&
           equalsIgnoringCase(text.substr(0, lowerPrefix.size()), lowerPrefix);
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// The length of the UTF-8 character at the front of text and its code point; 0 when the bytes
// there are no well-formed character.
size_t utf8Character(std::string_view text, char32_t &point) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length > text.size())
        return 0;
    point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (byte(i) & 0x3F);
    }
    static constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < Least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

// Characters that would change how the text around them is shown: C1 controls, line and
// paragraph separators, and the marks and overrides of the text's direction.
bool turnsTextAround(char32_t point) {
    return (point >= 0x80 && point <= 0x9F) || point == 0x2028 || point == 0x2029 ||
           point == 0x061C || point == 0x200E || point == 0x200F ||
           (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

// A name, or a label, in its ASCII (punycode) form, lower case; as it is when it has none.
std::string asciiName(const std::string &name) {
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return name;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (curl_url_set(url.get(), CURLUPART_URL, ("http://" + name + "/").c_str(), 0) != CURLUE_OK)
        return name;
    return lowercase(urlPart(url.get(), CURLUPART_HOST, CURLU_PUNYCODE).value_or(name));
}

} // namespace

std::string quotedServerText(std::string_view text, size_t most) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    size_t shown = 0;
    while (!text.empty()) {
        char32_t point = 0;
        const size_t length = utf8Character(text, point);
        std::string piece;
        if (length == 0) { // a byte that begins no character: shown as its value
            const unsigned char b = static_cast<unsigned char>(text.front());
            piece = {'\\', 'x', Hex[b >> 4], Hex[b & 0xF]};
        } else if (point < 0x20 || point == 0x7F) {
            piece = " ";
        } else if (turnsTextAround(point)) {
            piece = {'\\', 'u', Hex[(point >> 12) & 0xF], Hex[(point >> 8) & 0xF],
                     Hex[(point >> 4) & 0xF], Hex[point & 0xF]};
        } else {
            piece = std::string(text.substr(0, length));
        }
        if (shown + piece.size() > most) {
            out += "\xE2\x80\xA6"; // …
            break;
        }
        out += piece;
        shown += piece.size();
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return out + "\"";
}

MarkSigns::MarkSigns(std::vector<MarkRule> rules, std::string &error) {
    for (MarkRule &rule : rules) {
        switch (rule.place) {
        case MarkRule::Place::Body: body_.push_back(std::move(rule)); break;
        case MarkRule::Place::Header: headers_.push_back(std::move(rule)); break;
        case MarkRule::Place::Status:
            statusSigned_[size_t(rule.kind)] = true;
            statuses_.push_back(std::move(rule));
            break;
        default:
            // Names are compared in their ASCII (punycode) form, whichever form the file or the
            // server used.
            if (rule.place != MarkRule::Place::RedirectPath)
                rule.text = asciiName(rule.text);
            redirects_.push_back(std::move(rule));
            break;
        }
    }
    if (body_.empty())
        return;
    database_ = buildBodyMatcher(body_, error);
    if (!database_)
        return;
    hs_stream_size(database_, &streamSize_);
}

MarkSigns::~MarkSigns() { hs_free_database(database_); }

void MarkSigns::onHeader(std::string_view line, MarkFindings &found) const {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    for (const MarkRule &rule : headers_)
        if (equalsIgnoringCase(name, rule.text) && startsIgnoringCase(value, rule.value))
            found.note(rule.kind, "the header " + quoted(trimmed(line)));
}

void MarkSigns::onRedirect(const std::string &fromHost, const std::string &target,
                           MarkFindings &found) const {
    if (redirects_.empty())
        return;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (curl_url_set(url.get(), CURLUPART_URL, target.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK)
        return;
    const std::string host = lowercase(urlPart(url.get(), CURLUPART_HOST, CURLU_PUNYCODE).value_or(""));
    const std::string path = urlPart(url.get(), CURLUPART_PATH, 0).value_or("/");
    const std::string from = lowercase(fromHost);
    const std::string bareFrom = from.rfind("www.", 0) == 0 ? from.substr(4) : from;
    const std::string reason = "it redirects to " + quoted(target);
    for (const MarkRule &rule : redirects_) {
        bool seen = false;
        switch (rule.place) {
        case MarkRule::Place::RedirectDomain:
            seen = host == rule.text ||
                   (host.size() > rule.text.size() &&
                    host.compare(host.size() - rule.text.size(), rule.text.size(), rule.text) == 0 &&
                    host[host.size() - rule.text.size() - 1] == '.');
            break;
        case MarkRule::Place::RedirectPath:
            seen = startsIgnoringCase(path, rule.text);
            break;
        case MarkRule::Place::RedirectLabel:
            seen = host == rule.text + "." + bareFrom;
            break;
        default:
            break;
        }
        if (seen)
            found.note(rule.kind, reason);
    }
}

bool MarkSigns::statusAllows(MarkKind kind, long status) const {
    if (!statusSigned_[size_t(kind)])
        return true;
    for (const MarkRule &rule : statuses_)
        if (rule.kind == kind && status >= rule.statusLow && status <= rule.statusHigh)
            return true;
    return false;
}

void MarkSigns::onBodyMatch(unsigned id, MarkFindings &found) const {
    if (id < body_.size())
        found.note(body_[id].kind, "the page says " + quoted(body_[id].shown));
}

MarkScratch::MarkScratch(const MarkSigns *signs) {
    if (signs && signs->database() &&
        hs_alloc_scratch(signs->database(), &scratch_) != HS_SUCCESS)
        scratch_ = nullptr;
}

MarkScratch::~MarkScratch() { hs_free_scratch(scratch_); }

AnswerScan::~AnswerScan() { closeStream(false); }

MarkFindings &AnswerScan::found() {
    if (!found_)
        found_ = std::make_unique<MarkFindings>();
    return *found_;
}

int AnswerScan::matched(unsigned int id, unsigned long long, unsigned long long, unsigned int,
                        void *self) {
    auto *scan = static_cast<AnswerScan *>(self);
    scan->signs_->onBodyMatch(id, scan->found());
    return 0;
}

void AnswerScan::header(std::string_view line) {
    if (!signs_)
        return;
    // A new answer (a 1xx before the real one, or the real one after it) starts its body anew.
    if (line.rfind("HTTP/", 0) == 0) {
        closeStream(false);
        scanned_ = 0;
        decoding_.reset();
        return;
    }
    constexpr std::string_view Coding = "content-encoding:";
    if (line.size() > Coding.size() &&
        std::equal(Coding.begin(), Coding.end(), line.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        }))
        decoding_.addCodings(line.substr(Coding.size()));
    MarkFindings probe;
    signs_->onHeader(line, probe);
    for (int k = 0; k < MarkKinds; ++k)
        if (!probe.reasons[size_t(k)].empty())
            found().note(MarkKind(k), std::move(probe.reasons[size_t(k)]));
}

void AnswerScan::body(const char *data, size_t size) {
    if (!signs_ || !scratch_ || !signs_->looksAtBodies())
        return;
    decoding_.feed(data, size, [this](const char *text, size_t length) { scan(text, length); });
}

void AnswerScan::scan(const char *data, size_t size) {
    if (!stream_ && hs_open_stream(signs_->database(), 0, &stream_) != HS_SUCCESS) {
        stream_ = nullptr;
        decoding_.passOver(); // no room for it: this body goes unread
        return;
    }
    hs_scan_stream(stream_, data, unsigned(size), 0, scratch_, &AnswerScan::matched, this);
    scanned_ += uint32_t(size);
    if (scanned_ >= MarkSigns::BodyWindow)
        closeStream(true);
}

void AnswerScan::closeStream(bool report) {
    if (!stream_)
        return;
    if (report && scratch_) {
        hs_close_stream(stream_, scratch_, &AnswerScan::matched, this);
    } else {
        hs_close_stream(stream_, nullptr, nullptr, nullptr);
    }
    stream_ = nullptr;
}

std::unique_ptr<MarkFindings> AnswerScan::finish() {
    closeStream(true);
    if (found_ && found_->empty())
        found_.reset();
    return std::move(found_);
}

} // namespace orvaprobe
