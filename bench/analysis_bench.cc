// Frontier analysis and paired comparison timings, with trial loading as the yardstick.
//
//   analysis_bench write  --count 1000000 --configs 50 --out trials.json   # the same trials as
//   analysis_bench load   --file trials.json --runs 5                      # `frontier` makes
//   analysis_bench frontier --count 1000000 --configs 50 --runs 5
//   analysis_bench paired --tasks 10000 --resamples 2000 --runs 5
//
// Each mode runs in its own process so that its peak RSS is its own. Trials are generated from
// a fixed seed; every mode checks its result against a direct computation before it prints a
// figure, and exits 1 on a mismatch. `paired` also counts heap allocations per comparison at two
// resample counts, to show that none happen inside the resample loop.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "analysis/frontier.h"
#include "analysis/paired.h"
#include "common/file_io.h"
#include "common/json_writer.h"
#include "common/number_text.h"
#include "importers/input_format.h"
#include "trials/trial.h"

#include "cli_loading.h"

// Heap allocation counter for the whole process.
namespace {
// Each call to the replacement operator new below adds one. run_paired reads this before and after
// a comparison, and the difference is the number of allocations that comparison made.
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// Replaces the global allocation function, so every plain new in the process is counted. A
// zero-byte request asks malloc for one byte so that a usable pointer still comes back. A failed
// malloc throws bad_alloc, as the standard operator does.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory from the counting new came from malloc, so both delete forms hand it to free. The sized
// form ignores its size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using quarvel::format_fixed;

// Defaults apply when an option is absent. file holds both --file and --out: write uses it as the
// output path and load as the input path.
struct Args {
  std::string mode;
  std::uint64_t count = 1000000;
  std::uint64_t configs = 50;
  std::uint64_t tasks = 10000;
  std::uint64_t resamples = 2000;
  int runs = 5;
  std::string file;
};

// Accepts only a whole decimal string above zero. "12x", "0", an empty string and values past the
// uint64 range all fail.
bool parse_count(std::string_view text, std::uint64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out > 0;
}

// Options follow the mode as name/value pairs. Example: "paired --tasks 100 --runs 3" has argc 6,
// and the loop reads argv[2..5]. A trailing name with no value makes argc odd; the loop skips that
// name and the final check rejects it.
bool parse_args(int argc, char** argv, Args& args) {
  if (argc < 2) return false;
  args.mode = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string_view value = argv[i + 1];
    std::uint64_t n = 0;
    if (name == "--file" || name == "--out") {
      args.file = std::string(value);
      continue;
    }
    // Every option other than --file/--out needs a positive count. The count is checked before the
    // name, so an unknown option with a bad value also fails here.
    if (!parse_count(value, n)) return false;
    if (name == "--count") {
      args.count = n;
    } else if (name == "--configs") {
      args.configs = n;
    } else if (name == "--tasks") {
      args.tasks = n;
    } else if (name == "--resamples") {
      args.resamples = n;
    } else if (name == "--runs") {
      args.runs = static_cast<int>(n);
    } else {
      return false;
    }
  }
  return argc % 2 == 0;
}

// ru_maxrss is the process's resident high-water mark so far, which Linux reports in kilobytes.
std::uint64_t peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss);
}

struct Timings {
  std::vector<double> seconds;
  // best is the fastest run, the one least disturbed by other load. Both best and median assume at
  // least one run.
  double best() const { return *std::min_element(seconds.begin(), seconds.end()); }
  double median() const {
    std::vector<double> s = seconds;
    std::sort(s.begin(), s.end());
    // With an even count this is the upper middle element: for four runs it returns the third
    // smallest time.
    return s[s.size() / 2];
  }
};

template <class F>
Timings time_runs(int runs, F&& body) {
  // Each call of body is timed separately on the monotonic clock, giving one entry per run in run
  // order.
  Timings t;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const auto stop = std::chrono::steady_clock::now();
    t.seconds.push_back(std::chrono::duration<double>(stop - start).count());
  }
  return t;
}

