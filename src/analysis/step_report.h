// The step reports of the terminal: the per-configuration step cost decomposition, then the
// per-step frontiers with the recommended compound pipeline.
//
//   write_out(format_step_cost_report(decompositions));   // a non-empty list
//   write_out(format_step_frontiers_report(result));      // empty without steps
//
// Every line ends in a line feed. Styles go through paint_text, so they vanish when colour
// output is off.
#pragma once

#include <string>
#include <vector>

#include "analysis/step_analysis.h"
#include "analysis/step_costs.h"

namespace quarvel {

std::string format_step_cost_report(const std::vector<ConfigStepDecomposition>& decompositions);

std::string format_step_frontiers_report(const StepAnalysisResult& result);

}  // namespace quarvel
