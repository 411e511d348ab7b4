#include "baselines/save_guards.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "baselines/baseline_record.h"
#include "baselines/store_utils.h"
#include "common/json_reader.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

// GCC 12 warns about members left out of designated initializers, which is how these tests
// build records on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quarvel {
namespace {

std::vector<EvalTrial> trials_with_tasks(const std::vector<std::optional<std::string>>& tasks) {
  std::vector<EvalTrial> trials(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) trials[i].task_id = tasks[i];
  return trials;
}

StatusCompleteness status_value(const char* json) {
  return StatusCompleteness::from(*parse_json(json));
}

TEST(SaveGuards, RefuseTheFirstUnmetGuardInOrder) {
  const std::vector<EvalTrial> ten = trials_with_tasks(
      {"a", "A", "a", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt});
  const std::vector<EvalTrial> none;
  struct Case {
    const char* name;
    const std::vector<EvalTrial>& trials;
    SaveGuards guards;
    std::optional<std::string> refusal;
  };
  const std::string partial = "; refusing to save a partial run as the baseline.";
  const std::string stopped = "; refusing to save a stopped or partial run as the baseline.";
  const Case cases[] = {
      {"nothing asked", none, SaveGuards{}, std::nullopt},
      {"no trials, minimum 1", none, SaveGuards{.min_trials = 1}, "Only 0 trials (minimum 1)" + partial},
      {"enough trials", ten, SaveGuards{.min_trials = 10}, std::nullopt},
      {"minimum first, before completeness", ten,
       SaveGuards{.min_trials = 11, .status_complete = status_value("false")},
       "Only 10 trials (minimum 11)" + partial},
      {"complete false", ten,
       SaveGuards{.status_file = "run/status.json", .status_complete = status_value("false")},
       "Run was not complete (run/status.json has complete: false)" + stopped},
      {"complete absent, no path", ten,
       SaveGuards{.status_complete = StatusCompleteness::from(std::nullopt)},
       "Run was not complete (status file has complete: null)" + stopped},
      {"complete the text true", ten,
       SaveGuards{.status_file = "s.json", .status_complete = status_value("\"true\"")},
       "Run was not complete (s.json has complete: \"true\")" + stopped},
      {"complete 1", ten, SaveGuards{.status_file = "s.json", .status_complete = status_value("1")},
       "Run was not complete (s.json has complete: 1)" + stopped},
      {"complete an object", ten,
       SaveGuards{.status_file = "s.json", .status_complete = status_value("{\"a\": [1, null]}")},
       "Run was not complete (s.json has complete: {\"a\":[1,null]})" + stopped},
      {"complete true", ten, SaveGuards{.status_complete = status_value("true")}, std::nullopt},
      {"distinct non-empty tasks, case counts", ten, SaveGuards{.expected_tasks = 3},
       "Only 2 distinct taskIds (expected 3)" + partial},
      {"expected tasks met", ten, SaveGuards{.expected_tasks = 2}, std::nullopt},
      {"expected zero", none, SaveGuards{.expected_tasks = 0}, std::nullopt},
      {"expected one, no trials", none, SaveGuards{.expected_tasks = 1},
       "Only 0 distinct taskIds (expected 1)" + partial},
      {"completeness before tasks", ten,
       SaveGuards{.expected_tasks = 9, .status_complete = status_value("null")},
       "Run was not complete (status file has complete: null)" + stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_save_guards(c.trials, c.guards), c.refusal);
  }
}

TEST(SaveGuards, StatusFileGivesTheCompleteValueOrAPathOnlyError) {
  testing::TempDir dir;
  struct Case {
    const char* content;
    std::optional<const char*> complete;  // the JSON text of the value; nullopt: key absent
  };
  const Case cases[] = {
      {R"({"complete":true,"action":"CONTINUE"})", "true"},
      {R"({"complete":false})", "false"},
      {R"({"complete":{"nested":[1]}})", R"({"nested":[1]})"},
      {R"({"action":"STOP"})", std::nullopt},
      {R"([{"complete":true}])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Result<std::optional<JsonValue>> read = read_status_file_complete(dir.write("status.json", c.content));
    ASSERT_TRUE(read.ok()) << read.error().message;
    ASSERT_EQ(read->has_value(), c.complete.has_value());
    if (c.complete) {
      EXPECT_EQ(**read, *parse_json(*c.complete));
    }
  }
  const std::string missing = dir / "missing.json";
  EXPECT_EQ(read_status_file_complete(missing).error().message,
            "Status file not found: " + missing + ".");
  const std::string broken = dir.write("broken.json", "{\"complete\": tru");
  EXPECT_EQ(read_status_file_complete(broken).error().message,
            "Could not parse status file: " + broken + ".");
}

TEST(StoreUtils, CommitFromCiVariables) {
  struct Case {
    std::optional<std::string> github, gitlab, buildkite, plain;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"gh", "gl", "bk", "gc", "gh"},
      {"", "gl", "bk", "gc", "gl"},
      {"", "", "", "gc", "gc"},
      {std::nullopt, std::nullopt, "bk", std::nullopt, "bk"},
      {"\xFF\xFE", std::nullopt, std::nullopt, " x ", " x "},  // invalid UTF-8 counts as unset
  };
  for (const Case& c : cases) {
    testing::ScopedEnv github("GITHUB_SHA", c.github);
    testing::ScopedEnv gitlab("CI_COMMIT_SHA", c.gitlab);
    testing::ScopedEnv buildkite("BUILDKITE_COMMIT", c.buildkite);
    testing::ScopedEnv plain("GIT_COMMIT", c.plain);
    EXPECT_EQ(detect_commit_sha(), c.expected);
  }
  EXPECT_EQ(default_head_ref(), "HEAD");
}

TEST(StoreUtils, ShortShasAndPresentTexts) {
  EXPECT_EQ(short_sha("0123456789abcdef0123456789abcdef01234567"), "0123456789ab");
  EXPECT_EQ(short_sha("abc"), "abc");
  EXPECT_EQ(short_sha(""), "");
  // Characters, not bytes: a multi-byte character is never cut.
  EXPECT_EQ(short_sha("ééééééééééééé"), "éééééééééééé");
  EXPECT_EQ(short_sha("abcdefghijk😀xyz"), "abcdefghijk😀");

  std::vector<BaselineRecord> records(2);
  records[0].sha = "0123456789abcdef0123456789abcdef01234567";
  records[1].sha = "short";
  EXPECT_EQ(collect_short_shas(records), (std::vector<std::string>{"0123456789ab", "short"}));
  EXPECT_EQ(collect_present_texts({std::nullopt, "", "push", "main"}),
            (std::vector<std::string>{"push", "main"}));
}

}  // namespace
}  // namespace quarvel
