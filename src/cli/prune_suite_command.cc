#include "cli/prune_suite_command.h"

#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/output.h"
#include "common/file_io.h"
#include "common/json_writer.h"
#include "common/style.h"
#include "trials/trial_loading.h"

namespace quarvel {
namespace {

// Fixed notation from the exact binary value, ties to even ("0.25" to 1 decimal is "0.2").
// The report's figures are always finite.
std::string fixed_even(double x, int digits) {
  char buffer[400];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, digits);
  return std::string(buffer, written.ptr);
}

std::string count_text(std::uint64_t count) { return std::to_string(count); }

void print_report(const PruneSuiteResult& result, const PruneSuiteArgs& args) {
  const double retained_percent =
      result.original_task_count == 0
          ? 0.0
          : static_cast<double>(result.retained_task_count) /
                static_cast<double>(result.original_task_count) * 100;
  print_out_line(paint_text(kBold, "\n=== Quarvel Benchmark Suite Pruning & Entropy Ordering ==="));
  print_out_line("Total Tasks Evaluated:  " +
                 paint_text(kBold, count_text(result.original_task_count)));
  print_out_line("Retained High-Signal:   " +
                 paint_text(kGreen, count_text(result.retained_task_count)) + " (" +
                 fixed_even(retained_percent, 1) + "%)");
  print_out_line("Pruned Low-Signal:      " +
                 paint_text(kYellow, count_text(result.pruned_task_count)) +
                 " (Too Easy: " + count_text(result.pruned_too_easy_count) +
                 ", Too Hard: " + count_text(result.pruned_too_hard_count) + ")");
  print_out_line("Avg Task Entropy:       " + fixed_even(result.original_avg_entropy, 3) +
                 " bits -> " + paint_text(kBold, fixed_even(result.retained_avg_entropy, 3)) +
                 " bits");
  print_out_line("Est. CI Spend/Time Saved: " +
                 paint_text(kGreen, fixed_even(result.estimated_cost_reduction_percent, 1) + "%"));
  if (args.out) {
    print_out_line("\n" + paint_text(kGreen, "✔") + " Wrote " +
                   count_text(result.retained_trial_count) + " retained trials across " +
                   count_text(result.retained_task_count) + " tasks to " +
                   paint_text(kBold, *args.out));
    if (args.by_entropy) {
      print_out_line(paint_text(
          kGrey, "  (Tasks ordered by descending Shannon entropy for optimal early-stopping)"));
    }
  }
  print_out_line("");
}

}  // namespace

PruneOptions prune_options_of(const PruneSuiteArgs& args) {
  return PruneOptions{.min_pass_rate = args.min_pass,
                      .max_pass_rate = args.max_pass,
                      .by_entropy = args.by_entropy,
                      .min_trials_per_task = args.min_trials};
}

std::string pruned_dataset_text(const PruneSuiteResult& result) {
  JsonValue list = JsonValue::array();
  list.reserve(result.retained_trials.size());
  for (const EvalTrial& trial : result.retained_trials) list.push_back(serialize_trial(trial));
  std::string text = to_json_text(list, /*pretty=*/true, JsonNumberForm::kRoundTrip);
  text.push_back('\n');
  return text;
}

int run_prune_suite_command(PruneSuiteArgs args) {
  TrialLoadResult loaded = load_trial_files(args.eval_files, args.format);
  if (!loaded.ok()) {
    const TrialLoadFailure& failure = loaded.failure();
    if (failure.kind == TrialLoadFailure::Kind::kMessage) {
      print_err_line(paint_text(kRed, "Error loading evaluation files: " + failure.message));
    }
    return failure.exit_code;
  }
  std::vector<EvalTrial> trials = std::move(loaded).value();
  if (trials.empty()) {
    print_err_line(paint_text(kYellow, "Warning: No evaluation trials found in input file."));
    return 0;
  }

  const PruneSuiteResult result = prune_suite(std::move(trials), prune_options_of(args));

  if (args.out) {
    // Written whole through a temporary file, so a failure leaves no partial dataset behind.
    if (Result<void> written = write_file_atomic(*args.out, pruned_dataset_text(result));
        !written.ok()) {
      print_err_line(paint_text(kRed, "Could not write pruned dataset to " + *args.out + ": " +
                                          written.error().message));
      return 1;
    }
  }

  if (args.json) {
    print_out_line(
        to_json_text(serialize_prune_result(result), /*pretty=*/true, JsonNumberForm::kRoundTrip));
    return 0;
  }
  print_report(result, args);
  return 0;
}

}  // namespace quarvel
