/*
 * Turns the command line's trial loading into printed failures and warnings. Both
 * load_command_trials overloads run load_trial_files through detail::load_reported, which counts
 * skipped records, warns about them after a success and prints the failure otherwise. Callers
 * therefore only check for an empty optional.
 */
#include "cli/load_inputs.h"

#include <utility>

#include "cli/output.h"
#include "common/style.h"
#include "pricing/pricing_catalog.h"

namespace quarvel {

TrialLoadOptions command_load_options(InputFormat format) {
  // Fields that are not named here keep the defaults of TrialLoadOptions.
  return TrialLoadOptions{.format = format, .span_rates = &embedded_catalog_rates};
}

void print_load_failure(const TrialLoadError& failure, std::string_view failure_title) {
  // Expansion failures go through print_error with its "Error: " prefix, not with the caller's
  // title.
  if (failure.stage == LoadStage::expand) {
    print_error(failure.message);
    return;
  }
  std::string line(failure_title);
  line += ": ";
  line += terminal_safe(failure.message);
  print_err_line(paint_text(kRed, line));
}

void print_skipped_records_warning(std::uint64_t skipped) {
  // Zero prints nothing, so callers may call this after every load.
  if (skipped == 0) return;
  const std::string warning = "⚠️ " + skipped_records_warning(skipped);
  // A one-element span over the local string reuses the yellow, terminal_safe printing of
  // print_warnings.
  print_warnings(std::span<const std::string>(&warning, 1));
}

std::optional<std::vector<EvalTrial>> load_command_trials(std::span<const std::string> inputs,
                                                          const TrialLoadOptions& options,
                                                          std::string_view failure_title) {
  Result<std::vector<EvalTrial>, TrialLoadError> loaded = detail::load_reported(
      options, failure_title,
      [inputs](const TrialLoadOptions& counting) { return load_trial_files(inputs, counting); });
  if (!loaded.ok()) return std::nullopt;
  return std::move(loaded).value();
}

std::optional<std::vector<EvalTrial>> load_command_trials(std::span<const std::string> inputs,
                                                          InputFormat format,
                                                          std::string_view failure_title) {
  return load_command_trials(inputs, command_load_options(format), failure_title);
}

}  // namespace quarvel
