/*
 * Builds log records as single lines of text. Both logLine forms start with recordHead, which
 * writes the level mark and the padded message, and the longer one adds the domain field. Callers'
 * text goes through lineSafe, while the colour sequences are put around fixed text afterwards and
 * so are not escaped themselves.
 */
#include "LogLine.h"

#include <cstdlib>

namespace orvaprobe {
namespace {
struct Style {
    const char *mark;
    const char *colour;
};
Style styleOf(Level level) {
    switch (level) {
    case Level::Debug:
        return {"DEBUG", "36"};
    case Level::Info:
        return {"INFO", "32"};
    case Level::Error:
    default:
        return {"ERROR", "31"};
    }
}
void coloured(std::string &out, const char *colour, std::string_view text, bool on) {
    if (on) {
        out += "\x1b[";
        out += colour;
        out += 'm';
    }
    out += text;
    if (on)
        out += "\x1b[0m";
}
} // namespace

std::string lineSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    static constexpr char Hex[] = "0123456789abcdef";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would compare as negative, and UTF-8 text would
        // be escaped.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += Hex[byte >> 4];
            out += Hex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

bool colourWanted() {
    const char *noColour = std::getenv("NO_COLOR");
    return !(noColour && *noColour);
}

namespace {
// The mark and the padded message, which every record begins with.
std::string recordHead(const Style &style, std::string_view message, size_t room, bool colour) {
    std::string mark(style.mark);
    // Padded before colouring, so that escape bytes do not count. A mark longer than five
    // characters would make the subtraction wrap.
    mark.insert(0, 5 - mark.size(), ' ');
    std::string out;
    out.reserve(48 + message.size() + room);
    coloured(out, style.colour, mark, colour);
    out += ' ';
    const std::string safeMessage = lineSafe(message);
    out += safeMessage;
    // Counted in bytes after escaping: a message of 20 gets 5 spaces, one of 25 or more gets none.
    if (safeMessage.size() < 25)
        out.append(25 - safeMessage.size(), ' ');
    return out;
}
} // namespace

std::string logLine(Level level, std::string_view message, std::string_view domain,
                    bool colour) {
    const Style style = styleOf(level);
    std::string out = recordHead(style, message, domain.size(), colour);
    out += ' ';
    coloured(out, style.colour, "domain", colour);
    out += '=';
    out += lineSafe(domain);
    out += '\n';
    return out;
}

std::string logLine(Level level, std::string_view message, bool colour) {
    return recordHead(styleOf(level), message, 0, colour) + '\n';
}

} // namespace orvaprobe
