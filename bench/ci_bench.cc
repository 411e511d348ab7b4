// ci_bench: `quarvel ci` with an auto baseline of the same size on the baselines branch, as a
// whole process, next to `quarvel analyze` of the same file.
//
//   ci_bench --quarvel build/bin/quarvel --file trials.json [--runs 5]
//
// Set-up, not timed: a bare origin whose main holds two commits, a clone of it, and the file's
// trials saved as the baseline record of the first commit, so that the nearest-baseline walk
// steps once from HEAD. Timed, each a child process from fork to exit, its peak RSS from wait4:
//   analyze  `quarvel analyze FILE` (the yardstick), its report sent to /dev/null;
//   ci       `quarvel ci FILE --baseline auto --config C --min-acc 0` in the clone: loads the
//            run, fetches and parses the saved record, looks for a pinned one and compares the
//            first configuration C with the record on paired tasks;
//   ci-none  the same with --baseline none: the gate without the store, to show what the store
//            adds.
// Before timing, `ci` runs once with its workflow outputs written to a file; the figures are
// printed only when it passed, named the saved record as baseline-sha, judged it NON_INFERIOR
// (it is the same run) and counted the same frontier as `quarvel analyze --json`.
#include <stdlib.h>  // setenv, unsetenv
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli_loading.h"     // load_as_cli
#include "process_timing.h"  // Sample, run_forked, run_captured, report_samples

#include "baselines/store_commit.h"
#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/number_text.h"
#include "common/temp_dir.h"

#include "git_repos.h"

namespace {

using quarvel::bench::Sample;
using quarvel::bench::run_forked;

constexpr const char* kCiVariables[] = {
    "GITHUB_ACTIONS", "GITHUB_EVENT_PATH", "GITHUB_EVENT_NAME", "GITHUB_OUTPUT",
    "GITHUB_STEP_SUMMARY", "GITHUB_SHA", "GITHUB_REF", "GITHUB_BASE_REF", "GITHUB_TOKEN",
    "CI_COMMIT_SHA", "CI_PIPELINE_SOURCE", "CI_MERGE_REQUEST_EVENT_TYPE", "CI_COMMIT_REF_NAME",
    "BUILDKITE_COMMIT", "GIT_COMMIT", "QUARVEL_GATING_MODE"};

struct Setup {
  std::string quarvel;
  std::string file;
  std::string work;       // the clone the ci runs happen in
  std::string config;     // the configuration compared
  std::string saved_sha;  // the commit the record was saved for
};

int exec_analyze(const Setup& s, bool json) {
  if (json) {
    execl(s.quarvel.c_str(), s.quarvel.c_str(), "analyze", s.file.c_str(), "--json",
          static_cast<char*>(nullptr));
  } else {
    execl(s.quarvel.c_str(), s.quarvel.c_str(), "analyze", s.file.c_str(),
          static_cast<char*>(nullptr));
  }
  return 127;
}

int exec_ci(const Setup& s, const char* baseline) {
  if (chdir(s.work.c_str()) != 0) return 126;
  execl(s.quarvel.c_str(), s.quarvel.c_str(), "ci", s.file.c_str(), "--baseline", baseline,
        "--config", s.config.c_str(), "--min-acc", "0", static_cast<char*>(nullptr));
  return 127;
}

// The value of one workflow output in a GITHUB_OUTPUT file ("name<<delimiter\nvalue\n...").
std::string output_value(const std::string& outputs, std::string_view name) {
  const std::string head = std::string(name) + "<<";
  const std::size_t at = outputs.find(head);
  if (at == std::string::npos) return {};
  const std::size_t value = outputs.find('\n', at) + 1;
  return outputs.substr(value, outputs.find('\n', value) - value);
}

// Runs `ci` once with its outputs written to a file and checks them against the set-up and
// `quarvel analyze --json`.
bool check_ci(const Setup& s, const std::string& root) {
  const std::string outputs_path = root + "/outputs";
  const Sample checked = run_forked([&] {
    setenv("GITHUB_OUTPUT", outputs_path.c_str(), 1);
    return exec_ci(s, "auto");
  });
  quarvel::Result<std::string> outputs = quarvel::read_file(outputs_path);
  int exit_code = -1;
  const std::string analyzed =
      quarvel::bench::run_captured([&] { return exec_analyze(s, true); }, exit_code);
  quarvel::Result<quarvel::JsonValue> doc = quarvel::parse_json(analyzed);
  const quarvel::JsonValue* summary = doc.ok() ? doc->find("summary") : nullptr;
  const quarvel::JsonValue* optimal =
      summary != nullptr ? summary->find("optimalConfigurationsCount") : nullptr;
  if (checked.exit_code != 0 || !outputs.ok() || exit_code != 0 || optimal == nullptr) {
    std::fprintf(stderr, "check failed: a ci or analyze run failed\n");
    return false;
  }
  const std::string frontier = output_value(*outputs, "frontier-count");
  if (output_value(*outputs, "gate-status") != "PASSED" ||
      output_value(*outputs, "baseline-sha") != s.saved_sha ||
      output_value(*outputs, "baseline-verdict") != "NON_INFERIOR" ||
      frontier != std::to_string(optimal->as_unsigned())) {
    std::fprintf(stderr, "check failed: unexpected workflow outputs:\n%s", outputs->c_str());
    return false;
  }
  return true;
}

std::string fixed(double x, int digits) { return quarvel::format_fixed(x, digits); }

}  // namespace

