/*
 * Turns the text of a marks file into rules and maps mark kinds to their names and back.
 * readMarksFile loads the file and hands it to parseMarkRules, which goes line by line; parseLine
 * then takes either the one-line form or, after a strength word, a chain of conditions read by
 * readConditions. Both forms end in readConditionText, which checks and normalizes a text for its
 * place. The parsing helpers return an empty string for success and a reason otherwise; the first
 * reason stops the parse and lands in rules.error with its source and line number.
 */
#include "MarkRules.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvaprobe {
namespace {

// 1048576 bytes, the 1 MiB that the errors speak of; a file of exactly this size is still
// accepted.
constexpr off_t MaxMarksFile = 1 << 20;

// Only A to Z change. Bytes from 0x80 up pass untouched, so UTF-8 text stays valid and the result
// does not depend on the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// '\r' counts as space, so files with CRLF line ends parse like others.
std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

// The next word of text, taken off its front.
std::string_view word(std::string_view &text) {
    text = trimmed(text);
    // At the end of the line the word is empty; callers take that as a missing word.
    size_t end = 0;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t')
        ++end;
    const std::string_view out = text.substr(0, end);
    text.remove_prefix(end);
    return out;
}

// A word of the file quoted in an error: a short prefix, cut at a character's start, so that an
// over-long word cannot fill the message.
std::string shownWord(std::string_view text) {
    constexpr size_t Most = 40;
    if (text.size() <= Most)
        return "\"" + std::string(text) + "\"";
    // If a two-byte character fills bytes 39 and 40, text[40] is its second byte, so the cut moves
    // back to 39 and the character is left out whole.
    size_t end = Most;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return "\"" + std::string(text.substr(0, end)) + "\xE2\x80\xA6\""; // …
}

// The value a word of the file names in a table of words.
template <typename Value, size_t N>
bool named(std::string_view name, const std::pair<std::string_view, Value> (&table)[N], Value &out) {
    // The comparison is exact, so callers lower-case the word first. Without a match, out keeps
    // its value.
    for (const auto &[text, value] : table)
        if (name == text) {
            out = value;
            return true;
        }
    return false;
}

// The words of the file, not the names shown: "origin-down" here is "origin down" in markName.
// Moved has no entry because parseLine refuses it with its own message.
constexpr std::pair<std::string_view, MarkKind> KindWords[] = {
    {"parked", MarkKind::Parked},
    {"placeholder", MarkKind::Placeholder},
    {"origin-down", MarkKind::OriginDown},
    {"challenge", MarkKind::Challenge}};

using Place = MarkCondition::Place;

constexpr std::pair<std::string_view, Place> PlaceWords[] = {
    {"body", Place::Body},
    {"title", Place::Title},
    {"src", Place::Source},
    {"refresh", Place::Refresh},
    {"location", Place::Location},
    {"header", Place::Header},
    {"cookie", Place::Cookie},
    {"redirect-domain", Place::RedirectDomain},
    {"redirect-path", Place::RedirectPath},
    {"redirect-label", Place::RedirectLabel},
    {"status", Place::Status},
    {"path", Place::Path},
    {"host", Place::Host}};

// The places of the one-line form, whose text is the rest of the line.
bool onLine(Place place) {
    // The other places, such as title or cookie, are accepted only in the form with conditions.
    return place == Place::Body || place == Place::Header || place == Place::RedirectDomain ||
           place == Place::RedirectPath || place == Place::RedirectLabel || place == Place::Status;
}

// Text for an error message only; a place added to PlaceWords has to be added here by hand.
constexpr std::string_view PlaceList =
    "body, title, src, refresh, location, header, cookie, redirect-domain, redirect-path, "
    "redirect-label, status, path or host";

constexpr std::pair<std::string_view, MarkRule::Strength> StrengthWords[] = {
    {"strong", MarkRule::Strength::Strong}, {"weak", MarkRule::Strength::Weak}};

// There are no capitals here because callers pass text that is already lower-cased.
bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("!#$%&'*+-.^_`|~", c);
}

bool isLabelChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool number(std::string_view text, int &value) {
    // At most three digits, and at least 100 below, leave 100 to 999 and rule out overflow. value
    // is also overwritten on some failures, so it means something only when the result is true.
    if (text.empty() || text.size() > 3)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= 100;
}

bool looksInPage(Place place) {
    return place == Place::Body || place == Place::Source || place == Place::Refresh ||
           place == Place::Location;
}

