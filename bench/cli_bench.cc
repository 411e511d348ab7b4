// cli_bench: `quarvel analyze` as a whole process, next to loading the same file.
//
//   cli_bench --quarvel build/bin/quarvel --file trials.jsonl [--runs 5]
//
// Every timed run is a child process, timed from fork to exit, its peak RSS taken from wait4:
//   load     this program started again with --load-only, calling load_trial_file on the file
//            (the loading yardstick, in a fresh process like the command);
//   analyze  `quarvel analyze FILE`, its report sent to /dev/null;
//   json     `quarvel analyze FILE --json`, likewise.
// Before timing, `quarvel analyze --json` is run once and its trial count per configuration is
// checked against the loader's; no figure is printed when they differ.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "process_timing.h"  // Sample, run_forked, report_samples

#include "common/number_text.h"
#include "importers/eval_text.h"

#include "cli_loading.h"

namespace {

using quarvel::bench::Sample;
using quarvel::bench::run_forked;

int exec_quarvel(const std::string& quarvel, const std::string& file, bool json) {
  if (json) {
    execl(quarvel.c_str(), quarvel.c_str(), "analyze", file.c_str(), "--json",
          static_cast<char*>(nullptr));
  } else {
    execl(quarvel.c_str(), quarvel.c_str(), "analyze", file.c_str(), static_cast<char*>(nullptr));
  }
  return 127;
}

int load_only(const std::string& file) {
  auto loaded = quarvel::bench::load_as_cli(file, quarvel::InputFormat::auto_detect);
  return loaded.ok() && !loaded.value().empty() ? 0 : 1;
}

// Trials per configuration id, as the loader reads them.
std::map<std::string, std::uint64_t> loader_counts(const std::string& file) {
  std::map<std::string, std::uint64_t> counts;
  auto loaded = quarvel::bench::load_as_cli(file, quarvel::InputFormat::auto_detect);
  if (!loaded.ok()) return counts;
  for (const quarvel::EvalTrial& trial : loaded.value()) ++counts[trial.config_id];
  return counts;
}

// Trials per configuration id, as `quarvel analyze --json` reports them.
std::map<std::string, std::uint64_t> analyze_counts(const std::string& quarvel,
                                                    const std::string& file) {
  std::map<std::string, std::uint64_t> counts;
  int exit_code = -1;
  const std::string text =
      quarvel::bench::run_captured([&] { return exec_quarvel(quarvel, file, true); }, exit_code);
  if (exit_code != 0) return counts;
  quarvel::Result<quarvel::JsonValue> doc = quarvel::parse_json_text(text);
  if (!doc.ok()) return counts;
  const quarvel::JsonValue* all = doc->find("allConfigurations");
  if (all == nullptr) return counts;
  for (const quarvel::JsonValue& m : all->elements()) {
    const quarvel::JsonValue* id = m.find("configId");
    const quarvel::JsonValue* total = m.find("totalTrials");
    if (id == nullptr || total == nullptr) continue;
    counts[std::string(id->as_string())] = total->as_unsigned();
  }
  return counts;
}

std::string fixed(double x, int digits) { return quarvel::format_fixed(x, digits); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--load-only") return load_only(argv[2]);
  const std::string self = argv[0];
  quarvel::bench::ProcessBenchOptions options;
  if (!quarvel::bench::read_process_bench_options(argc, argv, "cli_bench", options)) return 2;
  const std::string& quarvel = options.quarvel;
  const std::string& file = options.file;
  const int runs = options.runs;
  struct stat info{};
  if (stat(file.c_str(), &info) != 0) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return 1;
  }

  const std::map<std::string, std::uint64_t> expected = loader_counts(file);
  const std::map<std::string, std::uint64_t> got = analyze_counts(quarvel, file);
  std::uint64_t trials = 0;
  for (const auto& entry : expected) trials += entry.second;
  if (expected.empty() || got != expected) {
    std::fprintf(stderr, "check failed: quarvel analyze and the loader disagree on the trials\n");
    return 1;
  }

  std::vector<Sample> load, analyze, json;
  for (int run = 0; run < runs; ++run) {
    load.push_back(run_forked([&] {
      execl(self.c_str(), self.c_str(), "--load-only", file.c_str(), static_cast<char*>(nullptr));
      return 127;
    }));
    analyze.push_back(run_forked([&] { return exec_quarvel(quarvel, file, false); }));
    json.push_back(run_forked([&] { return exec_quarvel(quarvel, file, true); }));
    for (const std::vector<Sample>* set : {&load, &analyze, &json}) {
      if (set->back().exit_code != 0) {
        std::fprintf(stderr, "a timed run failed\n");
        return 1;
      }
    }
  }
  const double megabytes = static_cast<double>(info.st_size) / 1e6;
  std::printf("input %s: %s MB, %s trials, %s configurations, %d runs each\n", file.c_str(),
              fixed(megabytes, 1).c_str(), std::to_string(trials).c_str(),
              std::to_string(expected.size()).c_str(), runs);
  using quarvel::bench::report_samples;
  report_samples("load", load, megabytes, static_cast<double>(trials));
  report_samples("analyze", analyze, megabytes, static_cast<double>(trials));
  report_samples("json", json, megabytes, static_cast<double>(trials));
  const auto best = quarvel::bench::best_seconds;
  std::printf("analyze / load (best): %s\n", fixed(best(analyze) / best(load), 3).c_str());
  std::printf("json / load (best):    %s\n", fixed(best(json) / best(load), 3).c_str());
  return 0;
}
