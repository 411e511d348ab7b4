#include "baselines/store_commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "git_sandbox.h"

// GCC 12 warns about members left out of designated initializers, which is how these tests
// build options on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quarvel {
namespace {

std::vector<EvalTrial> three_trials() {
  std::vector<EvalTrial> trials;
  for (const char* text : {R"({"taskId":"a","configId":"c","costUsd":0.1,"passed":true})",
                           R"({"taskId":"b","configId":"c","costUsd":0.2,"passed":false})",
                           R"({"taskId":"c","configId":"c","costUsd":0.3,"passed":true,"durationMs":5})"}) {
    trials.push_back(parse_trial(*parse_json(text)));
  }
  return trials;
}

// The clone gets a staged change, an unstaged change and an untracked file, so that any use of
// its index or work tree shows.
void dirty_the_checkout(testing::GitSandbox& box) {
  std::ofstream(box.work() + "/tracked.txt") << "one\n";
  box.git(box.work(), {"add", "tracked.txt"});
  std::ofstream(box.work() + "/tracked.txt") << "two\n";
  std::ofstream(box.work() + "/untracked.txt") << "three\n";
}

std::vector<std::string> branch_files(const testing::GitSandbox& box, const std::string& commit) {
  const std::string out = box.git(box.origin(), {"ls-tree", "-r", "--name-only", commit});
  std::vector<std::string> files;
  for (std::string_view line : git_output_lines(out)) files.emplace_back(line);
  return files;
}

std::string parents_of(const testing::GitSandbox& box, const std::string& commit) {
  return box.git(box.origin(), {"log", "-1", "--format=%P", commit});
}

std::string remote_tip(const testing::GitSandbox& box) {
  return box.git(box.origin(), {"for-each-ref", "--format=%(objectname)", "refs/heads/quarvel/baselines"});
}

// A pre-receive hook in the origin that refuses the first `refusals` pushes, counting every push
// and noting the time it arrived.
void refuse_pushes(const testing::GitSandbox& box, int refusals) {
  box.origin_hook("pre-receive",
                  "date +%s%N >> \"$GIT_DIR/push-times\"\n"
                  "n=$(cat \"$GIT_DIR/push-count\" 2>/dev/null || echo 0)\n"
                  "n=$((n + 1))\n"
                  "echo $n > \"$GIT_DIR/push-count\"\n"
                  "if [ $n -le " + std::to_string(refusals) + " ]; then echo \"refused $n\" >&2; exit 1; fi\n");
}

int push_count(const testing::GitSandbox& box) {
  std::ifstream in(box.origin() + "/push-count");
  int n = 0;
  in >> n;
  return n;
}

// The time between one push's arrival and the next one's, for each pair of pushes in turn.
std::vector<std::chrono::nanoseconds> push_gaps(const testing::GitSandbox& box) {
  std::ifstream in(box.origin() + "/push-times");
  std::vector<long long> times;
  for (long long t = 0; in >> t;) times.push_back(t);
  std::vector<std::chrono::nanoseconds> gaps;
  for (std::size_t i = 1; i < times.size(); ++i) gaps.emplace_back(times[i] - times[i - 1]);
  return gaps;
}

TEST(SaveBaselineRecord, FirstSaveCreatesTheBranchFromNothing) {
  testing::GitSandbox box;
  dirty_the_checkout(box);
  const std::string before = box.checkout_state();

  BaselineSaveOptions options{.store = box.store()};
  options.provenance = BaselineProvenance{};
  options.complete = true;
  Result<SavedBaseline> saved = save_baseline_record(three_trials(), "HEAD", options);
  ASSERT_TRUE(saved.ok()) << saved.error().message;

  const std::string sha = box.head();
  EXPECT_EQ(saved->path, "suites/default/" + sha + ".json");
  EXPECT_EQ(saved->record.sha, sha);
  EXPECT_EQ(saved->record.trial_count, 3u);
  EXPECT_EQ(saved->record.trials.size(), 3u);
  // On the remote: one parentless commit holding the one file, with the record's exact bytes.
  EXPECT_EQ(remote_tip(box), saved->commit);
  EXPECT_EQ(parents_of(box, saved->commit), "");
  EXPECT_EQ(branch_files(box, saved->commit), std::vector<std::string>{saved->path});
  const std::optional<std::string> bytes = box.remote_file(saved->path);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, record_file_text(saved->record.raw_object));
  EXPECT_EQ(bytes->find('\n'), bytes->size() - 1);  // exactly one line feed, at the end
  EXPECT_NE(bytes->find(R"("source":{},"trialCount":3,"complete":true,"trials":[)"), std::string::npos);
  EXPECT_EQ(bytes->find("expectedTasks"), std::string::npos);
  EXPECT_EQ(box.git(box.origin(), {"log", "-1", "--format=%s", saved->commit}),
            "baseline(default): " + sha.substr(0, 12));
  // No identity is configured: the fallback one, for author and committer.
  EXPECT_EQ(box.git(box.origin(), {"log", "-1", "--format=%an <%ae>|%cn <%ce>", saved->commit}),
            "quarvel <quarvel@users.noreply.invalid>|quarvel <quarvel@users.noreply.invalid>");
  // The mirror follows; the user's checkout does not move; no temporary folder is left.
  EXPECT_EQ(box.git(box.work(), {"rev-parse", "refs/quarvel/baselines"}), saved->commit);
  EXPECT_EQ(box.checkout_state(), before);
  EXPECT_TRUE(box.temp_entries().empty());

