// Dominance, exclusions, frontier order, marginal cost, knee point, sweet spot and summary.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/frontier.h"
#include "trial_builders.h"

namespace quarvel {
namespace {

using testing::add_config;

constexpr double kInf = std::numeric_limits<double>::infinity();

const ModelMetrics& config(const ParetoResult& r, const std::string& id) {
  for (const ModelMetrics& m : r.all_configurations) {
    if (m.config_id == id) return m;
  }
  ADD_FAILURE() << "no configuration " << id;
  return r.all_configurations.front();
}

std::vector<std::string> frontier_ids(const ParetoResult& r) {
  std::vector<std::string> ids;
  for (std::size_t i : r.frontier) ids.push_back(r.all_configurations[i].config_id);
  return ids;
}

using Names = std::vector<std::string>;

TEST(FrontierAnalysis, EmptyInputGivesEmptyResult) {
  const ParetoResult r = compute_frontier_analysis({}, {});
  EXPECT_TRUE(r.all_configurations.empty());
  EXPECT_TRUE(r.frontier.empty());
  EXPECT_TRUE(r.recommendations.empty());
  EXPECT_FALSE(r.sweet_spot || r.knee_point);
  EXPECT_FALSE(r.summary.highest_accuracy_config || r.summary.lowest_cost_config ||
               r.summary.maximum_yield_config);
  EXPECT_EQ(r.total_evaluated + r.optimal_count + r.dominated_count, 0u);
}

TEST(FrontierAnalysis, DominatedConfigurationListsEveryDominatorInListOrder) {
  std::vector<EvalTrial> trials;
  add_config(trials, "slow", 5, 10, 10);    // 0.5 at 2.0 per success
  add_config(trials, "cheap", 5, 10, 5);    // 0.5 at 1.0: cheaper, as accurate
  add_config(trials, "better", 6, 10, 12);  // 0.6 at 2.0: as cheap, more accurate
  add_config(trials, "pricey", 9, 10, 90);  // 0.9 at 10.0
  trials[10].config_name = "Cheap Config";
  const ParetoResult r = compute_frontier_analysis(trials, {});
  const ModelMetrics& slow = config(r, "slow");
  EXPECT_FALSE(slow.is_pareto_optimal);
  EXPECT_EQ(slow.dominance_status, DominanceStatus::DOMINATED);
  EXPECT_EQ(slow.dominated_by, (Names{"Cheap Config", "better"}));
  EXPECT_EQ(frontier_ids(r), (Names{"cheap", "better", "pricey"}));
  EXPECT_EQ(r.total_evaluated, 4u);
  EXPECT_EQ(r.optimal_count, 3u);
  EXPECT_EQ(r.dominated_count, 1u);
}

TEST(FrontierAnalysis, IdenticalConfigurationsTieAndTheLastTwinIsOptimal) {
  std::vector<EvalTrial> trials;
  add_config(trials, "a", 8, 10, 4);
  add_config(trials, "b", 8, 10, 4);
  add_config(trials, "c", 8, 10, 4);
  add_config(trials, "d", 9, 10, 100);
  const ParetoResult r = compute_frontier_analysis(trials, {});
  EXPECT_EQ(config(r, "a").dominance_status, DominanceStatus::TIE);
  EXPECT_EQ(config(r, "b").dominance_status, DominanceStatus::TIE);
  EXPECT_EQ(config(r, "c").dominance_status, DominanceStatus::OPTIMAL);
  EXPECT_EQ(config(r, "d").dominance_status, DominanceStatus::OPTIMAL);
  for (const char* id : {"a", "b", "c"}) EXPECT_TRUE(config(r, id).is_pareto_optimal) << id;
  EXPECT_EQ(frontier_ids(r), (Names{"a", "b", "c", "d"}));
}

TEST(FrontierAnalysis, SampleSizeExclusionStillDominatesOthers) {
  std::vector<EvalTrial> trials;
  add_config(trials, "tiny", 3, 3, 3);    // 1.0 at 1.0, only 3 trials
  add_config(trials, "big", 16, 20, 32);  // 0.8 at 2.0
  add_config(trials, "edge", 4, 5, 2);    // 0.8 at 0.5, exactly the minimum: kept
  ParetoAnalysisOptions options;
  options.min_sample_size = 5;
  const ParetoResult r = compute_frontier_analysis(trials, options);
  const ModelMetrics& tiny = config(r, "tiny");
  EXPECT_FALSE(tiny.is_pareto_optimal);
  EXPECT_EQ(tiny.dominance_status, DominanceStatus::DOMINATED);
  EXPECT_EQ(tiny.dominated_by, (Names{"INSUFFICIENT_SAMPLE_SIZE (<5)"}));
  EXPECT_EQ(config(r, "big").dominated_by, (Names{"tiny", "edge"}));
  EXPECT_TRUE(config(r, "edge").is_pareto_optimal);
  EXPECT_FALSE(config(r, "edge").dominated_by.has_value());

  options.min_sample_size = 0;  // disables the test
  EXPECT_TRUE(config(compute_frontier_analysis(trials, options), "tiny").is_pareto_optimal);
}

TEST(FrontierAnalysis, BudgetExclusionReplacesSampleSizeReason) {
  std::vector<EvalTrial> trials;
  add_config(trials, "tiny-pricey", 2, 2, 4);  // 2.0 per success, 2 trials
  add_config(trials, "never", 0, 10, 1);       // +inf per success
  add_config(trials, "at-ceiling", 5, 10, 10);  // exactly 2.0: not above the ceiling
  add_config(trials, "ok", 5, 10, 5);
  ParetoAnalysisOptions options;
  options.min_sample_size = 5;
  options.max_cost_per_task_usd = 1.5;
  ParetoResult r = compute_frontier_analysis(trials, options);
  EXPECT_EQ(config(r, "tiny-pricey").dominated_by, (Names{"BUDGET_CEILING_EXCEEDED"}));
  EXPECT_EQ(config(r, "never").dominated_by, (Names{"BUDGET_CEILING_EXCEEDED"}));
  EXPECT_EQ(config(r, "at-ceiling").dominated_by, (Names{"BUDGET_CEILING_EXCEEDED"}));

  options.max_cost_per_task_usd = 2.0;
  r = compute_frontier_analysis(trials, options);
  // Dominated, not excluded; the excluded tiny configuration still dominates it.
  EXPECT_EQ(config(r, "at-ceiling").dominated_by, (Names{"tiny-pricey", "ok"}));
  EXPECT_EQ(config(r, "tiny-pricey").dominated_by, (Names{"INSUFFICIENT_SAMPLE_SIZE (<5)"}));
  EXPECT_EQ(config(r, "never").dominated_by, (Names{"BUDGET_CEILING_EXCEEDED"}));
}

// Each row: two configurations and the options; whether "cheap" (cheaper and more accurate
// than "fast") dominates "fast".
struct LatencyCase {
  const char* name;
  std::optional<double> cheap_p95;
  std::optional<double> fast_p95;
  std::optional<double> max_p95;
  bool use_3d;
  bool cheap_dominates;
};

constexpr LatencyCase kLatencyCases[] = {
    {"no veto without the option", 500, 100, std::nullopt, false, true},
    {"veto when the dominator is slower", 500, 100, 1.0, false, false},
    {"veto value itself is not compared", 500, 100, 1e9, false, false},
    {"no veto when the dominator is faster", 50, 100, 1.0, false, true},
    {"no veto when a P95 is zero", 500, 0, 1.0, false, true},
    {"no veto when a P95 is missing", 500, std::nullopt, 1.0, false, true},
    {"3D rule: slower does not dominate", 500, 100, std::nullopt, true, false},
    {"3D rule: no worse on all axes dominates", 100, 100, std::nullopt, true, true},
    {"3D without both P95s falls back to 2D", 500, std::nullopt, std::nullopt, true, true},
    {"3D replaces the veto", 500, 0, 1.0, true, false},
};

TEST(FrontierAnalysis, LatencyVetoAndThreeAxisRule) {
  for (const LatencyCase& c : kLatencyCases) {
    SCOPED_TRACE(c.name);
    std::vector<EvalTrial> trials;
    add_config(trials, "fast", 8, 10, 8, c.fast_p95);   // 0.8 at 1.0
    add_config(trials, "cheap", 9, 10, 4.5, c.cheap_p95);  // 0.9 at 0.5
    ParetoAnalysisOptions options;
    options.max_p95_duration_ms = c.max_p95;
    options.enable_3d_optimization = c.use_3d;
    const ParetoResult r = compute_frontier_analysis(trials, options);
    EXPECT_EQ(!config(r, "fast").is_pareto_optimal, c.cheap_dominates);
    EXPECT_TRUE(config(r, "cheap").is_pareto_optimal);
  }
}

TEST(FrontierAnalysis, StatisticalConfidenceChangesDominanceOnly) {
  std::vector<EvalTrial> trials;
  add_config(trials, "lucky", 1, 1, 1);      // rate 1.0, bound 0.2065, 1.0 per success
  add_config(trials, "steady", 18, 20, 18);  // rate 0.9, bound ~0.70, 1.0 per success
  ParetoResult r = compute_frontier_analysis(trials, {});
  EXPECT_EQ(config(r, "steady").dominated_by, (Names{"lucky"}));

  ParetoAnalysisOptions options;
  options.use_statistical_confidence = true;
  r = compute_frontier_analysis(trials, options);
  EXPECT_EQ(config(r, "lucky").dominated_by, (Names{"steady"}));
  EXPECT_EQ(r.summary.highest_accuracy_config, 0u) << "the summary keeps the plain rate";
}

TEST(FrontierAnalysis, StatisticalConfidenceTieUsesTheBound) {
  std::vector<EvalTrial> trials;
  add_config(trials, "x", 18, 20, 18);
  add_config(trials, "y", 18, 20, 18);
  ParetoAnalysisOptions options;
  options.use_statistical_confidence = true;
  const ParetoResult r = compute_frontier_analysis(trials, options);
  EXPECT_EQ(config(r, "x").dominance_status, DominanceStatus::TIE);
  EXPECT_EQ(config(r, "y").dominance_status, DominanceStatus::OPTIMAL);
}

TEST(FrontierAnalysis, FrontierOrderMarginalCostAndKnee) {
  std::vector<EvalTrial> trials;
  add_config(trials, "top", 8, 10, 80);   // 0.8 at 10
  add_config(trials, "low", 5, 10, 5);    // 0.5 at 1
  add_config(trials, "mid", 7, 10, 14);   // 0.7 at 2
  const ParetoResult r = compute_frontier_analysis(trials, {});
  EXPECT_EQ(frontier_ids(r), (Names{"low", "mid", "top"}));
  EXPECT_FALSE(config(r, "low").marginal_cost_per_accuracy_gain.has_value());
  // (2 - 1) / 19.999999999999996 is 0.05000000000000001 before rounding to 6 decimals.
  EXPECT_EQ(config(r, "mid").marginal_cost_per_accuracy_gain, 0.05);
  EXPECT_EQ(config(r, "top").marginal_cost_per_accuracy_gain, 0.8);
  ASSERT_TRUE(r.knee_point.has_value());
  EXPECT_EQ(r.all_configurations[*r.knee_point].config_id, "mid");
}

TEST(FrontierAnalysis, EqualSuccessRatesOrderByCostAndGetNoMarginalCost) {
  // With the latency veto both stay on the frontier at the same success rate.
  std::vector<EvalTrial> trials;
  add_config(trials, "slow-cheap", 8, 10, 4, 900);
  add_config(trials, "fast-pricey", 8, 10, 8, 100);
  ParetoAnalysisOptions options;
  options.max_p95_duration_ms = 1000;
  const ParetoResult r = compute_frontier_analysis(trials, options);
  EXPECT_EQ(frontier_ids(r), (Names{"slow-cheap", "fast-pricey"}));
  EXPECT_FALSE(config(r, "fast-pricey").marginal_cost_per_accuracy_gain.has_value());
  EXPECT_EQ(r.all_configurations[*r.knee_point].config_id, "slow-cheap");
}

TEST(FrontierAnalysis, KneePointPicksTheSharpestBendFirstOnTies) {
  std::vector<EvalTrial> trials;
  add_config(trials, "a", 1, 4, 1);    // 0.25 at 1
  add_config(trials, "b", 2, 4, 4);    // 0.5 at 2
  add_config(trials, "c", 3, 4, 9);    // 0.75 at 3
  add_config(trials, "d", 4, 4, 16);   // 1.0 at 4 -- a straight line: both diffs are 0
  ParetoResult r = compute_frontier_analysis(trials, {});
  EXPECT_EQ(r.all_configurations[*r.knee_point].config_id, "b");

  trials.clear();
  add_config(trials, "a", 1, 4, 1);     // 0.25 at 1
  add_config(trials, "b", 2, 4, 4);     // 0.5 at 2
  add_config(trials, "c", 3, 4, 9);     // 0.75 at 3
  add_config(trials, "d", 4, 4, 200);   // 1.0 at 50: the bend is at c
  r = compute_frontier_analysis(trials, {});
  EXPECT_EQ(r.all_configurations[*r.knee_point].config_id, "c");
}

TEST(FrontierAnalysis, SweetSpotIsCheapestMeetingTheSla) {
  std::vector<EvalTrial> trials;
  add_config(trials, "low", 5, 10, 5);     // 0.5 at 1
  add_config(trials, "ok", 8, 10, 16);     // 0.8 at 2
  add_config(trials, "best", 9, 10, 45);   // 0.9 at 5
  ParetoResult r = compute_frontier_analysis(trials, {});
  EXPECT_EQ(r.all_configurations[*r.sweet_spot].config_id, "ok");

  ParetoAnalysisOptions options;
  options.min_success_rate = 0.85;
  r = compute_frontier_analysis(trials, options);
  EXPECT_EQ(r.all_configurations[*r.sweet_spot].config_id, "best");

  options.min_success_rate = 0.95;  // nobody reaches it: the last frontier member
  r = compute_frontier_analysis(trials, options);
  EXPECT_EQ(r.all_configurations[*r.sweet_spot].config_id, "best");
}

TEST(FrontierAnalysis, SummaryTakesTheEarliestBest) {
  std::vector<EvalTrial> trials;
  add_config(trials, "a", 9, 10, 9);     // 0.9, avg 0.9, 1.0 per success
  add_config(trials, "b", 9, 10, 9);     // same as a
  add_config(trials, "c", 5, 10, 2);     // avg 0.2, 0.4 per success
  add_config(trials, "d", 0, 10, 1);     // +inf per success
  add_config(trials, "e", 0, 10, 3);     // +inf per success
  const ParetoResult r = compute_frontier_analysis(trials, {});
  EXPECT_EQ(r.summary.highest_accuracy_config, 0u);
  EXPECT_EQ(r.summary.lowest_cost_config, 3u);  // d: 0.1 per task
  EXPECT_EQ(r.summary.maximum_yield_config, 2u);
  EXPECT_EQ(config(r, "d").cost_per_successful_task_usd, kInf);
}

TEST(FrontierAnalysis, NotANumberCostLosesEveryComparison) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<EvalTrial> trials;
  add_config(trials, "odd", 5, 10, nan);    // 0.5 at NaN: dominates nobody, dominated by nobody
  add_config(trials, "best", 9, 10, 9);     // 0.9 at 1.0
  add_config(trials, "worse", 7, 10, 14);   // 0.7 at 2.0
  ParetoAnalysisOptions options;
  options.max_cost_per_task_usd = 5;        // NaN is not above the ceiling
  ParetoResult r = compute_frontier_analysis(trials, options);
  EXPECT_EQ(config(r, "odd").dominance_status, DominanceStatus::OPTIMAL);
  EXPECT_EQ(config(r, "worse").dominated_by, (Names{"best"}));
  EXPECT_EQ(frontier_ids(r), (Names{"odd", "best"}));
  ASSERT_TRUE(config(r, "best").marginal_cost_per_accuracy_gain.has_value());
  EXPECT_TRUE(std::isnan(*config(r, "best").marginal_cost_per_accuracy_gain));
  EXPECT_EQ(r.summary.maximum_yield_config, 0u) << "NaN differences never move an element";

