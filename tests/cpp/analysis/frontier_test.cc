// Per-configuration metrics and the metric helpers shared with the step analysis; dominance,
// exclusions, frontier order, marginal cost, knee point, sweet spot and summary.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/frontier.h"
#include "common/sort.h"
#include "trial_builders.h"

namespace quarvel {
namespace {

using testing::add_config;
using testing::add_trials;
using testing::make_trial;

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

// ---- Metrics ----

struct WilsonCase {
  std::uint64_t passed;
  std::uint64_t total;
  double expected;
};

// Expected values: the bound computed in Python doubles with the same z and z^2, then rounded
// with decimal.Decimal(w).quantize(Decimal("0.0001"), ROUND_HALF_UP).
constexpr WilsonCase kWilsonCases[] = {
    {12, 20, 0.3866}, {1, 1, 0.2065},  {0, 1, 0.0},       {5, 5, 0.5655},
    {30, 30, 0.8865}, {0, 30, 0.0},    {9, 10, 0.5959},   {50, 100, 0.4038},
    {999, 1000, 0.9944}, {1, 2, 0.0945}, {0, 0, 0.0},
};

TEST(WilsonLowerBound, MatchesRoundedReferenceValues) {
  for (const WilsonCase& c : kWilsonCases) {
    SCOPED_TRACE(std::to_string(c.passed) + "/" + std::to_string(c.total));
    const double w = wilson_lower_bound(c.passed, c.total);
    EXPECT_EQ(w, c.expected);
    EXPECT_FALSE(std::signbit(w)) << "a zero bound must be +0.0";
  }
}

TEST(RoundingHelpers, HalfUpAndThroughFixed) {
  EXPECT_EQ(round_half_up(2.5), 3);
  EXPECT_EQ(round_half_up(2.4999), 2);
  EXPECT_EQ(round_half_up(-2.5), -2);
  EXPECT_EQ(round_half_up(79.99999999999999), 80);
  // Rounding acts on the exact value of the double: 1.005 lies below 1.005.
  EXPECT_EQ(round_through_fixed(1.005, 2), 1.0);
  EXPECT_EQ(round_through_fixed(0.125, 2), 0.13);
  EXPECT_EQ(round_through_fixed(kInf, 4), kInf);
  EXPECT_TRUE(std::isnan(round_through_fixed(std::nan(""), 4)));
}

TEST(PercentileOfSorted, PicksFloorOfRankAndHandlesEmpty) {
  const std::vector<double> one = {7};
  const std::vector<double> three = {100, 200, 300};
  const std::vector<double> twenty = [] {
    std::vector<double> v;
    for (int i = 1; i <= 20; ++i) v.push_back(i);
    return v;
  }();
  EXPECT_EQ(percentile_of_sorted(one, 0.95), 7);
  EXPECT_EQ(percentile_of_sorted(three, 0.5), 200);
  EXPECT_EQ(percentile_of_sorted(three, 0.95), 300);
  EXPECT_EQ(percentile_of_sorted(twenty, 0.95), 20);  // floor(19.0) is the last index
  EXPECT_EQ(percentile_of_sorted(twenty, 0.5), 11);
  EXPECT_FALSE(percentile_of_sorted(std::vector<double>{}, 0.5).has_value());
}

TEST(SampleSizeAdequacy, Boundaries) {
  EXPECT_EQ(sample_size_adequacy_for(9), SampleSizeAdequacy::PRELIMINARY_LOW_SAMPLE);
  EXPECT_EQ(sample_size_adequacy_for(10), SampleSizeAdequacy::SUFFICIENT);
  EXPECT_EQ(sample_size_adequacy_for(29), SampleSizeAdequacy::SUFFICIENT);
  EXPECT_EQ(sample_size_adequacy_for(30), SampleSizeAdequacy::ROBUST);
}

TEST(EnumText, EveryValueRoundTrips) {
  for (auto v : {SampleSizeAdequacy::ROBUST, SampleSizeAdequacy::SUFFICIENT,
                 SampleSizeAdequacy::PRELIMINARY_LOW_SAMPLE}) {
    EXPECT_EQ(parse_sample_size_adequacy(to_string(v)), v);
  }
  for (auto v : {DominanceStatus::OPTIMAL, DominanceStatus::DOMINATED, DominanceStatus::TIE}) {
    EXPECT_EQ(parse_dominance_status(to_string(v)), v);
  }
  for (auto v : {RecommendationKind::UPGRADE, RecommendationKind::DOWNGRADE,
                 RecommendationKind::ELIMINATE, RecommendationKind::SWEET_SPOT,
                 RecommendationKind::KNEE_POINT, RecommendationKind::SAMPLE_SIZE_WARNING}) {
    EXPECT_EQ(parse_recommendation_kind(to_string(v)), v);
  }
  EXPECT_EQ(to_string(RecommendationKind::SAMPLE_SIZE_WARNING), "SAMPLE_SIZE_WARNING");
  EXPECT_FALSE(parse_dominance_status("optimal").has_value());
}

TEST(ConfigurationMetrics, GroupsInFirstAppearanceOrderWithIdentityOfFirstTrial) {
  std::vector<EvalTrial> trials;
  EvalTrial b1 = make_trial("b", true, 0.2);
  b1.config_name = "Bee";
  b1.model = "m-b";
  b1.provider = "p-b";
  b1.prompt_version = "v2";
  EvalTrial a1 = make_trial("a", false, 0.1);
  EvalTrial b2 = make_trial("b", false, 0.4);
  b2.config_name = "Other name";
  b2.model = "other";
  EvalTrial empty_id = make_trial("", true, 0.0);
  trials = {b1, a1, b2, empty_id};

  const ParetoResult r = compute_frontier_analysis(trials, {});
  ASSERT_EQ(r.all_configurations.size(), 3u);
  const ModelMetrics& b = r.all_configurations[0];
  EXPECT_EQ(b.config_id, "b");
  EXPECT_EQ(b.config_name, "Bee");
  EXPECT_EQ(b.model, "m-b");
  EXPECT_EQ(b.provider, "p-b");
  EXPECT_EQ(b.prompt_version, "v2");
  EXPECT_EQ(b.total_trials, 2u);
  EXPECT_EQ(b.passed_trials, 1u);
  EXPECT_EQ(b.success_rate, 0.5);
  EXPECT_EQ(b.total_cost_usd, 0.2 + 0.4);
  EXPECT_EQ(b.avg_cost_per_task_usd, (0.2 + 0.4) / 2);
  EXPECT_EQ(b.cost_per_successful_task_usd, 0.2 + 0.4);

  const ModelMetrics& a = r.all_configurations[1];
  EXPECT_EQ(a.config_name, "a") << "an empty name falls back to the id";
  EXPECT_FALSE(a.prompt_version.has_value());
  EXPECT_EQ(r.all_configurations[2].config_id, "");
  EXPECT_EQ(r.total_evaluated, 3u);
}

TEST(ConfigurationMetrics, CostPerSuccessWhenNothingPassed) {
  std::vector<EvalTrial> trials;
  add_trials(trials, "paid", 0, 3, 0.1);
  add_trials(trials, "free", 0, 3, 0.0);
  const ParetoResult r = compute_frontier_analysis(trials, {});
  EXPECT_EQ(r.all_configurations[0].cost_per_successful_task_usd, kInf);
  EXPECT_EQ(r.all_configurations[1].cost_per_successful_task_usd, 0.0);
  // The free configuration is the cheapest by every measure.
  EXPECT_EQ(r.summary.maximum_yield_config, 1u);
  EXPECT_EQ(r.summary.lowest_cost_config, 1u);
}

TEST(ConfigurationMetrics, DurationsTokensAndErrors) {
  std::vector<EvalTrial> trials = {
      make_trial("c", true, 0.1, 300), make_trial("c", false, 0.1, 100),
      make_trial("c", false, 0.1),      make_trial("c", false, 0.1, 200),
      make_trial("d", true, 0.1, 42),
  };
  trials[0].prompt_tokens = 10;
  trials[1].prompt_tokens = 5;
  trials[0].completion_tokens = 0;
  trials[2].cached_tokens = 3;
  trials[3].reasoning_tokens = -2;
  trials[0].reasoning_tokens = 2;
  trials[0].cache_write_tokens = 99;
  trials[1].error_category = "TIMEOUT";
  trials[3].error_category = "TIMEOUT";

  const ParetoResult r = compute_frontier_analysis(trials, {});
  const ModelMetrics& c = r.all_configurations[0];
  EXPECT_EQ(c.p50_duration_ms, 200);
  EXPECT_EQ(c.p95_duration_ms, 300);
  EXPECT_EQ(c.total_prompt_tokens, 15);
  EXPECT_FALSE(c.total_completion_tokens.has_value()) << "a zero sum is absent";
  EXPECT_EQ(c.total_cached_tokens, 3);
  EXPECT_FALSE(c.total_reasoning_tokens.has_value()) << "2 + -2 sums to zero";
  ASSERT_TRUE(c.error_breakdown.has_value());
  EXPECT_EQ(*c.error_breakdown,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"TIMEOUT", 2}, {"UNKNOWN", 1}}));
  const ModelMetrics& d = r.all_configurations[1];
  EXPECT_EQ(d.p50_duration_ms, 42);
  EXPECT_EQ(d.p95_duration_ms, 42);
  EXPECT_FALSE(d.error_breakdown.has_value());
  EXPECT_FALSE(d.total_prompt_tokens.has_value());
}

