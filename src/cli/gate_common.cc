/*
 * Wrappers that the gate and ci commands share. Each one calls a resolving, loading or repricing
 * step, prints the warnings or note that the step returns, and hands back only the value, so
 * callers never handle the warning lists. The other functions format rates, amounts and
 * configuration names for the report lines, and none of them keeps state between calls.
 */
#include "cli/gate_common.h"

#include "ci/gate_findings.h"
#include "ci/workflow_output.h"
#include "cli/output.h"
#include "common/number_text.h"
#include "common/style.h"
#include "pricing/pricing_catalog.h"

namespace quarvel {

GatingMode resolve_reported_gating_mode(std::optional<GatingMode> option, bool informational) {
  const GatingModeResolution resolution = resolve_gating_mode(option, informational);
  print_warnings(resolution.warnings);
  return resolution.mode;
}

void print_gating_off_warning() {
  print_err_line(paint_text(kYellow, "\n⚠️ WARNING: " + std::string(kGatingOffSentence)));
}

std::string step_line_text(std::string_view text) {
  // The single-line conversion runs only under GitHub Actions and comes before terminal_safe, so
  // there terminal_safe always sees the flattened text.
  return terminal_safe(github_actions() ? single_line_text(text) : std::string(text));
}

std::vector<ModelRate> load_reported_pricing(const std::optional<std::string>& pricing_file) {
  LoadedPricing pricing = load_pricing_catalog(pricing_file);
  print_warnings(pricing.warnings);
  return std::move(pricing.rates);
}

void reprice_compared_run(std::vector<EvalTrial>& trials,
                          const std::optional<std::vector<ModelRate>>& rates,
                          const std::optional<std::string>& as_of, std::string_view label) {
  // The optionals are turned into views so reprice_compared_trials borrows the rates and the date.
  // A missing --reprice stays a missing view rather than becoming an empty span.
  std::optional<std::span<const ModelRate>> rates_view;
  if (rates) rates_view = *rates;
  std::optional<std::string_view> as_of_view;
  if (as_of) as_of_view = *as_of;
  RepricedTrials repriced =
      reprice_compared_trials(rates_view, as_of_view, std::move(trials), label);
  if (repriced.note) print_out_line(paint_text(kGrey, terminal_safe(*repriced.note)));
  // The trials are moved in and the result is moved back, so the caller's vector is replaced as a
  // whole.
  trials = std::move(repriced.trials);
}

// A rate of 0.9 is scaled to 90 before formatting, which gives "90.0". Nothing is clamped.
std::string percent_text(double rate) { return format_fixed(rate * 100, 1); }

std::string dollar_text(double usd) { return "$" + format_fixed(usd, 4); }

std::string dominated_by_text(const ModelMetrics& metrics) {
  std::string names;
  // A missing list and an empty list both give an empty string. For ["a", "b"] the separator goes
  // only before the second name, which gives "a, b".
  if (!metrics.dominated_by) return names;
  for (const std::string& name : *metrics.dominated_by) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

std::string no_cost_text(std::string_view name, double limit_usd) {
  return std::string(name) +
         " has no cost per successful task (its cost is not a number), so it cannot meet the " +
         dollar_text(limit_usd) + " limit.";
}

}  // namespace quarvel
