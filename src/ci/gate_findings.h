// The `ci` gate against a reference run (the baseline or the pinned anchor): both runs repriced
// alike, the reference configuration chosen, the paired comparison with the gate's fixed
// settings, and its verdict turned into a violation or a warning.
//
//   RepricedTrials ref = reprice_compared_trials(rates, as_of, std::move(baseline_trials),
//                                                "the saved baseline");
//   Result<BaselineComparison> c = compare_against_reference("saved baseline", trials, {"gpt-4o"},
//                                                            ref.trials, std::nullopt, 0.02, 0.1);
//   if (!c.ok()) print_console_message(fail_gate(c.error().message));      // cli/annotations.h
//   else add_verdict_findings(strict, violations, warnings, "saved baseline", c->comparison,
//                             "**gpt-4o**");
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/paired.h"
#include "ci/console_message.h"
#include "common/result.h"
#include "pricing/model_rate.h"
#include "trials/trial.h"

namespace quarvel {

struct BaselineComparison {
  PairedComparisonResult comparison;
  std::string reference_config_id;  // the reference configuration compared against
};

// Writes the workflow output gate-status = FAILED (an unwritable output file is passed over)
// and returns the message as an error annotation, to be printed.
ConsoleMessage fail_gate(std::string_view message);

struct RepricedTrials {
  std::vector<EvalTrial> trials;
  // "Re-priced {repriced}/{repriced + unpriced} trials in {label}." when the trials were
  // repriced; printed in grey on standard output.
  std::optional<std::string> note{};
};

// One side of a comparison, taken over: without rates (--reprice not given) the trials as they
// are, without a note; with rates the trials repriced with them at `as_of`, so that the
// candidate and its references are priced alike and a provider's price change does not read
// as a cost regression. Never fails.
RepricedTrials reprice_compared_trials(std::optional<std::span<const ModelRate>> rates,
                                       std::optional<std::string_view> as_of,
                                       std::vector<EvalTrial> trials, std::string_view label);

// Compares the one selected candidate configuration with the reference configuration: the
// `--baseline-config` value when given, else the candidate's own id when the reference has it,
// else the reference's only configuration. The comparison runs with the given margins and
// PairedComparisonOptions' other defaults (95%, 2000 resamples, at least 20 paired tasks, seed
// 1337). Fails with
// "Comparing against the {label} requires a single candidate config: set --config.",
// "Set --baseline-config; the {label} has {n} configs." or the comparison's own refusal.
Result<BaselineComparison> compare_against_reference(
    std::string_view label, std::span<const EvalTrial> candidate,
    std::span<const std::string> selected_config_ids, std::span<const EvalTrial> reference,
    const std::optional<std::string>& baseline_config, double accuracy_margin,
    double cost_margin);

// WORSE, or INCONCLUSIVE when `strict`, appends the violation "Regression vs {label}: {reasons}"
// (the verdict's name when there are no reasons); INCONCLUSIVE otherwise appends the warning
// "{label} comparison is inconclusive: {reasons}". BETTER and NON_INFERIOR add nothing. The
// reason of a candidate without a cost names it as `candidate`, the compared configuration.
void add_verdict_findings(bool strict, std::vector<std::string>& violations,
                          std::vector<std::string>& warnings, std::string_view label,
                          const PairedComparisonResult& comparison, std::string_view candidate);

}  // namespace quarvel