TEST(ConfigurationMetrics, ManyErrorCategoriesKeepFirstSeenOrderAndCounts) {
  // Forty categories with names too long for the short-string buffer, seen in three rounds:
  // category k fails (k % 3) + 1 times. Past the first few categories the counts go through a
  // lookup table, which must keep the first-seen order and find the earlier keys.
  const auto category = [](int k) { return testing::numbered("category-number-", k); };
  std::vector<EvalTrial> trials;
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 40; ++k) {
      if (k % 3 < round) continue;
      trials.push_back(make_trial("c", false, 0.1));
      trials.back().error_category = category(k);
    }
  }
  trials.push_back(make_trial("c", false, 0.1));  // no category
  trials.push_back(make_trial("c", true, 0.1));   // passed: not counted

  std::vector<std::pair<std::string, std::uint64_t>> expected;
  for (int k = 0; k < 40; ++k) expected.emplace_back(category(k), k % 3 + 1);
  expected.emplace_back("UNKNOWN", 1);
  const ParetoResult r = compute_frontier_analysis(trials, {});
  EXPECT_EQ(r.all_configurations[0].error_breakdown, expected);
}

TEST(ConfigurationMetrics, NoDurationsLeavesPercentilesAbsent) {
  std::vector<EvalTrial> trials;
  add_trials(trials, "c", 2, 1, 0.1);
  const ParetoResult r = compute_frontier_analysis(trials, {});
  EXPECT_FALSE(r.all_configurations[0].p50_duration_ms.has_value());
  EXPECT_FALSE(r.all_configurations[0].p95_duration_ms.has_value());
}

