// The recommendations of the frontier analysis, built from its finished metrics, frontier and
// sweet spot. Internal to analyze_frontier.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "analysis/frontier.h"

namespace quarvel::detail {

// Fills the result's recommendations and their elimination subjects. `sla` is the minimum
// success rate in force (the option, or kDefaultSla).
void add_frontier_recommendations(FrontierAnalysis& analysis, double sla);

// The description of an ELIMINATE recommendation for the configuration named `name`, listing
// `dominators` (the names it is dominated by, or its exclusion reason).
std::string elimination_description(std::string_view name,
                                    std::span<const std::string> dominators);

// The first name configuration `index` is dominated by (its exclusion reason, or the display
// name of the first configuration dominating it); empty when there is none. In frontier.cc.
std::string first_dominator_name(const FrontierAnalysis& analysis, std::size_t index);

}  // namespace quarvel::detail
