// The terminal companions of the paired comparison: picking one configuration's trials out of
// a mixed run, and the comparison's printout.
//
//   Result<std::vector<EvalTrial>> base = select_config_trials(trials, request, "Baseline");
//   if (!base.ok()) return fail(base.error());   // the command line prints it in red
//   write_out(paired_comparison_text(*result, "main@1a2b3c4d5e6f"));
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/paired.h"
#include "common/result.h"
#include "trials/trial.h"

namespace quarvel {

// Copies of the trials whose config_id is `config_id`, in their order.
std::vector<EvalTrial> config_trials(std::span<const EvalTrial> trials, std::string_view config_id);

// Copies of the trials of one configuration: the config_id of the first trial whose config_id
// or config_name equals `requested`, else the only configuration present. Fails with
// config_selection_error_text, which the command line prints in red as it stands.
Result<std::vector<EvalTrial>> select_config_trials(const std::vector<EvalTrial>& trials,
                                                   const std::optional<std::string>& requested,
                                                   std::string_view label);

// "{label}: specify a config (found {n}: {ids})." listing the first eight ids.
std::string config_selection_error_text(const std::vector<EvalTrial>& trials,
                                        std::string_view label);

// An arm's cost per success as the comparison shows it: "no cost" when the arm has none
// (has_no_cost), "∞" when it is infinite (no paired task passed), else "$" and 4 decimals.
std::string cost_per_success_text(const ArmSummary& arm);

// The report lines, each ending in a line feed, styled when colour output is on.
std::string paired_comparison_text(const PairedComparisonResult& result, std::string_view label);

}  // namespace quarvel