TEST(ConfigurationMetrics, WilsonBoundOfTwelveOfTwenty) {
  std::vector<EvalTrial> trials;
  add_trials(trials, "c", 12, 8, 0.01);
  const ParetoResult r = compute_frontier_analysis(trials, {});
  EXPECT_EQ(r.all_configurations[0].success_rate, 0.6);
  EXPECT_EQ(r.all_configurations[0].success_rate_wilson_lower, 0.3866);
  EXPECT_EQ(r.all_configurations[0].sample_size_adequacy, SampleSizeAdequacy::SUFFICIENT);
}

// ---- The frontier ----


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

// The analysis keeps each dominator list as positions; named, it is the result above.
TEST(FrontierAnalysis, KeepsDominatorsAsPositionsUntilNamed) {
  std::vector<EvalTrial> trials;
  add_config(trials, "slow", 5, 10, 10);  // dominated by the three others
  add_config(trials, "cheap", 5, 10, 5);
  add_config(trials, "better", 6, 10, 12);
  add_config(trials, "tiny", 3, 3, 3);  // excluded by its sample size, still dominating
  trials[0].config_name = "Slow, Config";
  trials[10].config_name = "Cheap, Config";
  const ParetoAnalysisOptions options{.min_sample_size = 5};
  const FrontierAnalysis analysis = analyze_frontier(trials, options);
  const std::vector<ModelMetrics>& all = analysis.result.all_configurations;
  EXPECT_EQ(analysis.dominator_offsets, (std::vector<std::size_t>{0, 3, 4, 5, 5}));
  EXPECT_EQ(analysis.dominators, (std::vector<std::uint32_t>{1, 2, 3, 3, 3}));
  EXPECT_FALSE(all[0].dominated_by.has_value());
  EXPECT_EQ(all[3].dominated_by, (Names{"INSUFFICIENT_SAMPLE_SIZE (<5)"}));

  const ModelMetrics slow = named_configuration(analysis, 0);
  EXPECT_EQ(slow.dominated_by, (Names{"Cheap, Config", "better", "tiny"}));
  EXPECT_EQ(named_configuration(analysis, 3).dominated_by, all[3].dominated_by);
  // The elimination advice lists them too, written only when asked for.
  const ParetoResult named = compute_frontier_analysis(trials, options);
  ASSERT_EQ(named.recommendations.size(), analysis.result.recommendations.size());
  for (std::size_t k = 0; k < named.recommendations.size(); ++k) {
    EXPECT_EQ(named_recommendation(analysis, k), named.recommendations[k]) << k;
  }
  EXPECT_EQ(analysis.result.recommendations[0].description, "");
  const Recommendation& eliminate = named.recommendations[0];
  EXPECT_EQ(eliminate.description,
            "Slow, Config is mathematically dominated by [Cheap, Config, better, tiny]. You are "
            "paying more per successful task for lower or identical reliability.");
  // The suggestion is the list up to its first ", ".
  EXPECT_EQ(eliminate.suggested_config_id, "Cheap");
  EXPECT_EQ(named.recommendations[3].suggested_config_id, "INSUFFICIENT_SAMPLE_SIZE (<5)");
  EXPECT_EQ(named.all_configurations[0].dominated_by, slow.dominated_by);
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
  ParetoResult r = compute_frontier_analysis(trials, {});
  EXPECT_EQ(config(r, "odd").dominance_status, DominanceStatus::OPTIMAL);
  EXPECT_EQ(config(r, "worse").dominated_by, (Names{"best"}));
  EXPECT_EQ(frontier_ids(r), (Names{"odd", "best"}));
  ASSERT_TRUE(config(r, "best").marginal_cost_per_accuracy_gain.has_value());
  EXPECT_TRUE(std::isnan(*config(r, "best").marginal_cost_per_accuracy_gain));
  EXPECT_EQ(r.summary.maximum_yield_config, 1u) << "listed first, yet not of maximum yield";

  // Three NaN costs on the frontier: every knee window is NaN, so there is no knee point, and
  // no member has a cost that could make it the sweet spot.
  trials.clear();
  add_config(trials, "x", 5, 10, nan);
  add_config(trials, "y", 8, 10, nan);
  add_config(trials, "z", 9, 10, nan);
  r = compute_frontier_analysis(trials, {});
  EXPECT_EQ(frontier_ids(r), (Names{"x", "y", "z"}));
  EXPECT_FALSE(r.knee_point.has_value());
  EXPECT_FALSE(r.sweet_spot.has_value());
  EXPECT_TRUE(r.recommendations.empty() ||
              r.recommendations[0].kind != RecommendationKind::SWEET_SPOT);
}

