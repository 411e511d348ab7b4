// Loading a command's evaluation inputs, with the command line's failure lines.
//
//   std::optional<std::vector<EvalTrial>> trials =
//       load_command_trials(args.files, args.format, "Failed to analyze file");
//   if (!trials) return 1;   // the failure is printed
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "importers/input_format.h"
#include "importers/trial_loading.h"
#include "trials/trial.h"

namespace quarvel {

// The loading options of the command line for `format`: lossy UTF-8, the path in failures of
// several files, OpenTelemetry spans priced from the built-in catalog.
TrialLoadOptions command_load_options(InputFormat format);

// Expands and loads `inputs` in `format`. An expansion failure is printed as "Error: {text}",
// any other as "{failure_title}: {text}", both in red on standard error; nothing comes back
// then. Records skipped for holding no trial are told in one warning
// (print_skipped_records_warning).
std::optional<std::vector<EvalTrial>> load_command_trials(std::span<const std::string> inputs,
                                                          InputFormat format,
                                                          std::string_view failure_title);
// The same with the options given (command_load_options, with what the trials need not keep
// dropped).
std::optional<std::vector<EvalTrial>> load_command_trials(std::span<const std::string> inputs,
                                                          const TrialLoadOptions& options,
                                                          std::string_view failure_title);

// load_trial_pieces with the command line's failure lines; false after a failure is printed.
template <class Piece, class Digest, class Take>
bool load_command_pieces(std::span<const std::string> inputs, const TrialLoadOptions& options,
                         std::string_view failure_title, const Digest& digest, const Take& take);

// Prints a load failure as load_command_trials does.
void print_load_failure(const TrialLoadError& failure, std::string_view failure_title);

// After a load that skipped `skipped` records holding no trial (more than 0), the warning of
// skipped_records_warning, in yellow on standard error; nothing for 0.
void print_skipped_records_warning(std::uint64_t skipped);

// What load(options) gives, the options counting the records it skips, and after a load that
// succeeds their warning (print_skipped_records_warning); a failure is the caller's to tell.
template <class Load>
auto load_telling_skipped(const TrialLoadOptions& options, const Load& load) {
  std::uint64_t skipped = 0;
  TrialLoadOptions counting = options;
  counting.skipped_records = &skipped;
  auto loaded = load(counting);
  if (loaded.ok()) print_skipped_records_warning(skipped);
  return loaded;
}

namespace detail {
// load_telling_skipped, and after a load that fails its failure (print_load_failure).
template <class Load>
auto load_reported(const TrialLoadOptions& options, std::string_view failure_title,
                   const Load& load) {
  auto loaded = load_telling_skipped(options, load);
  if (!loaded.ok()) print_load_failure(loaded.error(), failure_title);
  return loaded;
}
}  // namespace detail

template <class Piece, class Digest, class Take>
bool load_command_pieces(std::span<const std::string> inputs, const TrialLoadOptions& options,
                         std::string_view failure_title, const Digest& digest, const Take& take) {
  return detail::load_reported(options, failure_title, [&](const TrialLoadOptions& counting) {
           return load_trials_in_pieces<Piece>(inputs, counting, digest, take);
         }).ok();
}

}  // namespace quarvel