void print_line(std::string_view what, const Timings& t, double items, std::string_view unit,
                std::uint64_t bytes) {
  // Throughput is based on the best time: 1,000,000 trials in 0.5 s prints "2.00 M trials/s".
  std::string line = std::string(what) + ": best " + format_fixed(t.best(), 4) + " s, median " +
                     format_fixed(t.median(), 4) + " s of " + std::to_string(t.seconds.size()) +
                     " runs; " + format_fixed(items / t.best() / 1e6, 2) + " M " +
                     std::string(unit) + "/s";
  // A bytes value of 0 means the mode has no input size; only load passes the file size.
  if (bytes > 0) {
    line += "; " + format_fixed(static_cast<double>(bytes) / 1e6, 1) + " MB, " +
            format_fixed(static_cast<double>(bytes) / 1e6 / t.best(), 1) + " MB/s";
  }
  // The peak is read after timing, so it also covers generating the trials before the timed runs.
  line += "; peak RSS " + std::to_string(peak_rss_kib()) + " KiB\n";
  std::fputs(line.c_str(), stdout);
}

// Trials of `configs` configurations with durations, tokens and failure categories.
std::vector<quarvel::EvalTrial> generate_trials(std::uint64_t count, std::uint64_t configs) {
  // The fixed seed makes every mode and every process produce the same trials. That is what lets
  // load compare its file against a fresh generation.
  std::mt19937_64 rng(20260101);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<quarvel::EvalTrial> trials;
  trials.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // The pass chance rises with the configuration index: with 50 configurations, config 25 passes
    // with probability 0.5 + 0.45 × 25/50 = 0.725. Cost grows in proportion to 1 + c.
    const std::uint64_t c = rng() % configs;
    quarvel::EvalTrial t;
    t.trial_id = "trial-" + std::to_string(i);
    // Task ids cycle through 5000 values, so each task has several trials.
    t.task_id = "task-" + std::to_string(i % 5000);
    t.config_id = "config-" + std::to_string(c);
    t.config_name = "Config " + std::to_string(c);
    t.model = "model-" + std::to_string(c % 7);
    t.provider = "provider-" + std::to_string(c % 3);
    t.passed = unit(rng) < 0.5 + 0.45 * static_cast<double>(c) / static_cast<double>(configs);
    t.cost_usd = 0.0001 * static_cast<double>(1 + c) * (0.5 + unit(rng));
    t.duration_ms = 100 + 2000 * unit(rng);
    t.prompt_tokens = static_cast<double>(200 + rng() % 800);
    t.completion_tokens = static_cast<double>(50 + rng() % 400);
    // Only failing trials can carry an error category, and about half of them get one.
    if (!t.passed && rng() % 2 == 0) t.error_category = "TIMEOUT";
    trials.push_back(std::move(t));
  }
  return trials;
}

// The per-configuration trial counts and cost sums, directly.
bool check_frontier(const std::vector<quarvel::EvalTrial>& trials,
                    const quarvel::ParetoResult& r) {
  // Recounts each configuration by scanning every trial, so the work is configurations × trials.
  // Costs are compared with exact equality, which holds when both sides add the same values in the
  // same order.
  std::uint64_t total = 0;
  for (const quarvel::ModelMetrics& m : r.all_configurations) {
    double cost = 0;
    std::uint64_t n = 0;
    for (const quarvel::EvalTrial& t : trials) {
      if (t.config_id == m.config_id) {
        cost += t.cost_usd;
        ++n;
      }
    }
    if (n != m.total_trials || cost != m.total_cost_usd) {
      std::fprintf(stderr, "mismatch for %s\n", m.config_id.c_str());
      return false;
    }
    total += n;
  }
  // The per-configuration counts add up to the trial count only when every trial's configuration
  // appears among all_configurations.
  return total == trials.size();
}

