#pragma once
#include "MarkRules.h"

#include <string>
#include <vector>

struct hs_database;

namespace orvaprobe {

// The streaming matcher of the body signs' texts (caseless literals, one match each, reported by
// their index). It is built in a short-lived child process and handed back finished, so that the
// compiler's code, megabytes of the library, never becomes part of the checker's memory; where
// no child can be made, it is built here. Null, with the reason in error, when it cannot be built.
hs_database *buildBodyMatcher(const std::vector<MarkRule> &body, std::string &error);

} // namespace orvaprobe
