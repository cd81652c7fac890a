/*
 * Converts durations between text and a count of nanoseconds, in both directions. Reading takes
 * off one leading sign, then consumes number-and-unit pairs from the front of the text, summing
 * them in floating point and returning nothing at the first piece that does not fit. Writing works
 * in integers and uses only units that reading accepts.
 */
#include "Duration.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvaprobe {
namespace {
struct Unit {
    std::string_view name;
    double nanoseconds;
};
// Longer names first, so "ms" is not read as "m".
constexpr Unit Units[] = {
    {"ns", 1.0},         {"us", 1e3},  {"\xC2\xB5s", 1e3}, {"\xCE\xBCs", 1e3},
    {"ms", 1e6},         {"s", 1e9},   {"m", 60e9},        {"h", 3600e9},
};
} // namespace

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    // The sign covers the whole sum: "-1m30s" is -90 seconds. A second sign further in is refused,
    // being no digit.
    double sign = 1;
    if (text.front() == '+' || text.front() == '-') {
        sign = text.front() == '-' ? -1 : 1;
        text.remove_prefix(1);
    }
    if (text == "0")
        return std::chrono::nanoseconds(0);
    if (text.empty())
        return std::nullopt;
    double total = 0;
    while (!text.empty()) {
        size_t i = 0;
        double whole = 0, fraction = 0, scale = 1;
        bool digits = false;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            whole = whole * 10 + (text[i] - '0');
            digits = true;
            ++i;
        }
        // Digits may be missing on one side of the point: ".5s" and "1.s" pass, "." alone does
        // not.
        if (i < text.size() && text[i] == '.') {
            ++i;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                scale /= 10;
                fraction += (text[i] - '0') * scale;
                digits = true;
                ++i;
            }
        }
        if (!digits)
            return std::nullopt;
        text.remove_prefix(i);
        const Unit *unit = nullptr;
        for (const Unit &u : Units)
            if (text.substr(0, u.name.size()) == u.name) {
                unit = &u;
                break;
            }
        if (!unit)
            return std::nullopt; // a missing or unknown unit
        text.remove_prefix(unit->name.size());
        total += (whole + fraction) * unit->nanoseconds;
        if (total > double(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
    }
    // Rounded, not truncated: a binary sum of decimal fractions can land just below the nanosecond
    // meant.
    return std::chrono::nanoseconds(static_cast<int64_t>(std::llround(sign * total)));
}

std::string formatDuration(std::chrono::nanoseconds value) {
    using namespace std::chrono;
    int64_t ns = value.count();
    if (ns == 0)
        return "0s";
    std::string out = ns < 0 ? "-" : "";
    ns = ns < 0 ? -ns : ns;
    // Below a second, one whole number in the largest unit that divides it: 1,500,000 ns gives
    // "1500us".
    if (ns < 1'000'000'000) {
        if (ns % 1'000'000 == 0)
            return out + std::to_string(ns / 1'000'000) + "ms";
        if (ns % 1'000 == 0)
            return out + std::to_string(ns / 1'000) + "us";
        return out + std::to_string(ns) + "ns";
    }
    const int64_t h = ns / 3'600'000'000'000, rest = ns % 3'600'000'000'000;
    const int64_t m = rest / 60'000'000'000, restS = rest % 60'000'000'000;
    if (h)
        out += std::to_string(h) + "h";
    // Zero minutes stay after hours: 3605 s gives "1h0m5s".
    if (h || m)
        out += std::to_string(m) + "m";
    std::string seconds = std::to_string(restS / 1'000'000'000);
    // Padding to nine digits keeps the place value: 50,000,000 becomes "050000000", then "05", as
    // in "1.05s". The trimming ends because frac is not zero.
    if (int64_t frac = restS % 1'000'000'000) {
        std::string digits = std::to_string(frac);
        digits.insert(0, 9 - digits.size(), '0');
        while (digits.back() == '0')
            digits.pop_back();
        seconds += "." + digits;
    }
    return out + seconds + "s";
}

} // namespace orvaprobe