  // It reads back through the store as it was written.
  Result<BaselineRecord> back = load_baseline_at(sha, box.store());
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(record_object(*back), saved->record.raw_object);
  EXPECT_EQ(back->complete, true);
}

TEST(SaveBaselineRecord, LaterSavesChainAndReplaceTheSameCommitsRecord) {
  testing::GitSandbox box;
  box.git(box.work(), {"config", "user.name", "CI Bot"});
  box.git(box.work(), {"config", "user.email", "ci@example.com"});
  const std::vector<std::string> shas = box.commits(2);
  std::vector<EvalTrial> trials = three_trials();

  BaselineSaveOptions options{.expected_tasks = 3, .store = box.store("nightly")};
  Result<SavedBaseline> a = save_baseline_record(trials, shas[0], options);
  ASSERT_TRUE(a.ok()) << a.error().message;
  Result<SavedBaseline> b = save_baseline_record(trials, shas[1], options);
  ASSERT_TRUE(b.ok()) << b.error().message;
  trials.pop_back();
  Result<SavedBaseline> again = save_baseline_record(trials, shas[0].substr(0, 9), options);
  ASSERT_TRUE(again.ok()) << again.error().message;

  EXPECT_EQ(parents_of(box, b->commit), a->commit);
  EXPECT_EQ(parents_of(box, again->commit), b->commit);
  std::vector<std::string> files = {"suites/nightly/" + shas[0] + ".json",
                                    "suites/nightly/" + shas[1] + ".json"};
  std::sort(files.begin(), files.end());  // git lists trees by name
  EXPECT_EQ(branch_files(box, again->commit), files);
  Result<BaselineRecord> replaced = load_baseline_at(shas[0], box.store("nightly"));
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(replaced->trial_count, 2u);
  EXPECT_EQ(replaced->expected_tasks, 3u);
  EXPECT_EQ(box.git(box.origin(), {"log", "-1", "--format=%an <%ae>", again->commit}),
            "CI Bot <ci@example.com>");
}

