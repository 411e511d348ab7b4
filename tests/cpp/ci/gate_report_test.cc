// The Markdown gate report against whole expected documents, and its chart: coordinates, labels
// and, through Mermaid's own quadrant grammar, that every chart parses.
#include "ci/gate_report.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/pareto_result_fixtures.h"
#include "ci/frontier_chart.h"
#include "common/json_reader.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace quarvel {
namespace {

using testing::recommendation;

// kInf is the cost per success of a configuration that never passes; kNaN is a cost that is not a
// number.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The name serves as both id and display name, and optimal also sets the dominance status, so the
// two always agree.
ModelMetrics config(std::string name, std::string model, std::uint64_t trials, double success,
                    double avg_cost, double cost_per_success, bool optimal) {
  ModelMetrics m;
  m.config_id = name;
  m.config_name = std::move(name);
  m.model = std::move(model);
  m.total_trials = trials;
  m.success_rate = success;
  m.avg_cost_per_task_usd = avg_cost;
  m.cost_per_successful_task_usd = cost_per_success;
  m.is_pareto_optimal = optimal;
  m.dominance_status = optimal ? DominanceStatus::OPTIMAL : DominanceStatus::DOMINATED;
  return m;
}

// Builds a comparison against a reference with config id ref. Intervals are given as point, low,
// high, as the rows show: {-0.04, -0.12, 0} prints as -4.0pp (-12.0pp to +0.0pp).
BaselineComparison comparison(std::uint64_t tasks, Verdict verdict, ArmSummary baseline,
                              ArmSummary candidate, Interval accuracy, Verdict accuracy_verdict,
                              Interval ratio, Verdict cost_verdict) {
  BaselineComparison c;
  c.reference_config_id = "ref";
  c.comparison.paired_tasks = tasks;
  c.comparison.verdict = verdict;
  c.comparison.baseline = baseline;
  c.comparison.candidate = candidate;
  c.comparison.accuracy_delta = accuracy;
  c.comparison.accuracy_verdict = accuracy_verdict;
  c.comparison.cost_per_success_ratio = ratio;
  c.comparison.cost_verdict = cost_verdict;
  return c;
}

// Chart coordinates from Node, with the formula of the chart:
//   x = ((Math.log10(c) - xmin) / xspan * 0.88 + 0.06).toFixed(3)
//   y = ((s - Math.min(0.7, smin)) / yspan * 0.78 + 0.05).toFixed(3)
// for (cost per success, success) = (0.013667, 0.9), (0.0025, 0.8), (0.008, 0.5).
TEST(GateReport, HardModeFailureWithEverySection) {
  // Several rendering rules show here. Line breaks in violations, warnings and recommendations
  // become spaces, and CR LF becomes two. A pipe in a name is escaped only inside the matrix. The
  // KNEE_POINT recommendation is not listed. The never-passing configuration is left off the
  // chart.
  ParetoResult result;
  result.all_configurations = {
      config("gpt-4o (fast)!", "gpt-4o", 40, 0.9, 0.0123, 0.013667, true),
      config("模型-甲", "qwen-2", 40, 0.8, 0.002, 0.0025, true),
      config("cafe\u0301 | beta", "mistral", 20, 0.5, 0.004, 0.008, false),
      config("never passes", "tiny", 10, 0, 0.01, kInf, false),
  };
  // sweet_spot indexes all_configurations, here 模型-甲, which the sweet-spot section names together
  // with its model.
  result.sweet_spot = 1;
  result.recommendations = {
      recommendation(RecommendationKind::SWEET_SPOT, "Use 模型-甲 for the best cost per success."),
      recommendation(RecommendationKind::ELIMINATE, "Drop cafe\u0301 | beta: dominated by 模型-甲."),
      recommendation(RecommendationKind::KNEE_POINT, "never shown"),
      recommendation(RecommendationKind::SAMPLE_SIZE_WARNING, "never passes has only 10 trials."),
      recommendation(RecommendationKind::UPGRADE, "Move to gpt-4o (fast)! for +10.0pp."),
      recommendation(RecommendationKind::DOWNGRADE, "Line one\nline two"),
  };
  GateReportInput input;
  input.violations = {"**cafe\u0301 | beta**: success rate 50.0% is below 70.0%",
                      "Regression vs saved baseline: Accuracy fell by 4.0pp.\n## Injected heading"};
  input.warnings = {"**never passes** is dominated\r\n::warning::x"};
  // The candidate's infinite cost per success shows as ∞ in the change table, and the ratio 1.2345
  // is rounded to ×1.23.
  input.baseline = comparison(25, Verdict::WORSE, {.success_rate = 0.84, .cost_per_success_usd = 0.0025},
                              {.success_rate = 0.8, .cost_per_success_usd = kInf},
                              {-0.04, -0.12, 0}, Verdict::WORSE, {1.2345, 0.9, 1.61},
                              Verdict::INCONCLUSIVE);
  input.anchor = comparison(30, Verdict::BETTER, {.success_rate = 0.7, .cost_per_success_usd = 0.003},
                            {.success_rate = 0.8, .cost_per_success_usd = 0.0025},
                            {0.025, 0.01, 0.05}, Verdict::BETTER, {0.83, 0.7, 0.95}, Verdict::BETTER);
  // 0.7 is above the lowest rate of 0.5, so it does not widen the y range. In hard mode, any
  // violation gives the FAILED badge.
  input.min_success_rate = 0.7;
  input.gating_mode = GatingMode::hard;

  // For example, cafe beta at cost 0.008 traces as (log10 0.008 − log10 0.0025) / (log10 0.013667
  // − log10 0.0025) ≈ 0.5052 / 0.7378 ≈ 0.685, then × 0.88 + 0.06 ≈ 0.663. Its y is (0.5 − 0.5) /
  // 0.4 × 0.78 + 0.05 = 0.050.
  const std::string expected =
      "## 📊 Quarvel Gate Report — ❌ **FAILED**\n"
      "\n"
      "### ❌ Gate Violations\n"
      "- **cafe\u0301 | beta**: success rate 50.0% is below 70.0%\n"
      "- Regression vs saved baseline: Accuracy fell by 4.0pp. ## Injected heading\n"
      "\n"
      "### ⚠️ Warnings & Inefficiencies\n"
      "- **never passes** is dominated  ::warning::x\n"
      "\n"
      "### 🌟 Recommended Sweet Spot\n"
      "> **模型-甲** (qwen-2) delivers optimal cost efficiency at **$0.0025** per successful task "
      "with **80.0%** task accuracy.\n"
      "\n"
      "### 🔁 Change vs Baseline (25 shared tasks) — **WORSE**\n"
      "\n"
      "| Metric | Baseline | This change | Change (95% CI) | Verdict |\n"
      "| :--- | :--- | :--- | :--- | :--- |\n"
      "| Accuracy | 84.0% | 80.0% | -4.0pp (-12.0pp to +0.0pp) | WORSE |\n"
      "| Cost / Success | $0.0025 | ∞ | ×1.23 (×0.90–×1.61) | INCONCLUSIVE |\n"
      "\n"
      "### 🔁 Change vs Pinned Anchor (30 shared tasks) — **BETTER**\n"
      "\n"
      "| Metric | Baseline | This change | Change (95% CI) | Verdict |\n"
      "| :--- | :--- | :--- | :--- | :--- |\n"
      "| Accuracy | 70.0% | 80.0% | +2.5pp (+1.0pp to +5.0pp) | BETTER |\n"
      "| Cost / Success | $0.0030 | $0.0025 | ×0.83 (×0.70–×0.95) | BETTER |\n"
      "\n"
      "### 📉 Pareto Frontier\n"
      "\n"
      "```mermaid\n"
      "quadrantChart\n"
      "    title Cost per successful task vs success rate\n"
      "    x-axis Cheaper per success --> Costlier per success\n"
      "    y-axis Less accurate --> More accurate\n"
      "    quadrant-1 Accurate but costly\n"
      "    quadrant-2 Sweet spot\n"
      "    quadrant-3 Cheap but unreliable\n"
      "    quadrant-4 Avoid\n"
      "    gpt-4o fast: [0.940, 0.830]\n"
      "    \"模型-甲\": [0.060, 0.635]\n"
      "    cafe beta - dominated: [0.663, 0.050]\n"
      "```\n"
      "\n"
      "### 📈 Model Efficiency Matrix\n"
      "\n"
      "| Configuration | Trials | Success Rate | Avg Cost | Cost / Success | Status |\n"
      "| :--- | :--- | :--- | :--- | :--- | :--- |\n"
      "| **gpt-4o (fast)!** | 40 | 90.0% | $0.0123 | $0.0137 | 🟢 Optimal |\n"
      "| **模型-甲** | 40 | 80.0% | $0.0020 | $0.0025 | 🟢 Optimal |\n"
      "| **cafe\u0301 \\| beta** | 20 | 50.0% | $0.0040 | $0.0080 | 🔴 Dominated |\n"
      "| **never passes** | 10 | 0.0% | $0.0100 | $Infinity | 🔴 Dominated |\n"
      "\n"
      "### 💡 Optimization Actions\n"
      "\n"
      "- 🌟 **Sweet Spot**: Use 模型-甲 for the best cost per success.\n"
      "- 🛑 **Eliminate**: Drop cafe\u0301 | beta: dominated by 模型-甲.\n"
      "- ⚠️ **Low Sample Size**: never passes has only 10 trials.\n"
      "- 📈 **Reliability Upgrade**: Move to gpt-4o (fast)! for +10.0pp.\n"
      "- 📉 **Cost Downgrade**: Line one line two\n";
  // The whole document is compared byte for byte, so any change of section order, spacing or
  // rounding fails here.
  EXPECT_EQ(render_gate_report_markdown(result, input), expected);
}

// A side of a comparison whose cost is not a number shows as no cost, not as infinite, and so
// does a configuration's row in the matrix.
TEST(GateReport, ACostThatIsNotANumberShowsAsNoCost) {
  ParetoResult result;
  result.all_configurations = {config("A", "m-a", 30, 1, kNaN, kNaN, true)};
  GateReportInput input;
  input.violations = {"Regression vs baseline **A**: **A** has no cost per successful task."};
  // The anchor's reference side shows no cost even though its cost per success is infinite,
  // because its average cost is NaN. Compare the ∞ of the previous test, where no average cost is
  // given. A NaN ratio still prints as ×NaN.
  input.baseline = comparison(30, Verdict::WORSE, {.success_rate = 1, .cost_per_success_usd = 0.0002},
                              {.success_rate = 1, .cost_per_success_usd = kNaN,
                               .avg_cost_per_task_usd = kNaN},
                              {0, 0, 0}, Verdict::NON_INFERIOR, {kNaN, kNaN, kNaN}, Verdict::WORSE);
  input.anchor = comparison(30, Verdict::INCONCLUSIVE,
                            {.success_rate = 1, .cost_per_success_usd = kInf,
                             .avg_cost_per_task_usd = kNaN},
                            {.success_rate = 1, .cost_per_success_usd = 0.0002},
                            {0, 0, 0}, Verdict::NON_INFERIOR, {kNaN, kNaN, kNaN},
                            Verdict::INCONCLUSIVE);
  const std::string markdown = render_gate_report_markdown(result, input);
  // Only the affected rows are searched for, so the rest of the layout does not matter to this
  // test.
  EXPECT_NE(markdown.find("| Cost / Success | $0.0002 | no cost | ×NaN (×NaN–×NaN) | WORSE |\n"),
            std::string::npos)
      << markdown;
  EXPECT_NE(markdown.find("| Cost / Success | no cost | $0.0002 | ×NaN (×NaN–×NaN) | "
                          "INCONCLUSIVE |\n"),
            std::string::npos)
      << markdown;
  EXPECT_NE(markdown.find("| **A** | 30 | 100.0% | no cost | no cost | 🟢 Optimal |\n"),
            std::string::npos)
      << markdown;
}

// With one configuration there is no chart and no sweet-spot section, even though sweet_spot is
// set and a sweet-spot recommendation exists; other recommendations are still listed. In
// informational mode, violations bring the advisory badge and the mode note.
TEST(GateReport, ASingleConfigurationHasNoSweetSpotNoChartAndOnlyOtherActions) {
  ParetoResult result;
  result.all_configurations = {config("solo\nrun", "m", 12, 0.25, 0.5, 2, true)};
  result.sweet_spot = 0;
  result.recommendations = {
      recommendation(RecommendationKind::SWEET_SPOT, "solo is the sweet spot."),
      recommendation(RecommendationKind::SAMPLE_SIZE_WARNING, "solo has only 12 trials."),
  };
  GateReportInput input;
  input.violations = {"**solo** success rate 25.0% is below 80.0%"};
  input.min_success_rate = 0.8;
  input.gating_mode = GatingMode::informational;
  EXPECT_EQ(render_gate_report_markdown(result, input),
            "## 📊 Quarvel Gate Report — ⚠️ **ADVISORY (NON-BLOCKING)**\n"
            "\n"
            "> ℹ️ **Mode: Informational.** Regressions and threshold violations are highlighted "
            "for review but do not block pull requests.\n"
            "\n"
            "### ⚠️ Gate Violations (Informational — Non-blocking)\n"
            "- **solo** success rate 25.0% is below 80.0%\n"
            "\n"
            "### 📈 Model Efficiency Matrix\n"
            "\n"
            "| Configuration | Trials | Success Rate | Avg Cost | Cost / Success | Status |\n"
            "| :--- | :--- | :--- | :--- | :--- | :--- |\n"
            "| **solo run** | 12 | 25.0% | $0.5000 | $2.0000 | 🟢 Optimal |\n"
            "\n"
            "### 💡 Optimization Actions\n"
            "\n"
            "- ⚠️ **Low Sample Size**: solo has only 12 trials.\n");

  // A sweet-spot recommendation alone writes no actions section for one configuration.
  result.recommendations.pop_back();
  const std::string report = render_gate_report_markdown(result, input);
  EXPECT_EQ(report.find("Optimization Actions"), std::string::npos);
  // Ending on the matrix row confirms that nothing is written after the matrix.
  EXPECT_TRUE(report.ends_with("| 🟢 Optimal |\n"));
}

// Everything before the matrix, for each gating mode and outcome.
TEST(GateReport, BadgeModeNoteAndViolationsFollowTheGatingMode) {
  // Off shows its note whatever the violations, and keeps the plain violations heading.
  // Informational shows its note only when there are violations. Without violations, hard and
  // informational both pass.
  struct Case {
    GatingMode mode;
    std::vector<std::string> violations;
    const char* expected;
  };
  const Case cases[] = {
      {GatingMode::hard, {}, "## 📊 Quarvel Gate Report — ✅ **PASSED**\n\n"},
      {GatingMode::hard, {"v1", "v2"},
       "## 📊 Quarvel Gate Report — ❌ **FAILED**\n\n### ❌ Gate Violations\n- v1\n- v2\n\n"},
      {GatingMode::informational, {}, "## 📊 Quarvel Gate Report — ✅ **PASSED**\n\n"},
      {GatingMode::informational, {"v1"},
       "## 📊 Quarvel Gate Report — ⚠️ **ADVISORY (NON-BLOCKING)**\n\n> ℹ️ **Mode: "
       "Informational.** Regressions and threshold violations are highlighted for review but do "
       "not block pull requests.\n\n### ⚠️ Gate Violations (Informational — Non-blocking)\n"
       "- v1\n\n"},
      {GatingMode::off, {},
       "## 📊 Quarvel Gate Report — ℹ️ **GATING DISABLED**\n\n> ℹ️ **Mode: Off.** Automated "
       "gating checks are disabled.\n\n"},
      {GatingMode::off, {"v1"},
       "## 📊 Quarvel Gate Report — ℹ️ **GATING DISABLED**\n\n> ℹ️ **Mode: Off.** Automated "
       "gating checks are disabled.\n\n### ❌ Gate Violations\n- v1\n\n"},
  };
  // An empty result has no sweet spot, chart or actions, so everything before the matrix heading
  // is the badge, the note and the violations.
  const ParetoResult empty;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(to_string(c.mode)) + " with " +
                 std::to_string(c.violations.size()) + " violation(s)");
    GateReportInput input;
    input.gating_mode = c.mode;
    input.violations = c.violations;
    const std::string report = render_gate_report_markdown(empty, input);
    EXPECT_EQ(report.substr(0, report.find("### 📈")), c.expected);
    // With no configurations the matrix has its head only, and the document ends there.
    EXPECT_TRUE(report.ends_with("| :--- | :--- | :--- | :--- | :--- | :--- |\n"));
  }
}