// A configuration without a cost (a NaN total, as a rate that is not a number gives when
// repricing) is never the sweet spot, nor the most expensive member its savings are told
// against: the cheapest member with a cost that meets the SLA is, else the last member with a
// cost.
TEST(FrontierAnalysis, ConfigurationWithoutCostIsNeverTheSweetSpotNorTheKnee) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<EvalTrial> trials;
    std::optional<std::string> sweet_spot;
    std::optional<std::string> recommended;  // the SWEET_SPOT recommendation's configuration
    std::optional<std::string> knee;
  };
  std::vector<Case> cases;
  {
    Case c{"both meet the SLA, the one without cost first in frontier order", {}, "ok", "ok",
           "ok"};
    add_config(c.trials, "nan", 8, 10, nan);  // 0.8 at NaN
    add_config(c.trials, "ok", 9, 10, 18);    // 0.9 at 2.0
    cases.push_back(std::move(c));
  }
  {
    Case c{"only the one without cost meets the SLA", {}, "low", std::nullopt, "low"};
    add_config(c.trials, "nan", 9, 10, nan);  // 0.9 at NaN
    add_config(c.trials, "low", 5, 10, 5);    // 0.5 at 1.0
    cases.push_back(std::move(c));
  }
  {
    // Every window of three holds the one without cost: no slope can be told, so no knee.
    Case c{"the one without cost first in frontier order, below the SLA", {}, "ok", "ok",
           std::nullopt};
    add_config(c.trials, "nan", 5, 10, nan);  // 0.5 at NaN
    add_config(c.trials, "ok", 8, 10, 8);     // 0.8 at 1.0
    add_config(c.trials, "top", 10, 10, 40);  // 1.0 at 4.0
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParetoResult r = compute_frontier_analysis(c.trials, {});
    ASSERT_EQ(r.sweet_spot.has_value(), c.sweet_spot.has_value());
    if (c.sweet_spot) {
      EXPECT_EQ(r.all_configurations[*r.sweet_spot].config_id, *c.sweet_spot);
    }
    std::optional<std::string> recommended;
    for (const Recommendation& rec : r.recommendations) {
      EXPECT_NE(rec.suggested_config_id, "nan");
      if (rec.kind == RecommendationKind::SWEET_SPOT) recommended = rec.suggested_config_id;
    }
    EXPECT_EQ(recommended, c.recommended);
    ASSERT_EQ(r.knee_point.has_value(), c.knee.has_value());
    if (c.knee) {
      EXPECT_EQ(r.all_configurations[*r.knee_point].config_id, *c.knee);
    }
  }
  {
    std::vector<EvalTrial> trials;
    add_config(trials, "nan", 8, 10, nan);
    EXPECT_FALSE(compute_frontier_analysis(trials, {}).knee_point.has_value());
  }
  // Savings are told against the most expensive member that has a cost.
  const ParetoResult r = compute_frontier_analysis(cases[2].trials, {});
  ASSERT_FALSE(r.recommendations.empty());
  EXPECT_EQ(r.recommendations[0].estimated_cost_savings_percent, 75);
}

