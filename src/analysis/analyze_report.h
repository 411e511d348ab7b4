// The terminal report of `quarvel analyze`: title box, one table row per configuration, summary,
// sweet spot and knee point, failure taxonomy and recommendations. With --by-step the step
// boxes of step_report.h follow it.
//
//   write_out(format_analysis_report(result));
#pragma once

#include <string>
#include <string_view>

#include "analysis/frontier.h"

namespace quarvel {

// Everything but the step boxes, each line ending in a line feed.
std::string format_analysis_report(const ParetoResult& result);

// The table's label of a configuration: the text cut to its first `units` UTF-16 code units;
// a surrogate pair split by the cut leaves U+FFFD in its place.
std::string cut_to_utf16_units(std::string_view text, std::size_t units);

}  // namespace quarvel
