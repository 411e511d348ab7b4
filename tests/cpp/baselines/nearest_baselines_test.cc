#include "baselines/nearest_baselines.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "baselines/baseline_ref.h"
#include "baselines/store_commit.h"
#include "common/json_reader.h"
#include "git_sandbox.h"

// GCC 12 warns about members left out of designated initializers, which is how these tests
// build options on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quarvel {
namespace {

// One trial whose task id names the commit it was saved for.
void save_for(const testing::GitSandbox& box, const std::string& sha, const std::string& suite = "default") {
  std::vector<EvalTrial> trials = {
      parse_trial(*parse_json(R"({"taskId":")" + sha.substr(0, 7) + R"(","configId":"c","costUsd":1})"))};
  Result<SavedBaseline> saved = save_baseline_record(trials, sha, {.store = box.store(suite)});
  ASSERT_TRUE(saved.ok()) << saved.error().message;
}

std::vector<std::string> record_shas(const FetchedBaselines& found) {
  std::vector<std::string> shas;
  for (const BaselineRecord& record : found.records) shas.push_back(record.sha);
  return shas;
}

std::vector<std::string> trial_tasks(const FetchedBaselines& found) {
  std::vector<std::string> tasks;
  for (const EvalTrial& trial : found.trials) tasks.push_back(trial.task_id.value_or(""));
  return tasks;
}

// c1 to c5 on main, pushed, with records at c3 and c5; c[0] to c[4].
std::vector<std::string> main_with_records_at_c3_and_c5(testing::GitSandbox& box) {
  box.commits(4);
  save_for(box, box.main_commits()[2]);
  save_for(box, box.main_commits()[4]);
  return box.main_commits();
}

// Merges `other` into the work clone's HEAD with a merge commit; its id.
std::string merge_into_head(const testing::GitSandbox& box, const std::string& other,
                            const std::string& message) {
  box.git(box.work(), {"-c", "user.name=T", "-c", "user.email=t@example.com", "merge", "--quiet",
                       "--no-ff", "-m", message, other});
  return box.git(box.work(), {"rev-parse", "HEAD"});
}

// A checkout of `ref` alone at `depth` in the new folder `dir`, as CI makes one; `dir`.
std::string shallow_checkout(const testing::GitSandbox& box, const std::string& dir,
                             const std::string& ref, int depth) {
  box.git(box.root(), {"init", "--quiet", dir});
  box.git(dir, {"remote", "add", "origin", "file://" + box.origin()});
  box.git(dir, {"fetch", "--quiet", "--no-tags", "--depth", std::to_string(depth), "origin", ref});
  box.git(dir, {"checkout", "--quiet", "--detach", "FETCH_HEAD"});
  EXPECT_EQ(box.git(dir, {"rev-parse", "--is-shallow-repository"}), "true");
  return dir;
}

// The two ends of FetchedBaselines::history_missing, around the reason.
const std::string kHistoryMissing =
    "The checkout is shallow and the history needed to choose a baseline could not be fetched "
    "from \"origin\": ";
const std::string kFullHistoryRemedy =
    ". Check out the full history (actions/checkout with fetch-depth: 0; GIT_DEPTH: 0 on GitLab "
    "CI) and run again.";
const std::string kNoHistoryAdded =
    "fetching more history from \"origin\" added none behind the checked-out commits (the remote "
    "keeps them on no branch any more, or is shallow itself)";

TEST(FetchNearestBaselines, WalksFirstParentHistoryFromTheBase) {
  testing::GitSandbox box;
  const std::vector<std::string> c = box.commits(5);  // c[4] is HEAD
  save_for(box, c[0]);
  save_for(box, c[1]);
  save_for(box, c[2]);

  struct Case {
    const char* name;
    BaselineFetchOptions options;
    std::vector<std::string> records;
    std::string base;
  };
  const Case cases[] = {
      {"nearest to HEAD", {}, {c[2]}, c[4]},
      {"combine 2: nearest first", {.combine = 2}, {c[2], c[1]}, c[4]},
      {"combine 0 counts as 1", {.combine = 0}, {c[2]}, c[4]},
      {"combine more than there are", {.combine = 9}, {c[2], c[1], c[0]}, c[4]},
      {"base with its own record", {.base = c[1]}, {c[1]}, c[1]},
      {"base by revision", {.combine = 2, .base = "HEAD~3"}, {c[1], c[0]}, c[1]},
      {"depth 2 from HEAD sees no record", {.max_depth = 2}, {}, c[4]},
      {"depth 3 from HEAD reaches c[2]", {.combine = 2, .max_depth = 3}, {c[2]}, c[4]},
      {"depth 0 walks nothing", {.max_depth = 0, .base = c[2]}, {}, c[2]},
      // A full id the clone lacks: the walk is that commit alone.
      {"base missing from the clone", {.base = std::string(40, 'e')}, {}, std::string(40, 'e')},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    BaselineFetchOptions options = test.options;
    options.store = box.store();
    Result<FetchedBaselines> found = fetch_nearest_baselines(options);
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_EQ(record_shas(*found), test.records);
    EXPECT_EQ(found->base_commit, test.base);
    std::vector<std::string> tasks;
    for (const std::string& sha : test.records) tasks.push_back(sha.substr(0, 7));
    EXPECT_EQ(trial_tasks(*found), tasks);  // concatenated in record order
  }
  // Without copies the trials stay in the records alone.
  Result<FetchedBaselines> records_only =
      fetch_nearest_baselines({.combine = 2, .store = box.store(), .copy_trials = false});
  ASSERT_TRUE(records_only.ok());
  EXPECT_EQ(record_shas(*records_only), (std::vector<std::string>{c[2], c[1]}));
  EXPECT_TRUE(records_only->trials.empty());
  EXPECT_EQ(records_only->records[1].trials.at(0).task_id, c[1].substr(0, 7));
  EXPECT_EQ(list_first_parent_commits(3, box.resolved(), c[4]),
            (std::vector<std::string>{c[4], c[3], c[2]}));
  EXPECT_EQ(list_first_parent_commits(3, box.resolved(), "not-a-commit"),
            std::vector<std::string>{"not-a-commit"});

  // Errors: an unresolvable base, an invalid suite.
  EXPECT_EQ(fetch_nearest_baselines({.store = box.store(), .base = "nope"}).error().message,
            "Unknown commit \"nope\". Pass a full 40-character SHA.");
  EXPECT_EQ(fetch_nearest_baselines({.store = box.store("a/b")}).error().message,
            "Invalid suite name \"a/b\" (letters, digits, . _ - only).");
  // No records at all: an empty answer in both modes, no base.
  for (bool pinned : {false, true}) {
    Result<FetchedBaselines> none = fetch_nearest_baselines({.store = box.store("empty"), .pinned = pinned});
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->records.empty());
    EXPECT_EQ(none->saved_count, 0u);
    EXPECT_FALSE(none->base_commit.has_value());
  }
}

