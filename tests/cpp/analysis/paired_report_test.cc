// Selecting a configuration for a comparison, and the comparison's printout.

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/paired_report.h"
#include "common/style.h"
#include "trial_builders.h"

namespace quarvel {
namespace {

using testing::make_trial;

// Builds one trial per listed id, in the given order and with the same remaining make_trial
// arguments, so an id listed twice yields two trials of one configuration.
std::vector<EvalTrial> configs(std::initializer_list<const char*> ids) {
  std::vector<EvalTrial> trials;
  for (const char* id : ids) trials.push_back(make_trial(id, true, 0.1));
  return trials;
}

// Reduces trials to their config_id in order, so a test can compare which trials a selection kept
// and in what sequence.
std::vector<std::string> ids_of(const std::vector<EvalTrial>& trials) {
  std::vector<std::string> ids;
  for (const EvalTrial& t : trials) ids.push_back(t.config_id);
  return ids;
}

// The list holds ids a, b, a, c, b; a request is tried against ids and names, and with no request
// a single distinct configuration is taken whole.
TEST(SelectConfigTrials, PicksByIdOrNameOrTheOnlyConfiguration) {
  std::vector<EvalTrial> trials = configs({"a", "b", "a", "c", "b"});
  // Trials 1 (id b) and 3 (id c) share a name, so the name points at two configurations; trial 4,
  // also b, keeps no name.
  trials[1].config_name = "shared";
  trials[3].config_name = "shared";
  trials[1].task_id = "t1";

  auto picked = select_config_trials(trials, std::string("a"), "Candidate");
  ASSERT_TRUE(picked.ok());
  EXPECT_EQ(ids_of(*picked), (std::vector<std::string>{"a", "a"}));

  // The name matches trial 1 before trial 3, and the result is both b trials, trial 4 included
  // although it has no name: the name settles on a config id and every trial with that id follows.
  picked = select_config_trials(trials, std::string("shared"), "Candidate");
  ASSERT_TRUE(picked.ok());
  EXPECT_EQ(ids_of(*picked), (std::vector<std::string>{"b", "b"})) << "the first match wins";
  EXPECT_EQ((*picked)[0].task_id, "t1") << "copies keep every field";

  const std::vector<EvalTrial> single = configs({"only", "only"});
  // No request and one distinct id: both trials come back.
  picked = select_config_trials(single, std::nullopt, "Baseline");
  ASSERT_TRUE(picked.ok());
  EXPECT_EQ(picked->size(), 2u);
}

TEST(SelectConfigTrials, FailureTextNamesCountAndAtMostEightIds) {
  struct Case {
    const char* name;
    std::vector<EvalTrial> trials;
    std::optional<std::string> requested;
    const char* text;
  };
  // Counts are of distinct ids, and the list shows the first eight in order of first appearance;
  // the last case's fifteen trials hold ten ids ending c8, c0, so those two are cut, and with no
  // trials the list after the colon is empty.
  const Case cases[] = {
      {"two configurations, no request", configs({"a", "b", "a"}), std::nullopt,
       "Baseline: specify a config (found 2: a, b)."},
      {"no trials", {}, std::nullopt, "Baseline: specify a config (found 0: )."},
      {"eleven configurations, unmatched request",
       configs({"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10", "c11"}),
       std::string("zzz"),
       "Baseline: specify a config (found 11: c1, c2, c3, c4, c5, c6, c7, c8)."},
      {"repeated configurations counted once, in first-appearance order",
       configs({"c9", "c1", "c9", "c2", "c1", "c3", "c2", "c4", "c5", "c6", "c6", "c7", "c8", "c0",
                "c9"}),
       std::nullopt, "Baseline: specify a config (found 10: c9, c1, c2, c3, c4, c5, c6, c7)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    const auto picked = select_config_trials(c.trials, c.requested, "Baseline");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the caller prints the failure";
    ASSERT_FALSE(picked.ok());
    EXPECT_EQ(picked.error().message, c.text);
    // config_selection_error_text takes no request, yet its text matches the returned error
    // whether a request was given or not.
    EXPECT_EQ(config_selection_error_text(c.trials, "Baseline"), c.text);
  }
}

// The numbers print cleanly: rates 0.8 and 0.815 read 80.0% and 81.5%, the 0.015 delta reads
// +1.5pp, costs show four decimals and the 0.8 ratio reads ×0.80.
PairedComparisonResult sample_result() {
  PairedComparisonResult r;
  r.paired_tasks = 25;
  r.baseline = {.success_rate = 0.8, .cost_per_success_usd = 0.0125};
  r.candidate = {.success_rate = 0.815, .cost_per_success_usd = 0.01};
  r.accuracy_delta = {.estimate = 0.015, .lower = -0.02, .upper = 0.05};
  r.cost_per_success_ratio = {.estimate = 0.8, .lower = 0.7, .upper = 0.95};
  r.accuracy_verdict = Verdict::INCONCLUSIVE;
  r.cost_verdict = Verdict::BETTER;
  r.reasons = {"Accuracy change is within noise; more tasks or repeats are needed to rule out "
               "a regression."};
  return r;
}

TEST(PairedComparisonText, AllLines) {
  PairedComparisonResult r = sample_result();
  // A non-zero unpaired count brings in the grey ignored line, which then prints all three counts,
  // zeros included.
  r.unpaired_candidate_tasks = 1;
  // Layout: a bold heading with the label in cyan, one line per metric with its verdict coloured
  // (yellow INCONCLUSIVE, green BETTER), then the grey ignored line and one grey bullet per
  // reason, each ending in a newline.
  const std::string expected =
      paint_text(kBold, "\nPaired comparison vs baseline " + paint_text(kCyan, "main") +
                            " (25 shared tasks):") +
      "\n- Accuracy: 80.0% → 81.5% (+1.5pp, 95% CI -2.0pp to +5.0pp) " +
      paint_text(kYellow, "INCONCLUSIVE") +
      "\n- Cost/Success: $0.0125 → $0.0100 (×0.80, 95% CI ×0.70–×0.95) " +
      paint_text(kGreen, "BETTER") + "\n" +
      paint_text(kGrey,
                 "  (ignored: 1 candidate-only tasks, 0 baseline-only tasks, 0 trials without "
                 "taskId)") +
      "\n" +
      paint_text(kGrey,
                 "  • Accuracy change is within noise; more tasks or repeats are needed to rule "
                 "out a regression.") +
      "\n";
  EXPECT_EQ(paired_comparison_text(r, "main"), expected);
}

TEST(PairedComparisonText, ZeroDeltaInfiniteCostAndNoIgnoredLine) {
  PairedComparisonResult r = sample_result();
  r.reasons.clear();
  r.accuracy_delta = {.estimate = 0, .lower = 0, .upper = 0};
  r.baseline.cost_per_success_usd = std::numeric_limits<double>::infinity();
  r.cost_per_success_ratio = {.estimate = 0, .lower = 0, .upper = 0};
  r.accuracy_verdict = Verdict::NON_INFERIOR;
  r.cost_verdict = Verdict::WORSE;
  const std::string text = paired_comparison_text(r, "x");
  // A zero delta still carries a plus sign, and NON_INFERIOR is painted green.
  EXPECT_NE(text.find("(+0.0pp, 95% CI +0.0pp to +0.0pp) " + paint_text(kGreen, "NON_INFERIOR")),
            std::string::npos);
  // An infinite baseline cost per success reads ∞, and WORSE is painted red.
  EXPECT_NE(text.find("- Cost/Success: ∞ → $0.0100 (×0.00, 95% CI ×0.00–×0.00) " +
                      paint_text(kRed, "WORSE") + "\n"),
            std::string::npos);
  // sample_result leaves the unpaired and task-id counts at their defaults, which leaves the
  // ignored line out; with reasons cleared no bullet follows, yet the text still ends in a
  // newline.
  EXPECT_EQ(text.find("ignored"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

// A side whose cost is not a number shows as no cost, also when it never passed (an infinite
// cost per success over a cost that is not a number); numbers keep their reading.
TEST(PairedComparisonText, ASideWithoutACostShowsAsNoCost) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    ArmSummary arm;
    const char* text;
  } cases[] = {
      {{.cost_per_success_usd = 0.0125, .avg_cost_per_task_usd = 0.01}, "$0.0125"},
      {{.cost_per_success_usd = inf, .avg_cost_per_task_usd = 0.01}, "∞"},
      {{.cost_per_success_usd = nan, .avg_cost_per_task_usd = nan}, "no cost"},
      {{.cost_per_success_usd = inf, .avg_cost_per_task_usd = nan}, "no cost"},
  };
  for (const auto& c : cases) EXPECT_EQ(cost_per_success_text(c.arm), c.text);

  PairedComparisonResult r = sample_result();
  r.candidate = {.success_rate = 0.815, .cost_per_success_usd = nan,
                 .avg_cost_per_task_usd = nan};
  // A NaN ratio and bounds print as ×NaN, while the baseline keeps its dollar figure.
  r.cost_per_success_ratio = {.estimate = nan, .lower = nan, .upper = nan};
  r.cost_verdict = Verdict::WORSE;
  EXPECT_NE(paired_comparison_text(r, "x")
                .find("\n- Cost/Success: $0.0125 → no cost (×NaN, 95% CI ×NaN–×NaN) " +
                      paint_text(kRed, "WORSE") + "\n"),
            std::string::npos);
}

TEST(PairedComparisonText, ShowsControlsOfTheLabelAndReasonsEscaped) {
  PairedComparisonResult r = sample_result();
  // The reason carries an ESC byte and the label ESC and BEL bytes; each must come out as the
  // visible text \x1b or \x07, with brackets and other printable characters left as they are.
  r.reasons = {"Config \"c\x1b[2J\" has no shared task."};
  const std::string text = paired_comparison_text(r, "main [suite\x1b]0;x\x07]");
  EXPECT_NE(text.find("vs baseline " + paint_text(kCyan, "main [suite\\x1b]0;x\\x07]")),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  • Config \"c\\x1b[2J\" has no shared task."), std::string::npos) << text;
}

}  // namespace
}  // namespace quarvel
