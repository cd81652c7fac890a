#pragma once
#include <string>
#include <string_view>

namespace orvaprobe {

enum class Level { Debug, Info, Error };

// One log record as one line: the coloured level mark in a five-character field, a space, the
// message padded to 25 characters, then " domain=SITE" with the field name coloured.
std::string logLine(Level level, std::string_view message, std::string_view domain, bool colour);

// NO_COLOR set to any non-empty value turns the colours off.
bool colourWanted();

} // namespace orvaprobe
