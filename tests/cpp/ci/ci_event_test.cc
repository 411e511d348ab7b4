// The CI event, the save policy and the small name functions around them.
#include "ci/ci_event.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace quarvel {
namespace {

using testing::ScopedEnv;

// The cases fix the order in which detect_ci_event looks at the variables. A non-empty
// GITHUB_EVENT_NAME is returned as it stands, even when GitLab values are set. Otherwise, a
// merge-request event type of merge_train gives merge_group. Otherwise, a non-empty pipeline
// source is used, with merge_request_event turned into pull_request. With nothing usable, the
// result is push.
TEST(DetectCiEvent, GithubFirstThenTheGitlabMergeTrainThenThePipelineSource) {
  struct Case {
    std::optional<std::string> github_event;
    std::optional<std::string> merge_request_type;
    std::optional<std::string> pipeline_source;
    const char* expected;
  };
  // Each row gives the three variables (nullopt for unset) and the expected event. An empty value,
  // or one that is not UTF-8, falls through like an unset one.
  const Case cases[] = {
      {"pull_request_target", "merge_train", "merge_request_event", "pull_request_target"},
      {"", std::nullopt, "merge_request_event", "pull_request"},
      {"\xff", std::nullopt, "schedule", "schedule"},  // not UTF-8: passed over
      {std::nullopt, "merge_train", "merge_request_event", "merge_group"},
      {std::nullopt, "merged_result", "web", "web"},
      {std::nullopt, std::nullopt, "", "push"},
      {std::nullopt, std::nullopt, "\xfe", "push"},
      {std::nullopt, std::nullopt, std::nullopt, "push"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // All three variables are given in every iteration, so each case states the whole environment
    // that detect_ci_event reads.
    ScopedEnv github("GITHUB_EVENT_NAME", c.github_event);
    ScopedEnv type("CI_MERGE_REQUEST_EVENT_TYPE", c.merge_request_type);
    ScopedEnv source("CI_PIPELINE_SOURCE", c.pipeline_source);
    EXPECT_EQ(detect_ci_event(), c.expected);
  }
}

// Expected when promote-pr is chosen on a run that is not a pull request: nothing is saved, and
// the plan still names the base suite.
constexpr const char* kPromoteOnlyOnPullRequests =
    "--baseline-strategy promote-pr only saves pending results on pull request runs; promote the "
    "merge commit with `quarvel baseline promote` once the PR merges.";
// Expected for a pull-request run under any strategy but promote-pr, including no strategy at all.
constexpr const char* kNeverSavePullRequests =
    "Not saving: pull request runs are never saved as a baseline (use --baseline-strategy "
    "promote-pr to save pending results that are promoted on merge).";

// Under promote-pr, a pull-request run saves into the suite with a -pending suffix under its head
// SHA, or under the run SHA when no head SHA is known. Every other saving plan uses the run SHA
// and the unchanged suite. Rows leave out the fields that stay at their defaults.
TEST(PlanBaselineSave, PullRequestsArePendingWithPromotePrAndNeverSavedOtherwise) {
  struct Case {
    const char* event;
    std::optional<std::string_view> head_sha;
    std::optional<BaselineStrategy> strategy;
    SavePlan expected;
  };
  const Case cases[] = {
      {"pull_request", "head1", BaselineStrategy::promote_pr,
       {.save = true, .suite = "evals-pending", .sha = "head1"}},
      {"pull_request", std::nullopt, BaselineStrategy::promote_pr,
       {.save = true, .suite = "evals-pending", .sha = "run1"}},
      {"push", "head1", BaselineStrategy::promote_pr,
       {.suite = "evals", .message = kPromoteOnlyOnPullRequests}},
      {"pull_request", "head1", std::nullopt, {.suite = "evals", .message = kNeverSavePullRequests}},
      {"pull_request", "head1", BaselineStrategy::merge_queue,
       {.suite = "evals", .message = kNeverSavePullRequests}},
      {"merge_group", std::nullopt, BaselineStrategy::merge_queue,
       {.save = true, .suite = "evals", .sha = "run1"}},
      {"push", "head1", BaselineStrategy::post_merge, {.save = true, .suite = "evals", .sha = "run1"}},
      // Only the exact event "pull_request" is a pull-request run.
      {"pull_request_target", "head1", std::nullopt, {.save = true, .suite = "evals", .sha = "run1"}},
      {"schedule", std::nullopt, std::nullopt, {.save = true, .suite = "evals", .sha = "run1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.event) + " " +
                 std::string(c.strategy ? to_string(*c.strategy) : "(none)"));
    // run1 is the run's SHA and evals the base suite; only the event, the head SHA and the
    // strategy vary by case.
    const SavePlan plan = plan_baseline_save(c.event, "run1", c.head_sha, "evals", c.strategy);
    // Each field is compared on its own, so a failure points at the one that differs.
    EXPECT_EQ(plan.save, c.expected.save);
    EXPECT_EQ(plan.suite, c.expected.suite);
    EXPECT_EQ(plan.sha, c.expected.sha);
    EXPECT_EQ(plan.message, c.expected.message);
  }
}

// An explicit ref wins over CI_COMMIT_REF_NAME. Without one the variable is used, and an empty,
// non-UTF-8 or unset variable gives no ref.
TEST(ResolveRefName, TheGivenRefElseTheGitlabBranch) {
  {
    ScopedEnv branch("CI_COMMIT_REF_NAME", "feature/x");
    EXPECT_EQ(resolve_ref_name("refs/heads/main"), "refs/heads/main");
    EXPECT_EQ(resolve_ref_name(std::nullopt), "feature/x");
  }
  for (std::optional<std::string> value : {std::optional<std::string>(""),
                                           std::optional<std::string>("\xff"),
                                           std::optional<std::string>()}) {
    ScopedEnv branch("CI_COMMIT_REF_NAME", value);
    EXPECT_EQ(resolve_ref_name(std::nullopt), std::nullopt);
  }
}

// The names recorded with a saved baseline.
TEST(StrategyNames, AreTheOptionValues) {
  EXPECT_EQ(to_string(BaselineStrategy::merge_queue), "merge-queue");
  EXPECT_EQ(to_string(BaselineStrategy::post_merge), "post-merge");
  EXPECT_EQ(to_string(BaselineStrategy::promote_pr), "promote-pr");
}

}  // namespace
}  // namespace quarvel