TEST(FetchNearestBaselines, FollowsTheFirstParentOnly) {
  testing::GitSandbox box;
  const std::string fork = box.commits(1)[0];
  box.git(box.work(), {"checkout", "--quiet", "-b", "side"});
  const std::string side = box.commits(1)[0];
  box.git(box.work(), {"checkout", "--quiet", "main"});
  box.commits(1);
  box.git(box.work(), {"-c", "user.name=T", "-c", "user.email=t@example.com", "merge", "--quiet",
                       "--no-ff", "-m", "merge", "side"});
  save_for(box, side);
  save_for(box, fork);
  Result<FetchedBaselines> found = fetch_nearest_baselines({.combine = 5, .store = box.store()});
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_EQ(record_shas(*found), std::vector<std::string>{fork});  // the side commit is not walked
}

TEST(FetchNearestBaselines, TheTargetBranchGivesTheMergeBase) {
  testing::GitSandbox box;
  const std::string base = box.commits(1)[0];
  save_for(box, base);
  // main moves on upstream; the clone works on a feature branch started at `base`.
  box.git(box.work(), {"checkout", "--quiet", "-b", "feature"});
  const std::string feature = box.commit("feature work");
  box.git(box.work(), {"checkout", "--quiet", "main"});
  const std::string upstream = box.commit("upstream work");
  box.git(box.work(), {"push", "--quiet", "origin", "main"});
  save_for(box, upstream);
  box.git(box.work(), {"reset", "--quiet", "--hard", base});  // the local main is behind
  box.git(box.work(), {"checkout", "--quiet", "feature"});

  struct Case {
    std::optional<std::string> github;
    std::optional<std::string> gitlab;
    std::string expected_base;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, feature},        // no target: HEAD
      {"main", std::nullopt, base},                  // the merge base with origin/main
      {"", "main", base},                            // an empty GITHUB_BASE_REF falls through
      {"", "", feature},
      {"no-such-branch", std::nullopt, feature},     // fetch and merge-base fail: HEAD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.github.value_or("(unset)") + " / " + c.gitlab.value_or("(unset)"));
    testing::ScopedEnv github("GITHUB_BASE_REF", c.github);
    testing::ScopedEnv gitlab("CI_MERGE_REQUEST_TARGET_BRANCH_NAME", c.gitlab);
    Result<FetchedBaselines> found = fetch_nearest_baselines({.store = box.store()});
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_EQ(found->base_commit, c.expected_base);
    EXPECT_EQ(record_shas(*found), std::vector<std::string>{base});
    // A target branch the remote does not have is named, with git's reason.
    std::vector<std::string> warnings;
    if (c.github == "no-such-branch") {
      warnings.push_back("The target branch \"no-such-branch\" could not be fetched from \"origin\" "
                         "(fatal: couldn't find remote ref refs/heads/no-such-branch); the baseline "
                         "is searched from HEAD instead of the merge base.");
    }
    EXPECT_EQ(found->warnings, warnings);
  }

  // A remote given as a path or an address keeps no remote-tracking branch to find the merge
  // base with: the walk starts at HEAD, with no warning about the target branch.
  for (const std::string& remote : {box.origin(), "file://" + box.origin()}) {
    SCOPED_TRACE(remote);
    testing::ScopedEnv github("GITHUB_BASE_REF", "main");
    StoreOptions store = box.store();
    store.remote = remote;
    Result<FetchedBaselines> found = fetch_nearest_baselines({.store = store});
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_EQ(found->base_commit, feature);
    EXPECT_EQ(found->warnings, std::vector<std::string>{});
  }
}