// x uses log10 of the cost per success, so infinite and zero costs are dropped. A single plottable
// point gives no chart, whether or not others were dropped.
TEST(FrontierChart, OnlyConfigurationsWithAFinitePositiveCostPerSuccessArePlotted) {
  const std::vector<ModelMetrics> one_plottable = {
      config("a", "m", 5, 1, 0.01, 0.01, true),
      config("b", "m", 5, 0, 0.01, kInf, false),
      config("c", "m", 5, 0, 0, 0, false),
  };
  EXPECT_EQ(render_frontier_chart(one_plottable, 0.5), std::nullopt);
  const std::vector<ModelMetrics> alone = {config("a", "m", 5, 1, 0.01, 0.01, true)};
  EXPECT_EQ(render_frontier_chart(alone, 0.5), std::nullopt);
}

// The point lines of a chart, without the fixed head and the closing fence.
std::string point_lines(const std::optional<std::string>& chart) {
  if (!chart) return "(no chart)";
  // 21 is the length of the quadrant-4 line with its indent and line feed; the 4 characters cut at
  // the end are the closing fence and its line feed.
  const std::size_t start = chart->find("    quadrant-4 Avoid\n") + 21;
  return chart->substr(start, chart->size() - start - 4);
}

// Costs 0.0125 and 0.1111 are the ends of the log range, so they land on the x edges 0.06 and
// 0.94. The y range starts at the lower of the minimum rate and the lowest success rate.
TEST(FrontierChart, CoordinatesSpanTheRangesWithTheMinimumRateWideningTheAccuracyAxis) {
  const std::vector<ModelMetrics> configs = {
      config("low", "m", 10, 0.8, 0.01, 0.0125, true),
      config("high", "m", 10, 0.9, 0.1, 0.1111, true),
  };
  // Y from 0.5: (0.8 - 0.5) / 0.4 * 0.78 + 0.05 = 0.635.
  EXPECT_EQ(point_lines(render_frontier_chart(configs, 0.5)),
            "    low: [0.060, 0.635]\n    high: [0.940, 0.830]\n");
  // A minimum that is not finite is left out of the range: never NaN, never off the chart.
  for (double min_rate : {kNaN, -kInf, kInf, 0.95}) {
    // With 0.95 the lower end stays at 0.8, so low maps to 0.05 and high to (0.9 − 0.8) / 0.1 ×
    // 0.78 + 0.05 = 0.83.
    SCOPED_TRACE(min_rate);
    EXPECT_EQ(point_lines(render_frontier_chart(configs, min_rate)),
              "    low: [0.060, 0.050]\n    high: [0.940, 0.830]\n");
  }
  // Equal costs and rates: both spans are 1.
  const std::vector<ModelMetrics> equal = {
      config("p", "m", 10, 0.8, 0.01, 0.0125, true),
      config("q", "m", 10, 0.8, 0.01, 0.0125, false),
  };
  // Both points fall on the lower-left corner, and only the dominated one gets its suffix.
  EXPECT_EQ(point_lines(render_frontier_chart(equal, 0.8)),
            "    p: [0.060, 0.050]\n    q - dominated: [0.060, 0.050]\n");
}

