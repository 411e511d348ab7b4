#include "cli/prune_suite_command.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/load_inputs.h"
#include "cli/output.h"
#include "common/file_io.h"
#include "common/json_writer.h"
#include "common/style.h"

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

// The dataset's array elements, each ",\n  " and a trial's text one level deep, and where each
// one lies, in the order of the positions. The texts are made in input order, in which the
// records lie in memory: visiting them task by task took 1.7 times as long on a million trials.
struct DatasetElements {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> slices;  // offset and length
};

DatasetElements dataset_elements(std::span<const EvalTrial> trials,
                                 std::span<const std::size_t> positions) {
  std::vector<std::size_t> by_input(positions.size());
  std::iota(by_input.begin(), by_input.end(), std::size_t{0});
  std::sort(by_input.begin(), by_input.end(),
            [positions](std::size_t a, std::size_t b) { return positions[a] < positions[b]; });

  DatasetElements elements;
  elements.slices.resize(positions.size());
  std::size_t done = 0;
  for (std::size_t k : by_input) {
    const std::size_t start = elements.text.size();
    elements.text += ",\n  ";
    write_json_text(elements.text, serialize_trial(trials[positions[k]]), /*pretty=*/true,
                    JsonNumberForm::kRoundTrip, /*depth=*/1);
    elements.slices[k] = {start, elements.text.size() - start};
    if (++done == 1024 && positions.size() > done) {
      // Room for the rest at the size seen so far, so the text is not moved again and again.
      elements.text.reserve(elements.text.size() / done * positions.size() / 16 * 17);
    }
  }
  return elements;
}

// The file's text as pieces in order: "[", the elements (the first without its comma), "\n]\n".
std::vector<std::string_view> dataset_pieces(const DatasetElements& elements) {
  if (elements.slices.empty()) return {"[]\n"};
  std::vector<std::string_view> pieces;
  pieces.reserve(elements.slices.size() + 2);
  pieces.push_back("[");
  const std::string_view text = elements.text;
  for (const auto& [offset, length] : elements.slices) pieces.push_back(text.substr(offset, length));
  pieces[1].remove_prefix(1);
  pieces.push_back("\n]\n");
  return pieces;
}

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
                   paint_text(kBold, terminal_safe(*args.out)));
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

std::string pruned_dataset_text(std::span<const EvalTrial> trials,
                                std::span<const std::size_t> positions) {
  const DatasetElements elements = dataset_elements(trials, positions);
  std::string text;
  for (std::string_view piece : dataset_pieces(elements)) text += piece;
  return text;
}

Result<void> write_pruned_dataset(const std::string& path, std::span<const EvalTrial> trials,
                                  std::span<const std::size_t> positions) {
  const DatasetElements elements = dataset_elements(trials, positions);
  return write_file_atomic(path, dataset_pieces(elements), {.flush_buffered_output = flush_out});
}

int run_prune_suite_command(PruneSuiteArgs args) {
  std::optional<std::vector<EvalTrial>> loaded =
      load_command_trials(args.eval_files, args.format, "Error loading evaluation files");
  if (!loaded) return 1;
  const std::vector<EvalTrial> trials = std::move(*loaded);
  if (trials.empty()) {
    print_err_line(paint_text(kYellow, "Warning: No evaluation trials found in input file."));
    return 0;
  }

  // The retained trials are read where they are, never copied.
  const PrunedPositions pruned = prune_suite_positions(trials, prune_options_of(args));
  const PruneSuiteResult& result = pruned.result;

  if (args.out) {
    // Written whole through a temporary file, so a failure leaves no partial dataset behind; a
    // FIFO, a device or standard output named by --out is written in place.
    if (Result<void> written = write_pruned_dataset(*args.out, trials, pruned.retained_positions);
        !written.ok()) {
      print_err_line(paint_text(kRed, "Could not write pruned dataset to " +
                                          terminal_safe(*args.out) + ": " +
                                          terminal_safe(written.error().message)));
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