TEST(FetchNearestBaselines, PinnedModeAndRecordWords) {
  testing::GitSandbox box;
  const std::vector<std::string> c = box.commits(3);
  save_for(box, c[0]);
  save_for(box, c[2]);
  save_for(box, std::string(40, 'e'), "other");  // a commit outside the clone's history
  const BaselineStore store = box.resolved();

  // No pinned record yet: empty, no error.
  Result<FetchedBaselines> unpinned = fetch_nearest_baselines({.store = box.store(), .pinned = true});
  ASSERT_TRUE(unpinned.ok());
  EXPECT_TRUE(unpinned->records.empty());
  EXPECT_FALSE(unpinned->base_commit.has_value());

  ASSERT_TRUE(commit_store_changes(store, StoreFileChange{pinned_record_path("default"),
                                                          pinned_baseline_text(c[0], "t")},
                                   {}, pin_commit_message("default", c[0]))
                  .ok());
  Result<FetchedBaselines> pinned = fetch_nearest_baselines({.store = box.store(), .pinned = true});
  ASSERT_TRUE(pinned.ok()) << pinned.error().message;
  EXPECT_EQ(record_shas(*pinned), std::vector<std::string>{c[0]});  // though c[2] is nearer
  EXPECT_EQ(pinned->base_commit, c[0]);
  EXPECT_EQ(trial_tasks(*pinned), std::vector<std::string>{c[0].substr(0, 7)});
  Result<FetchedBaselines> pinned_only =
      fetch_nearest_baselines({.store = box.store(), .pinned = true, .copy_trials = false});
  ASSERT_TRUE(pinned_only.ok());
  EXPECT_TRUE(pinned_only->trials.empty());
  EXPECT_EQ(pinned_only->records.at(0).trials.at(0).task_id, c[0].substr(0, 7));

  EXPECT_EQ(resolve_baseline_ref("pinned", box.store())->sha, c[0]);
  EXPECT_EQ(resolve_baseline_ref("latest", box.store())->sha, c[2]);
  EXPECT_EQ(resolve_baseline_ref("HEAD~1", box.store()).error().message,
            "No saved baseline for " + c[1].substr(0, 12) + " in suite \"default\".");
  EXPECT_EQ(resolve_baseline_ref("latest", box.store("other")).error().message,
            "No baseline found for suite \"other\".");

  // A pinned sha without a record: its read error passes up.
  ASSERT_TRUE(commit_store_changes(store, StoreFileChange{pinned_record_path("default"),
                                                          pinned_baseline_text(c[1], "t")},
                                   {}, "pin").ok());
  Result<FetchedBaselines> dangling = fetch_nearest_baselines({.store = box.store(), .pinned = true});
  ASSERT_FALSE(dangling.ok());
  EXPECT_TRUE(dangling.error().message.starts_with("fatal: path 'suites/default/" + c[1])) << dangling.error().message;
}

