// The baseline store: saving and fetching one large record, next to loading the same trials from
// their native file and to git alone handling the same bytes; then the history walk of the
// nearest-baseline search on a long history with many records.
//
//   baseline_store_bench --file trials.json [--runs 3] [--history 10000] [--records 1000]
//
// Every contender is this program started again with "--contender NAME" in its own process, so
// that each reports its own peak RSS, and that of the git processes it ran. A contender prints
// one line: "<count> <checksum> <RSS KiB> <git RSS KiB>" and per run " <ready s> <freed s>".
//   load:      load_trial_file of the native file (the yardstick);
//   save:      save_baseline_record of those trials for HEAD (loading them is not timed);
//   fetch:     fetch_nearest_baselines of that record (trials copied out, as the command does);
//   git-write: `git hash-object -w` of the record's bytes into a fresh repository;
//   git-read:  `git cat-file blob` of the record, its output read whole;
//   git-push:  `git push` of a commit of the saved tree to a fresh bare repository (packing on
//              this side, unpacking on the remote's);
//   walk:      fetch_nearest_baselines over the long history (--depth, --combine).
// The table is printed only when load and fetch agree on the trial count and cost checksum.
// "git RSS" is shown for the git contenders only: a child started by posix_spawn shares its
// parent's memory until it executes git, so the peak that the kernel records for the children of
// a large process is that process's own.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "baselines/nearest_baselines.h"
#include "baselines/store_commit.h"
#include "common/child_process.h"
#include "common/file_io.h"
#include "common/number_text.h"
#include "common/temp_dir.h"

#include "cli_loading.h"
#include "git_repos.h"

