/*
 * Numbers the conditions of a run's sign rules, looks for them in headers, redirects and streamed
 * page text, and turns what was seen into one mark with a quoted reason. The constructor sorts the
 * conditions into lists and a Hyperscan database; after that the signs' methods are const, so what
 * changes lives in each answer's scan and in the scratch space. A scan is started first, then
 * takes header lines and raw body pieces; decoded text goes through the matcher, whose callback
 * notes findings by condition id, and finish hands them over. Judging comes last and combines
 * those findings with the status, the hosts and the final path.
 */
#include "MarkSigns.h"

#include "MatcherBuild.h"
#include "PagePatterns.h"
#include "SiteAddress.h"

#include <hs/hs.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

namespace orvaprobe {
namespace {

// Counts the bytes between the quotation marks as they are written out, so an escape such as \x9F
// takes four of them; the ellipsis and the quotes come on top.
constexpr size_t MaxQuoted = 160;

std::string quoted(std::string_view text) { return quotedServerText(text, MaxQuoted); }

// Only a is folded, and only its ASCII letters, so lowerB has to be in lower case already: a
// capital in it could never match.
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

// An empty prefix fits any text, so a header condition without a value asks only that the header
// is there.
bool startsIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
    return text.size() >= lowerPrefix.size() &&
           equalsIgnoringCase(text.substr(0, lowerPrefix.size()), lowerPrefix);
}

// The result is a view into the caller's bytes and lives no longer than they do. Line ends are
// taken off the back only.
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
    // The lead byte's high bits tell the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte
    // such as 0x80 fits none of the patterns and gives 0. The text must not be empty, since its
    // first byte is read unasked.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length > text.size())
        return 0;
    // The shift leaves just the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. E2 80 A6 starts as 2, becomes 0x80 and then 0x2026.
    point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (byte(i) & 0x3F);
    }
    // The least code point that needs each length, indexed by length. C0 AF would decode to 0x2F,
    // which is below 0x80, so this overlong form is refused, as are surrogates and values past
    // 0x10FFFF.
    static constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < Least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

// Characters that would change how the text around them is shown: C1 controls, line and
// paragraph separators, and the marks and overrides of the text's direction.
bool turnsTextAround(char32_t point) {
    // None of these points is above 0xFFFF, which is why four hex digits are enough when they are
    // escaped.
    return (point >= 0x80 && point <= 0x9F) || point == 0x2028 || point == 0x2029 ||
           point == 0x061C || point == 0x200E || point == 0x200F ||
           (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

// A name, or a label, in its ASCII (punycode) form, lower case; as it is when it has none.
std::string asciiName(const std::string &name) {
    // A name that is all ASCII comes back untouched, capitals included; judge therefore lowers the
    // site's host before it calls this.
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return name;
    // curl converts host names only as part of a URL, so the name is wrapped in one. If that URL
    // does not parse, the name is returned unchanged.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (curl_url_set(url.get(), CURLUPART_URL, ("http://" + name + "/").c_str(), 0) != CURLUE_OK)
        return name;
    return lowercase(urlPart(url.get(), CURLUPART_HOST, CURLU_PUNYCODE).value_or(name));
}

using Place = MarkCondition::Place;

// Both ends of a range belong to it. An empty list contains no status, so a caller for whom "no
// ranges" means "any status" has to test for that itself.
bool inRanges(const std::vector<std::pair<int, int>> &ranges, long status) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const auto &range) { return status >= range.first && status <= range.second; });
}

// Whether host is domain or a name under it.
bool isUnder(const std::string &host, const std::string &domain) {
    // The dot check keeps whole labels apart: "shop.example.com" is under "example.com", while
    // "myexample.com" is not, because a "y" stands before the match. The size test comes first so
    // that the index cannot fall below zero.
    return host == domain ||
           (host.size() > domain.size() &&
            host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
            host[host.size() - domain.size() - 1] == '.');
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
        // A piece goes in whole or not at all, so neither a character nor an escape is cut in two.
        // With most at 160 and 158 bytes shown, a three-byte character would make 161, and the
        // ellipsis ends the text instead.
        if (shown + piece.size() > most) {
            out += "\xE2\x80\xA6"; // …
            break;
        }
        out += piece;
        shown += piece.size();
        // A malformed byte is stepped over alone, so the next one gets its own chance to begin a
        // character, and the loop always moves on.
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return out + "\"";
}