TEST(FetchNearestBaselines, AnUnreadableWantedRecordFailsTheFetch) {
  testing::GitSandbox box;
  const std::vector<std::string> c = box.commits(2);
  save_for(box, c[1]);
  ASSERT_TRUE(commit_store_changes(box.resolved(), StoreFileChange{record_path("default", c[0]), "{broken"},
                                   {}, "broken").ok());
  Result<FetchedBaselines> nearest = fetch_nearest_baselines({.store = box.store()});
  ASSERT_TRUE(nearest.ok()) << nearest.error().message;  // the broken one is not wanted
  Result<FetchedBaselines> both = fetch_nearest_baselines({.combine = 2, .store = box.store()});
  ASSERT_FALSE(both.ok());
  EXPECT_TRUE(both.error().message.ends_with(" at line 1 column 2")) << both.error().message;
}

TEST(FetchNearestBaselines, DeepensAShallowCloneOnce) {
  testing::GitSandbox box;
  const std::vector<std::string> c = box.commits(12);
  save_for(box, c[1]);
  // A CI-style clone that holds only the last three commits.
  const std::string shallow = box.root() + "/shallow";
  box.git(box.root(), {"clone", "--quiet", "--depth", "3", "file://" + box.origin(), shallow});
  ASSERT_EQ(box.git(shallow, {"rev-parse", "--is-shallow-repository"}), "true");
  StoreOptions store = box.store();
  store.working_directory = shallow;

  Result<FetchedBaselines> found = fetch_nearest_baselines({.max_depth = 20, .store = store});
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_EQ(record_shas(*found), std::vector<std::string>{c[1]});
  EXPECT_EQ(found->base_commit, c[11]);
  // The clone stays deeper afterwards.
  EXPECT_EQ(box.git(shallow, {"rev-list", "--count", "HEAD"}), std::to_string(box.main_commits().size()));

  // Deepening happens once per call: by the depth asked, which may still fall short.
  const std::string shallow2 = box.root() + "/shallow2";
  box.git(box.root(), {"clone", "--quiet", "--depth", "1", "file://" + box.origin(), shallow2});
  store.working_directory = shallow2;
  Result<FetchedBaselines> short_walk = fetch_nearest_baselines({.max_depth = 5, .store = store});
  ASSERT_TRUE(short_walk.ok()) << short_walk.error().message;
  EXPECT_TRUE(short_walk->records.empty());
  EXPECT_EQ(box.git(shallow2, {"rev-list", "--count", "HEAD"}), "6");
}

