#include "PagePatterns.h"

#include <hs/hs.h>

#include <algorithm>
#include <array>
#include <iconv.h>
#include <optional>
#include <string>
#include <string_view>

namespace orvaprobe {
namespace {

using Place = MarkCondition::Place;

// A text of the file as the matcher's expression: each byte as itself or escaped. (A space stays
// one space: as any run of white space it made the matcher several times slower to build.)
std::string expressionOf(std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'))
            out += c;
        else
            out += {'\\', 'x', Hex[b >> 4], Hex[b & 0xF]};
    }
    return out;
}

// A placed text's own expression, ending where its place's expression ends too: an exact
// title's text with the title's end.
std::string localExpression(const MarkCondition &condition, const std::string &text) {
    return condition.place == Place::Title && !condition.prefix ? text + R"(\s*</title)" : text;
}

// What stands before a placed text in its place. One expression a place, over all of its texts,
// reports where a text stood in its place; the text's own expression, ending there too, says
// which. (An expression a text and place made the matcher several times slower to build.)
std::string placeExpression(Place place) {
    switch (place) {
    case Place::Title: return R"(<title[^>]*>\s*)";
    case Place::Source: return R"(<(script|i?frame)\s[^>]*src\s*=\s*["']?[^"'>\s]*)";
    case Place::Refresh: return R"(<meta\s[^>]*refresh[^>]*url\s*=\s*["']?[^"'>\s]*)";
    case Place::Location: return R"(\blocation(\.href)?\s*(=|\.replace\s*\(|\.assign\s*\()\s*["'`][^"'`]*)";
    default: return {};
    }
}

// The legacy charsets whose pages a text other than ASCII is looked for in too, beside UTF-8;
// in the two-byte ones a letter's byte may be the second half of another character, so letter
// case is left as the file gives it there.
constexpr std::pair<const char *, bool> LegacyCharsets[] = {
    {"WINDOWS-1252", true}, {"WINDOWS-1251", true}, {"SHIFT_JIS", false}, {"GBK", false}};

std::optional<std::string> inCharset(const std::string &utf8, const char *charset) {
    iconv_t convert = iconv_open(charset, "UTF-8");
    if (convert == iconv_t(-1))
        return std::nullopt;
    std::string out(utf8.size() * 4, '\0');
    char *in = const_cast<char *>(utf8.data());
    size_t inLeft = utf8.size(), outLeft = out.size();
    char *at = out.data();
    const size_t done = iconv(convert, &in, &inLeft, &at, &outLeft);
    iconv_close(convert);
    if (done == size_t(-1) || inLeft != 0)
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

// The expressions of a condition looked for in pages: its text in UTF-8 and in the legacy
// charsets; a placed one's texts also go to its place's alternatives.
void addPagePatterns(const MarkCondition &condition, uint32_t id,
                     std::vector<MatcherPattern> &patterns,
                     std::array<std::vector<std::string>, PlacedKinds> &alternatives) {
    std::vector<std::pair<std::string, bool>> texts{{condition.text, true}};
    if (std::any_of(condition.text.begin(), condition.text.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        for (const auto &[charset, caseless] : LegacyCharsets) {
            const std::optional<std::string> legacy = inCharset(condition.shown, charset);
            if (legacy && legacy != condition.shown &&
                std::none_of(texts.begin(), texts.end(), [&](const auto &t) { return t.first == *legacy; }))
                texts.emplace_back(*legacy, caseless);
        }
    for (const auto &[text, caseless] : texts) {
        const std::string local = localExpression(condition, expressionOf(text));
        const unsigned letterCase = caseless ? HS_FLAG_CASELESS : 0u;
        if (condition.place == Place::Body) {
            patterns.push_back({local, letterCase | HS_FLAG_SINGLEMATCH, id});
            continue;
        }
        // Every match of a placed text counts: the first one may stand outside its place.
        patterns.push_back({local, letterCase, id});
        alternatives[size_t(condition.place) - 1].push_back(local);
    }
}


} // namespace

std::vector<MatcherPattern>
pagePatterns(const std::vector<std::pair<const MarkCondition *, uint32_t>> &conditions,
             unsigned placeBase, unsigned titleEnd) {
    std::vector<MatcherPattern> patterns;
    std::array<std::vector<std::string>, PlacedKinds> alternatives;
    for (const auto &[condition, id] : conditions)
        addPagePatterns(*condition, id, patterns, alternatives);
    for (size_t p = 0; p < PlacedKinds; ++p) {
        if (alternatives[p].empty())
            continue;
        std::string either;
        for (const std::string &one : alternatives[p])
            either += (either.empty() ? "" : "|") + one;
        patterns.push_back({placeExpression(Place(p + 1)) + "(" + either + ")", HS_FLAG_CASELESS,
                            placeBase + unsigned(p)});
    }
    patterns.push_back({"</title", HS_FLAG_CASELESS | HS_FLAG_SINGLEMATCH, titleEnd});
    return patterns;
}

} // namespace orvaprobe