// A plain sum in trial order, used as a fingerprint of the costs.
double cost_checksum(const std::vector<quarvel::EvalTrial>& trials) {
  double sum = 0;
  for (const quarvel::EvalTrial& t : trials) sum += t.cost_usd;
  return sum;
}

int run_write(const Args& args) {
  const std::vector<quarvel::EvalTrial> trials = generate_trials(args.count, args.configs);
  // The whole JSON array is built in memory and then written in one call.
  std::string text = "[";
  for (std::size_t i = 0; i < trials.size(); ++i) {
    if (i > 0) text += ",";
    quarvel::write_json_text(text, quarvel::serialize_trial(trials[i]), false);
  }
  text += "]\n";
  if (quarvel::Result<void> w = quarvel::write_file_atomic(args.file, text); !w.ok()) {
    std::fprintf(stderr, "cannot write %s: %s\n", args.file.c_str(), w.error().message.c_str());
    return 1;
  }
  // The checksum is printed in the same number format used elsewhere, so it can be compared with
  // other outputs.
  std::printf("wrote %zu trials, %zu bytes, cost checksum %s\n", trials.size(), text.size(),
              quarvel::format_js_number(cost_checksum(trials)).c_str());
  return 0;
}

int run_load(const Args& args) {
  // The reference is regenerated from --count and --configs. These must match the values given to
  // write, or the check below fails.
  const std::vector<quarvel::EvalTrial> reference = generate_trials(args.count, args.configs);
  std::uint64_t bytes = 0;
  // The size only feeds the MB figures. An unreadable file leaves it at 0, and the load itself
  // then fails the check.
  if (quarvel::Result<std::string> text = quarvel::read_file(args.file); text.ok()) {
    bytes = text->size();
  }
  bool same = true;
  const Timings t = time_runs(args.runs, [&] {
    auto r = quarvel::bench::load_as_cli(args.file, quarvel::InputFormat::quarvel);
    // same stays false once any run fails or disagrees.
    same = same && r.ok() && r.value().size() == reference.size() &&
           cost_checksum(r.value()) == cost_checksum(reference);
  });
  if (!same) {
    std::fputs("loaded trials differ from the generated ones\n", stderr);
    return 1;
  }
  print_line("load_trial_file", t, static_cast<double>(reference.size()), "trials", bytes);
  return 0;
}

int run_frontier(const Args& args) {
  const std::vector<quarvel::EvalTrial> trials = generate_trials(args.count, args.configs);
  quarvel::ParetoResult result;
  quarvel::ParetoAnalysisOptions options;
  options.min_sample_size = 30;
  const Timings t = time_runs(args.runs, [&] {
    // Each run overwrites result, so the last run's result is the one checked.
    result = quarvel::compute_frontier_analysis(trials, options);
  });
  if (!check_frontier(trials, result)) return 1;
  print_line("compute_frontier_analysis", t, static_cast<double>(trials.size()), "trials", 0);
  std::printf("  %zu configurations, %zu on the frontier, %zu recommendations\n",
              result.all_configurations.size(), result.frontier.size(),
              result.recommendations.size());
  return 0;
}

void paired_sides(std::uint64_t tasks, std::vector<quarvel::EvalTrial>& cand,
                  std::vector<quarvel::EvalTrial>& base) {
  // A seed separate from generate_trials.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::uint64_t k = 0; k < tasks; ++k) {
    const std::string task = "task-" + std::to_string(k);
    // Each task gets two candidate trials and one baseline trial, so cand ends with 2 × tasks
    // entries and base with tasks entries.
    for (int rep = 0; rep < 2; ++rep) {
      quarvel::EvalTrial c;
      c.task_id = task;
      c.passed = unit(rng) < 0.82;
      c.cost_usd = 0.002 * (0.5 + unit(rng));
      cand.push_back(std::move(c));
    }
    quarvel::EvalTrial b;
    b.task_id = task;
    b.passed = unit(rng) < 0.8;
    b.cost_usd = 0.0025 * (0.5 + unit(rng));
    base.push_back(std::move(b));
  }
}