TEST(FetchNearestBaselines, AShallowPullRequestFindsTheMergeBaseTheFullCloneFinds) {
  testing::GitSandbox box;
  const std::vector<std::string> c = main_with_records_at_c3_and_c5(box);
  // `feature` starts at c3 and merges main in: its merge base with main is c5, and its first
  // parents lead back to c3. refs/pull/7/merge merges it into main, main first. `longpr` is
  // `feature` and eight commits more. `fside` starts at c3 and has a record of its own at x1,
  // one commit behind its head. `orphan` shares no history with the others.
  box.git(box.work(), {"checkout", "--quiet", "-b", "feature", c[2]});
  box.commit("feature work");
  const std::string feature_head = merge_into_head(box, "main", "merge main into feature");
  box.git(box.work(), {"checkout", "--quiet", "-b", "longpr"});
  std::string longpr_head;
  for (int i = 0; i < 8; ++i) longpr_head = box.commit("more work " + std::to_string(i));
  box.git(box.work(), {"checkout", "--quiet", "-b", "fside", c[2]});
  const std::string x1 = box.commit("x1");
  const std::string fside_head = box.commit("x2");
  save_for(box, x1);
  box.git(box.work(), {"checkout", "--quiet", "--orphan", "orphan"});
  const std::string orphan_head = box.commit("unrelated");
  box.git(box.work(), {"push", "--quiet", "origin", "feature", "longpr", "fside", "orphan"});
  box.git(box.work(), {"checkout", "--quiet", "--detach", c[4]});
  const std::string merge_ref = merge_into_head(box, "feature", "merge feature into main");
  box.git(box.work(), {"push", "--quiet", "origin", "HEAD:refs/pull/7/merge"});
  const std::map<std::string, std::string> heads = {{"feature", feature_head},
                                                    {"longpr", longpr_head},
                                                    {"fside", fside_head},
                                                    {"refs/pull/7/merge", merge_ref}};

  // A checkout of `ref` at `depth`, as CI makes one; a fresh one each time, since a fetch
  // deepens it for good.
  int clones = 0;
  auto new_checkout = [&](const std::string& ref, int depth) {
    return shallow_checkout(box, box.root() + "/shallow" + std::to_string(++clones), ref, depth);
  };
  auto fetch_in = [&](const std::string& dir, std::optional<std::uint64_t> max_depth) {
    StoreOptions store = box.store();
    store.working_directory = dir;
    Result<FetchedBaselines> found =
        fetch_nearest_baselines({.max_depth = max_depth, .store = store});
    EXPECT_TRUE(found.ok()) << found.error().message;
    return found.ok() ? std::make_pair(record_shas(*found), found->base_commit.value_or(""))
                      : std::make_pair(std::vector<std::string>{}, std::string("failed"));
  };

  struct Case {
    const char* checkout;
    std::optional<std::string> target;
    int depth;  // of the shallow checkout
    std::optional<std::uint64_t> max_depth;
    std::vector<std::string> records;
    std::string base;
  };
  const Case cases[] = {
      {"feature", "main", 1, std::nullopt, {c[4]}, c[4]},  // the merge base, not the branch point
      {"feature", std::nullopt, 1, std::nullopt, {c[2]}, feature_head},  // no target: from HEAD
      {"feature", "no-such-branch", 1, std::nullopt, {c[2]}, feature_head},
      {"feature", "orphan", 1, std::nullopt, {c[2]}, feature_head},  // no merge base at all
      {"refs/pull/7/merge", "main", 1, std::nullopt, {c[4]}, c[4]},
      {"refs/pull/7/merge", std::nullopt, 1, std::nullopt, {c[4]}, merge_ref},
      // The shallow clone shows x1 and its record, but the merge base is c3.
      {"fside", "main", 2, std::nullopt, {c[2]}, c[2]},
      {"fside", std::nullopt, 2, std::nullopt, {x1}, fside_head},
      // The merge base lies further back than one deepening by the depth reaches.
      {"longpr", "main", 1, 5, {c[4]}, c[4]},
      {"longpr", std::nullopt, 1, 5, {}, longpr_head},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.checkout) + " / " + test.target.value_or("(no target)") +
                 " / depth " + std::to_string(test.depth));
    testing::ScopedEnv github("GITHUB_BASE_REF", test.target);
    const std::pair<std::vector<std::string>, std::string> expected = {test.records, test.base};
    box.git(box.work(), {"checkout", "--quiet", "--detach", heads.at(test.checkout)});
    EXPECT_EQ(fetch_in(box.work(), test.max_depth), expected) << "full history";
    const std::string shallow = new_checkout(test.checkout, test.depth);
    EXPECT_EQ(fetch_in(shallow, test.max_depth), expected) << "shallow";
    EXPECT_EQ(fetch_in(shallow, test.max_depth), expected) << "shallow, run again";
  }

  // The branch pushed anew since the checkout: deepening adds nothing behind HEAD any more, so
  // the merge base stays hidden. x1's record on the pull request's own side is not taken for it.
  testing::ScopedEnv github("GITHUB_BASE_REF", "main");
  const std::string stale = new_checkout("fside", 2);
  box.git(box.work(), {"push", "--quiet", "--force", "origin", orphan_head + ":refs/heads/fside"});
  StoreOptions store = box.store();
  store.working_directory = stale;
  Result<FetchedBaselines> found = fetch_nearest_baselines({.store = store});
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_TRUE(found->records.empty());
  EXPECT_EQ(found->saved_count, 3u);
  EXPECT_EQ(found->history_missing, kHistoryMissing + kNoHistoryAdded + kFullHistoryRemedy);
  EXPECT_EQ(box.git(stale, {"rev-parse", "--is-shallow-repository"}), "true");
}