// A condition's text checked and stored as its place wants it; the reason when it is wrong.
std::string readConditionText(std::string_view text, std::string_view placeWord,
                              MarkCondition &condition) {
    if (text.empty())
        return "the text is missing after " + std::string(placeWord);
    if (text.size() > MaxMarkText)
        return "the text is longer than " + std::to_string(MaxMarkText) + " bytes";
    // Line ends and tabs pass because a quoted text can contain them through \n and \t. The cast
    // keeps bytes from 0x80 up from looking negative and being refused as control characters.
    for (char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7f)
            return "the text holds a control character";
    switch (condition.place) {
    case Place::Body:
    case Place::Source:
    case Place::Refresh:
    case Place::Location:
    case Place::Title:
    case Place::Path:
        // "Welcome*" becomes the prefix "Welcome", while a lone "*" stays a literal title. In the
        // other places a final star is part of the text.
        if (condition.place == Place::Title && text.size() > 1 && text.back() == '*') {
            condition.prefix = true;
            text.remove_suffix(1);
        }
        // Titles and paths are exempt from this minimum, as they are compared in a much narrower
        // place than the page.
        if (looksInPage(condition.place) && text.size() < MinBodyText)
            return "a text in the page needs at least " + std::to_string(MinBodyText) +
                   " characters, or it would be found in every page";
        // text is the lower-cased form. shown keeps the letter case of the file, which
        // pagePatterns needs when it converts the text to charsets matched with case.
        condition.text = lower(text);
        condition.shown = std::string(text);
        return {};
    case Place::Header: {
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos)
            return "a header sign is NAME: VALUE (the colon is missing)";
        condition.text = lower(trimmed(text.substr(0, colon)));
        condition.value = lower(trimmed(text.substr(colon + 1)));
        if (condition.text.empty())
            return "the header's name is missing before the colon";
        for (char c : condition.text)
            if (!isTokenChar(c))
                return shownWord(condition.text) + " is no header name";
        return {};
    }
    case Place::Cookie:
        condition.text = lower(text);
        for (char c : condition.text)
            if (!isTokenChar(c))
                return shownWord(condition.text) + " is no cookie name";
        return {};
    case Place::RedirectDomain:
    case Place::RedirectLabel:
    case Place::Host: {
        // Dots at either end are dropped, so ".Example.com." is stored as "example.com". The
        // emptiness check has to come after this, since a text of dots alone leaves nothing.
        std::string name = lower(text);
        while (!name.empty() && name.back() == '.')
            name.pop_back();
        while (!name.empty() && name.front() == '.')
            name.erase(0, 1);
        const bool label = condition.place == Place::RedirectLabel;
        // Bytes from 0x80 up are let through, so names may be written in their own script. A dot
        // inside the name is refused for a label, which is a single part of a name.
        for (char c : name)
            if (!(isLabelChar(c) || (c == '.' && !label) || static_cast<unsigned char>(c) >= 0x80))
                return shownWord(text) + " is no " + (label ? "name label" : "domain name");
        if (name.empty())
            return "the name is missing after " + std::string(placeWord);
        condition.text = name;
        return {};
    }
    case Place::RedirectPath:
        if (text.front() != '/')
            return "a redirect path begins with /";
        condition.text = lower(text);
        return {};
    case Place::Status: {
        // Each part between commas becomes an inclusive pair: "520-526, 530" is stored as (520,
        // 526) and (530, 530). A stray or trailing comma leaves an empty part, which number
        // refuses.
        std::string_view rest = text;
        while (true) {
            const size_t comma = rest.find(',');
            const std::string_view range = trimmed(rest.substr(0, comma));
            const size_t dash = range.find('-');
            int low = 0, high = 0;
            const bool ok = dash == std::string_view::npos
                                ? number(range, low) && number(range, high)
                                : number(trimmed(range.substr(0, dash)), low) &&
                                      number(trimmed(range.substr(dash + 1)), high);
            if (!ok || low > high)
                return shownWord(range) + " is no status code or range (such as 530 or 520-526)";
            condition.statuses.emplace_back(low, high);
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
        return {};
    }
    }
    return {};
}

