// The pure parts of `quarvel baseline`: what prune keeps, the file fetch writes and the CI run
// address a save records. The subcommands themselves run against real git in
// tests/python/test_cli_baseline.py.
#include "cli/baseline_command.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json_reader.h"
#include "support/scoped_env.h"

namespace quarvel {
namespace {

using testing::ScopedEnv;
using Records = std::vector<std::pair<std::string, std::string>>;

// One prune scenario. records are name and createdAt pairs in the order they were listed. kept is
// expected newest first.
struct PruneCase {
  const char* name;
  Records records;  // listed order
  std::uint64_t keep;
  std::optional<std::string> pinned;
  std::vector<std::string> kept;
  std::vector<std::string> removed;
};

// Example from the first case: sorted by createdAt, the order is b (01-03), a (01-02), c (01-01).
// Keep 2 holds b and a and removes c, though the listing began with a.
TEST(BaselinePrunePlan, KeepsTheNewestAndThePinnedRecord) {
  const PruneCase cases[] = {
      {"newest by createdAt, not by listing",
       {{"a", "2025-01-02T00:00:00.000Z"}, {"b", "2025-01-03T00:00:00.000Z"},
        {"c", "2025-01-01T00:00:00.000Z"}},
       2, std::nullopt, {"b", "a"}, {"c"}},
      {"equal times keep their listed order",
       {{"a", "2025-01-01T00:00:00.000Z"}, {"b", "2025-01-01T00:00:00.000Z"},
        {"c", "2025-01-01T00:00:00.000Z"}},
       1, std::nullopt, {"a"}, {"b", "c"}},
      {"keep 0 keeps only the pinned one, however old",
       {{"a", "2025-01-03T00:00:00.000Z"}, {"b", "2025-01-01T00:00:00.000Z"},
        {"c", "2025-01-02T00:00:00.000Z"}},
       0, "b", {"b"}, {"a", "c"}},
      {"a pinned record among the newest is not counted twice",
       {{"a", "2025-01-03T00:00:00.000Z"}, {"b", "2025-01-02T00:00:00.000Z"},
        {"c", "2025-01-01T00:00:00.000Z"}},
       1, "a", {"a"}, {"b", "c"}},
      {"a pinned commit without a record changes nothing",
       {{"a", "2025-01-01T00:00:00.000Z"}, {"b", "2025-01-02T00:00:00.000Z"}},
       1, "zzz", {"b"}, {"a"}},
      {"keep above the count removes nothing",
       {{"a", "2025-01-01T00:00:00.000Z"}, {"b", "2025-01-02T00:00:00.000Z"}},
       5, std::nullopt, {"b", "a"}, {}},
      {"a record without createdAt counts as the oldest",
       {{"a", ""}, {"b", "2025-01-02T00:00:00.000Z"}}, 1, std::nullopt, {"b"}, {"a"}},
  };
  // Each case runs alone, traced by its name.
  for (const PruneCase& row : cases) {
    SCOPED_TRACE(row.name);
    const BaselinePrunePlan plan = plan_baseline_prune(row.records, row.keep, row.pinned);
    EXPECT_EQ(plan.kept, row.kept);
    EXPECT_EQ(plan.removed, row.removed);
  }
}

// A pinned name with no records behind it yields an empty plan, not an error.
TEST(BaselinePrunePlan, EmptySuite) {
  const BaselinePrunePlan plan = plan_baseline_prune({}, 3, "a");
  EXPECT_TRUE(plan.kept.empty());
  EXPECT_TRUE(plan.removed.empty());
}

TEST(FetchedTrialFile, IsThePrettyArrayOfTheStoredObjects) {
  // A stored trial keeps keys the record does not name, their order and nested values; a trial
  // built in code is written in the canonical key order.
  std::vector<EvalTrial> trials;
  // This trial keeps the key order, the unknown "extra" key with its nested values and escape, and
  // the written form of 1e-7, as the expected text shows.
  trials.push_back(parse_trial(*parse_json(R"({"taskId":"t1","extra":{"tags":["x",[]],)"
                                           R"("note":"a\"b"},"configId":"c","costUsd":1e-7,)"
                                           R"("passed":true})")));
  // A trial built in code is written with every canonical key. Unset text fields appear as "" and
  // passed appears as false.
  EvalTrial built;
  built.task_id = "t2";
  built.config_id = "c";
  built.cost_usd = 2;
  built.duration_ms = 1500;
  trials.push_back(built);

  // JSON.stringify(trials, null, 2) in Node for the same two objects.
  const std::string expected = R"([
  {
    "taskId": "t1",
    "extra": {
      "tags": [
        "x",
        []
      ],
      "note": "a\"b"
    },
    "configId": "c",
    "costUsd": 1e-7,
    "passed": true
  },
  {
    "taskId": "t2",
    "configId": "c",
    "configName": "",
    "model": "",
    "provider": "",
    "costUsd": 2,
    "passed": false,
    "durationMs": 1500
  }
])";
  // Two-space indentation throughout, and nested arrays break one element per line.
  EXPECT_EQ(trial_array_text(trials), expected);
  // An empty list is written as "[]" with no line break.
  EXPECT_EQ(trial_array_text({}), "[]");
}

// Each optional is the value of one environment variable, and nullopt means the variable is unset.
struct RunUrlCase {
  const char* name;
  std::optional<std::string> server, repository, run_id, job_url;
  std::optional<std::string> expected;
};

// The GitHub address is built only when server, repository and run id are all set and non-empty.
// Otherwise the GitLab job address is used if non-empty, and otherwise there is no address.
TEST(CiRunUrl, GitHubRunAddressElseGitLabJobAddress) {
  const RunUrlCase cases[] = {
      {"GitHub Actions", "https://github.com", "o/r", "42", "https://gitlab/job",
       "https://github.com/o/r/actions/runs/42"},
      {"one GitHub part empty", "https://github.com", "", "42", "https://gitlab/job",
       "https://gitlab/job"},
      {"one GitHub part unset", std::nullopt, "o/r", "42", std::nullopt, std::nullopt},
      {"GitLab only", std::nullopt, std::nullopt, std::nullopt, "https://gitlab/job",
       "https://gitlab/job"},
      {"an empty job address", std::nullopt, std::nullopt, std::nullopt, "", std::nullopt},
  };
  for (const RunUrlCase& row : cases) {
    SCOPED_TRACE(row.name);
    // Each row sets its four variables, or unsets those given as nullopt, before detect_ci_run_url
    // reads them.
    ScopedEnv server("GITHUB_SERVER_URL", row.server);
    ScopedEnv repository("GITHUB_REPOSITORY", row.repository);
    ScopedEnv run_id("GITHUB_RUN_ID", row.run_id);
    ScopedEnv job_url("CI_JOB_URL", row.job_url);
    EXPECT_EQ(detect_ci_run_url(), row.expected);
  }
}

// suite, branch and remote are carried over as given, and working_directory is left empty.
TEST(BaselineStoreOptions, TakeTheCurrentDirectoryAndTheGivenStore) {
  const StoreOptions options =
      store_options_of(StoreArgs{.suite = "nightly", .branch = "b", .remote = "up"});
  EXPECT_FALSE(options.working_directory.has_value());
  EXPECT_EQ(options.suite, "nightly");
  EXPECT_EQ(options.branch, "b");
  EXPECT_EQ(options.remote, "up");
}

}  // namespace
}  // namespace quarvel
