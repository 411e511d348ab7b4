// Concurrent saves to one baseline branch: in every round, `--writers` processes each save the
// record of a different commit to the same origin at the same moment, each from its own clone
// (as parallel CI jobs do). Every save must land within its 6 attempts; afterwards every landed
// record must be on the branch with exactly the bytes its writer wrote, nothing else may be
// there, and the branch must be one chain. It prints how many attempts the saves took (counted
// from the commits each writer made, one per attempt) and the wall time of the rounds.
//
//   baseline_stress [--writers 8] [--rounds 20] [--trials 200] [--shared-clone]
//
// --shared-clone lets all writers work in one clone instead. There a writer may also fail with
// "Failed to fetch ..." when another one holds the lock of the clone's mirror ref during its
// fetch; such failures are counted apart and do not fail the run. Exits 0 when every check
// holds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "baselines/store_commit.h"
#include "common/child_process.h"
#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/number_text.h"
#include "common/temp_dir.h"

#include "git_repos.h"

namespace {

using namespace quarvel::bench;

constexpr std::string_view kGiveUp = "Could not push to quarvel/baselines after 6 attempts: ";
constexpr std::string_view kFetchFailed = "Failed to fetch quarvel/baselines from origin.";

// The attempts a save of `sha` made in `repo`: each attempt commits once, with the save's message.
std::uint64_t attempts_made(const std::string& repo, const std::string& sha) {
  const std::string objects = git_or_die(
      repo, {"cat-file", "--batch-all-objects", "--batch-check=%(objecttype) %(objectname)"});
  std::string commits;
  for (std::string_view line : quarvel::git_output_lines(objects)) {
    if (line.starts_with("commit ")) commits += std::string(line.substr(7)) + "\n";
  }
  const std::string subjects =
      git_or_die(repo, {"log", "--no-walk=unsorted", "--stdin", "--format=%s"}, commits);
  const std::string message = quarvel::save_commit_message("default", sha);
  std::uint64_t made = 0;
  for (std::string_view line : quarvel::git_output_lines(subjects)) made += line == message;
  return made;
}

// The worker: saves `trials` trials for `sha` from `repo`; prints "ok", the attempts made and the
// record's bytes, or "error", the attempts made and the message.
int worker_main(const std::string& repo, const std::string& sha, std::uint64_t trials) {
  std::vector<quarvel::EvalTrial> run;
  for (std::uint64_t i = 0; i < trials; ++i) {
    quarvel::EvalTrial trial;
    trial.task_id = "task-" + std::to_string(i);
    trial.config_id = "writer-" + sha.substr(0, 8);
    trial.cost_usd = static_cast<double>(i % 97) / 1000;
    trial.passed = i % 3 != 0;
    run.push_back(std::move(trial));
  }
  quarvel::BaselineSaveOptions options;
  options.store.working_directory = repo;
  quarvel::Result<quarvel::SavedBaseline> saved = quarvel::save_baseline_record(run, sha, options);
  const std::string attempts = std::to_string(attempts_made(repo, sha));
  if (!saved.ok()) {
    std::printf("error %s\n%s", attempts.c_str(), saved.error().message.c_str());
    return 0;
  }
  std::printf("ok %s\n%s", attempts.c_str(),
              quarvel::record_file_text(saved->record.raw_object).c_str());
  return 0;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t writers = 8;
  std::uint64_t rounds = 20;
  std::uint64_t trials = 200;
  bool shared_clone = false;
  std::string worker_repo;
  std::string worker_sha;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--shared-clone") {
      shared_clone = true;
      continue;
    }
    if (i + 1 >= argc) break;
    const std::string value = argv[++i];
    const auto number = [&] { return static_cast<std::uint64_t>(quarvel::parse_int_prefix(value)); };
    if (option == "--writers") writers = std::max<std::uint64_t>(1, number());
    else if (option == "--rounds") rounds = std::max<std::uint64_t>(1, number());
    else if (option == "--trials") trials = number();
    else if (option == "--worker-repo") worker_repo = value;
    else if (option == "--worker-sha") worker_sha = value;
  }
  if (!worker_repo.empty()) return worker_main(worker_repo, worker_sha, trials);

  quarvel::Result<quarvel::TempDir> temp = quarvel::TempDir::create("quarvel-store-stress-");
  if (!temp.ok()) fail(temp.error().message);
  const std::string root = temp->path();
  std::filesystem::create_directories(root + "/home");
  isolate_git(root + "/home");
  const std::string origin = make_origin(root, writers * rounds);
  const std::vector<std::string> commits = main_commits(origin);
  std::vector<std::string> clones;
  for (std::uint64_t w = 0; w < (shared_clone ? 1 : writers); ++w) {
    clones.push_back(clone_of(origin, root + "/clone-" + std::to_string(w)));
  }

  std::map<std::string, std::string> landed;  // sha -> the bytes its writer wrote
  std::uint64_t gave_up = 0;
  std::uint64_t mirror_locked = 0;
  std::uint64_t other_failures = 0;
  std::vector<std::uint64_t> landed_after(7, 0);  // landed saves by the attempts they made
  std::uint64_t uncounted_attempts = 0;           // a count outside 1 to 6
  std::vector<double> round_seconds;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t round = 0; round < rounds; ++round) {
    const auto round_start = std::chrono::steady_clock::now();
    std::vector<quarvel::ChildProcess> running;
    std::vector<std::string> shas;
    for (std::uint64_t w = 0; w < writers; ++w) {
      const std::string& sha = commits[round * writers + w];
      quarvel::ChildOptions options;
      options.argv = {argv[0], "--worker-repo", clones[shared_clone ? 0 : w], "--worker-sha", sha,
                      "--trials", std::to_string(trials)};
      options.stderr_mode = quarvel::StdioMode::kInherit;
      quarvel::Result<quarvel::ChildProcess> child = quarvel::ChildProcess::spawn(options);
      if (!child.ok()) fail("cannot start a writer: " + child.error().message);
      running.push_back(std::move(child).value());
      shas.push_back(sha);
    }
    for (std::size_t w = 0; w < running.size(); ++w) {
      quarvel::Result<quarvel::ChildOutput> out = running[w].communicate();
      if (!out.ok() || !quarvel::succeeded(out->status)) fail("a writer crashed");
      // "ok N" or "error N" on the first line, N the attempts made; then the bytes or the message.
      const std::string& text = out->stdout_bytes;
      const std::size_t line_end = std::min(text.find('\n'), text.size());
      const std::string_view first(text.data(), line_end);
      const std::string rest = text.substr(std::min(line_end + 1, text.size()));
      const double attempts =
          quarvel::parse_int_prefix(first.substr(std::min(first.find(' ') + 1, first.size())));
      if (first.starts_with("ok ")) {
        landed[shas[w]] = rest;
        if (attempts >= 1 && attempts <= 6) ++landed_after[static_cast<std::size_t>(attempts)];
        else ++uncounted_attempts;
      } else if (first.starts_with("error ") && rest.starts_with(kGiveUp)) {
        ++gave_up;
      } else if (shared_clone && first.starts_with("error ") && rest == kFetchFailed) {
        ++mirror_locked;
      } else {
        ++other_failures;
        std::fprintf(stderr, "round %s writer %s: %s\n", std::to_string(round).c_str(),
                     std::to_string(w).c_str(), text.c_str());
      }
    }
    round_seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - round_start).count());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Every landed record is on the branch byte for byte, and nothing else is.
  std::uint64_t wrong_bytes = 0;
  const std::string listed = git_or_die(origin, {"ls-tree", "-r", "--name-only", "quarvel/baselines"});
  std::vector<std::string> files;
  for (std::string_view line : quarvel::git_output_lines(listed)) files.emplace_back(line);
  for (const auto& [sha, bytes] : landed) {
    quarvel::ChildOptions cat;
    cat.argv = {"git", "cat-file", "blob", "quarvel/baselines:" + quarvel::record_path("default", sha)};
    cat.working_directory = origin;
    quarvel::Result<quarvel::ChildOutput> stored = quarvel::run_child(cat);
    if (!stored.ok() || !quarvel::succeeded(stored->status) || stored->stdout_bytes != bytes) {
      ++wrong_bytes;
      std::fprintf(stderr, "record of %s is missing or differs\n", sha.c_str());
    }
  }
  const bool exact_file_set = files.size() == landed.size();
  // One chain: every store commit has exactly one parent, except the first.
  const std::string parents = git_or_die(origin, {"rev-list", "--parents", "quarvel/baselines"});
  std::uint64_t chain_faults = 0;
  std::uint64_t store_commits = 0;
  for (std::string_view line : quarvel::git_output_lines(parents)) {
    const auto ids = std::count(line.begin(), line.end(), ' ') + 1;
    ++store_commits;
    if (ids > 2) ++chain_faults;
  }

  using std::to_string;
  std::printf("%s rounds x %s concurrent writers (%s), %s trials per record: %s s\n",
              to_string(rounds).c_str(), to_string(writers).c_str(),
              shared_clone ? "one shared clone" : "a clone each", to_string(trials).c_str(),
              quarvel::format_fixed(seconds, 1).c_str());
  std::printf("landed %s of %s, gave up after 6 attempts %s, mirror ref locked %s, other "
              "failures %s\n",
              to_string(landed.size()).c_str(), to_string(rounds * writers).c_str(),
              to_string(gave_up).c_str(), to_string(mirror_locked).c_str(),
              to_string(other_failures).c_str());
  std::string histogram;
  for (std::size_t a = 1; a < landed_after.size(); ++a) {
    histogram += (a > 1 ? ", " : "") + to_string(a) + ": " + to_string(landed_after[a]);
  }
  if (uncounted_attempts > 0) histogram += ", uncounted: " + to_string(uncounted_attempts);
  std::printf("landed saves by attempts made: %s\n", histogram.c_str());
  std::sort(round_seconds.begin(), round_seconds.end());
  std::printf("seconds per round: best %s, median %s, worst %s\n",
              quarvel::format_fixed(round_seconds.front(), 2).c_str(),
              quarvel::format_fixed(round_seconds[round_seconds.size() / 2], 2).c_str(),
              quarvel::format_fixed(round_seconds.back(), 2).c_str());
  std::printf("branch: %s files for %s landed records, %s commits, %s merge commits, %s records "
              "missing or changed\n",
              to_string(files.size()).c_str(), to_string(landed.size()).c_str(),
              to_string(store_commits).c_str(), to_string(chain_faults).c_str(),
              to_string(wrong_bytes).c_str());
  const bool sound = wrong_bytes == 0 && exact_file_set && chain_faults == 0 &&
                     store_commits == landed.size() && other_failures == 0 && gave_up == 0;
  std::printf("%s\n", sound ? "every check holds" : "CHECK FAILED");
  return sound ? 0 : 1;
}
