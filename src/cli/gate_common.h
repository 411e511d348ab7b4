// What the `gate` and `ci` handlers share: the gating mode as the command line resolves and
// announces it, outside texts made safe to print inside a GitHub Actions step, and the pricing
// options in the form the comparison services take them.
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

// The --as-of text as the pricing services take it.
std::optional<std::string_view> as_of_view(const std::optional<std::string>& as_of);
// The --reprice rates as the comparison services take them; nothing without --reprice.
std::optional<std::span<const ModelRate>> rates_view(
    const std::optional<std::vector<ModelRate>>& rates);

// The rates of --reprice: load_pricing_catalog of --pricing-file, its warnings printed in yellow
// on standard error.
std::vector<ModelRate> load_reported_pricing(const std::optional<std::string>& pricing_file);

// The candidate run repriced in place with `rates` at `as_of`, then the grey note
// "Re-priced {repriced}/{repriced + unpriced} trials in the candidate run."
void reprice_candidate(std::vector<EvalTrial>& trials, std::span<const ModelRate> rates,
                       const std::optional<std::string>& as_of);

// A success rate as a percentage with 1 decimal ("90.0"), and an amount as "$" and 4 decimals.
std::string percent_text(double rate);
std::string dollar_text(double usd);

// The names the configuration is dominated by, joined by ", " (empty when there are none).
std::string dominated_by_text(const ModelMetrics& metrics);

}  // namespace quarvel