// The next token of a sign's conditions, taken off the front of line: a word, or a text in
// double quotes, in which \" \\ \n and \t stand for a quote, a backslash, a line end and a tab.
// The reason when it is wrong.
std::string nextToken(std::string_view &line, std::string &out, bool &quoted) {
    line = trimmed(line);
    out.clear();
    // quoted lets the caller tell the word not from the text "not", and an empty quoted text from
    // the end of the line only through it.
    quoted = !line.empty() && line.front() == '"';
    if (!quoted) {
        out = std::string(word(line));
        return {};
    }
    size_t i = 1;
    for (; i < line.size() && line[i] != '"'; ++i) {
        // A backslash that ends the line has nothing to escape and is taken as it is; the loop
        // then runs out and the text is reported as not closed.
        if (line[i] != '\\' || i + 1 == line.size()) {
            out += line[i];
            continue;
        }
        const char next = line[++i];
        if (next == 'n')
            out += '\n';
        else if (next == 't')
            out += '\t';
        else if (next == '"' || next == '\\')
            out += next;
        else
            return "unknown escape \\" + std::string(1, next) + " (\\\", \\\\, \\n or \\t)";
    }
    if (i == line.size())
        return "a quoted text is not closed";
    // i stands on the closing quote, so one more character goes with it.
    line.remove_prefix(i + 1);
    return {};
}

// The conditions of a sign of the new form: [not] PLACE TEXT, joined by &.
std::string readConditions(std::string_view line, MarkRule &rule) {
    std::string token;
    bool quoted = false;
    bool anySeen = false;
    while (true) {
        MarkCondition condition;
        if (std::string why = nextToken(line, token, quoted); !why.empty())
            return why;
        std::string placeWord = lower(token);
        // Only an unquoted not negates, and only once: after it the next token must be a place.
        if (!quoted && placeWord == "not") {
            condition.negated = true;
            if (std::string why = nextToken(line, token, quoted); !why.empty())
                return why;
            placeWord = lower(token);
        }
        if (placeWord.empty())
            return "a condition is missing";
        // A quoted word is never a place. This also catches a text that stands where a place
        // belongs.
        if (quoted || !named(std::string_view(placeWord), PlaceWords, condition.place))
            return "unknown place " + shownWord(placeWord) + " (" + std::string(PlaceList) + ")";
        // A header's text may be given unquoted with a space after its colon.
        std::string_view rest = trimmed(line);
        std::string text;
        // An unquoted header text runs to the next " &", not to the next blank: "header Server:
        // some name & status 530" gives "Server: some name". The rest keeps its "&" for the check
        // below; a value that itself holds " &" must be quoted.
        if (condition.place == Place::Header && !rest.empty() && rest.front() != '"') {
            const size_t amp = rest.find(" &");
            text = std::string(trimmed(rest.substr(0, amp)));
            line = amp == std::string_view::npos ? std::string_view() : rest.substr(amp);
        } else if (std::string why = nextToken(line, text, quoted); !why.empty()) {
            return why;
        }
        if (std::string why = readConditionText(text, placeWord, condition); !why.empty())
            return why;
        // Status, host and path conditions, and negated ones, only narrow a sign. A rule made of
        // these alone could hold for answers that show nothing of the kind, so it is refused after
        // the loop.
        if (!condition.negated && condition.place != Place::Status &&
            condition.place != Place::Host && condition.place != Place::Path)
            anySeen = true;
        rule.conditions.push_back(std::move(condition));
        if (rule.conditions.size() > MaxConditions)
            return "a sign has at most " + std::to_string(MaxConditions) + " conditions";
        line = trimmed(line);
        if (line.empty())
            break;
        if (line.front() != '&')
            return "conditions are joined by &";
        // With the "&" gone the loop runs again even when nothing follows, so a trailing "&" ends
        // in "a condition is missing".
        line.remove_prefix(1);
    }
    if (!anySeen)
        return "a sign needs one condition that the answer shows (not only status, path or host, "
               "and not only conditions with not)";
    return {};
}