// A configuration without a cost (a NaN total) has no cost per success either, also when
// nothing passed (not the 0 of a free one), so it dominates nothing, is outside any budget
// ceiling, and is never the lowest-cost nor the maximum-yield configuration, wherever it is
// listed.
TEST(FrontierAnalysis, ConfigurationWithoutCostIsNeverCheapestNorWithinTheCeiling) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<EvalTrial> trials;
    std::optional<std::string> lowest_cost;
    std::optional<std::string> maximum_yield;
  };
  std::vector<Case> cases;
  {
    Case c{"listed first", {}, "cheap", "cheap"};
    add_config(c.trials, "nan", 9, 10, nan);
    add_config(c.trials, "dear", 9, 10, 90);   // avg 9, 10 per success
    add_config(c.trials, "cheap", 5, 10, 5);   // avg 0.5, 1 per success
    cases.push_back(std::move(c));
  }
  {
    Case c{"listed between", {}, "low-avg", "low-yield"};
    add_config(c.trials, "low-yield", 8, 10, 8);  // avg 0.8, 1 per success
    add_config(c.trials, "nan", 1, 10, nan);
    add_config(c.trials, "low-avg", 1, 10, 2);    // avg 0.2, 2 per success
    cases.push_back(std::move(c));
  }
  {
    // A priced configuration that never passed still has the larger yield: +inf is a number.
    Case c{"nothing passed on either", {}, "paid", "paid"};
    add_config(c.trials, "nan", 0, 10, nan);
    add_config(c.trials, "paid", 0, 10, 1);
    cases.push_back(std::move(c));
  }
  {
    Case c{"none has a cost", {}, std::nullopt, std::nullopt};
    add_config(c.trials, "nan", 9, 10, nan);
    add_config(c.trials, "nan-too", 0, 10, nan);
    cases.push_back(std::move(c));
  }
  const auto id_at = [](const ParetoResult& r, const std::optional<std::size_t>& index) {
    return index ? std::optional<std::string>(r.all_configurations[*index].config_id)
                 : std::nullopt;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParetoResult r = compute_frontier_analysis(c.trials, {});
    EXPECT_EQ(id_at(r, r.summary.lowest_cost_config), c.lowest_cost);
    EXPECT_EQ(id_at(r, r.summary.maximum_yield_config), c.maximum_yield);
    EXPECT_TRUE(r.summary.highest_accuracy_config.has_value());
    EXPECT_TRUE(std::isnan(config(r, "nan").cost_per_successful_task_usd));
    for (const ModelMetrics& m : r.all_configurations) {
      if (!m.dominated_by) continue;
      EXPECT_EQ(std::count(m.dominated_by->begin(), m.dominated_by->end(), "nan"), 0);
    }
    for (const Recommendation& rec : r.recommendations) EXPECT_NE(rec.suggested_config_id, "nan");

    // Under any ceiling, however high, it is excluded as a priced one above it would be.
    ParetoAnalysisOptions options;
    options.max_cost_per_task_usd = 1e9;
    const ParetoResult capped = compute_frontier_analysis(c.trials, options);
    EXPECT_EQ(config(capped, "nan").dominated_by, (Names{"BUDGET_CEILING_EXCEEDED"}));
    EXPECT_EQ(config(capped, "nan").dominance_status, DominanceStatus::DOMINATED);
  }
  // Both never passed: the one without a cost is no free configuration dominating the other.
  const ParetoResult r = compute_frontier_analysis(cases[2].trials, {});
  EXPECT_EQ(frontier_ids(r), (Names{"nan", "paid"}));
  EXPECT_EQ(config(r, "paid").dominance_status, DominanceStatus::OPTIMAL);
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

