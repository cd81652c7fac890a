#include "MarkRules.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvaprobe {
namespace {

constexpr off_t MaxMarksFile = 1 << 20;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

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
    size_t end = Most;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return "\"" + std::string(text.substr(0, end)) + "\xE2\x80\xA6\""; // …
}

// The value a word of the file names in a table of words.
template <typename Value, size_t N>
bool named(std::string_view name, const std::pair<std::string_view, Value> (&table)[N], Value &out) {
    for (const auto &[text, value] : table)
        if (name == text) {
            out = value;
            return true;
        }
    return false;
}

constexpr std::pair<std::string_view, MarkKind> KindWords[] = {
    {"parked", MarkKind::Parked},
    {"placeholder", MarkKind::Placeholder},
    {"origin-down", MarkKind::OriginDown},
    {"challenge", MarkKind::Challenge}};

constexpr std::pair<std::string_view, MarkRule::Place> PlaceWords[] = {
    {"body", MarkRule::Place::Body},
    {"header", MarkRule::Place::Header},
    {"redirect-domain", MarkRule::Place::RedirectDomain},
    {"redirect-path", MarkRule::Place::RedirectPath},
    {"redirect-label", MarkRule::Place::RedirectLabel},
    {"status", MarkRule::Place::Status}};

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("!#$%&'*+-.^_`|~", c);
}

bool isLabelChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool number(std::string_view text, int &value) {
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

// The rules of one line (a status line may give several); the reason when the line is wrong.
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
    if (!named(std::string_view(placeWord), PlaceWords, rule.place))
        return "unknown place " + shownWord(placeWord) +
               " (body, header, redirect-domain, redirect-path, redirect-label or status)";
    std::string_view text = trimmed(line);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    if (text.empty())
        return "the text is missing after " + std::string(placeWord);
    if (text.size() > MaxMarkText)
        return "the text is longer than " + std::to_string(MaxMarkText) + " bytes";
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "the text holds a control character";
    using P = MarkRule::Place;
    switch (rule.place) {
    case P::Body:
        if (text.size() < MinBodyText)
            return "a body text needs at least " + std::to_string(MinBodyText) +
                   " characters, or it would be found in every page";
        rule.text = lower(text);
        rule.shown = std::string(text);
        break;
    case P::Header: {
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos)
            return "a header sign is NAME: VALUE (the colon is missing)";
        rule.text = lower(trimmed(text.substr(0, colon)));
        rule.value = lower(trimmed(text.substr(colon + 1)));
        if (rule.text.empty())
            return "the header's name is missing before the colon";
        for (char c : rule.text)
            if (!isTokenChar(c))
                return shownWord(rule.text) + " is no header name";
        break;
    }
    case P::RedirectDomain:
    case P::RedirectLabel: {
        std::string name = lower(text);
        while (!name.empty() && name.back() == '.')
            name.pop_back();
        while (!name.empty() && name.front() == '.')
            name.erase(0, 1);
        for (char c : name)
            if (!(isLabelChar(c) || (c == '.' && rule.place == P::RedirectDomain) ||
                  static_cast<unsigned char>(c) >= 0x80))
                return shownWord(text) + " is no " +
                       (rule.place == P::RedirectDomain ? "domain name" : "name label");
        if (name.empty())
            return "the name is missing after " + std::string(placeWord);
        rule.text = name;
        break;
    }
    case P::RedirectPath:
        if (text.front() != '/')
            return "a redirect path begins with /";
        rule.text = lower(text);
        break;
    case P::Status: {
        std::string_view rest = text;
        while (true) {
            const size_t comma = rest.find(',');
            const std::string_view range = trimmed(rest.substr(0, comma));
            const size_t dash = range.find('-');
            MarkRule one = rule;
            const bool ok =
                dash == std::string_view::npos
                    ? number(range, one.statusLow) && number(range, one.statusHigh)
                    : number(trimmed(range.substr(0, dash)), one.statusLow) &&
                          number(trimmed(range.substr(dash + 1)), one.statusHigh);
            if (!ok || one.statusLow > one.statusHigh)
                return shownWord(range) + " is no status code or range (such as 530 or 520-526)";
            out.push_back(one);
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
        return {};
    }
    }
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
        if (line.empty() || line.front() == '#')
            continue;
        const std::string why = parseLine(line, rules.rules);
        if (!why.empty()) {
            rules.error = source + " line " + std::to_string(lineNumber) + ": " + why;
            return;
        }
    }
}

std::string userMarksPath() {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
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
            if (text.size() > size_t(MaxMarksFile)) {
                fail("larger than 1 MiB");
                break;
            }
        }
    }
    ::close(fd);
    if (rules.error.empty())
        parseMarkRules(text, path, rules);
}

} // namespace orvaprobe
