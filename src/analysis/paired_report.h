// The terminal companions of the paired comparison: picking one configuration's trials out of
// a mixed run, and printing a comparison.
//
//   std::optional<std::vector<EvalTrial>> base = select_config_trials(trials, request, "Baseline");
//   if (!base) return 1;                         // the error line is already printed
//   print_paired_comparison(*result, "main@1a2b3c4d5e6f");
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/paired.h"
#include "trials/trial.h"

namespace quarvel {

// Copies of the trials of one configuration: the config_id of the first trial whose config_id
// or config_name equals `requested`, else the only configuration present. On failure prints
// "{label}: specify a config (found {n}: {ids})." in red on standard error and returns nothing;
// the caller then exits with status 1 without printing more.
std::optional<std::vector<EvalTrial>> select_config_trials(
    const std::vector<EvalTrial>& trials, const std::optional<std::string>& requested,
    std::string_view label);

// The unstyled text of select_config_trials' failure line (without the line feed).
std::string config_selection_error_text(const std::vector<EvalTrial>& trials,
                                        std::string_view label);

// The report lines, each ending in a line feed, styled when colour output is on.
std::string paired_comparison_text(const PairedComparisonResult& result, std::string_view label);

// Writes paired_comparison_text to standard output.
void print_paired_comparison(const PairedComparisonResult& result, std::string_view label);

}  // namespace quarvel
