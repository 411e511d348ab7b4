// Workflow outputs, the step summary and annotations. The output file is read back the way the
// GitHub Actions runner reads it, so a value that could end its entry early shows up as a
// forged output.
#include "ci/workflow_output.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/style.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarvel {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

using Outputs = std::vector<std::pair<std::string, std::string>>;

// The runner's reading of a GITHUB_OUTPUT file: lines split at line feeds; empty lines skipped;
// "NAME=VALUE" when "=" comes before any "<<"; "NAME<<DELIMITER" otherwise, whose value is the
// lines up to the first line exactly equal to the delimiter, joined by line feeds. A missing
// delimiter or a line of neither form is an error (nothing).
std::optional<Outputs> read_like_the_runner(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  Outputs outputs;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    const std::size_t equals = line.find('=');
    const std::size_t heredoc = line.find("<<");
    if (equals != std::string::npos && (heredoc == std::string::npos || equals < heredoc)) {
      outputs.emplace_back(line.substr(0, equals), line.substr(equals + 1));
      continue;
    }
    if (heredoc == std::string::npos || heredoc == 0 || heredoc + 2 == line.size()) {
      return std::nullopt;
    }
    const std::string delimiter = line.substr(heredoc + 2);
    std::vector<std::string> value_lines;
    bool closed = false;
    for (++i; i < lines.size(); ++i) {
      if (lines[i] == delimiter) {
        closed = true;
        break;
      }
      value_lines.push_back(lines[i]);
    }
    if (!closed) return std::nullopt;
    std::string value;
    for (std::size_t k = 0; k < value_lines.size(); ++k) {
      if (k > 0) value += '\n';
      value += value_lines[k];
    }
    outputs.emplace_back(line.substr(0, heredoc), value);
  }
  return outputs;
}

const std::string kRunDelimiter = "quarvel_" + std::to_string(::getpid());

class WorkflowOutput : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string output_path_ = dir_ / "output.txt";
  std::string summary_path_ = dir_ / "summary.md";
  ScopedEnv output_{"GITHUB_OUTPUT", output_path_};
  ScopedEnv summary_{"GITHUB_STEP_SUMMARY", summary_path_};
};

TEST_F(WorkflowOutput, EveryOutputOfARunSharesOneDelimiterAndKeepsItsLines) {
  set_github_output("frontier-count", "3");
  set_github_output("sweet-spot-config", "two\nlines");
  set_github_output("cost-savings-estimate", "");
  const std::string text = testing::read_bytes(output_path_);
  EXPECT_EQ(text, "frontier-count<<" + kRunDelimiter + "\n3\n" + kRunDelimiter + "\n" +
                      "sweet-spot-config<<" + kRunDelimiter + "\ntwo\nlines\n" + kRunDelimiter +
                      "\n" + "cost-savings-estimate<<" + kRunDelimiter + "\n\n" + kRunDelimiter +
                      "\n");
  EXPECT_EQ(read_like_the_runner(text),
            (Outputs{{"frontier-count", "3"}, {"sweet-spot-config", "two\nlines"},
                     {"cost-savings-estimate", ""}}));
}

// A configuration name comes from the evaluation file; one holding a line equal to the run's
// delimiter would end its value early and have the rest read as outputs of its own.
TEST_F(WorkflowOutput, AValueHoldingTheDelimiterCannotForgeAnotherOutput) {
  const std::vector<std::string> hostile = {
      "x\n" + kRunDelimiter + "\ngate-status<<EOF\nPASSED\nEOF",
      kRunDelimiter,
      "gate-status=PASSED\n" + kRunDelimiter + "\r\nbaseline-sha=forged",
      "a\n" + kRunDelimiter + " \nanchor-verdict=BETTER",
  };
  for (const std::string& value : hostile) {
    SCOPED_TRACE(value);
    std::filesystem::remove(output_path_);
    set_github_output("sweet-spot-config", value);
    set_github_output("gate-status", "FAILED");
    const std::string text = testing::read_bytes(output_path_);
    EXPECT_EQ(read_like_the_runner(text),
              (Outputs{{"sweet-spot-config", value}, {"gate-status", "FAILED"}}))
        << text;
    // Only that entry gets a delimiter of its own; the next keeps the run's.
    const std::string first_line = text.substr(0, text.find('\n'));
    ASSERT_EQ(first_line.size(), std::string("sweet-spot-config<<").size() + kRunDelimiter.size() + 17);
    EXPECT_EQ(first_line.substr(0, first_line.size() - 17), "sweet-spot-config<<" + kRunDelimiter);
    EXPECT_EQ(first_line[first_line.size() - 17], '_');
    EXPECT_EQ(first_line.find_first_not_of("0123456789abcdef", first_line.size() - 16),
              std::string::npos);
    EXPECT_NE(text.find("\ngate-status<<" + kRunDelimiter + "\nFAILED\n" + kRunDelimiter + "\n"),
              std::string::npos);
  }
  // A line that merely contains the delimiter ends nothing and keeps the run's delimiter.
  EXPECT_EQ(github_output_entry("n", "pre " + kRunDelimiter),
            "n<<" + kRunDelimiter + "\npre " + kRunDelimiter + "\n" + kRunDelimiter + "\n");
}

