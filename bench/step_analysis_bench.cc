// Step analysis against the loading of the same trials, the work `analyze --by-step` adds.
//
//   gen_trials --count 1000000 --steps 5 --models 10 --out trials.json
//   step_analysis_bench trials.json --runs 5
//
// Each run loads the file, then times compute_step_analysis and the step cost decomposition on
// the loaded trials. Before any figure is printed the results are checked against a direct count
// of the steps and their costs; on a mismatch the bench prints what differs and exits 1.

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "analysis/step_analysis.h"
#include "analysis/step_costs.h"
#include "common/number_text.h"
#include "importers/input_format.h"

#include "cli_loading.h"

namespace {

using quarvel::format_fixed;

// Command line of the bench: one trial file path and the number of runs, which parse_args keeps at
// 1 or more.
struct Args {
  std::string path;
  int runs = 5;
};

// The first argument not starting with "-" becomes the path, and "--runs N" sets the run count.
// The result is nullopt on a second path, an unknown option, "--runs" with no value, or a value
// that is not a whole integer of at least 1; "--runs 3x" fails because from_chars stops before
// "x". It is also nullopt when no path was given.
std::optional<Args> parse_args(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      std::string_view value = argv[++i];
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), args.runs);
      if (ec != std::errc() || end != value.data() + value.size() || args.runs < 1) {
        return std::nullopt;
      }
    } else if (args.path.empty() && !arg.starts_with("-")) {
      args.path = std::string(arg);
    } else {
      return std::nullopt;
    }
  }
  if (args.path.empty()) return std::nullopt;
  return args;
}

// Writes the bytes exactly as given, with no format string to interpret.
void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The 24 chars hold the 20 digits of the largest uint64, so to_chars cannot run out of room and
// its error code is ignored.
std::string count_text(std::uint64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  return std::string(buffer, end);
}