// 200 configurations with 300-character names give no chart, while 150 still fit. The report built
// from 170 rows leaves out the frontier section rather than failing.
TEST(FrontierChart, AChartBeyondMermaidsSizeLimitIsLeftOut) {
  std::vector<ModelMetrics> configs;
  const std::string long_name(300, 'n');
  for (int i = 0; i < 200; ++i) {
    // Cost and rate both rise with i, so every point is plottable and distinct.
    configs.push_back(config(long_name + std::to_string(i), "m", 10, 0.5 + i * 0.001, 0.01,
                             0.01 + i * 0.001, true));
  }
  EXPECT_EQ(render_frontier_chart(configs, 0.5), std::nullopt);
  configs.resize(150);  // about 47,000 characters
  ASSERT_TRUE(render_frontier_chart(configs, 0.5).has_value());
  ParetoResult result;
  result.all_configurations = configs;
  result.all_configurations.resize(170);
  for (int i = 150; i < 170; ++i) result.all_configurations[static_cast<std::size_t>(i)] = configs[0];
  EXPECT_EQ(render_gate_report_markdown(result, {}).find("Pareto Frontier"), std::string::npos);
}

// A name with its frontier status and the label the chart must show. Being off the frontier adds
// the suffix " - dominated".
struct LabelCase {
  const char* name;
  bool on_frontier;
  const char* label;  // as written in the chart
};

