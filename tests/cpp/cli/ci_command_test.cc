// The decisions of the `ci` command that do not need a CI runner (the fork test, whether to
// comment), and what `ci` and `gate` print under GitHub Actions when an
// evaluation file carries a configuration name with a line break.
#include "cli/ci_command.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_capture.h"
#include "common/file_io.h"
#include "common/json_reader.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarvel {
namespace {

using testing::ScopedEnv;

TEST(ForkPullRequest, HeadAndBaseRepositoriesDecide) {
  struct Case {
    const char* pull_request;
    bool fork;
  };
  const Case cases[] = {
      {R"({})", false},
      {R"({"head":{"repo":{"full_name":"o/r"}},"base":{"repo":{"full_name":"o/r"}}})", false},
      {R"({"head":{"repo":{"full_name":"fork/r"}},"base":{"repo":{"full_name":"o/r"}}})", true},
      // a deleted fork: the head repository is gone, the base is still there
      {R"({"head":{"repo":null},"base":{"repo":{"full_name":"o/r"}}})", true},
      {R"({"head":{"repo":{"full_name":"o/r"}},"base":{}})", true},
      // present as JSON null on both sides: equal values
      {R"({"head":{"repo":{"full_name":null}},"base":{"repo":{"full_name":null}}})", false},
      {R"({"head":{"repo":{"full_name":1}},"base":{"repo":{"full_name":"1"}}})", true},
      {R"({"head":"o/r","base":"o/r"})", false},  // no objects on the path: both absent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pull_request);
    Result<JsonValue> pull_request = parse_json(c.pull_request);
    ASSERT_TRUE(pull_request.ok());
    EXPECT_EQ(is_fork_pull_request(*pull_request), c.fork);
  }
}

TEST(PrCommentWanted, ByModeNumberAndToken) {
  struct Case {
    PrCommentMode mode;
    bool number;
    bool token;
    bool wanted;
  };
  const Case cases[] = {
      {PrCommentMode::auto_detect, true, true, true},
      {PrCommentMode::auto_detect, true, false, false},
      {PrCommentMode::auto_detect, false, true, false},
      {PrCommentMode::always, false, false, true},  // then warned about what is missing
      {PrCommentMode::always, true, true, true},
      {PrCommentMode::never, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(to_string(c.mode)) + (c.number ? " number" : "") +
                 (c.token ? " token" : ""));
    EXPECT_EQ(pr_comment_wanted(c.mode, c.number, c.token), c.wanted);
  }
}

TEST(StripBoldMarkers, RemovesEveryPair) {
  EXPECT_EQ(strip_bold_markers("**a** is below"), "a is below");
  EXPECT_EQ(strip_bold_markers("baseline **x**: **y**"), "baseline x: y");
  EXPECT_EQ(strip_bold_markers("2 * 3 ***"), "2 * 3 *");
  EXPECT_EQ(strip_bold_markers(""), "");
}

// A run of one configuration named `name` (JSON text), 5 of 10 tasks passed. The default name
// would start a workflow command of its own if it were printed as it stands.
std::string forged_name_file(const testing::TempDir& dir,
                             std::string_view name = R"(evil\n::error::forged)") {
  std::string trials = "[";
  for (int task = 0; task < 10; ++task) {
    if (task > 0) trials += ",";
    trials += R"({"taskId":"t)" + std::to_string(task) + R"(","configId":"c","configName":")" +
              std::string(name) + R"(","costUsd":1,"passed":)" + (task < 5 ? "true" : "false") +
              "}";
  }
  trials += "]";
  const std::string path = dir / "results.json";
  EXPECT_TRUE(write_file_atomic(path, trials).ok());
  return path;
}

// Every line that starts a workflow command is one of the command's own annotations.
void expect_no_forged_command(std::string_view output) {
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = output.substr(start, end - start);
    EXPECT_FALSE(line.starts_with("::error::forged")) << output;
    start = end + 1;
  }
}

TEST(GithubActionsOutput, ConfigurationNamesNeverStartALine) {
  testing::TempDir dir;
  const std::string file = forged_name_file(dir);
  ScopedEnv actions("GITHUB_ACTIONS", "true");
  ScopedEnv output("GITHUB_OUTPUT", std::nullopt);
  ScopedEnv summary("GITHUB_STEP_SUMMARY", std::nullopt);
  ScopedEnv event("GITHUB_EVENT_PATH", std::nullopt);
  ScopedEnv mode("QUARVEL_GATING_MODE", std::nullopt);

  const testing::CliRun ci = testing::run_quarvel({"ci", file, "--min-acc", "0.9"});
  EXPECT_EQ(ci.code, 1);
  EXPECT_NE(ci.out.find("  ✖ evil ::error::forged success rate 50.0% is below the 90.0% "
                        "threshold.\n"),
            std::string::npos)
      << ci.out;
  expect_no_forged_command(ci.out);
  expect_no_forged_command(ci.err);

  const testing::CliRun gate = testing::run_quarvel({"gate", file, "--config", "c"});
  EXPECT_EQ(gate.code, 1);
  EXPECT_NE(gate.out.find("Evaluating CI Gate for Config: evil ::error::forged\n"),
            std::string::npos)
      << gate.out;
  expect_no_forged_command(gate.out);
  expect_no_forged_command(gate.err);
}

// On a terminal, a name from the evaluation file cannot drive it: its controls are shown escaped.
TEST(TerminalOutput, ConfigurationNamesShowTheirControlsEscaped) {
  testing::TempDir dir;
  const std::string file = forged_name_file(dir, R"(a\u001b]0;x\u0007\u001b[2J)");
  ScopedEnv actions("GITHUB_ACTIONS", std::nullopt);
  ScopedEnv output("GITHUB_OUTPUT", std::nullopt);
  ScopedEnv summary("GITHUB_STEP_SUMMARY", std::nullopt);
  ScopedEnv event("GITHUB_EVENT_PATH", std::nullopt);
  ScopedEnv mode("QUARVEL_GATING_MODE", std::nullopt);
  const std::string shown = "a\\x1b]0;x\\x07\\x1b[2J";

  const testing::CliRun ci = testing::run_quarvel({"ci", file, "--min-acc", "0.9"});
  EXPECT_EQ(ci.code, 1);
  EXPECT_NE(ci.out.find("  ✖ " + shown + " success rate 50.0%"), std::string::npos) << ci.out;
  const testing::CliRun gate = testing::run_quarvel({"gate", file, "--config", "c"});
  EXPECT_EQ(gate.code, 1);
  EXPECT_NE(gate.out.find("Evaluating CI Gate for Config: " + shown + "\n"), std::string::npos)
      << gate.out;
  for (const std::string* text : {&ci.out, &ci.err, &gate.out, &gate.err}) {
    EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
  }
}

}  // namespace
}  // namespace quarvel
