#pragma once
#include <functional>
#include <string>
#include <vector>

struct hs_database;

namespace orvaprobe {

// One expression of the streaming matcher (Hyperscan's syntax and flags), reported by id.
struct MatcherPattern {
    std::string expression;
    unsigned flags = 0;
    unsigned id = 0;
};

// The streaming matcher of the signs looked for in pages. It is built in a short-lived child process and handed back finished, so that the
// compiler's code, megabytes of the library, never becomes part of the checker's memory; where
// no child can be made, it is built here. Null, with the reason in error, when it cannot be built.
// The patterns are made where the matcher is built (their legacy charsets' converters, too, are
// then never loaded into the checker).
using MakePatterns = std::function<std::vector<MatcherPattern>()>;
hs_database *buildBodyMatcher(const MakePatterns &makePatterns, std::string &error);

} // namespace orvaprobe