// ---- Tallies made apart and joined ----

// Trials whose sums depend on their order (a large cost then small ones), with many error
// categories, configurations that come and go, durations and token counts now and then.
std::vector<EvalTrial> order_sensitive_trials(unsigned seed, std::size_t count) {
  std::mt19937 rng(seed);
  const double costs[] = {1e16, 1.0, -1e16, 0.1, 0.2, 0.3, 1e-17, 3.0, -0.0};
  std::vector<EvalTrial> trials;
  for (std::size_t i = 0; i < count; ++i) {
    EvalTrial t = make_trial(testing::numbered("c", static_cast<int>(rng() % 7)), rng() % 3 != 0,
                             costs[rng() % std::size(costs)]);
    if (rng() % 4 != 0) t.duration_ms = static_cast<double>(rng() % 1000) / 7;
    if (rng() % 2 == 0) t.prompt_tokens = costs[rng() % std::size(costs)];
    if (rng() % 3 == 0) t.completion_tokens = static_cast<double>(rng() % 100) * 0.1;
    if (rng() % 5 == 0) t.cached_tokens = 0.1;
    if (rng() % 6 == 0) t.reasoning_tokens = 1e16;
    if (!t.passed && rng() % 4 != 0) {
      t.error_category = testing::numbered("e", static_cast<int>(rng() % 24));
    }
    if (rng() % 9 == 0) t.config_name = "name";
    trials.push_back(std::move(t));
  }
  return trials;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_bits(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || same_bits(*a, *b));
}

// The percentiles are the values a sort of the durations puts at their positions, to the bit:
// among repeated values, infinities, zeros of both signs and NaN alike.
TEST(ConfigurationMetrics, DurationPercentilesAreThoseOfTheSortedList) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> pool;  // the durations are drawn from these
    std::size_t count;
  };
  const Case cases[] = {
      {"one", {7.5}, 1},
      {"two", {3, 1}, 2},
      {"repeated values", {12359.8, 1, 9534.4, 1, 1, 250}, 997},
      {"infinities", {-kInf, kInf, 4, 2.5, -1}, 400},
      {"zeros of both signs", {0.0, -0.0, 0.0, 5}, 301},
      {"negative zeros and NaN", {-0.0, 3, kNaN, -2}, 500},
      {"NaN", {kNaN, 1, 2, 3, 4}, 20},
      {"many values", {}, 5000},
  };
  // Each case several times over: which of two equal zeros lands where depends on the draw.
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      std::vector<EvalTrial> trials;
      std::vector<double> durations;
      for (std::size_t i = 0; i < c.count; ++i) {
        const double d = c.pool.empty() ? static_cast<double>(rng() % 100000) / 10
                                        : c.pool[rng() % c.pool.size()];
        durations.push_back(d);
        trials.push_back(make_trial("c", true, 0.1, d));
      }
      std::vector<double> scratch(durations.size());
      sort_floats(durations, scratch);
      const ParetoResult r = compute_frontier_analysis(trials, {});
      ASSERT_EQ(r.all_configurations.size(), 1u);
      const ModelMetrics& m = r.all_configurations[0];
      EXPECT_TRUE(same_bits(m.p50_duration_ms, percentile_of_sorted(durations, 0.5)));
      EXPECT_TRUE(same_bits(m.p95_duration_ms, percentile_of_sorted(durations, 0.95)));
    }
  }
}

