// `quarvel prune-suite`: load trials, drop the tasks that carry little signal, optionally write
// the retained trials to a new dataset file (--out), then print the report or the JSON result.
//
//   int code = run_prune_suite_command(std::move(args));   // 0, or 1 on a load or write failure
//
// The dataset file is a pretty JSON array of the retained trials in the trial JSON form, in the
// round-trip number form (whole doubles keep ".0"), ending in a line feed; it is written whole
// through a temporary file or not at all, before anything is printed.
#pragma once

#include <string>

#include "analysis/prune_suite.h"
#include "cli/cli_args.h"

namespace quarvel {

int run_prune_suite_command(PruneSuiteArgs args);

// The options the command hands to prune_suite.
PruneOptions prune_options_of(const PruneSuiteArgs& args);

// The text of the dataset file: the retained trials as one pretty JSON array and a line feed.
std::string pruned_dataset_text(const PruneSuiteResult& result);

}  // namespace quarvel
