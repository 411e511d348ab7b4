// The terminal report of `quarvel analyze`: title box, one table row per configuration, summary,
// sweet spot and knee point, failure taxonomy and recommendations. With --by-step the step
// boxes of step_report.h follow it. Names from the input are shown through terminal_safe.
//
//   TextStream out([](std::string_view block) { return write_out(block); });
//   write_analysis_report(out, analyze_frontier(trials, options));
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "analysis/frontier.h"
#include "common/text_stream.h"

namespace quarvel {

// Everything but the step boxes, each line ending in a line feed, written as it is produced (the
// elimination advice lists every dominator). Stops early once `out` has failed.
void write_analysis_report(TextStream& out, const FrontierAnalysis& analysis);

// The table's label of a configuration: the text cut to its first `units` UTF-16 code units;
// a surrogate pair split by the cut leaves U+FFFD in its place.
std::string cut_to_utf16_units(std::string_view text, std::size_t units);

}  // namespace quarvel