// The store's branch may be public: a password in the run address (CI_JOB_URL, say) is not
// written to it, whichever way the address holds it; an address without one is kept as given.
TEST(SaveBaselineRecord, TheRunAddressIsStoredWithoutItsUserPart) {
  testing::GitSandbox box;
  const std::vector<std::string> shas = box.commits(5);
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:s3cr3t@ci.example/jobs/@v2/9", "https://***@ci.example/jobs/@v2/9"},
      {"https://user:123456/s3cr3t@ci.example/jobs/9", "https://***@ci.example/jobs/9"},
      {"https://ci.example/group/@team/-/jobs/9", "https://ci.example/group/@team/-/jobs/9"},
      {"https://ci.example/acme/evals/-/jobs/9?ref=ci@acme",
       "https://ci.example/acme/evals/-/jobs/9?ref=ci@acme"},
      {"https://[2001:db8::1]/acme/@evals/-/jobs/9", "https://[2001:db8::1]/acme/@evals/-/jobs/9"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& [given, stored] = cases[i];
    SCOPED_TRACE(given);
    BaselineSaveOptions options{.store = box.store()};
    options.provenance = BaselineProvenance{.strategy = "manual", .run_url = given};
    Result<SavedBaseline> saved = save_baseline_record(three_trials(), shas[i], options);
    ASSERT_TRUE(saved.ok()) << saved.error().message;
    EXPECT_EQ(saved->record.provenance->run_url, std::optional<std::string>(stored));
    const std::optional<std::string> bytes = box.remote_file(saved->path);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, record_file_text(saved->record.raw_object));
    EXPECT_NE(bytes->find(std::string(R"("runUrl":")") + stored + '"'), std::string::npos) << *bytes;
  }
}

TEST(SaveBaselineRecord, ARefusedPushIsRetriedFromAFreshFetch) {
  testing::GitSandbox box;
  Result<SavedBaseline> first = save_baseline_record(three_trials(), "HEAD", {.store = box.store()});
  ASSERT_TRUE(first.ok()) << first.error().message;
  const std::string next = box.commits(1)[0];
  refuse_pushes(box, 2);
  const std::string before = box.checkout_state();

  Result<SavedBaseline> saved = save_baseline_record(three_trials(), next, {.store = box.store()});
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(push_count(box), 3);
  EXPECT_EQ(remote_tip(box), saved->commit);
  EXPECT_EQ(parents_of(box, saved->commit), first->commit);
  EXPECT_EQ(box.checkout_state(), before);
  EXPECT_TRUE(box.temp_entries().empty());
}

TEST(SaveBaselineRecord, GivesUpAfterSixRefusedPushes) {
  testing::GitSandbox box;
  refuse_pushes(box, 1000);
  const std::string before = box.checkout_state();

  Result<SavedBaseline> saved = save_baseline_record(three_trials(), "HEAD", {.store = box.store()});
  ASSERT_FALSE(saved.ok());
  const std::string& message = saved.error().message;
  EXPECT_TRUE(message.starts_with("Could not push to quarvel/baselines after 6 attempts: ")) << message;
  EXPECT_NE(message.find("refused 6"), std::string::npos) << message;  // the sixth push's text
  EXPECT_EQ(message.find("refused 5"), std::string::npos) << message;
  EXPECT_TRUE(saved.error().multi_line);  // git's lines stay lines when shown
  EXPECT_EQ(push_count(box), 6);
  // Each new attempt waited at least the shortest wait its refusal allows, which grows to a
  // quarter of a second, so that writers who lost a race together do not collide again at once.
  // (Only lower bounds: a busy machine makes the gaps longer, never shorter.)
  const std::vector<std::chrono::nanoseconds> gaps = push_gaps(box);
  ASSERT_EQ(gaps.size(), 5u);
  for (int refused = 1; refused <= 5; ++refused) {
    SCOPED_TRACE(refused);
    EXPECT_GE(gaps[refused - 1], push_retry_wait(refused, 0));
  }
  EXPECT_EQ(remote_tip(box), "");
  EXPECT_FALSE(run_git(box.work(), {"rev-parse", "--verify", "--quiet", "refs/quarvel/baselines"}).ok());
  EXPECT_EQ(box.checkout_state(), before);
  EXPECT_TRUE(box.temp_entries().empty());
}

TEST(SaveBaselineRecord, ALostRaceKeepsTheOtherWritersRecord) {
  testing::GitSandbox box;
  Result<SavedBaseline> first = save_baseline_record(three_trials(), "HEAD", {.store = box.store()});
  ASSERT_TRUE(first.ok()) << first.error().message;
  const std::vector<std::string> shas = box.commits(2);

  // A rival clone prepares its own record on top of the current tip.
  const std::string rival = box.root() + "/rival";
  box.git(box.root(), {"clone", "--quiet", "--branch", "quarvel/baselines", box.origin(), rival});
  std::filesystem::create_directories(rival + "/suites/default");
  std::ofstream(rival + "/suites/default/" + shas[0] + ".json") << "{}\n";
  box.git(rival, {"add", "."});
  box.git(rival, {"-c", "user.name=Rival", "-c", "user.email=r@example.com", "commit", "--quiet",
                  "-m", "rival"});
  const std::string rival_commit = box.git(rival, {"rev-parse", "HEAD"});

  // The rival pushes right after our first fetch updated the mirror, before our push. (The
  // mirror is dropped first, so that the fetch has something to update.)
  box.git(box.work(), {"update-ref", "-d", "refs/quarvel/baselines"});
  testing::GitSandbox::write_script(
      box.work() + "/.git/hooks/reference-transaction",
      "[ \"$1\" = committed ] || exit 0\n"
      "grep -q ' refs/quarvel/baselines$' || exit 0\n"
      "[ -e \"" + box.root() + "/raced\" ] && exit 0\n"
      "touch \"" + box.root() + "/raced\"\n"
      "cd \"" + rival + "\" && env -u GIT_DIR -u GIT_WORK_TREE -u GIT_INDEX_FILE "
      "git push --quiet origin HEAD:refs/heads/quarvel/baselines >/dev/null 2>&1\n");

  Result<SavedBaseline> saved = save_baseline_record(three_trials(), shas[1], {.store = box.store()});
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  ASSERT_TRUE(std::filesystem::exists(box.root() + "/raced"));
  EXPECT_EQ(parents_of(box, rival_commit), first->commit);
  EXPECT_EQ(parents_of(box, saved->commit), rival_commit);
  EXPECT_EQ(remote_tip(box), saved->commit);
  std::vector<std::string> expected = {first->path, "suites/default/" + shas[0] + ".json", saved->path};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(branch_files(box, saved->commit), expected);
  EXPECT_EQ(box.remote_file("suites/default/" + shas[0] + ".json"), "{}\n");
  EXPECT_TRUE(box.temp_entries().empty());
}

TEST(SaveBaselineRecord, FailuresBeforeThePushWriteNothing) {
  testing::GitSandbox box;
  const std::string before = box.checkout_state();
  struct Case {
    const char* name;
    std::string commit;
    StoreOptions store;
    std::string message;
  };
  StoreOptions bad_suite = box.store("a b");
  StoreOptions bad_remote = box.store();
  bad_remote.remote = box.root() + "/nowhere.git";
  const Case cases[] = {
      {"unknown commit", "feedbeef", box.store(),
       "Unknown commit \"feedbeef\". Pass a full 40-character SHA."},
      {"invalid suite", "HEAD", bad_suite, "Invalid suite name \"a b\" (letters, digits, . _ - only)."},
      {"unreachable remote", "HEAD", bad_remote,
       "Cannot reach git remote \"" + box.root() + "/nowhere.git\" to read baselines."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<SavedBaseline> saved = save_baseline_record(three_trials(), c.commit, {.store = c.store});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message, c.message);
    EXPECT_EQ(remote_tip(box), "");
    EXPECT_TRUE(box.temp_entries().empty());
  }
  // A step that fails inside an attempt ends the call at once, its temporary folder removed.
  Result<std::string> bad_path =
      commit_store_changes(box.resolved(), StoreFileChange{"suites/default/../x.json", "{}"}, {}, "m");
  ASSERT_FALSE(bad_path.ok());
  EXPECT_NE(bad_path.error().message.find("suites/default/../x.json"), std::string::npos)
      << bad_path.error().message;
  EXPECT_EQ(remote_tip(box), "");
  EXPECT_TRUE(box.temp_entries().empty());
  EXPECT_EQ(box.checkout_state(), before);
}

// The wait after a refused push: drawn from the upper three quarters of a ceiling that triples
// from 100 ms with each refusal and stops at one second.
TEST(PushRetryWait, GrowsFromTensOfMillisecondsToAboutASecondWithJitter) {
  using std::chrono::microseconds;
  struct Row {
    int refused;
    microseconds shortest;
    microseconds longest;
  };
  const Row rows[] = {
      {1, microseconds(25'000), microseconds(100'000)},
      {2, microseconds(75'000), microseconds(300'000)},
      {3, microseconds(225'000), microseconds(900'000)},
      {4, microseconds(250'000), microseconds(1'000'000)},
      {5, microseconds(250'000), microseconds(1'000'000)},
      {40, microseconds(250'000), microseconds(1'000'000)},
  };
  std::mt19937 generator(7);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.refused);
    EXPECT_EQ(push_retry_wait(row.refused, 0), row.shortest);
    EXPECT_EQ(push_retry_wait(row.refused, UINT32_MAX), row.longest);
    // Random bits spread the waits over the whole range (writers that lost together part), and
    // never outside it.
    microseconds least = microseconds::max();
    microseconds most = microseconds::min();
    for (int i = 0; i < 2000; ++i) {
      const auto random_bits = static_cast<std::uint32_t>(generator());
      const microseconds wait = push_retry_wait(row.refused, random_bits);
      least = std::min(least, wait);
      most = std::max(most, wait);
    }
    const microseconds tenth = (row.longest - row.shortest) / 10;
    EXPECT_GE(least, row.shortest);
    EXPECT_LT(least, row.shortest + tenth);
    EXPECT_LE(most, row.longest);
    EXPECT_GT(most, row.longest - tenth);
  }
}

TEST(CommitStoreChanges, AddsRemovesAndAlwaysCommits) {
  testing::GitSandbox box;
  const BaselineStore store = box.resolved();
  const std::string sha = box.head();
  Result<std::string> one = commit_store_changes(
      store, StoreFileChange{record_path("default", sha), "{}\n"}, {}, save_commit_message("default", sha));
  ASSERT_TRUE(one.ok()) << one.error().message;
  Result<std::string> pin = commit_store_changes(
      store, StoreFileChange{pinned_record_path("default"), pinned_baseline_text(sha, "t")}, {},
      pin_commit_message("default", sha));
  ASSERT_TRUE(pin.ok()) << pin.error().message;
  EXPECT_EQ(read_pinned_sha(store), sha);
  EXPECT_EQ(box.git(box.origin(), {"log", "-1", "--format=%s", *pin}),
            "baseline(default): pin " + sha.substr(0, 12));

  Result<std::string> prune = commit_store_changes(store, std::nullopt, {record_path("default", sha)},
                                                   prune_commit_message("default", 1, 0));
  ASSERT_TRUE(prune.ok()) << prune.error().message;
  EXPECT_EQ(branch_files(box, *prune), std::vector<std::string>{"suites/default/pinned.json"});

  // Nothing to change still makes a commit, on the same tree.
  Result<std::string> empty = commit_store_changes(store, std::nullopt, {}, "nothing");
  ASSERT_TRUE(empty.ok()) << empty.error().message;
  EXPECT_EQ(parents_of(box, *empty), *prune);
  EXPECT_EQ(box.git(box.origin(), {"rev-parse", *empty + "^{tree}"}),
            box.git(box.origin(), {"rev-parse", *prune + "^{tree}"}));
  EXPECT_TRUE(box.temp_entries().empty());
}

TEST(CommitStoreChanges, CollectsSaveTimesUntilAReadFails) {
  testing::GitSandbox box;
  const std::vector<std::string> shas = box.commits(2);
  Result<SavedBaseline> saved = save_baseline_record(three_trials(), shas[0], {.store = box.store()});
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  Result<std::pair<std::string, std::string>> pair = next_record_created_at(box.resolved(), shas[0]);
  ASSERT_TRUE(pair.ok()) << pair.error().message;
  EXPECT_EQ(pair->first, shas[0]);
  EXPECT_EQ(pair->second, saved->record.created_at);
  EXPECT_TRUE(next_record_created_at(box.resolved(), shas[1]).error().message.starts_with("fatal: path"));
}

}  // namespace
}  // namespace quarvel
