/*
 * Boils a run's sites and its mark rules down to short texts that can be stored and compared for
 * equality, both built on one 64-bit FNV-1a hash.
 */
#include "RunHashes.h"

#include <cstdint>
#include <cstdio>

namespace orvaprobe {
namespace {
uint64_t fnv1a(const std::string &text) {
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}
} // namespace

std::string sitesHash(const std::vector<std::string> &sites) {
    // Unsigned addition wraps and commutes, so order has no effect; a site listed twice counts
    // twice, where XOR would cancel it.
    uint64_t sum = 0;
    for (const std::string &site : sites)
        sum += fnv1a(site);
    // At most 20 digits, a colon, 16 hex digits and the final null: 38 bytes.
    char text[40];
    std::snprintf(text, sizeof text, "%zu:%016llx", sites.size(), (unsigned long long)sum);
    return text;
}

std::string signsHash(const std::vector<MarkRule> &rules) {
    std::string text;
    for (const MarkRule &rule : rules) {
        text += std::to_string(int(rule.kind)) + " " + std::to_string(int(rule.strength)) + " " +
                rule.group;
        for (const MarkCondition &c : rule.conditions) {
            // The separators keep "ab" with "c" apart from "a" with "bc".
            text += "\x1f" + std::to_string(int(c.place)) + (c.negated ? "!" : "") + c.text + "\x1e" +
                    c.value + (c.prefix ? "*" : "");
            for (const auto &[from, to] : c.statuses)
                text += " " + std::to_string(from) + "-" + std::to_string(to);
        }
        text += "\n";
    }
    char hash[20];
    std::snprintf(hash, sizeof hash, "%016llx", (unsigned long long)fnv1a(text));
    return hash;
}

} // namespace orvaprobe