namespace {

using quarvel::EvalTrial;
using namespace quarvel::bench;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string fixed(double value, int digits) { return quarvel::format_fixed(value, digits); }

struct Tally {
  std::size_t count = 0;
  double cost_sum = 0;
  void add(const std::vector<EvalTrial>& trials) {
    for (const EvalTrial& trial : trials) {
      ++count;
      cost_sum += trial.cost_usd;
    }
  }
};

struct Figures {
  std::string count;
  std::string checksum;
  double rss_kib = 0;
  double git_rss_kib = 0;
  std::vector<double> ready;
  std::vector<double> freed;
};

// What the contenders need besides their name.
struct Setup {
  std::string file;   // the native trial file
  std::string repo;   // the clone the store works in
  std::string blob;   // the record's bytes as a file (git-write)
  std::string scratch;  // where git-write makes its fresh repositories
  int runs = 3;
  std::uint64_t depth = 500;
  std::uint64_t combine = 1;
};

quarvel::StoreOptions store_at(const std::string& repo) {
  quarvel::StoreOptions store;
  store.working_directory = repo;
  return store;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::vector<EvalTrial> load_or_die(const std::string& file) {
  auto loaded = quarvel::bench::load_as_cli(file, quarvel::InputFormat::auto_detect);
  if (!loaded.ok()) fail("load: " + loaded.error().message);
  return std::move(loaded).value();
}

// One timed run of a contender: the time until its result is ready and until it is freed again.
template <class Run>
void time_run(std::string& times, Run run) {
  const auto start = std::chrono::steady_clock::now();
  double ready = 0;
  run(ready, start);
  times += " " + fixed(ready, 6) + " " + fixed(seconds_since(start), 6);
}

int contender_main(std::string_view name, const Setup& setup) {
  Tally first;
  std::string times;
  std::vector<EvalTrial> input;
  if (name == "save") input = load_or_die(setup.file);
  for (int run = 0; run < setup.runs; ++run) {
    Tally tally;
    time_run(times, [&](double& ready, std::chrono::steady_clock::time_point start) {
      if (name == "load") {
        std::vector<EvalTrial> trials = load_or_die(setup.file);
        ready = seconds_since(start);
        tally.add(trials);
      } else if (name == "save") {
        quarvel::BaselineSaveOptions options;
        options.store = store_at(setup.repo);
        quarvel::Result<quarvel::SavedBaseline> saved =
            quarvel::save_baseline_record(input, "HEAD", options);
        ready = seconds_since(start);
        if (!saved.ok()) fail("save: " + saved.error().message);
        tally.add(saved->record.trials);
      } else if (name == "fetch" || name == "walk") {
        quarvel::BaselineFetchOptions options;
        options.store = store_at(setup.repo);
        options.max_depth = setup.depth;
        options.combine = setup.combine;
        quarvel::Result<quarvel::FetchedBaselines> found = quarvel::fetch_nearest_baselines(options);
        ready = seconds_since(start);
        if (!found.ok()) fail("fetch: " + found.error().message);
        if (name == "walk") {
          tally.count = found->records.size();
          for (const EvalTrial& trial : found->trials) tally.cost_sum += trial.cost_usd;
        } else {
          tally.add(found->trials);
        }
      } else if (name == "git-write") {
        const std::string fresh = setup.scratch + "/fresh-" + std::to_string(run);
        git_or_die("/", {"init", "--quiet", "--bare", fresh});
        const auto git_start = std::chrono::steady_clock::now();
        git_or_die(fresh, {"hash-object", "-w", setup.blob});
        ready = seconds_since(git_start);
        tally.count = 1;
      } else if (name == "git-push") {
        // The last saved tree alone, in a commit without the earlier runs as parents.
        const std::string commit = git_or_die(
            setup.repo, {"-c", "user.name=Bench", "-c", "user.email=bench@example.com",
                         "commit-tree", "refs/quarvel/baselines^{tree}", "-m", "push"});
        const std::string fresh = setup.scratch + "/remote-" + std::to_string(run) + ".git";
        git_or_die("/", {"init", "--quiet", "--bare", fresh});
        const auto git_start = std::chrono::steady_clock::now();
        git_or_die(setup.repo, {"push", "--quiet", fresh, commit + ":refs/heads/x"});
        ready = seconds_since(git_start);
        tally.count = 1;
      } else if (name == "git-read") {
        quarvel::ChildOptions options;
        options.argv = {"git", "cat-file", "blob", "refs/quarvel/baselines:suites/default/" +
                                                       git_or_die(setup.repo, {"rev-parse", "HEAD"}) +
                                                       ".json"};
        options.working_directory = setup.repo;
        const auto git_start = std::chrono::steady_clock::now();
        quarvel::Result<quarvel::ChildOutput> out = quarvel::run_child(options);
        ready = seconds_since(git_start);
        if (!out.ok() || !quarvel::succeeded(out->status)) fail("git cat-file failed");
        tally.count = out->stdout_bytes.size();
      } else {
        fail("unknown contender " + std::string(name));
      }
    });
    if (run == 0) first = tally;
  }
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf("%s %s %s %s%s\n", std::to_string(first.count).c_str(),
              quarvel::format_js_number(first.cost_sum).c_str(), std::to_string(self.ru_maxrss).c_str(),
              std::to_string(children.ru_maxrss).c_str(), times.c_str());
  return 0;
}

// Runs this program as the contender `name` and reads its line.
Figures measure(const char* self, const std::string& name, const Setup& setup) {
  quarvel::ChildOptions options;
  options.argv = {self, "--contender", name, "--file", setup.file, "--repo", setup.repo,
                  "--blob", setup.blob, "--scratch", setup.scratch,
                  "--runs", std::to_string(setup.runs), "--depth", std::to_string(setup.depth),
                  "--combine", std::to_string(setup.combine)};
  options.stderr_mode = quarvel::StdioMode::kInherit;
  quarvel::Result<quarvel::ChildOutput> out = quarvel::run_child(options);
  if (!out.ok() || !quarvel::succeeded(out->status)) fail("contender " + name + " failed");
  std::vector<std::string> fields;
  for (std::string_view rest = out->stdout_bytes; !rest.empty();) {
    const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
    if (end > 0) fields.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  if (fields.size() < 6) fail("contender " + name + " printed no figures");
  Figures figures{fields[0], fields[1], quarvel::parse_decimal(fields[2]).value_or(0),
                  quarvel::parse_decimal(fields[3]).value_or(0), {}, {}};
  for (std::size_t i = 4; i + 1 < fields.size(); i += 2) {
    figures.ready.push_back(quarvel::parse_decimal(fields[i]).value_or(0));
    figures.freed.push_back(quarvel::parse_decimal(fields[i + 1]).value_or(0));
  }
  return figures;
}

double best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void print_row(const char* name, const Figures& f, double yardstick) {
  const bool git = std::string_view(name).starts_with("git-");
  std::printf("%-10s %9s %9s %9s %9s %10s %12s\n", name, fixed(best(f.ready), 3).c_str(),
              fixed(median(f.ready), 3).c_str(), fixed(best(f.freed), 3).c_str(),
              git ? "-" : fixed(f.rss_kib / 1024, 1).c_str(),
              git ? fixed(f.git_rss_kib / 1024, 1).c_str() : "-",
              fixed(best(f.ready) / yardstick, 2).c_str());
}

// A record file of one trial for `sha`, as save_baseline_record writes it.
std::string small_record(const std::string& sha, std::size_t index) {
  return R"({"schemaVersion":1,"suite":"default","sha":")" + sha +
         R"(","createdAt":"2025-01-01T00:00:00.000Z","trialCount":1,"trials":[{"taskId":"t)" +
         std::to_string(index) + R"(","configId":"c","costUsd":1,"passed":true}]})" "\n";
}

