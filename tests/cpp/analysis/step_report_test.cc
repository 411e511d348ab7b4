/*
 * Tests the text of format_step_cost_report and format_step_frontiers_report: banners, padded
 * columns, tags and the routing summary. Expected texts come from the colour helpers and lines.
 * Column tests strip escape codes with without_escapes, split with split_lines, then measure in
 * code points with column_of. StepReportColourModes reruns these tests in child processes, and
 * StepReportColourChild checks there that the decision matches what the parent asked for.
 */
#include "analysis/step_report.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/style.h"
#include "support/child_process.h"

// Colour is decided once per process, so the expected texts are built with paint_text: they
// hold the escape codes when colour is on and plain text when it is off. Column checks run on
// the text with its escape codes removed, which is what a terminal shows in either mode.

namespace quarvel {
namespace {

// Each helper goes through paint_text, so one expected string fits whichever colour mode this
// process decided on.
std::string bold(std::string_view text) { return paint_text(kBold, text); }
std::string cyan(std::string_view text) { return paint_text(kCyan, text); }
std::string green(std::string_view text) { return paint_text(kGreen, text); }
std::string red(std::string_view text) { return paint_text(kRed, text); }
std::string yellow(std::string_view text) { return paint_text(kYellow, text); }
std::string grey(std::string_view text) { return paint_text(kGrey, text); }

// Ends every line with "\n", including the last, matching reports that end on a newline.
std::string lines(const std::vector<std::string>& all) {
  std::string out;
  for (const std::string& line : all) out += line + "\n";
  return out;
}

// Treats each escape sequence as running from ESC through the next 'm'. A sequence with no 'm'
// would drop the rest of the text.
std::string without_escapes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      while (i < text.size() && text[i] != 'm') ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// Only text ended by '\n' becomes a line, so a trailing piece without one is dropped. Adjacent
// newlines give empty strings.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos;
       start = at + 1, at = text.find('\n', start)) {
    out.emplace_back(text.substr(start, at - start));
  }
  return out;
}

// Code points before the first occurrence of `marker`.
std::size_t column_of(std::string_view line, std::string_view marker) {
  std::size_t column = 0;
  // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), one per code point. For
  // example, "modèle" is 7 bytes but 6 columns. If the marker is missing, find returns npos and
  // the whole line is counted.
  for (unsigned char byte : line.substr(0, line.find(marker))) column += (byte & 0xC0) != 0x80;
  return column;
}

const std::string kRule(54, '=');

// The widths are step 20, model 24, share 12 and spend 12, then the average. The dashes cover 20 +
// 24 + 12 + 12 + 8 = 76. A share of 0.25 prints as 25.0% and 1/3 as 33.3%. Money prints with four
// decimals. An empty config_name falls back to config_id in the header. A configuration with no
// rows still prints its heading and dashes.
TEST(StepReport, CostReport) {
  const std::vector<ConfigStepDecomposition> decompositions = {
      {.config_id = "cfg-1",
       .config_name = "",
       .steps = {{.step = "retrieve", .model = "m-small", .total_cost_usd = 0.12,
                  .cost_share = 0.25, .avg_cost_per_task_usd = 0.03},
                 {.step = "a-very-long-step-name-x", .model = "模型", .total_cost_usd = 0.25,
                  .cost_share = 1.0 / 3, .avg_cost_per_task_usd = 0.0625}},
       .total_config_cost_usd = 0.5,
       .trial_count = 4},
      {.config_id = "cfg-2", .config_name = "Second", .total_config_cost_usd = 0, .trial_count = 1},
  };
  const std::string heading = grey(
      "  Step / Role         Model                   Cost Share  Spend       Avg/Task");
  const std::string dashes = "  " + std::string(76, '-');
  EXPECT_EQ(format_step_cost_report(decompositions),
            lines({
                bold("\n" + kRule),
                bold(cyan("             Step Cost Decomposition Report           ")),
                bold(kRule + "\n"),
                bold("Configuration: " + cyan("cfg-1") + " (Total: $0.5000, 4 tasks)"),
                heading,
                dashes,
                "  retrieve            m-small                 25.0%       $0.1200     $0.0300",
                // The long step name pushes the row right; the CJK model name counts 1 a character.
                "  a-very-long-step-name-x模型                      33.3%       $0.2500     $0.0625",
                "",
                bold("Configuration: " + cyan("Second") + " (Total: $0.0000, 1 tasks)"),
                heading,
                dashes,
                "",
            }));
}

// Index 8 is the first data row: four banner lines, the line after the banner, the configuration
// line, the column heading and the dashes. A share of 12.5 prints as 1250.0%. "$123456.5000" is
// exactly 12 characters, so it fills its cell and the average follows with no gap.
TEST(StepReport, CostReportCellsNeverCut) {
  const std::vector<ConfigStepDecomposition> decompositions = {
      {.config_id = "c",
       .steps = {{.step = "s", .model = "m", .total_cost_usd = 123456.5,
                  .cost_share = 12.5, .avg_cost_per_task_usd = 1.0}},
       .total_config_cost_usd = 1,
       .trial_count = 1}};
  const std::vector<std::string> out = split_lines(format_step_cost_report(decompositions));
  EXPECT_EQ(out.at(8),
            "  s                   m                       1250.0%     $123456.5000$1.0000");
}

