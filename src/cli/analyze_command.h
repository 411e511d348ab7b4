// `quarvel analyze`: load trials, reprice them on request, compute the frontier (and the step
// breakdown with --by-step), then print the terminal report or one JSON document.
//
//   int code = run_analyze_command(std::move(args));   // 0 after a report, 1 on a load failure
#pragma once

#include <vector>

#include "analysis/frontier.h"
#include "analysis/step_analysis.h"
#include "analysis/step_costs.h"
#include "cli/cli_args.h"
#include "common/json_value.h"

namespace quarvel {

int run_analyze_command(AnalyzeArgs args);

// The analysis settings the options ask for.
ParetoAnalysisOptions analysis_options_of(const AnalyzeArgs& args);

// The document printed by --json. `steps` is null without --by-step.
struct AnalyzeStepResults {
  const std::vector<ConfigStepDecomposition>* decompositions = nullptr;
  const StepAnalysisResult* analysis = nullptr;
};
JsonValue build_analyze_document(const ParetoResult& result, AnalyzeStepResults steps);

}  // namespace quarvel