int main(int argc, char** argv) {
  quarvel::bench::ProcessBenchOptions options;
  if (!quarvel::bench::read_process_bench_options(argc, argv, "ci_bench", options)) return 2;
  struct stat info{};
  if (stat(options.file.c_str(), &info) != 0) {
    std::fprintf(stderr, "cannot read %s\n", options.file.c_str());
    return 1;
  }
  for (const char* name : kCiVariables) unsetenv(name);

  quarvel::Result<quarvel::TempDir> dir = quarvel::TempDir::create("quarvel-ci-bench-");
  if (!dir.ok()) {
    std::fprintf(stderr, "%s\n", dir.error().message.c_str());
    return 1;
  }
  const std::string root = dir->path();
  quarvel::bench::isolate_git(root);
  const std::string origin = quarvel::bench::make_origin(root, 2);
  Setup setup;
  setup.quarvel = std::filesystem::absolute(options.quarvel).string();
  setup.file = std::filesystem::absolute(options.file).string();
  setup.work = quarvel::bench::clone_of(origin, root + "/work");
  setup.saved_sha = quarvel::bench::main_commits(setup.work).front();

  std::uint64_t trial_count = 0;
  {
    auto loaded = quarvel::bench::load_as_cli(setup.file, quarvel::InputFormat::auto_detect);
    if (!loaded.ok() || loaded.value().empty()) {
      std::fprintf(stderr, "cannot load %s\n", setup.file.c_str());
      return 1;
    }
    trial_count = loaded.value().size();
    setup.config = loaded.value().front().config_id;
    quarvel::BaselineSaveOptions save;
    save.store.working_directory = setup.work;
    quarvel::Result<quarvel::SavedBaseline> saved =
        quarvel::save_baseline_record(loaded.value(), setup.saved_sha, save);
    if (!saved.ok()) {
      std::fprintf(stderr, "saving the baseline failed: %s\n", saved.error().message.c_str());
      return 1;
    }
  }
  if (!check_ci(setup, root)) return 1;

  std::vector<Sample> analyze, ci, ci_none;
  for (int run = 0; run < options.runs; ++run) {
    analyze.push_back(run_forked([&] { return exec_analyze(setup, false); }));
    ci.push_back(run_forked([&] { return exec_ci(setup, "auto"); }));
    ci_none.push_back(run_forked([&] { return exec_ci(setup, "none"); }));
    for (const std::vector<Sample>* set : {&analyze, &ci, &ci_none}) {
      if (set->back().exit_code != 0) {
        std::fprintf(stderr, "a timed run failed\n");
        return 1;
      }
    }
  }
  const double megabytes = static_cast<double>(info.st_size) / 1e6;
  std::printf("input %s: %s MB, %s trials; baseline record of the same trials; config %s; "
              "%d runs each\n",
              options.file.c_str(), fixed(megabytes, 1).c_str(),
              std::to_string(trial_count).c_str(), setup.config.c_str(), options.runs);
  using quarvel::bench::report_samples;
  const double items = static_cast<double>(trial_count);
  report_samples("analyze", analyze, megabytes, items);
  report_samples("ci", ci, megabytes, items);
  report_samples("ci-none", ci_none, megabytes, items);
  const auto best = quarvel::bench::best_seconds;
  std::printf("ci / analyze (best):      %s\n", fixed(best(ci) / best(analyze), 3).c_str());
  std::printf("ci-none / analyze (best): %s\n", fixed(best(ci_none) / best(analyze), 3).c_str());
  return 0;
}