// "plan" has an optimal sweet spot, a dominated model with a 27-character name, and one failure.
// "answer" has models without accuracy and a dominated model without dominated_by. The routing
// includes a non-ASCII step label. Several tests below reuse this fixture.
StepAnalysisResult frontier_fixture() {
  StepAnalysisResult result;
  StepFrontierAnalysis& plan = result.step_frontiers.emplace_back();
  plan.step = "plan";
  plan.models.push_back({.model = "gpt-small", .has_accuracy = true, .success_rate = 0.75,
                         .success_rate_wilson_lower = 0.3006, .avg_cost_per_call_usd = 0.0125,
                         .p95_duration_ms = 120.5});
  plan.models.push_back({.model = "a-model-name-longer-than-22", .has_accuracy = true,
                         .success_rate = 0.5, .success_rate_wilson_lower = 0.0945,
                         .avg_cost_per_call_usd = 0.5, .is_step_pareto_optimal = false,
                         .dominance_status = DominanceStatus::DOMINATED,
                         .dominated_by = std::vector<std::string>{"gpt-small", "other"}});
  plan.frontier = {0};
  plan.sweet_spot = 0;
  plan.step_failure_count = 1;

  StepFrontierAnalysis& answer = result.step_frontiers.emplace_back();
  answer.step = "answer";
  answer.models.push_back({.model = "modèle", .avg_cost_per_call_usd = 0.3});
  answer.models.push_back({.model = "m", .avg_cost_per_call_usd = 0.25});
  answer.models.push_back({.model = "z", .avg_cost_per_call_usd = 0.4,
                           .is_step_pareto_optimal = false,
                           .dominance_status = DominanceStatus::DOMINATED});
  answer.frontier = {0, 1};
  answer.sweet_spot = 1;

  result.compound_routing = CompoundRoutingRecommendation{
      .step_assignments = {{"plan", "gpt-small"}, {"answer", "m"}, {"résumé", "m"}},
      .estimated_cost_per_task_usd = 0.2625,
      .monolithic_baseline_model = "big",
      .monolithic_baseline_cost_usd = 0.5,
      .estimated_cost_savings_percent = 48,
      .bottleneck_step = "plan",
  };
  return result;
}

TEST(StepReport, FrontiersReport) {
  // Model names are padded to 22 columns plus a space after the "  * " bullet. Accuracy and CI
  // print only with has_accuracy: 0.3006 prints as 30.1%. p95 prints only when set, and 120.5
  // rounds to 121ms. A dominated tag names only the first dominated_by entry and falls back to
  // "superior model". The failure note appears only for a nonzero count. The composite cost line
  // starts with "\n", which leaves a blank line before it.
  EXPECT_EQ(
      format_step_frontiers_report(frontier_fixture()),
      lines({
          bold("\n" + kRule),
          bold(cyan("             Step-Level Pareto Frontiers              ")),
          bold(kRule + "\n"),
          bold("Step: " + cyan("plan") + " " + yellow("(1 task failures)")),
          "  * gpt-small              75.0% acc (95% CI: 30.1%), p95: 121ms, $0.0125/call  " +
              green("[OPTIMAL — SWEET SPOT]"),
          "  * a-model-name-longer-than-22 50.0% acc (95% CI: 9.4%), $0.5000/call  " +
              red("[DOMINATED by gpt-small]"),
          "",
          bold("Step: " + cyan("answer")),
          "  * modèle                 $0.3000/call  " + green("[OPTIMAL]"),
          "  * m                      $0.2500/call  " + green("[OPTIMAL — SWEET SPOT]"),
          "  * z                      $0.4000/call  " + red("[DOMINATED by superior model]"),
          "",
          bold(std::string(54, '-')),
          bold(cyan("            Recommended Compound Pipeline             ")),
          bold(std::string(54, '-')),
          "  * " + bold("plan:") + "            -> gpt-small",
          "  * " + bold("answer:") + "          -> m",
          "  * " + bold("résumé:") + "          -> m",
          "\n  Estimated Composite Cost: $" + bold("0.2625") + "/task",
          "  " + green("~48% cost savings") + " vs monolithic big ($0.5000/task)",
          "  Primary Pipeline Bottleneck: " + yellow("Step 'plan'"),
          bold(kRule + "\n"),
      }));
}

// The bullet takes 4 columns and labels pad to 16, so arrows sit at column 20. "résumé:" has 7
// code points and lines up too. "a-label-past-sixteen:" is 21 characters, so its arrow lands at 4
// + 21 = 25.
TEST(StepReport, RoutingArrowsShareAColumnWithAnyColour) {
  StepAnalysisResult result = frontier_fixture();
  result.compound_routing->step_assignments.push_back({"exactly-15-char", "x"});
  result.compound_routing->step_assignments.push_back({"a-label-past-sixteen", "y"});
  std::vector<std::size_t> columns;
  const std::string plain = without_escapes(format_step_frontiers_report(result));
  for (const std::string& line : split_lines(plain)) {
    if (line.find(" -> ") != std::string::npos) columns.push_back(column_of(line, " -> "));
  }
  // Labels of up to 16 characters ("exactly-15-char:" is 16) line up; a longer one pushes right.
  EXPECT_EQ(columns, (std::vector<std::size_t>{20, 20, 20, 20, 25}));
}

