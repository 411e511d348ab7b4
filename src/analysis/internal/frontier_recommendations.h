// The recommendations of the frontier analysis, built from its finished metrics, frontier and
// sweet spot. Internal to compute_frontier_analysis.
#pragma once

#include <vector>

#include "analysis/frontier.h"

namespace quarvel::detail {

// `sla` is the minimum success rate in force (the option, or kDefaultSla).
std::vector<Recommendation> build_frontier_recommendations(const ParetoResult& result,
                                                           double sla);

}  // namespace quarvel::detail
