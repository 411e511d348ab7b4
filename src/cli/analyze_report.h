// The terminal report of `quarvel analyze`: title box, one table row per configuration, summary,
// sweet spot and knee point, failure taxonomy, recommendations and, with --by-step, the step
// boxes.
//
//   print_analysis_report(result, decompositions, step_result, by_step);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/frontier.h"
#include "analysis/step_analysis.h"
#include "analysis/step_costs.h"

namespace quarvel {

// Everything but the step boxes, each line ending in a line feed.
std::string format_analysis_report(const ParetoResult& result);

// format_analysis_report on standard output, then with `by_step` the step boxes, or (without
// any step cost row) a yellow warning on standard error.
void print_analysis_report(const ParetoResult& result,
                           const std::vector<ConfigStepDecomposition>& decompositions,
                           const StepAnalysisResult& step_result, bool by_step);

// The table's label of a configuration: the text cut to its first `units` UTF-16 code units;
// a surrogate pair split by the cut leaves U+FFFD in its place.
std::string cut_to_utf16_units(std::string_view text, std::size_t units);

}  // namespace quarvel
