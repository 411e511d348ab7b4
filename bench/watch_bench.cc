// Watching a JSON Lines results file (reading it on and feeding every trial to the early-stop
// monitor) next to loading the same file as trials.
//
//   gen_trials --count 1000000 --configs 1 --format jsonl --out results.jsonl
//   watch_bench --file results.jsonl [--runs 5] [--polls 1]
//
// Each contender runs in its own process (this program started again with --contender), so
// each reports its own peak RSS; it prints "<count> <cost checksum> <peak RSS KiB>" and its run
// times. The driver prints the table only when both agree on the count and the checksum.
//   load:  load_trial_file in auto mode: every trial built and kept;
//   watch: read_new_result_lines over the whole file (or over a copy that grows in --polls
//          equal byte ranges, one read after each, the last one final), feeding a monitor with both thresholds and two reference
//          configurations of 100,000 tasks each, tuned so that it never stops: every trial is
//          counted, paired and tested. The monitor is built before the clock starts.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/early_stop_monitor.h"
#include "analysis/watch_files.h"
#include "common/file_io.h"
#include "common/number_text.h"

#include "cli_loading.h"
#include "contender.h"

namespace {

using namespace quarvel::bench;
using quarvel::EvalTrial;

bool report(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return false;
}

// The reference run: tasks "task-000000".."task-099999" (the ids gen_trials writes) for a
// baseline that passes about half of them, as the generated candidate does, and a cheaper one
// that passes fewer.
std::vector<EvalTrial> reference_trials() {
  std::mt19937_64 random(42);
  std::vector<EvalTrial> trials;
  trials.reserve(200000);
  for (const auto& [config, rate, cost] :
       {std::tuple{"base", 0.5, 0.012}, std::tuple{"cheap", 0.4, 0.004}}) {
    for (int task = 0; task < 100000; ++task) {
      EvalTrial t;
      t.config_id = config;
      std::string id = std::to_string(task);
      t.task_id = "task-" + std::string(6 - id.size(), '0') + id;
      t.passed = std::uniform_real_distribution<double>(0, 1)(random) < rate;
      t.cost_usd = cost;
      trials.push_back(std::move(t));
    }
  }
  return trials;
}

quarvel::EarlyStopOptions monitor_options() {
  quarvel::EarlyStopOptions options;
  options.baseline_config_id = "base";
  options.min_success_rate = 0.45;          // the candidate passes about 50%
  options.max_cost_per_success_usd = 0.05;  // it spends about $0.024 per success
  options.total_tasks = 2000000;
  return options;
}

struct Tally {
  std::string count;
  std::string checksum;
};

bool run_load(const std::string& path, Tally& tally) {
  auto result = quarvel::bench::load_as_cli(path, quarvel::InputFormat::auto_detect);
  if (!result.ok()) return report(result.error().message);
  double cost_sum = 0;
  for (const EvalTrial& trial : result.value()) cost_sum += trial.cost_usd;
  tally = {std::to_string(result.value().size()), quarvel::format_js_number(cost_sum)};
  return true;
}

// One read of the whole file, or, with several polls, reads of a copy that grows by equal byte
// ranges between them (cut anywhere, so lines arrive in halves), as a running evaluation's file
// would. Only the reads are timed; the copying is not.
bool run_watch(const std::string& path, int polls, quarvel::EarlyStopMonitor monitor,
               Tally& tally, double& seconds) {
  std::string source;
  std::string copy = path;
  if (polls > 1) {
    quarvel::Result<std::string> text = quarvel::read_file(path);
    if (!text.ok()) return report(text.error().message);
    source = std::move(text).value();
    copy = path + ".watch-copy";
    std::remove(copy.c_str());
  }
  quarvel::ResultsFileCursor cursor{.path = copy};
  quarvel::EarlyStopDecision decision = quarvel::decide_early_stop(monitor);
  seconds = 0;
  for (int poll = 1; poll <= polls; ++poll) {
    if (polls > 1) {
      const std::size_t from = source.size() * static_cast<std::size_t>(poll - 1) / polls;
      const std::size_t to = source.size() * static_cast<std::size_t>(poll) / polls;
      quarvel::Result<void> appended = quarvel::append_file(copy, std::string_view(source).substr(from, to - from));
      if (!appended.ok()) return report(appended.error().message);
    }
    auto start = std::chrono::steady_clock::now();
    quarvel::read_new_result_lines(cursor, monitor, decision, poll == polls);
    seconds += seconds_since(start);
  }
  if (polls > 1) std::remove(copy.c_str());
  if (decision.should_stop) return report("the monitor stopped: " + decision.message);
  tally = {std::to_string(decision.candidate_trials),
           quarvel::format_js_number(decision.candidate_spend_usd)};
  return true;
}

int contender_main(std::string_view name, const std::string& path, int runs, int polls) {
  Tally first;
  std::string times;
  const std::vector<EvalTrial> reference = reference_trials();
  for (int run = 0; run < runs; ++run) {
    Tally tally;
    double ready = 0;
    auto start = std::chrono::steady_clock::now();
    if (name == "load") {
      if (!run_load(path, tally)) return 1;
      ready = seconds_since(start);
    } else {
      quarvel::Result<quarvel::EarlyStopMonitor> monitor =
          quarvel::create_early_stop_monitor(monitor_options(), reference);
      if (!monitor.ok()) return report(monitor.error().message), 1;
      if (!run_watch(path, polls, std::move(monitor).value(), tally, ready)) return 1;
    }
    append_run_times(times, ready, ready);
    if (run == 0) first = tally;
  }
  print_contender_line(first.count, first.checksum, times);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = read_options(argc, argv);
  const std::string path = options.contains("--file") ? options.at("--file") : "";
  const std::string contender = options.contains("--contender") ? options.at("--contender") : "";
  const int runs = count_option(options, "--runs", 5);
  const int polls = count_option(options, "--polls", 1);
  if (path.empty()) {
    std::fprintf(stderr, "usage: watch_bench --file PATH [--runs N] [--polls N]\n");
    return 2;
  }
  if (!contender.empty()) return contender_main(contender, path, runs, polls);

  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return report("cannot open " + path), 1;
  std::fseek(file, 0, SEEK_END);
  const double bytes = static_cast<double>(std::ftell(file));
  std::fclose(file);

  const auto measure = [&](const char* name, ContenderFigures& out) {
    return run_contender(argv[0],
                         {"--contender", name, "--file", path, "--runs", std::to_string(runs),
                          "--polls", std::to_string(polls)},
                         out);
  };
  ContenderFigures load;
  ContenderFigures watch;
  if (!measure("load", load) || !measure("watch", watch)) return report("a contender failed"), 1;
  if (load.count != watch.count || load.checksum != watch.checksum) {
    std::fprintf(stderr, "contenders disagree: load %s trials, cost %s; watch %s, cost %s\n",
                 load.count.c_str(), load.checksum.c_str(), watch.count.c_str(),
                 watch.checksum.c_str());
    return 1;
  }
  const double items = quarvel::parse_decimal(load.count).value_or(0);
  auto fixed = [](double value, int digits) { return quarvel::format_fixed(value, digits); };
  std::printf("file %s: %s MB, %s trials, %s runs per contender\n", path.c_str(),
              fixed(bytes / 1e6, 1).c_str(), load.count.c_str(), std::to_string(runs).c_str());
  std::printf("%-6s %8s %9s %8s %11s %8s %9s\n", "", "best s", "median s", "MB/s", "trials/s",
              "RSS MB", "vs load");
  const double load_best = best_of(load.ready);
  for (const auto& [name, figures] : {std::pair{"load", &load}, std::pair{"watch", &watch}}) {
    const double best = best_of(figures->ready);
    std::printf("%-6s %8s %9s %8s %11s %8s %9s\n", name, fixed(best, 3).c_str(),
                fixed(median_of(figures->ready), 3).c_str(), fixed(bytes / 1e6 / best, 1).c_str(),
                fixed(items / best, 0).c_str(), fixed(figures->rss_kib * 1024 / 1e6, 1).c_str(),
                fixed(best / load_best, 2).c_str());
  }
  std::printf("watch: %d read(s), the monitor built before the clock starts\n", polls);
  return 0;
}