MarkSigns::MarkSigns(std::vector<MarkRule> rules, std::string &error) {
    std::vector<std::pair<const MarkCondition *, uint32_t>> inPages; // conditions, their ids
    signs_.reserve(rules.size()); // the header and redirect lists point into their conditions
    for (MarkRule &rule : rules) {
        // A gate makes no sign and uses up no ids. Its statuses join the list of its kind, so
        // several gates for one kind widen what is allowed.
        if (rule.strength == MarkRule::Strength::StatusGate) {
            for (const MarkCondition &condition : rule.conditions)
                gates_[size_t(rule.kind)].insert(gates_[size_t(rule.kind)].end(),
                                                 condition.statuses.begin(),
                                                 condition.statuses.end());
            continue;
        }
        // Every condition adds one entry to signOf_, so its size now is the id the sign's first
        // condition will get. If the first sign has two conditions, with ids 0 and 1, the second
        // sign starts at 2, and condition j of a sign is always first + j.
        Sign sign{std::move(rule), uint32_t(signOf_.size())};
        for (MarkCondition &condition : sign.rule.conditions) {
            // Names are compared in their ASCII (punycode) form, whichever form the file or the
            // server used.
            if (condition.place == Place::RedirectDomain || condition.place == Place::RedirectLabel ||
                condition.place == Place::Host)
                condition.text = asciiName(condition.text);
        }
        signs_.push_back(std::move(sign));
        for (size_t j = 0; j < signs_.back().rule.conditions.size(); ++j) {
            const uint32_t id = uint32_t(signOf_.size());
            // signOf_ and placeOf_ must grow in step, since both are indexed by the condition's
            // id.
            signOf_.push_back(uint32_t(signs_.size() - 1));
            const MarkCondition &condition = signs_.back().rule.conditions[j];
            placeOf_.push_back(condition.place);
            switch (condition.place) {
            case Place::Header:
            case Place::Cookie: headers_.push_back({id, &condition}); break;
            case Place::RedirectDomain:
            case Place::RedirectPath:
            case Place::RedirectLabel: redirects_.push_back({id, &condition}); break;
            // These have no list because they are tested only in holds, against the final values.
            // They still take an id, which keeps first + j true for the conditions after them.
            case Place::Status:
            case Place::Path:
            case Place::Host: break;
            default:
                inPages.emplace_back(&condition, id);
                break;
            }
        }
    }
    // With no page texts the database stays null, looksAtBodies is false, and bodies are neither
    // decoded nor scanned.
    if (inPages.empty())
        return;
    database_ = buildBodyMatcher([&inPages] { return pagePatterns(inPages, PlaceBase, TitleEnd); },
                                 error);
    if (!database_)
        return;
    hs_stream_size(database_, &streamSize_);
}

// The constructor may have left the database null; Hyperscan does nothing when asked to free that.
MarkSigns::~MarkSigns() { hs_free_database(database_); }

void MarkSigns::onHeader(std::string_view line, MarkFindings &found) const {
    const size_t colon = line.find(':');
    // A line without a colon, such as a plain status line, or with nothing before the colon has no
    // header name to compare.
    if (colon == std::string_view::npos || colon == 0)
        return;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    for (const auto &[id, condition] : headers_) {
        // For a cookie the "=" is part of the prefix, so that "sid" is seen in "sid=1" but not in
        // "sid2=1". One line can fulfil several conditions, so the loop does not stop at the
        // first.
        const bool seen =
            condition->place == Place::Header
                ? equalsIgnoringCase(name, condition->text) &&
                      startsIgnoringCase(value, condition->value)
                : equalsIgnoringCase(name, "set-cookie") &&
                      startsIgnoringCase(value, condition->text + "=");
        if (seen)
            found.note(id, "the header " + quoted(trimmed(line)));
    }
}