int run_paired(const Args& args) {
  std::vector<quarvel::EvalTrial> cand, base;
  paired_sides(args.tasks, cand, base);
  quarvel::PairedComparisonOptions options;
  options.bootstrap_samples = args.resamples;

  // Allocations per comparison at two resample counts: equal counts mean the resample loop
  // allocates nothing (the interval lists are sized once, up front).
  const auto allocations_with = [&](std::uint64_t resamples) {
    // A copy, so the timed runs below still use args.resamples.
    quarvel::PairedComparisonOptions o = options;
    o.bootstrap_samples = resamples;
    const std::uint64_t before = g_allocations.load();
    const quarvel::Result<quarvel::PairedComparisonResult> r =
        quarvel::compare_paired(cand, base, o);
    const std::uint64_t after = g_allocations.load();
    // A failed comparison reports 0 allocations.
    return r.ok() ? after - before : 0;
  };
  const std::uint64_t few = allocations_with(10);
  const std::uint64_t many = allocations_with(args.resamples);

  quarvel::PairedComparisonResult first, last;
  bool ok = true;
  int run = 0;
  const Timings t = time_runs(args.runs, [&] {
    quarvel::Result<quarvel::PairedComparisonResult> r =
        quarvel::compare_paired(cand, base, options);
    ok = ok && r.ok();
    // The first successful run fills first, and each later one overwrites last. With five runs,
    // last holds run five.
    if (r.ok()) (run++ == 0 ? first : last) = *r;
  });
  // Identical interval bounds across runs show that the resampling repeats exactly for the same
  // inputs and options.
  if (run > 1 && (first.accuracy_delta.lower != last.accuracy_delta.lower ||
                  first.cost_per_success_ratio.upper != last.cost_per_success_ratio.upper)) {
    ok = false;
  }
  // Every task appears on both sides, so paired_tasks must equal tasks.
  if (!ok || first.paired_tasks != args.tasks) {
    std::fputs("paired comparison failed or was not reproducible\n", stderr);
    return 1;
  }
  // Throughput counts draws: 10,000 tasks × 2,000 resamples = 20,000,000 draws per comparison.
  const double draws = static_cast<double>(args.tasks) * static_cast<double>(args.resamples);
  print_line("compare_paired", t, draws, "draws", 0);
  std::printf("  %llu tasks x %llu resamples; heap allocations per comparison: %llu at 10 "
              "resamples, %llu at %llu\n",
              static_cast<unsigned long long>(args.tasks),
              static_cast<unsigned long long>(args.resamples),
              static_cast<unsigned long long>(few), static_cast<unsigned long long>(many),
              static_cast<unsigned long long>(args.resamples));
  std::printf("  accuracy delta %s [%s, %s], verdict %s\n",
              quarvel::format_js_number(first.accuracy_delta.estimate).c_str(),
              quarvel::format_js_number(first.accuracy_delta.lower).c_str(),
              quarvel::format_js_number(first.accuracy_delta.upper).c_str(),
              std::string(quarvel::to_string(first.verdict)).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!parse_args(argc, argv, args)) {
    std::fputs("usage: analysis_bench write|load|frontier|paired [--count N] [--configs N] "
               "[--tasks N] [--resamples N] [--runs N] [--file PATH | --out PATH]\n",
               stderr);
    return 2;
  }
  // write and load need a path; frontier and paired ignore one. Exit code 2 marks usage errors,
  // and 1 marks failed checks.
  if (args.mode == "write" && !args.file.empty()) return run_write(args);
  if (args.mode == "load" && !args.file.empty()) return run_load(args);
  if (args.mode == "frontier") return run_frontier(args);
  if (args.mode == "paired") return run_paired(args);
  std::fputs("unknown mode or missing --file/--out\n", stderr);
  return 2;
}