// Names whose labels parse as they stand keep the plain form; the rest are quoted.
const LabelCase kLabelCases[] = {
    {"gpt-4o (fast)!", true, "gpt-4o fast"},
    {"claude_3.5  sonnet", false, "claude_3.5 sonnet - dominated"},
    {"Subtitle 2", true, "Subtitle 2"},
    {"accTitle x", true, "accTitle x"},
    {"max-axis", true, "max-axis"},
    {"accTitle", false, "accTitle - dominated"},
    {".dot_", true, ".dot_"},
    {"%%% ***", true, "unnamed"},
    {"", false, "unnamed - dominated"},
    {"-leading", true, "\"-leading\""},
    {"Title Case", true, "\"Title Case\""},
    {"v2title", true, "\"v2title\""},
    {"my_TITLES", false, "my_TITLES - dominated"},
    {"titlex title_2", true, "titlex title_2"},
    {"classDefault", true, "classDefault"},
    {"title.x", true, "\"title.x\""},
    {"2x-axis", true, "\"2x-axis\""},
    {"Y-AXISES", true, "\"Y-AXISES\""},
    {"x-axis fan", true, "\"x-axis fan\""},
    {"pro quadrant-1", true, "\"pro quadrant-1\""},
    {"classDef big", true, "\"classDef big\""},
    {"QuadrantChart", true, "\"QuadrantChart\""},
    {"accTitle", true, "\"accTitle\""},
    {"model accdescr", true, "\"model accdescr\""},
    {"模型-甲", true, "\"模型-甲\""},
    {"Ünïcode", true, "\"Ünïcode\""},
    {"cafe\u0301", true, "cafe"},       // a combining mark is neither letter nor number
    {"\u0661\u0662 Ⅻ x²", true, "\"\u0661\u0662 Ⅻ x²\""},  // Nd, Nl, No
    {"tab\there\u00A0nbsp", true, "tab here nbsp"},
    {"bad\xff" "byte", true, "bad byte"},
    {"quote\"and:colon", true, "quote and colon"},
};