// ru_maxrss is the process's peak resident size so far, which is kilobytes on Linux; it never
// falls between readings.
std::uint64_t peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds of one stage, one entry per run; best and median need at least one entry, which main
// guarantees because runs is at least 1.
struct Timings {
  std::vector<double> seconds;
  double best() const { return *std::min_element(seconds.begin(), seconds.end()); }
  double median() const {
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    // An odd count takes the middle value, and an even count averages the two middle ones: {1, 2,
    // 3, 4} gives (2 + 3) / 2 = 2.5.
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
};

// The yardstick: steps and their cost summed straight from the trials.
struct Checksum {
  std::uint64_t steps = 0;
  double cost_usd = 0;
};

// Trials whose steps are absent add nothing to either the step count or the cost.
Checksum direct_checksum(const std::vector<quarvel::EvalTrial>& trials) {
  Checksum sum;
  for (const quarvel::EvalTrial& trial : trials) {
    if (!trial.steps) continue;
    for (const quarvel::TrialStep& step : *trial.steps) {
      sum.steps += 1;
      sum.cost_usd += step.cost_usd;
    }
  }
  return sum;
}

// Sums calls and cost over every model of every step name; this equals the direct count only if
// each step lands in exactly one model entry.
Checksum analysis_checksum(const quarvel::StepAnalysisResult& result) {
  Checksum sum;
  for (const quarvel::StepFrontierAnalysis& step : result.step_frontiers) {
    for (const quarvel::StepModelMetrics& m : step.models) {
      sum.steps += m.total_calls;
      sum.cost_usd += m.total_cost_usd;
    }
  }
  return sum;
}

// The same sum taken over each configuration's step rows of the decomposition.
Checksum decomposition_checksum(const std::vector<quarvel::ConfigStepDecomposition>& rows) {
  Checksum sum;
  for (const quarvel::ConfigStepDecomposition& config : rows) {
    for (const quarvel::StepCostRow& row : config.steps) {
      sum.steps += row.call_count;
      sum.cost_usd += row.total_cost_usd;
    }
  }
  return sum;
}

// Sums in another order differ in the last bits only.
bool agrees(const Checksum& a, const Checksum& b) {
  // Step counts must match exactly, while costs may differ by a relative 1e-9 with a floor of 1.0:
  // a total of 2000 allows 2e-6, and a total near zero allows 1e-9.
  return a.steps == b.steps &&
         std::fabs(a.cost_usd - b.cost_usd) <= 1e-9 * std::max(1.0, std::fabs(a.cost_usd));
}

// Collects the costs per configuration, then calls next_step_cost_row on the span `rest` until it
// yields nothing, keeping each decomposition. The timed decomposition figure covers both the
// collection and this loop.
std::vector<quarvel::ConfigStepDecomposition> decompose(
    const std::vector<quarvel::EvalTrial>& trials) {
  const std::vector<quarvel::ConfigStepCosts> costs = quarvel::collect_config_step_costs(trials);
  std::span<const quarvel::ConfigStepCosts> rest = costs;
  std::vector<quarvel::ConfigStepDecomposition> out;
  while (auto next = quarvel::next_step_cost_row(rest)) out.push_back(std::move(*next));
  return out;
}

std::string row(std::string_view name, const Timings& t, std::string_view extra) {
  return std::string(name) + "  best " + format_fixed(t.best(), 3) + " s  median " +
         format_fixed(t.median(), 3) + " s  " + std::string(extra) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Args> args = parse_args(argc, argv);
  if (!args) {
    // Exit code 2 means bad usage; every other failure below exits 1.
    std::fputs("usage: step_analysis_bench FILE [--runs N]\n", stderr);
    return 2;
  }
  std::error_code ec;
  // The size is read once, before any run, for the MB and MB/s figures; a missing file fails here.
  const std::uintmax_t file_bytes = std::filesystem::file_size(args->path, ec);
  if (ec) {
    std::fputs(("cannot read " + args->path + ": " + ec.message() + "\n").c_str(), stderr);
    return 1;
  }

  // Default options, shared by every run so that runs stay comparable.
  const quarvel::ParetoAnalysisOptions options;
  Timings load, analysis, decomposition;
  std::vector<quarvel::EvalTrial> trials;
  std::uint64_t rss_after_load = 0;
  for (int run = 0; run < args->runs; ++run) {
    // Freeing the previous run's trials before loading keeps two copies from being resident at
    // once, which would inflate the peak RSS.
    trials.clear();
    trials.shrink_to_fit();
    auto start = std::chrono::steady_clock::now();
    auto loaded = quarvel::bench::load_as_cli(args->path, quarvel::InputFormat::auto_detect);
    if (!loaded.ok()) {
      std::fputs(("load failed: " + loaded.error().message + "\n").c_str(), stderr);
      return 1;
    }
    trials = std::move(loaded).value();
    load.seconds.push_back(seconds_since(start));
    // Because the process peak only rises, a reading after a later load also covers the analysis
    // and decomposition of earlier runs.
    rss_after_load = std::max(rss_after_load, peak_rss_kib());

    start = std::chrono::steady_clock::now();
    const quarvel::StepAnalysisResult result = quarvel::compute_step_analysis(trials, options);
    analysis.seconds.push_back(seconds_since(start));

    start = std::chrono::steady_clock::now();
    const std::vector<quarvel::ConfigStepDecomposition> rows = decompose(trials);
    decomposition.seconds.push_back(seconds_since(start));

    // The direct count sits outside the timed sections and is checked on every run. The step
    // analysis must also have compound_routing set.
    const Checksum expected = direct_checksum(trials);
    if (!agrees(expected, analysis_checksum(result)) ||
        !agrees(expected, decomposition_checksum(rows)) || !result.compound_routing) {
      std::fputs("step results disagree with the direct count of steps and costs\n", stderr);
      return 1;
    }
    // The counts come from the first run; later runs load the same file.
    if (run == 0) {
      print("trials " + count_text(trials.size()) + ", steps " + count_text(expected.steps) +
            ", step names " + count_text(result.step_frontiers.size()) + ", configurations " +
            count_text(rows.size()) + ", file " +
            format_fixed(static_cast<double>(file_bytes) / 1e6, 1) + " MB, runs " +
            count_text(static_cast<std::uint64_t>(args->runs)) + "\n");
    }
  }

  // Throughput uses the best times and the trial count of the last load.
  const double trial_count = static_cast<double>(trials.size());
  const double mb = static_cast<double>(file_bytes) / 1e6;
  print(row("load         ", load,
            format_fixed(mb / load.best(), 1) + " MB/s  " +
                format_fixed(trial_count / load.best(), 0) + " trials/s"));
  print(row("step analysis", analysis,
            format_fixed(trial_count / analysis.best(), 0) + " trials/s  " +
                format_fixed(100 * analysis.best() / load.best(), 1) + "% of load"));
  print(row("decomposition", decomposition,
            format_fixed(trial_count / decomposition.best(), 0) + " trials/s  " +
                format_fixed(100 * decomposition.best() / load.best(), 1) + "% of load"));
  // The final reading includes every run's analysis and decomposition, not only the loads.
  print("peak RSS after load " + count_text(rss_after_load) + " KiB, at the end " +
        count_text(peak_rss_kib()) + " KiB\n");
  return 0;
}
