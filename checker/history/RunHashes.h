#pragma once
#include "MarkRules.h"

#include <string>
#include <vector>

namespace orvaprobe {

// The sites of a list, in any order, as one text: their count and an order-blind hash.
std::string sitesHash(const std::vector<std::string> &sites);
// The signs of marks in force, as one hash: two runs with the same hash marked alike.
std::string signsHash(const std::vector<MarkRule> &rules);

} // namespace orvaprobe