// A clone whose main has `history` commits and whose store branch holds `records` records,
// spread evenly over the older half of the history (the newest half has none, so the search
// from HEAD walks past it).
std::string make_history(const std::string& root, std::size_t history, std::size_t records) {
  std::filesystem::create_directories(root);
  const std::string origin = make_origin(root, history);
  const std::vector<std::string> commits = main_commits(origin);
  std::string stream = "commit refs/heads/quarvel/baselines\n"
                       "committer Bench <bench@example.com> 1700000000 +0000\ndata 6\nstore\n";
  const std::size_t step = std::max<std::size_t>(1, history / 2 / std::max<std::size_t>(1, records));
  for (std::size_t i = 0; i < records; ++i) {
    const std::string& sha = commits[std::min(i * step, commits.size() - 1)];
    const std::string content = small_record(sha, i);
    stream += "M 100644 inline suites/default/" + sha + ".json\ndata " +
              std::to_string(content.size()) + "\n" + content + "\n";
  }
  git_or_die(origin, {"fast-import", "--quiet"}, stream);
  return clone_of(origin, root + "/work");
}

}  // namespace

int main(int argc, char** argv) {
  Setup setup;
  std::string contender;
  std::uint64_t history = 10000;
  std::uint64_t records = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    const std::string value = argv[i + 1];
    const auto number = [&] { return static_cast<std::uint64_t>(quarvel::parse_int_prefix(value)); };
    if (option == "--file") setup.file = value;
    else if (option == "--contender") contender = value;
    else if (option == "--repo") setup.repo = value;
    else if (option == "--blob") setup.blob = value;
    else if (option == "--scratch") setup.scratch = value;
    else if (option == "--runs") setup.runs = std::max(1, static_cast<int>(number()));
    else if (option == "--depth") setup.depth = number();
    else if (option == "--combine") setup.combine = number();
    else if (option == "--history") history = std::max<std::uint64_t>(10, number());
    else if (option == "--records") records = std::max<std::uint64_t>(1, number());
  }
  if (!contender.empty()) return contender_main(contender, setup);
  if (setup.file.empty()) {
    std::fprintf(stderr,
                 "usage: baseline_store_bench --file PATH [--runs N] [--history N] [--records N]\n");
    return 2;
  }

  quarvel::Result<quarvel::TempDir> temp = quarvel::TempDir::create("quarvel-store-bench-");
  if (!temp.ok()) fail(temp.error().message);
  const std::string root = temp->path();
  std::filesystem::create_directories(root + "/home");
  isolate_git(root + "/home");

  // One large record: save, fetch, and git alone on the same bytes.
  std::filesystem::create_directories(root + "/record");
  setup.repo = clone_of(make_origin(root + "/record", 1), root + "/record/work");
  setup.scratch = root + "/record";
  setup.blob = root + "/record/record.json";
  const Figures load = measure(argv[0], "load", setup);
  const Figures save = measure(argv[0], "save", setup);
  {
    quarvel::ChildOptions cat;
    cat.argv = {"git", "cat-file", "blob", "refs/quarvel/baselines:suites/default/" +
                                               git_or_die(setup.repo, {"rev-parse", "HEAD"}) + ".json"};
    cat.working_directory = setup.repo;
    quarvel::Result<quarvel::ChildOutput> bytes = quarvel::run_child(cat);
    if (!bytes.ok() || !quarvel::succeeded(bytes->status)) fail("cannot read the saved record");
    if (!quarvel::write_file_atomic(setup.blob, bytes->stdout_bytes).ok()) fail("cannot write the record copy");
  }
  const Figures fetch = measure(argv[0], "fetch", setup);
  const Figures git_write = measure(argv[0], "git-write", setup);
  const Figures git_read = measure(argv[0], "git-read", setup);
  const Figures git_push = measure(argv[0], "git-push", setup);
  if (load.count != fetch.count || load.checksum != fetch.checksum || load.count != save.count ||
      load.checksum != save.checksum) {
    std::fprintf(stderr, "contenders disagree: load %s trials (cost %s), save %s (%s), fetch %s (%s)\n",
                 load.count.c_str(), load.checksum.c_str(), save.count.c_str(), save.checksum.c_str(),
                 fetch.count.c_str(), fetch.checksum.c_str());
    return 1;
  }
  const double file_mb = static_cast<double>(std::filesystem::file_size(setup.file)) / 1e6;
  const double record_mb = static_cast<double>(std::filesystem::file_size(setup.blob)) / 1e6;
  std::printf("record of %s trials: native file %s MB, record %s MB; %d runs per contender\n",
              load.count.c_str(), fixed(file_mb, 1).c_str(), fixed(record_mb, 1).c_str(), setup.runs);
  std::printf("%-10s %9s %9s %9s %9s %10s %12s\n", "", "best s", "median s", "+free s", "RSS MB",
              "git RSS MB", "vs load");
  const double yardstick = best(load.ready);
  print_row("load", load, yardstick);
  print_row("save", save, yardstick);
  print_row("fetch", fetch, yardstick);
  print_row("git-write", git_write, yardstick);
  print_row("git-read", git_read, yardstick);
  print_row("git-push", git_push, yardstick);
  const double write_budget = 2 * yardstick + best(git_write.ready);
  const double push_budget = write_budget + best(git_push.ready);
  const double read_budget = 2 * yardstick + best(git_read.ready);
  const auto verdict = [](double value, double budget) { return value <= budget ? "met" : "missed"; };
  std::printf("save  <= 2 x load + git-write            = %s s: %s\n", fixed(write_budget, 3).c_str(),
              verdict(best(save.ready), write_budget));
  std::printf("save  <= 2 x load + git-write + git-push = %s s: %s\n", fixed(push_budget, 3).c_str(),
              verdict(best(save.ready), push_budget));
  std::printf("fetch <= 2 x load + git-read             = %s s: %s\n", fixed(read_budget, 3).c_str(),
              verdict(best(fetch.ready), read_budget));

  // The history walk at two sizes, a tenth apart: linear work grows tenfold.
  std::printf("\nnearest-baseline search, records in the older half of the history\n");
  std::printf("%-9s %-8s %-8s %9s %9s %8s\n", "history", "records", "combine", "best s", "median s",
              "found");
  for (const std::uint64_t scale : {std::uint64_t{10}, std::uint64_t{1}}) {
    const std::uint64_t commits = std::max<std::uint64_t>(10, history / scale);
    const std::uint64_t saved = std::max<std::uint64_t>(1, records / scale);
    Setup walk = setup;
    walk.repo = make_history(root + "/history-" + std::to_string(commits), commits, saved);
    walk.depth = commits;
    for (const std::uint64_t combine : {std::uint64_t{1}, saved}) {
      walk.combine = combine;
      const Figures f = measure(argv[0], "walk", walk);
      std::printf("%-9s %-8s %-8s %9s %9s %8s\n", std::to_string(commits).c_str(),
                  std::to_string(saved).c_str(), std::to_string(combine).c_str(),
                  fixed(best(f.ready), 3).c_str(), fixed(median(f.ready), 3).c_str(), f.count.c_str());
    }
  }
  return 0;
}
