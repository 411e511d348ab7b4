// `quarvel prune-suite`: load trials, drop the tasks that carry little signal, optionally write
// the retained trials to a new dataset file (--out), then print the report or the JSON result.
//
//   int code = run_prune_suite_command(std::move(args));   // 0, or 1 on a load or write failure
//
// The dataset file is a pretty JSON array of the retained trials in the trial JSON form, in the
// round-trip number form (whole doubles keep ".0"), ending in a line feed; it is written whole
// through a temporary file or not at all, before anything is printed.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "analysis/prune_suite.h"
#include "cli/cli_args.h"
#include "common/result.h"

namespace quarvel {

int run_prune_suite_command(PruneSuiteArgs args);

// The options the command hands to prune_suite.
PruneOptions prune_options_of(const PruneSuiteArgs& args);

// The text of the dataset file: the trials at `positions`, in that order, in the trial JSON
// form as one pretty JSON array, and a line feed.
std::string pruned_dataset_text(std::span<const EvalTrial> trials,
                                std::span<const std::size_t> positions);

// Writes pruned_dataset_text to `path` through the atomic file write, without joining it into
// one text first. Errors: the system's text.
Result<void> write_pruned_dataset(const std::string& path, std::span<const EvalTrial> trials,
                                  std::span<const std::size_t> positions);

}  // namespace quarvel
