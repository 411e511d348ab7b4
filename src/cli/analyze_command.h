// `quarvel analyze`: load trials, reprice them on request, compute the frontier (and the step
// breakdown with --by-step), then print the terminal report or one JSON document.
//
//   int code = run_analyze_command(std::move(args));   // 0 after a report, 1 on a load failure
#pragma once

#include "analysis/frontier.h"
#include "cli/cli_args.h"

namespace quarvel {

int run_analyze_command(AnalyzeArgs args);

// The analysis settings the options ask for.
ParetoAnalysisOptions analysis_options_of(const AnalyzeArgs& args);

}  // namespace quarvel
