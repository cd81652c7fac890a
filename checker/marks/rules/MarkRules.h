#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvaprobe {

// What kind of answer a site that is up gave, when it is no real site. In the order in which
// one kind wins over another when a site shows signs of several.
enum class MarkKind { None, OriginDown, Challenge, Parked, Placeholder, Moved };
inline constexpr int MarkKinds = 6;

// "origin down", "parked", …: the words of the report; "" for None.
std::string_view markName(MarkKind kind);
// The kind whose report name is name; None for any other text.
MarkKind markNamed(std::string_view name);

// One thing a sign looks for (see marks.conf for the format).
struct MarkCondition {
    enum class Place {
        Body,           // anywhere in the page
        Title,          // the page's title is the text (or begins with it: a text ending in *)
        Source,         // a script's or frame's src holds the text
        Refresh,        // a meta refresh's target holds the text
        Location,       // a script sets location to a text holding it
        Header,         // an answer has the header, its value beginning with value
        Cookie,         // an answer sets a cookie of that name
        RedirectDomain, // a redirect goes to the domain or a name under it
        RedirectPath,   // a redirect goes to a path beginning with it
        RedirectLabel,  // a redirect goes to the same name with the label in front
        Status,         // the last answer's status is in one of the ranges
        Path,           // the final address's path holds the text
        Host,           // the site's name, or the one it ends at, is the domain or under it
    };
    Place place = Place::Body;
    bool negated = false; // the sign holds only when this is not seen
    std::string text;     // lower case: the text, header or cookie name, domain, path or label
    std::string shown;    // the text as the file gives it, for the reason
    std::string value;    // Header: the start of the value, lower case
    bool prefix = false;  // Title: the title begins with the text
    std::vector<std::pair<int, int>> statuses; // Status: ranges of codes
};

// One sign of a kind: every condition must hold (a negated one must not). A strong sign marks
// alone; a weak one only beside a weak sign of the same kind and another group, on a small page.
// A status sign of the one-line form (a line of its own) is no sign but a gate: its kind counts
// only with such a status.
struct MarkRule {
    using Place = MarkCondition::Place;
    enum class Strength { Strong, Weak, StatusGate };
    MarkKind kind = MarkKind::None;
    Strength strength = Strength::Strong;
    std::string group; // Weak: its group, lower case
    std::vector<MarkCondition> conditions;
    std::string origin; // where it was read: "FILE line N"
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
// Conditions of one sign, at most.
inline constexpr size_t MaxConditions = 8;

} // namespace orvaprobe
