#include "cli/gate_common.h"

#include "ci/workflow_output.h"
#include "cli/output.h"
#include "common/number_text.h"
#include "common/style.h"
#include "pricing/pricing_catalog.h"
#include "pricing/reprice.h"

namespace quarvel {

GatingMode resolve_reported_gating_mode(std::optional<GatingMode> option, bool informational) {
  const GatingModeResolution resolution = resolve_gating_mode(option, informational);
  for (const std::string& warning : resolution.warnings) {
    print_err_line(paint_text(kYellow, terminal_safe(warning)));
  }
  return resolution.mode;
}

void print_gating_off_warning() {
  print_err_line(paint_text(kYellow, "\n⚠️ WARNING: " + std::string(kGatingOffSentence)));
}

std::string step_line_text(std::string_view text) {
  return terminal_safe(github_actions() ? single_line_text(text) : std::string(text));
}

std::optional<std::string_view> as_of_view(const std::optional<std::string>& as_of) {
  if (as_of) return std::string_view(*as_of);
  return std::nullopt;
}

std::optional<std::span<const ModelRate>> rates_view(
    const std::optional<std::vector<ModelRate>>& rates) {
  if (rates) return std::span<const ModelRate>(*rates);
  return std::nullopt;
}

std::vector<ModelRate> load_reported_pricing(const std::optional<std::string>& pricing_file) {
  LoadedPricing pricing = load_pricing_catalog(pricing_file);
  print_warnings(pricing.warnings);
  return std::move(pricing.rates);
}

void reprice_candidate(std::vector<EvalTrial>& trials, std::span<const ModelRate> rates,
                       const std::optional<std::string>& as_of) {
  RepriceOutcome repriced = reprice_trials(std::move(trials), rates, as_of_view(as_of));
  print_out_line(paint_text(
      kGrey, "Re-priced " + std::to_string(repriced.repriced_count) + "/" +
                 std::to_string(repriced.repriced_count + repriced.unpriced_count) +
                 " trials in the candidate run."));
  trials = std::move(repriced.trials);
}

std::string percent_text(double rate) { return format_fixed(rate * 100, 1); }

std::string dollar_text(double usd) { return "$" + format_fixed(usd, 4); }

std::string dominated_by_text(const ModelMetrics& metrics) {
  std::string names;
  if (!metrics.dominated_by) return names;
  for (const std::string& name : *metrics.dominated_by) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

}  // namespace quarvel