void MarkSigns::onRedirect(const std::string &fromHost, const std::string &target,
                           MarkFindings &found) const {
    if (redirects_.empty())
        return;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    // The flag lets targets parse whose scheme curl itself cannot fetch. A target that still does
    // not parse shows nothing.
    if (curl_url_set(url.get(), CURLUPART_URL, target.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK)
        return;
    const std::string host = lowercase(urlPart(url.get(), CURLUPART_HOST, CURLU_PUNYCODE).value_or(""));
    const std::string path = urlPart(url.get(), CURLUPART_PATH, 0).value_or("/");
    const std::string from = lowercase(fromHost);
    const std::string bareFrom = from.rfind("www.", 0) == 0 ? from.substr(4) : from;
    const std::string reason = "it redirects to " + quoted(target);
    for (const auto &[id, condition] : redirects_) {
        bool seen = false;
        switch (condition->place) {
        case Place::RedirectDomain: seen = isUnder(host, condition->text); break;
        case Place::RedirectPath: seen = startsIgnoringCase(path, condition->text); break;
        case Place::RedirectLabel: seen = host == condition->text + "." + bareFrom; break;
        default: break;
        }
        if (seen)
            found.note(id, reason);
    }
}

// Goes from each condition's id to its sign and that sign's kind. Findings of other kinds stay,
// and a later answer can note the dropped ones afresh.
void MarkSigns::forgetAtRedirect(MarkFindings &found) const {
    std::erase_if(found.seen, [&](const auto &seen) {
        const MarkKind kind = signs_[signOf_[seen.first]].rule.kind;
        return kind == MarkKind::OriginDown || kind == MarkKind::Challenge;
    });
}

// A placed text counts only if it ends at the very offset where an expression for its place ends
// too. The two matches may be reported in either order, so each is remembered and whichever comes
// second makes the note. Offsets are stored plus one, which leaves 0 to mean none.
void MarkSigns::onBodyMatch(unsigned id, unsigned long long to, PageMatches &page,
                            MarkFindings &found) const {
    if (id == TitleEnd) {
        page.titleEnd = to;
        return;
    }
    if (id >= PlaceBase && id < PlaceBase + PlacedKinds) {
        // Places are indexed from zero here but by their enum value elsewhere, hence the plus and
        // minus one in this method.
        const size_t place = id - PlaceBase;
        // Only the page's own title counts, not one further on.
        if (place + 1 == size_t(Place::Title) && page.titleEnd && to > page.titleEnd)
            return;
        page.placeEnds[place] = to + 1;
        // The text came first: one ending at offset 120 was stored as 121 and is found now that
        // its place ends at 120 as well.
        for (const auto &[end, text] : page.texts)
            if (end == to + 1 && size_t(placeOf_[text]) == place + 1)
                found.note(text);
        return;
    }
    // Past the two special groups, an id has to be a condition's own before it may index the
    // tables.
    if (id >= signOf_.size())
        return;
    if (placeOf_[id] == Place::Body) {
        found.note(id);
        return;
    }
    const size_t place = size_t(placeOf_[id]) - 1;
    // A ring of the latest eight texts: the ninth overwrites the first. This bounds the memory per
    // page, as only texts ending at the current offset can still be paired.
    page.texts[page.nextText++ % page.texts.size()] = {to + 1, id};
    if (page.placeEnds[place] == to + 1)
        found.note(id);
}

// A kind without gates accepts any status. Where there are gates, they bind the strong signs of
// that kind as much as the weak ones.
bool MarkSigns::gateAllows(MarkKind kind, long status) const {
    const auto &ranges = gates_[size_t(kind)];
    return ranges.empty() || inRanges(ranges, status);
}

// Stops at the first condition that fails. The path is searched as judge lowered it, so a path
// condition's text matches only in lower case.
bool MarkSigns::holds(const Sign &sign, const MarkFindings *found, long status,
                      const std::vector<std::string> &hosts, const std::string &path) const {
    for (size_t j = 0; j < sign.rule.conditions.size(); ++j) {
        const MarkCondition &condition = sign.rule.conditions[j];
        bool seen = false;
        switch (condition.place) {
        case Place::Status: seen = inRanges(condition.statuses, status); break;
        case Place::Path: seen = path.find(condition.text) != std::string::npos; break;
        case Place::Host:
            seen = std::any_of(hosts.begin(), hosts.end(),
                               [&](const std::string &host) { return isUnder(host, condition.text); });
            break;
        // Without findings nothing counts as seen, so a negated condition holds then, also when no
        // page was read.
        default: seen = found && found->shownFor(sign.first + uint32_t(j)); break;
        }
        // Fails a plain condition that was not seen and a negated one that was.
        if (seen == condition.negated)
            return false;
    }
    return true;
}

std::string MarkSigns::reasonOf(const Sign &sign, const MarkFindings *found, long status,
                                const std::string &finalUrl) const {
    std::string reason;
    for (size_t j = 0; j < sign.rule.conditions.size(); ++j) {
        const MarkCondition &condition = sign.rule.conditions[j];
        // A negated condition has nothing seen to quote, and the host is left out of the reason
        // too.
        if (condition.negated || condition.place == Place::Host)
            continue;
        const std::string *shown = found ? found->shownFor(sign.first + uint32_t(j)) : nullptr;
        std::string part;
        switch (condition.place) {
        case Place::Body: part = "the page says " + quoted(condition.shown); break;
        case Place::Title:
            part = std::string(condition.prefix ? "the title begins " : "the title is ") +
                   quoted(condition.shown);
            break;
        case Place::Source: part = "the page loads " + quoted(condition.shown); break;
        case Place::Refresh: part = "the page refreshes to " + quoted(condition.shown); break;
        case Place::Location: part = "a script sends the browser to " + quoted(condition.shown); break;
        case Place::Status: part = "HTTP " + std::to_string(status); break;
        case Place::Path: part = "it ends at " + quoted(finalUrl); break;
        // Headers, cookies and redirects bring their own wording, noted when they were seen; an
        // empty part is skipped so that no stray "and" is left.
        default: part = shown ? *shown : std::string(); break;
        }
        if (part.empty())
            continue;
        reason += reason.empty() ? "" : " and ";
        reason += part;
    }
    return reason;
}

// Tries the kinds in the order of their numbers and returns at the first that has a strong sign or
// a weak pair, so that order is the precedence between kinds. Within a kind the signs go in the
// order of the rules.
SignedMark MarkSigns::judge(const MarkFindings *found, long status, const std::string &siteHost,
                            const std::string &finalUrl) const {
    // Host conditions may fit either the host asked for or the one the site ended at, both in
    // lower-case ASCII form where curl can give it.
    std::vector<std::string> hosts;
    std::string path;
    if (!siteHost.empty())
        hosts.push_back(asciiName(lowercase(siteHost)));
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!finalUrl.empty() &&
        curl_url_set(url.get(), CURLUPART_URL, finalUrl.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
            CURLUE_OK) {
        hosts.push_back(lowercase(urlPart(url.get(), CURLUPART_HOST, CURLU_PUNYCODE).value_or("")));
        path = lowercase(urlPart(url.get(), CURLUPART_PATH, 0).value_or("/"));
    }
    // An unread or overlong page has pageBytes at Large, which is above SmallPage, so weak signs
    // do not count there.
    const bool smallPage = found && found->pageBytes <= SmallPage;
    for (int k = 1; k < MarkKinds; ++k) {
        const MarkKind kind = MarkKind(k);
        if (!gateAllows(kind, status))
            continue;
        const Sign *firstWeak = nullptr;
        for (const Sign &sign : signs_) {
            if (sign.rule.kind != kind || !holds(sign, found, status, hosts, path))
                continue;
            const bool weak = sign.rule.strength == MarkRule::Strength::Weak;
            const Sign *pair = nullptr;
            if (weak) {
                if (!smallPage)
                    continue;
                if (!firstWeak) {
                    firstWeak = &sign;
                    continue;
                }
                // Comparing with the first weak sign alone is enough: if two groups are present at
                // all, some later sign differs from the first one's group.
                if (firstWeak->rule.group == sign.rule.group)
                    continue;
                pair = firstWeak;
            }
            std::string reason = reasonOf(sign, found, status, finalUrl);
            std::string origin = sign.rule.origin;
            if (pair) {
                constexpr std::string_view Says = "the page says ";
                const std::string first = reasonOf(*pair, found, status, finalUrl);
                // The second half drops its opening words when both have them, giving: the page
                // says "a" and "b".
                if (first.starts_with(Says) && reason.starts_with(Says))
                    reason.erase(0, Says.size());
                reason = first + " and " + reason;
                origin = pair->rule.origin + " and " + origin;
            }
            // The status helped decide wherever the kind has gates, so it leads the reason, as in:
            // HTTP 503 and the page says "a".
            if (!gates_[size_t(kind)].empty())
                reason = "HTTP " + std::to_string(status) + " and " + reason;
            return {kind, reason, origin};
        }
    }
    return {};
}

// The scratch stays null when there is no database or no memory for it; AnswerScan::body then
// passes bodies over. Hyperscan allows one scratch space in only one scan at a time, hence one per
// event loop.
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

// Hyperscan calls this from within a scan or the closing of a stream, with the scan object as
// self. Returning 0 lets the matching go on; any other value would end it.
int AnswerScan::matched(unsigned int id, unsigned long long, unsigned long long to, unsigned int,
                        void *self) {
    auto *scan = static_cast<AnswerScan *>(self);
    scan->signs_->onBodyMatch(id, to, scan->page_, scan->found());
    return 0;
}

void AnswerScan::header(std::string_view line) {
    if (!signs_)
        return;
    // A new answer (a 1xx before the real one, or the real one after it) starts its body anew.
    if (line.rfind("HTTP/", 0) == 0) {
        // Matches due only at the old body's end are dropped, and the offsets start from zero
        // again. Findings already noted stay.
        closeStream(false);
        scanned_ = 0;
        page_ = {};
        decoding_.reset();
        return;
    }
    constexpr std::string_view Coding = "content-encoding:";
    // The length is tested first because std::equal reads as many characters of the line as the
    // name has.
    if (line.size() > Coding.size() &&
        std::equal(Coding.begin(), Coding.end(), line.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        }))
        decoding_.addCodings(line.substr(Coding.size()));
    // A probe on the stack spares the allocation in found() for the many lines that show nothing.
    MarkFindings probe;
    signs_->onHeader(line, probe);
    for (auto &[condition, shown] : probe.seen)
        found().note(condition, std::move(shown));
}