TEST(FetchNearestBaselines, AShallowMergeCommitOnNoRefOfTheRemote) {
  testing::GitSandbox box;
  const std::vector<std::string> c = main_with_records_at_c3_and_c5(box);
  // refs/pull/7/merge merges `feature` (from c3) into main at c5 and is checked out alone, as
  // CI checks it out. Then main moves on to c6 and the ref to a new merge: the checked-out
  // merge commit is on no ref of the remote, so deepening cannot reach behind it.
  box.git(box.work(), {"checkout", "--quiet", "-b", "feature", c[2]});
  const std::string feature_head = box.commit("feature work");
  box.git(box.work(), {"push", "--quiet", "origin", "feature"});
  auto merge_into_main = [&](const std::string& message) {
    box.git(box.work(), {"checkout", "--quiet", "--detach", "origin/main"});
    const std::string merged = merge_into_head(box, "feature", message);
    box.git(box.work(), {"push", "--quiet", "--force", "origin", "HEAD:refs/pull/7/merge"});
    return merged;
  };
  const std::string merge_ref = merge_into_main("merge feature into main");
  const std::string checkout =
      shallow_checkout(box, box.root() + "/checkout", "refs/pull/7/merge", 1);
  box.git(box.work(), {"checkout", "--quiet", "main"});
  box.git(box.work(), {"merge", "--quiet", "--ff-only", "origin/main"});
  box.commits(1);  // c6
  merge_into_main("merge feature into main again");

  // The full history: the merge base with main is c5, and so is the nearest record from HEAD.
  box.git(box.work(), {"checkout", "--quiet", "--detach", merge_ref});
  StoreOptions store = box.store();
  for (std::optional<std::string> target : {std::optional<std::string>("main"),
                                            std::optional<std::string>()}) {
    testing::ScopedEnv github("GITHUB_BASE_REF", target);
    Result<FetchedBaselines> full = fetch_nearest_baselines({.store = store});
    ASSERT_TRUE(full.ok()) << full.error().message;
    EXPECT_EQ(record_shas(*full), std::vector<std::string>{c[4]});
  }

  // A fresh copy of the checkout for each case, since a fetch deepens it for good.
  int copies = 0;
  auto fresh_checkout = [&] {
    const std::string dir = box.root() + "/copy" + std::to_string(++copies);
    std::filesystem::copy(checkout, dir, std::filesystem::copy_options::recursive);
    EXPECT_EQ(box.git(dir, {"rev-parse", "HEAD"}), merge_ref);
    EXPECT_EQ(box.git(dir, {"rev-parse", "--is-shallow-repository"}), "true");
    return dir;
  };
  struct Case {
    const char* name;
    std::optional<std::string> target;
    bool prune_origin;  // the pull request's old head force-pushed away and pruned on the remote
    std::vector<std::string> records;
    std::optional<std::string> reason;  // in history_missing
  };
  const Case cases[] = {
      // The merge commit's parents fetched by their ids show the merge base.
      {"parents by id", "main", false, {c[4]}, std::nullopt},
      // Without a target the walk from HEAD ends at the merge commit itself.
      {"no target", std::nullopt, false, {}, kNoHistoryAdded},
      {"parents gone from the remote", "main", true, {}, "not our ref " + feature_head},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    testing::ScopedEnv github("GITHUB_BASE_REF", test.target);
    const std::string dir = fresh_checkout();
    if (test.prune_origin) {
      box.git(box.work(), {"push", "--quiet", "--force", "origin", c[0] + ":refs/heads/feature"});
      box.git(box.origin(), {"update-ref", "-d", "refs/pull/7/merge"});
      box.git(box.origin(), {"reflog", "expire", "--expire=now", "--all"});
      box.git(box.origin(), {"gc", "--quiet", "--prune=now"});
    }
    store.working_directory = dir;
    Result<FetchedBaselines> found = fetch_nearest_baselines({.store = store});
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_EQ(record_shas(*found), test.records);
    EXPECT_EQ(found->saved_count, 2u);
    EXPECT_TRUE(found->warnings.empty());
    if (!test.reason) {
      EXPECT_EQ(found->history_missing, std::nullopt);
      EXPECT_EQ(found->base_commit, c[4]);
      continue;
    }
    // git's reason, which may run over several lines of its own, within one sentence.
    ASSERT_TRUE(found->history_missing.has_value());
    const std::string& missing = *found->history_missing;
    EXPECT_TRUE(missing.starts_with(kHistoryMissing)) << missing;
    EXPECT_NE(missing.find(*test.reason), std::string::npos) << missing;
    EXPECT_TRUE(missing.ends_with(kFullHistoryRemedy)) << missing;
    EXPECT_EQ(missing.find('\n'), std::string::npos) << missing;
    EXPECT_EQ(found->base_commit, std::nullopt);
    // "latest" fails with it, where it said that no baseline was found.
    Result<BaselineRecord> latest = resolve_baseline_ref("latest", store);
    ASSERT_FALSE(latest.ok());
    EXPECT_TRUE(latest.error().message.starts_with(kHistoryMissing)) << latest.error().message;
  }
}

}  // namespace
}  // namespace quarvel
