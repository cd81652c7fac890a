#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace orvaprobe {

// What kind of answer a site that is up gave, when it is no real site. In the order in which
// one kind wins over another when a site shows signs of several.
enum class MarkKind { None, OriginDown, Challenge, Parked, Placeholder, Moved };
inline constexpr int MarkKinds = 6;

// "origin down", "parked", …: the words of the report; "" for None.
std::string_view markName(MarkKind kind);

// One sign of a kind, as a marks file gives it (see marks.conf for the format).
struct MarkRule {
    enum class Place { Body, Header, RedirectDomain, RedirectPath, RedirectLabel, Status };
    MarkKind kind = MarkKind::None;
    Place place = Place::Body;
    std::string text;       // lower case: the body text, header name, domain, path or label
    std::string shown;      // Body: the text as the file gives it, for the reason
    std::string value;      // Header: the start of the value, lower case
    int statusLow = 0, statusHigh = 0; // Status: one range of codes
};

struct MarkRules {
    std::vector<MarkRule> rules;
    std::string error; // "FILE line N: why"; the rules read before it are kept
};

// Adds the signs of a marks file's text to rules; source names it in an error.
void parseMarkRules(std::string_view text, const std::string &source, MarkRules &rules);

// The signs built into the checker.
std::string_view defaultMarksText();

// The user's own marks file beside the window's settings: $XDG_CONFIG_HOME/Quillmere/marks.conf,
// with ~/.config for an unset or relative XDG_CONFIG_HOME; empty when neither can be known.
std::string userMarksPath();

// Reads a marks file into rules. missingIsFine: a file that is not there adds nothing.
void readMarksFile(const std::string &path, bool missingIsFine, MarkRules &rules);

// The body text a sign may match is at most this long, and at least this short.
inline constexpr size_t MaxMarkText = 256;
inline constexpr size_t MinBodyText = 4;

} // namespace orvaprobe