// The expected labels show the reduction. Punctuation and other characters Mermaid cannot take,
// such as parentheses, colons, quotes and combining marks, become spaces or are dropped.
// Whitespace runs collapse, and a name with nothing left becomes unnamed. Whether the result is
// quoted is checked against Mermaid by the two tests below.
TEST(FrontierChart, LabelsAreReducedAndQuotedWhereMermaidWouldNotReadThemPlainly) {
  for (const LabelCase& c : kLabelCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chart_point_label(c.name, c.on_frontier), c.label);
  }
}

// Mermaid's quadrant grammar, run by the checker in the shared tools (Node and jison).
std::optional<std::string> mermaid_checker() {
  // QUARVEL_SOURCE_DIR is a compile-time definition. The checker is looked for in that directory's
  // parent, then its grandparent, and the first match wins.
  const std::filesystem::path source(QUARVEL_SOURCE_DIR);
  for (const std::filesystem::path& base : {source.parent_path(), source.parent_path().parent_path()}) {
    const std::filesystem::path script = base / "shared/tools/mermaid-quadrant/check_quadrant.js";
    if (std::filesystem::exists(script)) return script.string();
  }
  return std::nullopt;
}

TEST(FrontierChart, EveryChartParsesWithMermaidsGrammarAndShowsEachPointByItsLabel) {
  const std::optional<std::string> checker = mermaid_checker();
  if (!checker) GTEST_SKIP() << "the Mermaid quadrant checker is not beside the source tree";

  // Each label case becomes one configuration at rate 0.5, with cost growing by a factor of 1.3
  // each time, so every point is plottable and distinct on the log axis.
  ParetoResult result;
  std::vector<std::string> expected_texts;
  double cost = 0.001;
  for (const LabelCase& c : kLabelCases) {
    result.all_configurations.push_back(config(c.name, "m", 10, 0.5, 0.01, cost, c.on_frontier));
    cost *= 1.3;
    std::string text = c.label;
    // The parser reports a quoted label without its quotes, so the first and last characters are
    // dropped from the expected text.
    if (text.front() == '"') text = text.substr(1, text.size() - 2);
    expected_texts.push_back(text);
  }
  GateReportInput input;
  // A minimum of minus infinity is not finite and so leaves the axis range alone, as tested above.
  input.min_success_rate = -kInf;
  testing::TempDir dir;
  const std::string report = dir / "report.md";
  testing::write_bytes(report, render_gate_report_markdown(result, input));
  const std::string out = dir / "charts.jsonl";
  // The checker's output goes to out. No status means node could not be run, and status 2 is how
  // the checker reports that jison is missing.
  const std::optional<int> status = testing::run_node({*checker, report}, out);
  if (!status) GTEST_SKIP() << "node is not available";
  if (*status == 2) GTEST_SKIP() << "the jison parser generator is not installed";
  const std::string lines = testing::read_bytes(out);
  ASSERT_EQ(*status, 0) << lines;

  // The checker writes one JSON line per chart in document order; this report has a single chart,
  // on the first line.
  Result<JsonValue> chart = parse_json(lines.substr(0, lines.find('\n')));
  ASSERT_TRUE(chart.ok()) << lines;
  EXPECT_EQ(chart->find("title")->as_string(), "Cost per successful task vs success rate");
  const JsonValue* points = chart->find("points");
  ASSERT_NE(points, nullptr);
  ASSERT_EQ(points->size(), expected_texts.size()) << lines;
  for (std::size_t i = 0; i < expected_texts.size(); ++i) {
    SCOPED_TRACE(expected_texts[i]);
    // Points come back in the order they were written, which is the order of the configurations.
    EXPECT_EQ((*points)[i].find("text")->as_string(), expected_texts[i]);
  }
}