  // Three NaN costs on the frontier: every knee window is NaN, so there is no knee point, and
  // the sweet spot stays with the first member of the SLA set.
  trials.clear();
  add_config(trials, "x", 5, 10, nan);
  add_config(trials, "y", 8, 10, nan);
  add_config(trials, "z", 9, 10, nan);
  r = compute_frontier_analysis(trials, {});
  EXPECT_EQ(frontier_ids(r), (Names{"x", "y", "z"}));
  EXPECT_FALSE(r.knee_point.has_value());
  ASSERT_TRUE(r.sweet_spot.has_value());
  EXPECT_EQ(r.all_configurations[*r.sweet_spot].config_id, "y");
}

TEST(FirstConfigBy, StableOnEqualAndInfiniteValues) {
  std::vector<ModelMetrics> metrics(4);
  const double costs[] = {kInf, 3, kInf, 3};
  for (std::size_t i = 0; i < 4; ++i) metrics[i].cost_per_successful_task_usd = costs[i];
  const auto cheapest = [](const ModelMetrics& l, const ModelMetrics& r) {
    return r.cost_per_successful_task_usd - l.cost_per_successful_task_usd;
  };
  EXPECT_EQ(first_config_by(metrics, cheapest), 1u);
  EXPECT_FALSE(first_config_by({}, cheapest).has_value());
}

}  // namespace
}  // namespace quarvel