TEST_F(WorkflowOutput, TheStepSummaryGetsEachTextWithALineFeed) {
  append_step_summary("## one");
  append_step_summary("two\n");
  EXPECT_EQ(testing::read_bytes(summary_path_), "## one\ntwo\n\n");
}

TEST(EnvFile, AnUnsetOrEmptyVariableTouchesNothingAndAFailedWriteIsReportedOrIgnored) {
  TempDir dir;
  {
    ScopedEnv unset("GITHUB_OUTPUT", std::nullopt);
    Result<bool> r = append_to_env_file("GITHUB_OUTPUT", "x");
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
  }
  {
    ScopedEnv empty("GITHUB_OUTPUT", "");
    Result<bool> r = append_to_env_file("GITHUB_OUTPUT", "x");
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
    set_github_output("gate-status", "PASSED");  // nothing to do, no error
  }
  {
    ScopedEnv missing_folder("GITHUB_OUTPUT", dir / "no/such/folder/out.txt");
    Result<bool> r = append_to_env_file("GITHUB_OUTPUT", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "No such file or directory");
    set_github_output("gate-status", "PASSED");  // passed over silently
  }
  {
    ScopedEnv folder("GITHUB_STEP_SUMMARY", dir.path().string());
    append_step_summary("# report");  // a folder cannot be appended to: passed over
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(EscapeWorkflowValue, EscapesPercentFirstSoNoEscapeIsEscapedTwice) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"100% done", "100%25 done"},
      {"a\r\nb", "a%0D%0Ab"},
      {"already %0A", "already %250A"},
      {"%\r%\n", "%25%0D%25%0A"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(escape_workflow_value(c.text), c.expected);
  }
}

TEST(Annotations, WorkflowCommandsOnlyWhenGithubActionsIsExactlyTrue) {
  const std::string message = "50% off\nnext";
  struct Case {
    std::optional<std::string> github_actions;
    bool workflow_command;
  };
  const Case cases[] = {{"true", true}, {"TRUE", false}, {"1", false}, {"", false},
                        {std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.github_actions.value_or("(unset)"));
    ScopedEnv env("GITHUB_ACTIONS", c.github_actions);
    const ConsoleMessage error = error_annotation(message);
    const ConsoleMessage warning = warning_annotation(message);
    if (c.workflow_command) {
      EXPECT_EQ(error.stream, ConsoleStream::standard_output);
      EXPECT_EQ(error.text, "::error::50%25 off%0Anext");
      EXPECT_EQ(warning.stream, ConsoleStream::standard_output);
      EXPECT_EQ(warning.text, "::warning::50%25 off%0Anext");
    } else {
      EXPECT_EQ(error.stream, ConsoleStream::standard_error);
      EXPECT_EQ(error.text, paint_text(kRed, message));
      EXPECT_EQ(warning.stream, ConsoleStream::standard_error);
      EXPECT_EQ(warning.text, paint_text(kYellow, "⚠️ " + message));
    }
  }
}

// On a terminal, a message keeps the lines it was written in, but no control character of a
// name inside it reaches the terminal.
TEST(Annotations, ShowControlsEscapedOnATerminal) {
  ScopedEnv env("GITHUB_ACTIONS", std::nullopt);
  const std::string message = "Quarvel gate FAILED:\n- a\x1b]0;title\x07\x1b[2J below 80%";
  const std::string shown = "Quarvel gate FAILED:\n- a\\x1b]0;title\\x07\\x1b[2J below 80%";
  EXPECT_EQ(error_annotation(message).text, paint_text(kRed, shown));
  EXPECT_EQ(warning_annotation(message).text, paint_text(kYellow, "⚠️ " + shown));
}

TEST(SingleLineText, LineBreaksBecomeSpacesAndNothingElseChanges) {
  EXPECT_EQ(single_line_text("a\r\n::error::x\nb"), "a  ::error::x b");
  EXPECT_EQ(single_line_text("gpt-4o | “fast” 模型"), "gpt-4o | “fast” 模型");
}

}  // namespace
}  // namespace quarvel