void AnswerScan::body(const char *data, size_t size) {
    if (!signs_ || !scratch_ || !signs_->looksAtBodies())
        return;
    decoding_.feed(data, size, [this](const char *text, size_t length) { scan(text, length); });
}

void AnswerScan::scan(const char *data, size_t size) {
    // The stream is opened at the first decoded bytes, so an answer without a body costs no stream
    // state.
    if (!stream_ && hs_open_stream(signs_->database(), 0, &stream_) != HS_SUCCESS) {
        stream_ = nullptr;
        decoding_.passOver(); // no room for it: this body goes unread
        return;
    }
    hs_scan_stream(stream_, data, unsigned(size), 0, scratch_, &AnswerScan::matched, this);
    scanned_ += uint32_t(size);
    // Frees the state as soon as the window is full. The decoder is given the same limit and hands
    // over nothing further; another call here would open a new stream whose offsets began at zero.
    if (scanned_ >= MarkSigns::BodyWindow)
        closeStream(true);
}

// With report, matches that depend on the data's end are still delivered, which can add findings;
// without it Hyperscan just frees the stream. Clearing the pointer makes a second call do nothing.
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
    // A body read to its end within the window; the matcher's stream is still open then.
    const bool whole = stream_ && scanned_ < MarkSigns::BodyWindow && decoding_.readable();
    closeStream(true);
    // Tested after closing, which may still add findings. The callback creates the object even for
    // matches that note nothing, such as a title's end, so it can be empty here.
    if (found_ && found_->empty())
        found_.reset();
    // A page of 3000 decoded bytes gives 3000; one that filled the window, did not decode or had
    // no body gives Large.
    if (found_)
        found_->pageBytes = whole ? scanned_ : MarkFindings::Large;
    return std::move(found_);
}

} // namespace orvaprobe
