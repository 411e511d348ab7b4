// What the `gate` and `ci` handlers share: the gating mode as the command line resolves and
// announces it, outside texts made safe to print inside a GitHub Actions step, and the repricing
// of both sides of a comparison.
//
//   GatingMode mode = resolve_reported_gating_mode(args.gating_mode, args.informational);
//   if (mode == GatingMode::off) print_gating_off_warning();
//   print_out_line(bold("Config: " + step_line_text(metrics.config_name)));
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/frontier.h"
#include "ci/gating_mode.h"
#include "pricing/model_rate.h"
#include "trials/trial.h"

namespace quarvel {

// The sentence both commands print (and `ci` annotates) when gating is off.
inline constexpr std::string_view kGatingOffSentence =
    "Gating is OFF: threshold and regression checks are skipped and this step can no longer fail "
    "the build. Remove --gating-mode off / QUARVEL_GATING_MODE=off to re-enable it.";

// resolve_gating_mode, with the warnings about ignored settings (through terminal_safe) printed
// in yellow on standard error.
GatingMode resolve_reported_gating_mode(std::optional<GatingMode> option, bool informational);

// "\n⚠️ WARNING: " and kGatingOffSentence, in yellow on standard error.
void print_gating_off_warning();

// Under GitHub Actions, the text with carriage returns and line feeds turned into spaces: the
// runner reads every output line as a possible workflow command, so a configuration name from
// an evaluation file must not start a line of its own. Then, everywhere, through terminal_safe
// (common/style.h): no control character of outside text reaches the terminal.
std::string step_line_text(std::string_view text);

// The rates of --reprice: load_pricing_catalog of --pricing-file, its warnings printed in yellow
// on standard error.
std::vector<ModelRate> load_reported_pricing(const std::optional<std::string>& pricing_file);

// One side of a comparison repriced in place as reprice_compared_trials (ci/gate_findings.h)
// does it, with the --reprice rates (nothing without them) at `as_of`, and its note printed in
// grey: "Re-priced {repriced}/{repriced + unpriced} trials in {label}."
void reprice_compared_run(std::vector<EvalTrial>& trials,
                          const std::optional<std::vector<ModelRate>>& rates,
                          const std::optional<std::string>& as_of, std::string_view label);

// A success rate as a percentage with 1 decimal ("90.0"), and an amount as "$" and 4 decimals.
std::string percent_text(double rate);
std::string dollar_text(double usd);

// The names the configuration is dominated by, joined by ", " (empty when there are none).
std::string dominated_by_text(const ModelMetrics& metrics);

// Why a configuration without a cost (has_no_cost) fails a maximum cost per success: "{name} has
// no cost per successful task (its cost is not a number), so it cannot meet the ${limit} limit."
std::string no_cost_text(std::string_view name, double limit_usd);

}  // namespace quarvel
