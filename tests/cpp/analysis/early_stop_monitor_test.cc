// The early-stop monitor: creation and its refusals, the worked Bayes factors, each stop rule,
// latching, the candidate's figures and the NaN factors that must never stop a run.

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/early_stop_monitor.h"
#include "common/number_text.h"
#include "trial_builders.h"

namespace quarvel {
namespace {

using testing::numbered;

constexpr double kInf = std::numeric_limits<double>::infinity();

EvalTrial trial(std::string config, std::optional<std::string> task, bool passed, double cost) {
  EvalTrial t = testing::make_trial(std::move(config), passed, cost);
  t.task_id = std::move(task);
  return t;
}

// `count` trials of `config` on tasks t0, t1, ..., passing by `passed(k)`.
template <class Passed>
void add_tasks(std::vector<EvalTrial>& trials, const std::string& config, int count, double cost,
               Passed passed) {
  for (int k = 0; k < count; ++k) trials.push_back(trial(config, numbered("t", k), passed(k), cost));
}

EarlyStopMonitor make_monitor(const EarlyStopOptions& options,
                              const std::vector<EvalTrial>& reference = {}) {
  Result<EarlyStopMonitor> monitor = create_early_stop_monitor(options, reference);
  EXPECT_TRUE(monitor.ok()) << (monitor.ok() ? "" : monitor.error().message);
  return std::move(monitor).value();
}

TEST(EarlyStopMonitor, CreationRefusesWithoutEvidenceOrWithAnUnknownBaseline) {
  const std::string needs =
      "Early stopping needs reference results with taskIds (e.g. the last baseline run) and/or a "
      "threshold (min success rate, max cost per success, max spend).";
  std::vector<EvalTrial> without_ids = {trial("base", std::nullopt, true, 1), trial("base", "", true, 1)};
  std::vector<EvalTrial> with_ids = {trial("base", "t1", true, 1), trial("other", std::nullopt, true, 1)};
  EarlyStopOptions baseline_other;
  baseline_other.baseline_config_id = "other";  // present, but without task ids
  EarlyStopOptions baseline_missing;
  baseline_missing.baseline_config_id = "nope";
  baseline_missing.max_spend_usd = 1;
  struct Case {
    const char* name;
    EarlyStopOptions options;
    std::vector<EvalTrial> reference;
    std::string error;
  } cases[] = {
      {"nothing at all", {}, {}, needs},
      {"reference trials without task ids", {}, without_ids, needs},
      {"baseline without task ids", baseline_other, with_ids,
       "Baseline config \"other\" not found in reference results."},
      {"baseline absent, threshold given", baseline_missing, with_ids,
       "Baseline config \"nope\" not found in reference results."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<EarlyStopMonitor> monitor = create_early_stop_monitor(c.options, c.reference);
    ASSERT_FALSE(monitor.ok());
    EXPECT_EQ(monitor.error().message, c.error);
  }
  EarlyStopOptions spend_only;
  spend_only.max_spend_usd = 1.0;
  EXPECT_TRUE(create_early_stop_monitor(spend_only, {}).ok());
  EXPECT_TRUE(create_early_stop_monitor({}, with_ids).ok());
}

TEST(EarlyStopMonitor, BudgetStopsOnTheTrialThatReachesIt) {
  struct Case {
    double budget;
    double cost;
    std::uint64_t stop_trial;
    const char* message;
  } cases[] = {
      // 0.4 + 0.4 + 0.4 passes 1.0 on the third trial.
      {1.0, 0.4, 3, "Eval spend reached the $1.00 budget after 3 trials ($1.2000)."},
      // 0.25 sums exactly: the fourth trial makes the spend equal to the budget.
      {1.0, 0.25, 4, "Eval spend reached the $1.00 budget after 4 trials ($1.0000)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EarlyStopOptions options;
    options.max_spend_usd = c.budget;
    options.total_tasks = 10;
    EarlyStopMonitor monitor = make_monitor(options);
    for (std::uint64_t i = 1; i < c.stop_trial; ++i) {
      EXPECT_EQ(add_monitor_trial(monitor, trial("cand", numbered("t", i), true, c.cost)).action,
                EarlyStopAction::CONTINUE);
    }
    const EarlyStopDecision stop = add_monitor_trial(monitor, trial("cand", "last", true, c.cost));
    EXPECT_EQ(stop.action, EarlyStopAction::STOP_BUDGET_EXCEEDED);
    EXPECT_TRUE(stop.should_stop);
    EXPECT_EQ(stop.message, c.message);
    EXPECT_FALSE(stop.reference);
    // (10 tasks - n) times the spend per trial.
    ASSERT_TRUE(stop.estimated_savings_usd);
    EXPECT_DOUBLE_EQ(*stop.estimated_savings_usd,
                     static_cast<double>(10 - c.stop_trial) * (stop.candidate_spend_usd / c.stop_trial));
    // Later trials are not counted: the latched decision comes back unchanged.
    const EarlyStopDecision later = add_monitor_trial(monitor, trial("cand", "more", false, 5));
    EXPECT_EQ(later.candidate_trials, c.stop_trial);
    EXPECT_EQ(later.message, stop.message);
    EXPECT_EQ(current_early_stop_decision(monitor).candidate_trials, c.stop_trial);
  }
}

// A spend that is not a number could be any amount: it is over every budget, from the trial that
// makes it so, before any other stop rule, however the trials are fed.
TEST(EarlyStopMonitor, SpendThatIsNotANumberIsOverEveryBudget) {
  const double nan = std::nan("");
  const struct {
    const char* name;
    std::vector<double> costs;  // the spend is not a number from the second trial on
    double budget;
  } cases[] = {
      {"a NaN cost", {0.01, nan, 10}, 1},
      {"both infinities", {-kInf, kInf, 10}, 1},
      {"a large budget", {0.01, nan, 10}, 1e300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EarlyStopOptions options;
    options.max_spend_usd = c.budget;
    options.max_cost_per_success_usd = 0.5;
    options.min_paired_tasks = 2;
    std::vector<EvalTrial> trials;
    for (std::size_t k = 0; k < c.costs.size(); ++k) {
      trials.push_back(trial("cand", numbered("t", static_cast<int>(k)), true, c.costs[k]));
    }
    EarlyStopMonitor one_by_one = make_monitor(options);
    EXPECT_EQ(add_monitor_trial(one_by_one, trials[0]).action, EarlyStopAction::CONTINUE);
    const EarlyStopDecision d = add_monitor_trial(one_by_one, trials[1]);
    EXPECT_EQ(d.action, EarlyStopAction::STOP_BUDGET_EXCEEDED);
    EXPECT_EQ(d.message, "Eval spend is not a number after 2 trials, so it is over the $" +
                             format_fixed(c.budget, 2) + " budget.");
    EarlyStopMonitor batch = make_monitor(options);
    const EarlyStopDecision batched = add_monitor_trials(batch, trials);
    EXPECT_EQ(batched.action, EarlyStopAction::STOP_BUDGET_EXCEEDED);
    EXPECT_EQ(batched.candidate_trials, 2u);
  }
}

TEST(EarlyStopMonitor, BudgetOfZeroStopsBeforeTheFirstTrial) {
  EarlyStopOptions options;
  options.max_spend_usd = 0;
  EarlyStopMonitor monitor = make_monitor(options);
  EXPECT_EQ(decide_early_stop(monitor).action, EarlyStopAction::STOP_BUDGET_EXCEEDED);
  EXPECT_FALSE(monitor.stopped());  // nothing is latched until a trial is fed
}

// B(c) for only failures: (1 - c/2) / (1 - c) after one, (1 - (1-c)^3) / (3c (1-c)^2) after
// two; with c = 0.9 that is 5.5 and 37.
TEST(EarlyStopMonitor, MinimumAccuracyFactorsAndTheStopOnTrialTwenty) {
  EarlyStopOptions options;
  options.min_success_rate = 0.9;
  EarlyStopMonitor monitor = make_monitor(options);
  const EarlyStopDecision none = decide_early_stop(monitor);
  ASSERT_EQ(none.thresholds.size(), 1u);
  EXPECT_NEAR(none.thresholds[0].bayes_factor, 1.0, 1e-9);
  EXPECT_EQ(none.thresholds[0].threshold, 20.0);  // k = 1, alpha 0.05
  const double expected[] = {5.5, 37.0};
  for (int i = 1; i <= 20; ++i) {
    const EarlyStopDecision d = add_monitor_trial(monitor, trial("cand", numbered("t", i), false, 0.01));
    SCOPED_TRACE(i);
    if (i <= 2) {
      EXPECT_NEAR(d.thresholds[0].bayes_factor / expected[i - 1], 1.0, 1e-9);
    }
    if (i < 20) {
      EXPECT_EQ(d.action, EarlyStopAction::CONTINUE);  // however strong, before 20 trials
    } else {
      EXPECT_EQ(d.action, EarlyStopAction::STOP_BELOW_MIN_ACCURACY);
      EXPECT_EQ(d.message, "Success rate is significantly below the 90.0% minimum (0.0% over 20 trials).");
      EXPECT_FALSE(d.reference);
      EXPECT_FALSE(d.estimated_savings_usd);  // no total_tasks
    }
  }
}

TEST(EarlyStopMonitor, MinimumAccuracyOfOne) {
  EarlyStopOptions options;
  options.min_success_rate = 1.0;
  options.min_paired_tasks = 0;
  EarlyStopMonitor monitor = make_monitor(options);
  for (int i = 0; i < 3; ++i) {
    const EarlyStopDecision d = add_monitor_trial(monitor, trial("cand", numbered("t", i), true, 1));
    EXPECT_EQ(d.thresholds[0].bayes_factor, 1.0);
    EXPECT_EQ(d.action, EarlyStopAction::CONTINUE);
  }
  const EarlyStopDecision d = add_monitor_trial(monitor, trial("cand", "t9", false, 1));
  EXPECT_EQ(d.thresholds[0].bayes_factor, kInf);
  EXPECT_EQ(d.action, EarlyStopAction::STOP_BELOW_MIN_ACCURACY);
}

// Ten paired tasks the baseline passed and the candidate failed: 2^11 times the integral of
// p^10 over (1/2, 1) is 2047/11, and of (1-p)^10 is 1/11.
TEST(EarlyStopMonitor, DiscordantPairsTenToNone) {
  std::vector<EvalTrial> reference;
  add_tasks(reference, "base", 10, 0.01, [](int) { return true; });
  EarlyStopOptions options;
  options.min_paired_tasks = 10;
  EarlyStopMonitor monitor = make_monitor(options, reference);
  std::vector<EvalTrial> candidate;
  add_tasks(candidate, "cand", 10, 0.02, [](int) { return false; });
  const EarlyStopDecision d = add_monitor_trials(monitor, candidate);
  ASSERT_EQ(d.comparisons.size(), 1u);
  const ReferenceComparison& c = d.comparisons[0];
  EXPECT_EQ(c.discordant_against, 10u);
  EXPECT_EQ(c.discordant_favor, 0u);
  EXPECT_NEAR(c.bayes_factor_worse / (2047.0 / 11), 1.0, 1e-9);
  EXPECT_NEAR(c.bayes_factor_better / (1.0 / 11), 1.0, 1e-9);
  EXPECT_EQ(c.threshold, 20.0);
  EXPECT_EQ(d.action, EarlyStopAction::STOP_WORSE_THAN_BASELINE);
  EXPECT_EQ(d.reference, "base");  // the only reference configuration is the baseline
  EXPECT_EQ(d.message,
            "Candidate is significantly less accurate than baseline \"base\" (0.0% vs 100.0% on 10 "
            "shared tasks).");
}

TEST(EarlyStopMonitor, BetterThanBaselineOnlyWhenAsked) {
  std::vector<EvalTrial> reference;
  add_tasks(reference, "base", 12, 0.01, [](int) { return false; });
  add_tasks(reference, "other", 12, 0.01, [](int) { return false; });
  std::vector<EvalTrial> candidate;
  add_tasks(candidate, "cand", 12, 0.01, [](int) { return true; });
  for (bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    EarlyStopOptions options;
    options.baseline_config_id = "base";
    options.min_paired_tasks = 12;
    options.stop_when_better = asked;
    EarlyStopMonitor monitor = make_monitor(options, reference);
    const EarlyStopDecision d = add_monitor_trials(monitor, candidate);
    EXPECT_EQ(d.comparisons[0].bayes_factor_better, d.comparisons[1].bayes_factor_better);
    EXPECT_GT(d.comparisons[0].bayes_factor_better, d.comparisons[0].threshold);  // 8191/13 vs 40
    if (asked) {
      EXPECT_EQ(d.action, EarlyStopAction::STOP_BETTER_THAN_BASELINE);
      EXPECT_EQ(d.message, "Candidate is significantly more accurate than baseline \"base\" (100.0% vs 0.0%).");
      EXPECT_EQ(d.reference, "base");
    } else {
      EXPECT_EQ(d.action, EarlyStopAction::CONTINUE);
    }
  }
}

// With two reference configurations and no baseline named, both are compared as cheaper
// alternatives only: clearly more accurate and no dearer per task stops the run.
TEST(EarlyStopMonitor, DominatedOnlyByACheaperReference) {
  struct Case {
    double reference_cost;
    EarlyStopAction action;
  } cases[] = {
      {0.02, EarlyStopAction::STOP_DOMINATED_BY_CHEAPER},  // costs the same: "at most"
      {0.01, EarlyStopAction::STOP_DOMINATED_BY_CHEAPER},
      {0.03, EarlyStopAction::CONTINUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference_cost);
    std::vector<EvalTrial> reference;
    add_tasks(reference, "strong", 20, c.reference_cost, [](int) { return true; });
    add_tasks(reference, "weak", 20, 0.001, [](int) { return false; });
    EarlyStopMonitor monitor = make_monitor({}, reference);
    std::vector<EvalTrial> candidate;
    add_tasks(candidate, "cand", 20, 0.02, [](int k) { return k % 2 == 0; });
    const EarlyStopDecision d = add_monitor_trials(monitor, candidate);
    EXPECT_EQ(d.action, c.action);
    EXPECT_EQ(d.comparisons[0].threshold, 40.0);  // k = 2
    if (c.action == EarlyStopAction::STOP_DOMINATED_BY_CHEAPER) {
      EXPECT_EQ(d.reference, "strong");
      EXPECT_EQ(d.message, "Candidate is significantly less accurate than \"strong\" (50.0% vs "
                           "100.0%), which also costs less per task ($" +
                               format_fixed(c.reference_cost, 4) + " vs $0.0200).");
    }
  }
}

TEST(EarlyStopMonitor, ReferenceTasksTakeTheMajorityOutcomeAndMeanCost) {
  // Three runs with two passes, two with one, two with none.
  std::vector<EvalTrial> reference = {
      trial("base", "a", true, 0.1), trial("base", "a", false, 0.2), trial("base", "a", true, 0.3),
      trial("base", "b", true, 1.0), trial("base", "b", false, 3.0),
      trial("base", "c", false, 0.0), trial("base", "c", false, 0.0),
      trial("notask", std::nullopt, true, 9.0),  // no task id: no comparison, not counted in k
  };
  EarlyStopMonitor monitor = make_monitor({}, reference);
  add_monitor_trial(monitor, trial("cand", "a", false, 1));
  add_monitor_trial(monitor, trial("cand", "b", false, 1));
  const EarlyStopDecision d = add_monitor_trial(monitor, trial("cand", "c", false, 1));
  ASSERT_EQ(d.comparisons.size(), 1u);
  EXPECT_EQ(d.comparisons[0].threshold, 20.0);
  EXPECT_DOUBLE_EQ(d.comparisons[0].reference_success_rate, 2.0 / 3);
  EXPECT_EQ(d.comparisons[0].discordant_against, 2u);
  EXPECT_DOUBLE_EQ(d.comparisons[0].reference_avg_cost_per_task_usd, (0.6 / 3 + 4.0 / 2 + 0.0) / 3);
}

TEST(EarlyStopMonitor, CandidateFiguresCountEveryTrialButPairFirstResults) {
  std::vector<EvalTrial> reference = {trial("base", "a", true, 0.5), trial("base", "b", true, 0.5)};
  EarlyStopMonitor monitor = make_monitor({}, reference);
  const EarlyStopDecision empty = decide_early_stop(monitor);
  EXPECT_EQ(empty.candidate_cost_per_success_usd, 0.0);  // no trials: 0, not infinity
  EXPECT_NEAR(empty.comparisons[0].bayes_factor_worse, 1.0, 1e-12);  // no evidence either way
  add_monitor_trial(monitor, trial("cand", "a", false, 1.0));
  EarlyStopDecision d = add_monitor_trial(monitor, trial("other", "b", true, 100.0));  // ignored
  EXPECT_EQ(d.candidate_trials, 1u);
  EXPECT_EQ(d.candidate_cost_per_success_usd, kInf);  // trials but no passes
  d = add_monitor_trial(monitor, trial("cand", "a", true, 3.0));  // a second result on task a
  d = add_monitor_trial(monitor, trial("cand", std::nullopt, true, 2.0));
  EXPECT_EQ(d.candidate_trials, 3u);
  EXPECT_EQ(d.candidate_tasks, 1u);
  EXPECT_DOUBLE_EQ(d.candidate_success_rate, 2.0 / 3);
  EXPECT_DOUBLE_EQ(d.candidate_spend_usd, 6.0);
  EXPECT_DOUBLE_EQ(d.candidate_cost_per_success_usd, 3.0);
  EXPECT_DOUBLE_EQ(d.candidate_avg_cost_per_task_usd, 1.0);  // the first trial on task a
  EXPECT_EQ(d.paired_tasks, 1u);
  EXPECT_EQ(d.comparisons[0].candidate_success_rate, 0.0);    // still the first result
  EXPECT_EQ(d.comparisons[0].discordant_against, 1u);
}

TEST(EarlyStopMonitor, CostTestNeedsTwoTrialsAndShowsInfinityWithoutPasses) {
  EarlyStopOptions options;
  options.min_success_rate = 0.1;
  options.max_cost_per_success_usd = 0.5;
  options.min_paired_tasks = 0;
  EarlyStopMonitor monitor = make_monitor(options);
  EarlyStopDecision d = add_monitor_trial(monitor, trial("cand", "t0", false, 1.0));
  ASSERT_EQ(d.thresholds.size(), 1u);
  EXPECT_EQ(d.thresholds[0].kind, ThresholdKind::MIN_ACCURACY);
  for (int i = 1; i < 10 && !d.should_stop; ++i) {
    d = add_monitor_trial(monitor, trial("cand", numbered("t", i), false, 1.0));
    ASSERT_EQ(d.thresholds.size(), 2u);
    EXPECT_EQ(d.thresholds[1].kind, ThresholdKind::MAX_COST_PER_SUCCESS);
    EXPECT_EQ(d.thresholds[1].limit, 0.5);
    EXPECT_EQ(d.thresholds[0].threshold, 40.0);
  }
  // Every trial costs 1.0: the lower bound is 1.0, twice the limit, so the tested rate is 2 and
  // the factor infinite while the success rate's own factor stays small.
  EXPECT_EQ(d.action, EarlyStopAction::STOP_ABOVE_MAX_COST_PER_SUCCESS);
  EXPECT_EQ(d.thresholds[1].tested_success_rate, 2.0);
  EXPECT_EQ(d.candidate_trials, 2u);
  EXPECT_EQ(d.message, "Cost per successful task is significantly above the $0.5000 limit "
                       "($Infinity over 2 trials).");
}

// A factor that is NaN is no evidence at all: free trials under a $0 limit (0 / 0 as the
// tested rate) and a NaN minimum rate from a caller once stopped runs with a wrong message.
TEST(EarlyStopMonitor, NanBayesFactorNeverStops) {
  EarlyStopOptions free_trials;
  free_trials.max_cost_per_success_usd = 0.0;
  free_trials.min_paired_tasks = 0;
  EarlyStopOptions nan_rate;
  nan_rate.min_success_rate = std::nan("");
  nan_rate.min_paired_tasks = 0;
  EarlyStopOptions nan_alpha;
  nan_alpha.min_success_rate = 0.99;
  nan_alpha.alpha = std::nan("");
  nan_alpha.min_paired_tasks = 0;
  for (const EarlyStopOptions& options : {free_trials, nan_rate, nan_alpha}) {
    EarlyStopMonitor monitor = make_monitor(options);
    EarlyStopDecision d;
    for (int i = 0; i < 30; ++i) d = add_monitor_trial(monitor, trial("cand", numbered("t", i), false, 0.0));
    EXPECT_EQ(d.action, EarlyStopAction::CONTINUE);
    EXPECT_TRUE(std::isnan(d.thresholds.back().bayes_factor) || std::isnan(d.thresholds.back().threshold));
  }
}

// A spend that is not a number (a NaN cost, or costs of both infinities) gives no cost per
// success: it never meets the limit, so the test fails as soon as it runs, naming the candidate,
// and never before the minimum of tasks.
TEST(EarlyStopMonitor, CostThatIsNotANumberFailsTheCostLimit) {
  const double nan = std::nan("");
  const struct {
    const char* name;
    std::vector<double> costs;
  } cases[] = {
      {"a NaN cost", {0.01, nan, 0.01, 0.01}},
      {"both infinities", {kInf, -kInf, 0.01, 0.01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EarlyStopOptions options;
    options.max_cost_per_success_usd = 0.5;
    options.min_paired_tasks = 3;
    EarlyStopMonitor monitor = make_monitor(options);
    std::vector<EarlyStopAction> actions;
    EarlyStopDecision d;
    for (std::size_t k = 0; k < c.costs.size(); ++k) {
      d = add_monitor_trial(monitor, trial("cand", numbered("t", static_cast<int>(k)), true,
                                           c.costs[k]));
      actions.push_back(d.action);
    }
    EXPECT_EQ(actions, (std::vector<EarlyStopAction>{
                           EarlyStopAction::CONTINUE, EarlyStopAction::CONTINUE,
                           EarlyStopAction::STOP_ABOVE_MAX_COST_PER_SUCCESS,
                           EarlyStopAction::STOP_ABOVE_MAX_COST_PER_SUCCESS}));
    EXPECT_EQ(d.candidate_trials, 3u);
    EXPECT_EQ(d.message, "\"cand\" has no cost per successful task (its cost is not a number), "
                         "so it cannot meet the $0.5000 limit (3 trials).");
  }
}

TEST(EarlyStopMonitor, CandidateConfigurationIsTheFirstFedUnlessGiven) {
  EarlyStopOptions options;
  options.max_spend_usd = 10;
  EarlyStopMonitor first = make_monitor(options);
  add_monitor_trial(first, trial("x", "t", true, 1));
  EXPECT_EQ(add_monitor_trial(first, trial("y", "t", true, 1)).candidate_trials, 1u);
  EXPECT_EQ(first.options().candidate_config_id, "x");
  options.candidate_config_id = "y";
  EarlyStopMonitor given = make_monitor(options);
  EXPECT_EQ(add_monitor_trial(given, trial("x", "t", true, 1)).candidate_trials, 0u);
  EXPECT_EQ(add_monitor_trial(given, trial("y", "t", true, 1)).candidate_trials, 1u);
}

TEST(EarlyStopMonitor, BatchesStopFeedingAtTheFirstStop) {
  EarlyStopOptions options;
  options.max_spend_usd = 1.0;
  EarlyStopMonitor monitor = make_monitor(options);
  EXPECT_EQ(add_monitor_trials(monitor, {}).action, EarlyStopAction::CONTINUE);
  const std::vector<EvalTrial> batch = {trial("cand", "a", true, 0.4), trial("cand", "b", true, 0.7),
                                        trial("cand", "c", true, 0.1)};
  const EarlyStopDecision d = add_monitor_trials(monitor, batch);
  EXPECT_EQ(d.action, EarlyStopAction::STOP_BUDGET_EXCEEDED);
  EXPECT_EQ(d.candidate_trials, 2u);
  EXPECT_EQ(add_monitor_trials(monitor, {}).candidate_trials, 2u);
  EXPECT_EQ(add_monitor_trials(monitor, batch).candidate_trials, 2u);
}

TEST(EarlyStopMonitor, EnumerationTextsReadBothWays) {
  for (int i = 0; i <= static_cast<int>(EarlyStopAction::STOP_BETTER_THAN_BASELINE); ++i) {
    const auto action = static_cast<EarlyStopAction>(i);
    EXPECT_EQ(parse_early_stop_action(to_string(action)), action);
  }
  EXPECT_EQ(to_string(EarlyStopAction::STOP_DOMINATED_BY_CHEAPER), "STOP_DOMINATED_BY_CHEAPER");
  EXPECT_EQ(to_string(ThresholdKind::MAX_COST_PER_SUCCESS), "MAX_COST_PER_SUCCESS");
  EXPECT_EQ(parse_threshold_kind("MIN_ACCURACY"), ThresholdKind::MIN_ACCURACY);
  EXPECT_FALSE(parse_early_stop_action("continue"));
}

}  // namespace
}  // namespace quarvel
