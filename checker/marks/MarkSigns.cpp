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

// Text quoted in a reason: cut, and without control bytes.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text.substr(0, MaxQuoted))
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    if (text.size() > MaxQuoted)
        out += "\xE2\x80\xA6"; // …
    return out + "\"";
}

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

} // namespace

MarkSigns::MarkSigns(std::vector<MarkRule> rules, std::string &error) {
    for (MarkRule &rule : rules) {
        switch (rule.place) {
        case MarkRule::Place::Body: body_.push_back(std::move(rule)); break;
        case MarkRule::Place::Header: headers_.push_back(std::move(rule)); break;
        case MarkRule::Place::Status:
            statusSigned_[size_t(rule.kind)] = true;
            statuses_.push_back(std::move(rule));
            break;
        default: redirects_.push_back(std::move(rule)); break;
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
    const std::string host = lowercase(urlPart(url.get(), CURLUPART_HOST, 0).value_or(""));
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
