/*
 * The reference gate steps of the ci command, in the order a caller uses them.
 * reprice_compared_trials prices each side alike. compare_against_reference picks the reference
 * configuration and runs compare_paired. add_verdict_findings turns the verdict into a violation
 * or a warning, and fail_gate marks the workflow output failed when a step refuses. The functions
 * share no state beyond what callers pass in.
 */
#include "ci/gate_findings.h"

#include <algorithm>

#include "analysis/paired_report.h"
#include "ci/workflow_output.h"
#include "pricing/reprice.h"

namespace quarvel {
namespace {

// The reasons joined by spaces, that of a candidate without a cost naming `candidate`.
std::string joined_reasons(const PairedComparisonResult& comparison, std::string_view candidate) {
  // Reasons are produced with a placeholder candidate name. The one reason equal to that
  // placeholder text is rewritten to name the actual candidate, and all others pass through
  // unchanged.
  const std::string unnamed = no_cost_comparison_text(kUnnamedCandidate);
  std::string text;
  for (const std::string& reason : comparison.reasons) {
    if (!text.empty()) text += ' ';
    text += reason == unnamed ? no_cost_comparison_text(candidate) : reason;
  }
  return text;
}

}  // namespace

ConsoleMessage fail_gate(std::string_view message) {
  // The output is written before the annotation is returned, so gate-status reads FAILED even if
  // the caller never prints the message.
  set_github_output("gate-status", "FAILED");
  return error_annotation(message);
}

RepricedTrials reprice_compared_trials(std::optional<std::span<const ModelRate>> rates,
                                       std::optional<std::string_view> as_of,
                                       std::vector<EvalTrial> trials, std::string_view label) {
  RepricedTrials out{.trials = std::move(trials)};
  if (!rates) return out;
  // out.trials is moved into the reprice call and only refilled from the result below, so it must
  // not be read in between.
  RepriceOutcome repriced = reprice_trials(std::move(out.trials), *rates, as_of);
  // The total is repriced plus unpriced: 18 repriced and 2 unpriced trials give "Re-priced 18/20
  // trials in {label}.".
  out.note = "Re-priced " + std::to_string(repriced.repriced_count) + "/" +
             std::to_string(repriced.repriced_count + repriced.unpriced_count) + " trials in " +
             std::string(label) + ".";
  out.trials = std::move(repriced.trials);
  return out;
}

Result<BaselineComparison> compare_against_reference(
    std::string_view label, std::span<const EvalTrial> candidate,
    std::span<const std::string> selected_config_ids, std::span<const EvalTrial> reference,
    const std::optional<std::string>& baseline_config, double accuracy_margin,
    double cost_margin) {
  // Both zero and several selected configs are rejected here.
  if (selected_config_ids.size() != 1) {
    return Error{"Comparing against the " + std::string(label) +
                 " requires a single candidate config: set --config."};
  }
  const std::string& candidate_id = selected_config_ids.front();

  std::vector<std::string_view> reference_ids;  // distinct, first seen first
  for (const EvalTrial& trial : reference) {
    if (std::find(reference_ids.begin(), reference_ids.end(), trial.config_id) ==
        reference_ids.end()) {
      reference_ids.push_back(trial.config_id);
    }
  }
  std::string reference_id;
  // The order of choice is: an explicit --baseline-config (even one the reference lacks), then the
  // candidate's own id, then a reference with exactly one config. An empty reference reaches the
  // error with "has 0 configs".
  if (baseline_config) {
    reference_id = *baseline_config;
  } else if (std::find(reference_ids.begin(), reference_ids.end(), candidate_id) !=
             reference_ids.end()) {
    reference_id = candidate_id;
  } else if (reference_ids.size() == 1) {
    reference_id = std::string(reference_ids.front());
  } else {
    return Error{"Set --baseline-config; the " + std::string(label) + " has " +
                 std::to_string(reference_ids.size()) + " configs."};
  }

  const PairedComparisonOptions options{.accuracy_margin = accuracy_margin,
                                        .cost_margin = cost_margin};
  Result<PairedComparisonResult> comparison = compare_paired(
      config_trials(candidate, candidate_id), config_trials(reference, reference_id), options);
  // A refusal from compare_paired is passed on unchanged.
  if (!comparison.ok()) return comparison.error();
  return BaselineComparison{.comparison = std::move(*comparison),
                            .reference_config_id = std::move(reference_id)};
}

void add_verdict_findings(bool strict, std::vector<std::string>& violations,
                          std::vector<std::string>& warnings, std::string_view label,
                          const PairedComparisonResult& comparison, std::string_view candidate) {
  const Verdict verdict = comparison.verdict;
  const std::string reasons = joined_reasons(comparison, candidate);
  // strict turns INCONCLUSIVE into a violation. The verdict's name stands in for the reasons only
  // when the comparison gave none.
  if (verdict == Verdict::WORSE || (verdict == Verdict::INCONCLUSIVE && strict)) {
    violations.push_back("Regression vs " + std::string(label) + ": " +
                         (comparison.reasons.empty() ? std::string(to_string(verdict)) : reasons));
  } else if (verdict == Verdict::INCONCLUSIVE) {
    warnings.push_back(std::string(label) + " comparison is inconclusive: " + reasons);
  }
}

}  // namespace quarvel