// Plain rows put '$' at 4 + 22 + 1 = 27, and "modèle" lands there too despite its 7 bytes. The
// gpt-small row reaches 66 because its accuracy, CI and p95 text come before the cost.
TEST(StepReport, ModelColumnCountsCharactersNotBytes) {
  std::vector<std::size_t> columns;
  for (const std::string& line :
       split_lines(without_escapes(format_step_frontiers_report(frontier_fixture())))) {
    if (line.find("/call") != std::string::npos) columns.push_back(column_of(line, "$"));
  }
  // The long name pushes its line right; "modèle" lines up with the plain names.
  EXPECT_EQ(columns, (std::vector<std::size_t>{66, 58, 27, 27, 27}));
}

TEST(StepReport, RoutingTailLines) {
  struct Case {
    const char* name;
    CompoundRoutingRecommendation routing;
    std::vector<std::string> tail;  // the lines after the composite cost
  };
  // With zero savings there is no savings line, even when a baseline is set. A savings value of
  // 100 prints as "~100%". A bottleneck prints even without any baseline.
  const Case cases[] = {
      {"a baseline without savings prints no savings line",
       {.estimated_cost_per_task_usd = 1, .monolithic_baseline_model = "big",
        .monolithic_baseline_cost_usd = 1},
       {bold(kRule + "\n")}},
      {"savings print in the number form of scripts",
       {.estimated_cost_per_task_usd = 0, .monolithic_baseline_model = "big",
        .monolithic_baseline_cost_usd = 3, .estimated_cost_savings_percent = 100},
       {"  " + green("~100% cost savings") + " vs monolithic big ($3.0000/task)",
        bold(kRule + "\n")}},
      {"a bottleneck without a baseline",
       {.bottleneck_step = "act"},
       {"  Primary Pipeline Bottleneck: " + yellow("Step 'act'"), bold(kRule + "\n")}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    StepAnalysisResult result;
    result.step_frontiers.push_back({.step = "s"});
    result.compound_routing = row.routing;
    const std::string out = format_step_frontiers_report(result);
    // Finds the end of the composite cost line. Adding 6 skips "/task\n", leaving only the tail
    // lines.
    const std::size_t cost_line_end = out.find("/task\n", out.find("Composite Cost"));
    ASSERT_NE(cost_line_end, std::string::npos);
    EXPECT_EQ(out.substr(cost_line_end + 6), lines(row.tail));
  }
}

// A result with no steps and no routing gives an empty string. Steps without routing end after
// their block, with no pipeline section and no closing rule.
TEST(StepReport, FrontiersReportWithoutRoutingOrSteps) {
  EXPECT_EQ(format_step_frontiers_report({}), "");

  StepAnalysisResult no_routing;
  no_routing.step_frontiers.push_back({.step = "s"});
  EXPECT_EQ(format_step_frontiers_report(no_routing),
            lines({
                bold("\n" + kRule),
                bold(cyan("             Step-Level Pareto Frontiers              ")),
                bold(kRule + "\n"),
                bold("Step: " + cyan("s")),
                "",
            }));
}

// Colour is decided once per process, so each mode gets a child process of its own that runs
// every StepReport test above (their expected texts follow the mode) and the check below.
TEST(StepReportColourChild, MatchesTheDecision) {
  // Without this variable the test is skipped. A value of "1" means colour is expected. Both
  // reports, including a cost report with no rows, must contain ESC exactly when decide_color says
  // colour is on.
  const char* expected = std::getenv("QUARVEL_TEST_EXPECT_COLOR");
  if (expected == nullptr) GTEST_SKIP() << "runs only as a child process";
  const bool colour = std::strcmp(expected, "1") == 0;
  ASSERT_EQ(decide_color(), colour);
  const std::string frontiers = format_step_frontiers_report(frontier_fixture());
  const std::string costs = format_step_cost_report({{.config_id = "c", .trial_count = 1}});
  for (const std::string* report : {&frontiers, &costs}) {
    EXPECT_EQ(report->find('\x1b') != std::string::npos, colour);
  }
}

TEST(StepReportColourModes, ReportsHoldWithColourOnAndOff) {
  // Runs the StepReport tests and the colour check once per mode through run_colour_child. Each
  // run must return 0.
  for (bool colour : {true, false}) {
    SCOPED_TRACE(colour ? "colour on" : "colour off");
    EXPECT_EQ(testing::run_colour_child("StepReport.*:StepReportColourChild.*",
                                        colour ? nullptr : "1", colour),
              0);
  }
}

}  // namespace
}  // namespace quarvel
