// prune_suite_bench: `quarvel prune-suite` as a whole process next to `quarvel analyze` of the
// same file, and the pruned dataset's writing next to the loader reading it back.
//
//   prune_suite_bench --quarvel build/bin/quarvel --file trials.jsonl [--runs 5]
//
// Whole processes, each timed from fork to exit with its own peak RSS:
//   load       this program with --load-only: load_trial_file on the input;
//   analyze    `quarvel analyze FILE`, the report sent to /dev/null;
//   prune      `quarvel prune-suite FILE`, likewise;
//   prune-out  `quarvel prune-suite FILE --out OUT`.
// In one process (this program with --write-and-read), after loading and pruning the input:
//   write      the dataset text of the retained trials, written through the atomic file write;
//   read       load_trial_file of that dataset.
// Before timing, `quarvel prune-suite FILE --json --out OUT` is run once: its trial counts must
// match the loader's on the input and on OUT, or no figure is printed.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli_loading.h"
#include "process_timing.h"

#include "analysis/prune_suite.h"
#include "cli/prune_suite_command.h"
#include "common/json_reader.h"
#include "common/number_text.h"

namespace {

using quarvel::bench::Sample;
using quarvel::bench::best_seconds;
using quarvel::bench::report_samples;
using quarvel::bench::run_captured;
using quarvel::bench::run_forked;

std::string fixed(double x, int digits) { return quarvel::format_fixed(x, digits); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::size_t file_size(const std::string& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

// The trials the loader reads from `path`; -1 when it fails.
long long loaded_count(const std::string& path) {
  auto loaded = quarvel::bench::load_as_cli(path, quarvel::InputFormat::auto_detect);
  return loaded.ok() ? static_cast<long long>(loaded.value().size()) : -1;
}

int load_only(const std::string& file) { return loaded_count(file) > 0 ? 0 : 1; }

// Prints "{write seconds} {read seconds} {bytes} {trials}" for the dataset of `file`.
int write_and_read(const std::string& file, const std::string& out) {
  auto loaded = quarvel::bench::load_as_cli(file, quarvel::InputFormat::auto_detect);
  if (!loaded.ok()) return 1;
  const std::vector<quarvel::EvalTrial>& trials = loaded.value();
  const quarvel::PrunedPositions pruned =
      quarvel::prune_suite_positions(trials, quarvel::PruneOptions{});

  auto start = std::chrono::steady_clock::now();
  if (!quarvel::write_pruned_dataset(out, trials, pruned.retained_positions).ok()) return 1;
  const double write_seconds = seconds_since(start);

  start = std::chrono::steady_clock::now();
  const long long read_back = loaded_count(out);
  const double read_seconds = seconds_since(start);
  if (read_back != static_cast<long long>(pruned.result.retained_trial_count)) return 1;
  std::printf("%s %s %zu %lld\n", fixed(write_seconds, 6).c_str(), fixed(read_seconds, 6).c_str(),
              file_size(out), read_back);
  return 0;
}

int exec_quarvel(const std::string& quarvel, std::vector<std::string> args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(quarvel.c_str()));
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv(quarvel.c_str(), argv.data());
  return 127;
}

long long summary_count(const quarvel::JsonValue& doc, std::string_view key) {
  const quarvel::JsonValue* summary = doc.find("summary");
  const quarvel::JsonValue* value = summary != nullptr ? summary->find(key) : nullptr;
  return value != nullptr && value->is_number() ? static_cast<long long>(value->as_unsigned()) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--load-only") return load_only(argv[2]);
  if (argc == 4 && std::string_view(argv[1]) == "--write-and-read") {
    return write_and_read(argv[2], argv[3]);
  }
  const std::string self = argv[0];
  quarvel::bench::ProcessBenchOptions options;
  if (!quarvel::bench::read_process_bench_options(argc, argv, "prune_suite_bench", options)) {
    return 2;
  }
  const std::string& quarvel = options.quarvel;
  const std::string& file = options.file;
  const int runs = options.runs;
  if (file_size(file) == 0) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return 1;
  }
  const std::string out = file + ".pruned.json";
  const std::string out_again = file + ".pruned-again.json";

  // Check: the command and the loader agree on the input and on the dataset it writes.
  const long long trials = loaded_count(file);
  int code = -1;
  const std::string json = run_captured(
      [&] { return exec_quarvel(quarvel, {"prune-suite", file, "--json", "--out", out}); }, code);
  quarvel::Result<quarvel::JsonValue> doc = quarvel::parse_json(json);
  if (code != 0 || !doc.ok() || summary_count(*doc, "originalTrialCount") != trials ||
      summary_count(*doc, "retainedTrialCount") != loaded_count(out)) {
    std::fprintf(stderr, "check failed: quarvel prune-suite and the loader disagree on the trials\n");
    return 1;
  }
  const long long tasks = summary_count(*doc, "originalTaskCount");

  std::vector<Sample> load, analyze, prune, prune_out;
  std::vector<double> write_seconds, read_seconds;
  std::string dataset_line;
  for (int run = 0; run < runs; ++run) {
    load.push_back(run_forked([&] {
      execl(self.c_str(), self.c_str(), "--load-only", file.c_str(), static_cast<char*>(nullptr));
      return 127;
    }));
    analyze.push_back(run_forked([&] { return exec_quarvel(quarvel, {"analyze", file}); }));
    prune.push_back(run_forked([&] { return exec_quarvel(quarvel, {"prune-suite", file}); }));
    prune_out.push_back(run_forked(
        [&] { return exec_quarvel(quarvel, {"prune-suite", file, "--out", out}); }));
    dataset_line = run_captured([&] {
      execl(self.c_str(), self.c_str(), "--write-and-read", file.c_str(), out_again.c_str(),
            static_cast<char*>(nullptr));
      return 127;
    }, code);
    for (const std::vector<Sample>* set : {&load, &analyze, &prune, &prune_out}) {
      if (set->back().exit_code != 0) code = 1;
    }
    if (code != 0) {
      std::fprintf(stderr, "a timed run failed\n");
      return 1;
    }
    const std::size_t space = dataset_line.find(' ');
    write_seconds.push_back(quarvel::parse_float_prefix(dataset_line));
    read_seconds.push_back(quarvel::parse_float_prefix(std::string_view(dataset_line).substr(space + 1)));
  }
  unlink(out.c_str());
  unlink(out_again.c_str());

  const double megabytes = static_cast<double>(file_size(file)) / 1e6;
  std::printf("input %s: %s MB, %lld trials, %lld tasks, %d runs each\n", file.c_str(),
              fixed(megabytes, 1).c_str(), trials, tasks, runs);
  report_samples("load", load, megabytes, static_cast<double>(trials));
  report_samples("analyze", analyze, megabytes, static_cast<double>(trials));
  report_samples("prune", prune, megabytes, static_cast<double>(trials));
  report_samples("prune-out", prune_out, megabytes, static_cast<double>(trials));
  std::printf("prune / analyze (best):     %s\n",
              fixed(best_seconds(prune) / best_seconds(analyze), 3).c_str());
  std::printf("prune-out / analyze (best): %s\n",
              fixed(best_seconds(prune_out) / best_seconds(analyze), 3).c_str());

  // The dataset: "{write} {read} {bytes} {trials}" from the last run; best times over all runs.
  double best_write = write_seconds.front();
  double best_read = read_seconds.front();
  for (double s : write_seconds) best_write = std::min(best_write, s);
  for (double s : read_seconds) best_read = std::min(best_read, s);
  const std::size_t after_times = dataset_line.find(' ', dataset_line.find(' ') + 1) + 1;
  const double dataset_mb = quarvel::parse_float_prefix(dataset_line.substr(after_times)) / 1e6;
  const std::string kept = dataset_line.substr(dataset_line.find(' ', after_times) + 1);
  std::printf("dataset: %s MB, %s trials kept\n", fixed(dataset_mb, 1).c_str(),
              std::string(quarvel::trim_white_space(kept)).c_str());
  std::printf("write     best %s s  %s MB/s\n", fixed(best_write, 3).c_str(),
              fixed(dataset_mb / best_write, 1).c_str());
  std::printf("read      best %s s  %s MB/s\n", fixed(best_read, 3).c_str(),
              fixed(dataset_mb / best_read, 1).c_str());
  std::printf("write / read (best):        %s\n", fixed(best_write / best_read, 3).c_str());
  return 0;
}
