#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvaprobe {

// Parses durations such as "300ms", "30s", "1m30s", "1.5h" (units ns, us, µs, ms, s, m, h,
// combinable, an optional sign; "0" alone needs no unit). Nothing when the text is not one.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

// "30s", "1m30s", "300ms": the shortest form that reads back as the same duration.
std::string formatDuration(std::chrono::nanoseconds value);

} // namespace orvaprobe