// The quoting rule against Mermaid itself: a label is left plain exactly when Mermaid reads it,
// unquoted, as that point's label (neither an error nor a keyword that swallows it).
TEST(FrontierChart, LabelsAreQuotedExactlyWhenMermaidWouldNotReadThemPlainly) {
  const std::optional<std::string> checker = mermaid_checker();
  if (!checker) GTEST_SKIP() << "the Mermaid quadrant checker is not beside the source tree";

  std::vector<std::string> labels;
  // Grammar keywords in mixed case, each given prefixes and suffixes that either join them to a
  // longer word or leave them standing apart, plus the reduced labels of the cases above, make up
  // the labels to probe.
  for (const char* keyword : {"title", "classDef", "x-axis", "Y-AXIS", "quadrant-1", "quadrant-4",
                              "quadrantChart", "accTitle", "accDescr"}) {
    for (const char* before : {"", "a ", "v2", "my_", "a.", "a-"}) {
      for (const char* after : {"", "s", "_x", "2", ".x", " b", "-c", " - dominated"}) {
        labels.push_back(std::string(before) + keyword + after);
      }
    }
  }
  for (const LabelCase& c : kLabelCases) {
    const std::string label = chart_point_label(c.name, c.on_frontier);
    labels.push_back(label.front() == '"' ? label.substr(1, label.size() - 2) : label);
  }
  std::string markdown;
  for (const std::string& label : labels) {
    // Each label gets its own two-point chart. The first point is a known-good control, so a label
    // read plainly is the second point and carries exactly that text.
    markdown += "```mermaid\nquadrantChart\n    ok: [0.1, 0.2]\n    " + label + ": [0.3, 0.4]\n```\n";
  }
  testing::TempDir dir;
  const std::string report = dir / "labels.md";
  testing::write_bytes(report, markdown);
  const std::string out = dir / "charts.jsonl";
  const std::optional<int> status = testing::run_node({*checker, report}, out);
  if (!status) GTEST_SKIP() << "node is not available";
  if (*status == 2) GTEST_SKIP() << "the jison parser generator is not installed";

  const std::string lines = testing::read_bytes(out);
  std::size_t start = 0;
  // Results are read line by line in the order the charts were written; a missing line means the
  // checker produced fewer results.
  for (const std::string& label : labels) {
    SCOPED_TRACE(label);
    const std::size_t end = lines.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "fewer results than charts";
    Result<JsonValue> chart = parse_json(std::string_view(lines).substr(start, end - start));
    start = end + 1;
    ASSERT_TRUE(chart.ok());
    const JsonValue* points = chart->find("points");
    // A label that fails to parse, is taken as a keyword, or is read as other text gives no
    // points, a different count, or a different second text.
    const bool read_plainly = points != nullptr && points->size() == 2 &&
                              (*points)[1].find("text")->as_string() == label;
    // The label is passed back through chart_point_label already reduced, so an unchanged result
    // means the plain form was chosen.
    const bool left_plain = chart_point_label(label, true) == label;
    EXPECT_EQ(left_plain, read_plainly);
  }
}

}  // namespace
}  // namespace quarvel
