#include "cli/load_inputs.h"

#include <utility>

#include "cli/output.h"
#include "common/style.h"
#include "importers/trial_loading.h"
#include "pricing/pricing_catalog.h"

namespace quarvel {

std::optional<std::vector<EvalTrial>> load_command_trials(std::span<const std::string> inputs,
                                                          InputFormat format,
                                                          std::string_view failure_title) {
  const TrialLoadOptions options{.format = format, .span_rates = &embedded_catalog_rates};
  Result<std::vector<EvalTrial>, TrialLoadError> loaded = load_trial_files(inputs, options);
  if (loaded.ok()) return std::move(loaded).value();
  const TrialLoadError& failure = loaded.error();
  if (failure.stage == LoadStage::expand) {
    print_error(failure.message);
  } else {
    std::string line(failure_title);
    line += ": ";
    line += terminal_safe(failure.message);
    print_err_line(paint_text(kRed, line));
  }
  return std::nullopt;
}

}  // namespace quarvel