TEST(ConfigTallies, StretchesJoinedOrAddedInTurnGiveTheMetricsOfTheWholeRunToTheBit) {
  const std::vector<EvalTrial> trials = order_sensitive_trials(3, 3000);
  const ParetoResult whole = compute_frontier_analysis(trials, {});
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    // Cut the run at random places; tally the stretches apart, as loading threads do, and
    // one after another into one tally.
    std::vector<std::size_t> cuts = {0, trials.size()};
    for (std::size_t i = rng() % 40; i > 0; --i) cuts.push_back(rng() % trials.size());
    std::sort(cuts.begin(), cuts.end());
    std::vector<ConfigTallies> pieces(cuts.size() - 1);
    ConfigTallies added;  // the same stretches added one after another to one tally
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const auto stretch = std::span<const EvalTrial>(trials).subspan(cuts[i], cuts[i + 1] - cuts[i]);
      pieces[i].add(stretch);
      added.add(stretch);
    }
    ConfigTallies joined;
    for (ConfigTallies& piece : pieces) joined.append(std::move(piece));
    for (auto [how, tallies] : {std::pair{"joined", &joined}, std::pair{"added", &added}}) {
      SCOPED_TRACE(how);
      EXPECT_EQ(tallies->trial_count(), trials.size());
      const ParetoResult parts = compute_frontier_from_tallies(std::move(*tallies), {});

      ASSERT_EQ(parts.all_configurations.size(), whole.all_configurations.size());
      for (std::size_t i = 0; i < whole.all_configurations.size(); ++i) {
        const ModelMetrics& a = parts.all_configurations[i];
        const ModelMetrics& b = whole.all_configurations[i];
        SCOPED_TRACE(b.config_id);
        EXPECT_EQ(a.config_id, b.config_id);
        EXPECT_EQ(a.config_name, b.config_name);
        EXPECT_EQ(a.total_trials, b.total_trials);
        EXPECT_EQ(a.passed_trials, b.passed_trials);
        EXPECT_TRUE(same_bits(a.total_cost_usd, b.total_cost_usd));
        EXPECT_TRUE(same_bits(a.avg_cost_per_task_usd, b.avg_cost_per_task_usd));
        EXPECT_TRUE(same_bits(a.cost_per_successful_task_usd, b.cost_per_successful_task_usd));
        EXPECT_TRUE(same_bits(a.p50_duration_ms, b.p50_duration_ms));
        EXPECT_TRUE(same_bits(a.p95_duration_ms, b.p95_duration_ms));
        EXPECT_TRUE(same_bits(a.total_prompt_tokens, b.total_prompt_tokens));
        EXPECT_TRUE(same_bits(a.total_completion_tokens, b.total_completion_tokens));
        EXPECT_TRUE(same_bits(a.total_cached_tokens, b.total_cached_tokens));
        EXPECT_TRUE(same_bits(a.total_reasoning_tokens, b.total_reasoning_tokens));
        EXPECT_EQ(a.error_breakdown, b.error_breakdown);
        EXPECT_EQ(a.dominance_status, b.dominance_status);
      }
      EXPECT_EQ(parts.frontier, whole.frontier);
      EXPECT_EQ(parts.sweet_spot, whole.sweet_spot);
      EXPECT_EQ(parts.recommendations, whole.recommendations);
    }
  }
  // The trials were chosen so that the order of summing shows: summed backwards, the first
  // configuration's cost comes out otherwise.
  double backwards = 0;
  for (std::size_t i = trials.size(); i-- > 0;) {
    if (trials[i].config_id == whole.all_configurations[0].config_id) backwards += trials[i].cost_usd;
  }
  EXPECT_FALSE(same_bits(backwards, whole.all_configurations[0].total_cost_usd));
}

}  // namespace
}  // namespace quarvel
