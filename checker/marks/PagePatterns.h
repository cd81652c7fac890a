#pragma once
#include "MarkRules.h"
#include "MatcherBuild.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace orvaprobe {

// The places of a page's texts that the matcher finds by their own expressions: title, src,
// refresh, location (MarkCondition::Place 1 to 4).
inline constexpr size_t PlacedKinds = 4;

// The streaming matcher's expressions of the signs' conditions in pages, each reported by its
// condition's id: its text in UTF-8 and in the legacy charsets; for the placed ones besides, one
// expression a place, reported as placeBase + the place's index, ending where a text of it stood
// in its place; and the end of a title, reported as titleEnd.
std::vector<MatcherPattern>
pagePatterns(const std::vector<std::pair<const MarkCondition *, uint32_t>> &conditions,
             unsigned placeBase, unsigned titleEnd);

} // namespace orvaprobe
