#pragma once
#include <string>
#include <string_view>

namespace orvaprobe {

enum class Level { Debug, Info, Error };

// Text as it may stand in a line: control bytes (line ends, tabs, escape sequences) are written
// as \xNN, so no text of a site's own can end a line, start another or colour the terminal.
std::string lineSafe(std::string_view text);

// One log record as one line: the coloured level mark in a five-character field, a space, the
// message padded to 25 characters, then " domain=SITE" with the field name coloured; message and site are made line-safe.
std::string logLine(Level level, std::string_view message, std::string_view domain, bool colour);
// A record without fields: the mark and the padded message.
std::string logLine(Level level, std::string_view message, bool colour);

// NO_COLOR set to any non-empty value turns the colours off.
bool colourWanted();

} // namespace orvaprobe