// The rules of one line; the reason when the line is wrong.
std::string parseLine(std::string_view line, std::vector<MarkRule> &out) {
    // Letter case never matters, in the kind and place words either.
    const std::string kindWord = lower(word(line));
    MarkRule rule;
    if (kindWord == "moved")
        return "moved takes no signs: orvaprobe tells it from the registrable domain";
    if (!named(std::string_view(kindWord), KindWords, rule.kind))
        return "unknown kind " + shownWord(kindWord) +
               " (parked, placeholder, origin-down or challenge)";
    const std::string placeWord = lower(word(line));
    if (placeWord.empty())
        return "a place is missing after " + kindWord;
    if (named(std::string_view(placeWord), StrengthWords, rule.strength)) {
        // The word after weak is taken as the group whatever it is. In a line such as parked weak
        // title "x", title becomes the group and the quoted text is then refused as a place.
        if (rule.strength == MarkRule::Strength::Weak) {
            rule.group = lower(word(line));
            if (rule.group.empty())
                return "a weak sign names its group after weak";
        }
        if (std::string why = readConditions(line, rule); !why.empty())
            return why;
        // The rule is appended only once every condition has been read, so a wrong line leaves
        // nothing behind in out.
        out.push_back(std::move(rule));
        return {};
    }
    // The one-line form: KIND PLACE TEXT, the text being the rest of the line.
    MarkCondition condition;
    if (!named(std::string_view(placeWord), PlaceWords, condition.place) || !onLine(condition.place))
        return "unknown place " + shownWord(placeWord) +
               " (body, header, redirect-domain, redirect-path, redirect-label or status; or "
               "strong or weak before conditions)";
    std::string_view text = trimmed(line);
    // One enclosing pair of quotes is dropped, but escapes are not decoded here: \n stays a
    // backslash and an n, unlike in nextToken.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    // Stricter than readConditionText, which lets tabs through: with no escapes in this form, a
    // tab inside the text is refused too.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            return "the text holds a control character";
    if (std::string why = readConditionText(text, placeWord, condition); !why.empty())
        return why;
    // A status line of its own is no sign but a gate on its kind. A status inside a chain of
    // conditions leaves the rule strong or weak.
    if (condition.place == Place::Status)
        rule.strength = MarkRule::Strength::StatusGate;
    rule.conditions.push_back(std::move(condition));
    out.push_back(std::move(rule));
    return {};
}

} // namespace

std::string_view markName(MarkKind kind) {
    switch (kind) {
    case MarkKind::None: return "";
    case MarkKind::OriginDown: return "origin down";
    case MarkKind::Challenge: return "challenge";
    case MarkKind::Parked: return "parked";
    case MarkKind::Placeholder: return "placeholder";
    case MarkKind::Moved: return "moved";
    }
    return "";
}

MarkKind markNamed(std::string_view name) {
    // Starts at 1 to pass over None, whose name is empty. A name that no kind bears falls through
    // to None.
    for (int k = 1; k < MarkKinds; ++k)
        if (markName(MarkKind(k)) == name)
            return MarkKind(k);
    return MarkKind::None;
}

// Rules are added to those already in rules, so several sources can be read in turn. On an error
// the rules of earlier lines stay, so the caller has to look at rules.error.
void parseMarkRules(std::string_view text, const std::string &source, MarkRules &rules) {
    // A byte-order mark that an editor put in front of the file is no part of its first line.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    size_t lineNumber = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        // Blank lines and comments are skipped after being counted, so the reported numbers agree
        // with an editor's. A # later in a line is part of its text.
        if (line.empty() || line.front() == '#')
            continue;
        // Marks where this line's rules begin, so that only these get its origin.
        const size_t before = rules.rules.size();
        const std::string why = parseLine(line, rules.rules);
        const std::string origin = source + " line " + std::to_string(lineNumber);
        if (!why.empty()) {
            rules.error = origin + ": " + why;
            return;
        }
        for (size_t i = before; i < rules.rules.size(); ++i)
            rules.rules[i].origin = origin;
    }
}

std::string userMarksPath() {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // A relative path in either variable is ignored, so the result never depends on the working
    // directory. It is empty when neither gives an absolute path.
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char *home = std::getenv("HOME");
        if (!home || home[0] != '/')
            return {};
        base = std::string(home) + "/.config";
    }
    return base + "/Quillmere/marks.conf";
}

// Every failure is reported through rules.error, except a file that does not exist when
// missingIsFine is set: that leaves rules as they were.
void readMarksFile(const std::string &path, bool missingIsFine, MarkRules &rules) {
    auto fail = [&](const std::string &why) {
        rules.error = "cannot read the marks file " + path + ": " + why;
    };
    // Non-blocking, so that a FIFO in its place is refused instead of waited for.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (!(missingIsFine && errno == ENOENT))
            fail(std::strerror(errno));
        return;
    }
    struct stat info {};
    std::string text;
    // The checks go to the open descriptor rather than the path, so they concern the very file
    // that is read below.
    if (::fstat(fd, &info) != 0) {
        fail(std::strerror(errno));
    } else if (!S_ISREG(info.st_mode)) {
        fail("not a regular file");
    } else if (info.st_size > MaxMarksFile) {
        fail("larger than 1 MiB");
    } else {
        char buffer[16384];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                fail(std::strerror(errno));
                break;
            }
            text.append(buffer, size_t(n));
            // The size is checked again while reading, since the file may have grown after fstat.
            if (text.size() > size_t(MaxMarksFile)) {
                fail("larger than 1 MiB");
                break;
            }
        }
    }
    ::close(fd);
    // An error left in rules by an earlier call also prevents the parse, so the first error is
    // kept.
    if (rules.error.empty())
        parseMarkRules(text, path, rules);
}

} // namespace orvaprobe
