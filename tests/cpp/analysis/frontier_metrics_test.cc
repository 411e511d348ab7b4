// Per-configuration metrics and the metric helpers shared with the step analysis.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/frontier.h"
#include "trial_builders.h"

namespace quarvel {
namespace {

using testing::add_trials;
using testing::make_trial;

// The cost per success of a configuration that spent money but never passed.
constexpr double kInf = std::numeric_limits<double>::infinity();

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

// Values are compared exactly, so wilson_lower_bound must already round to four decimals. The
// signbit check is needed because EXPECT_EQ treats -0.0 and 0.0 as equal, so only it catches a
// negative zero from 0 of n or 0 of 0.
TEST(WilsonLowerBound, MatchesRoundedReferenceValues) {
  for (const WilsonCase& c : kWilsonCases) {
    SCOPED_TRACE(std::to_string(c.passed) + "/" + std::to_string(c.total));
    const double w = wilson_lower_bound(c.passed, c.total);
    EXPECT_EQ(w, c.expected);
    EXPECT_FALSE(std::signbit(w)) << "a zero bound must be +0.0";
  }
}

// round_half_up sends every half toward positive infinity, while round_through_fixed rounds the
// decimal digits of the double's exact value.
TEST(RoundingHelpers, HalfUpAndThroughFixed) {
  EXPECT_EQ(round_half_up(2.5), 3);
  EXPECT_EQ(round_half_up(2.4999), 2);
  // Ties go upward, not away from zero, so -2.5 becomes -2.
  EXPECT_EQ(round_half_up(-2.5), -2);
  EXPECT_EQ(round_half_up(79.99999999999999), 80);
  // Rounding acts on the exact value of the double: 1.005 lies below 1.005.
  EXPECT_EQ(round_through_fixed(1.005, 2), 1.0);
  // 0.125 is exact in binary, so it is a true half and rounds up to 0.13.
  EXPECT_EQ(round_through_fixed(0.125, 2), 0.13);
  // Non-finite inputs pass through unchanged.
  EXPECT_EQ(round_through_fixed(kInf, 4), kInf);
  EXPECT_TRUE(std::isnan(round_through_fixed(std::nan(""), 4)));
}

// The index is floor(p times n): for three values at 0.95, 2.85 floors to index 2, which gives
// 300, and at 0.5, 1.5 floors to index 1, which gives 200.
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
  // With no values there is no percentile, and the result is an empty optional rather than zero.
  EXPECT_FALSE(percentile_of_sorted(std::vector<double>{}, 0.5).has_value());
}

// Below 10 trials is preliminary, 10 through 29 is sufficient, and 30 or more is robust.
TEST(SampleSizeAdequacy, Boundaries) {
  EXPECT_EQ(sample_size_adequacy_for(9), SampleSizeAdequacy::PRELIMINARY_LOW_SAMPLE);
  EXPECT_EQ(sample_size_adequacy_for(10), SampleSizeAdequacy::SUFFICIENT);
  EXPECT_EQ(sample_size_adequacy_for(29), SampleSizeAdequacy::SUFFICIENT);
  EXPECT_EQ(sample_size_adequacy_for(30), SampleSizeAdequacy::ROBUST);
}

// Each enum value must survive to_string and the matching parse; parsing is case-sensitive, so
// lowercase "optimal" is rejected.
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

// Trials group by config_id in order of first appearance (b, a, then the empty id, which forms its
// own group). Identity fields come from each group's first trial, so b2's name and model are
// ignored.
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
  // For b, the cost of 0.2 + 0.4 is summed in trial order, and with one pass the cost per success
  // equals that total.
  EXPECT_EQ(b.total_cost_usd, 0.2 + 0.4);
  EXPECT_EQ(b.avg_cost_per_task_usd, (0.2 + 0.4) / 2);
  EXPECT_EQ(b.cost_per_successful_task_usd, 0.2 + 0.4);

  const ModelMetrics& a = r.all_configurations[1];
  EXPECT_EQ(a.config_name, "a") << "an empty name falls back to the id";
  // a1 never set a prompt version, so it stays absent rather than empty.
  EXPECT_FALSE(a.prompt_version.has_value());
  // An empty id still counts as a configuration, which makes total_evaluated three.
  EXPECT_EQ(r.all_configurations[2].config_id, "");
  EXPECT_EQ(r.total_evaluated, 3u);
}

// With nothing passed, a positive total divides to +inf while a zero total gives 0, not NaN.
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

// For c, the durations 300, 100 and 200 sort to 100, 200, 300; the trial with no duration is
// skipped. p50 takes index floor(1.5) = 1, giving 200, and p95 takes floor(2.85) = 2, giving 300.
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
  // Token totals sum only the trials that report them, and a total of zero is reported as absent.
  EXPECT_EQ(c.total_prompt_tokens, 15);
  EXPECT_FALSE(c.total_completion_tokens.has_value()) << "a zero sum is absent";
  EXPECT_EQ(c.total_cached_tokens, 3);
  EXPECT_FALSE(c.total_reasoning_tokens.has_value()) << "2 + -2 sums to zero";
  ASSERT_TRUE(c.error_breakdown.has_value());
  // Only failed trials are counted, in first-seen order; the failure with no category lands under
  // UNKNOWN.
  EXPECT_EQ(*c.error_breakdown,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"TIMEOUT", 2}, {"UNKNOWN", 1}}));
  // A single duration of 42 serves as both percentiles. Because d only passed and reports no
  // tokens, its breakdown and token totals stay absent.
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
    // Round 0 covers every k, round 1 skips k % 3 == 0, and round 2 keeps only k % 3 == 2, which
    // gives the counts of 1, 2 and 3.
    for (int k = 0; k < 40; ++k) {
      if (k % 3 < round) continue;
      trials.push_back(make_trial("c", false, 0.1));
      trials.back().error_category = category(k);
    }
  }
  trials.push_back(make_trial("c", false, 0.1));  // no category
  trials.push_back(make_trial("c", true, 0.1));   // passed: not counted

  std::vector<std::pair<std::string, std::uint64_t>> expected;
  // The categories are expected in first-seen order (0 through 39 from round 0), with UNKNOWN last
  // because the uncategorised failure comes after them.
  for (int k = 0; k < 40; ++k) expected.emplace_back(category(k), k % 3 + 1);
  expected.emplace_back("UNKNOWN", 1);
  const ParetoResult r = compute_frontier_analysis(trials, {});
  EXPECT_EQ(r.all_configurations[0].error_breakdown, expected);
}

// add_trials sets no durations, so both percentiles are absent rather than zero.
TEST(ConfigurationMetrics, NoDurationsLeavesPercentilesAbsent) {
  std::vector<EvalTrial> trials;
  add_trials(trials, "c", 2, 1, 0.1);
  const ParetoResult r = compute_frontier_analysis(trials, {});
  EXPECT_FALSE(r.all_configurations[0].p50_duration_ms.has_value());
  EXPECT_FALSE(r.all_configurations[0].p95_duration_ms.has_value());
}

// This is 12 passed and 8 failed, so the 20 trials fall in the sufficient band, and the bound
// agrees with the 12 of 20 reference value.
TEST(ConfigurationMetrics, WilsonBoundOfTwelveOfTwenty) {
  std::vector<EvalTrial> trials;
  add_trials(trials, "c", 12, 8, 0.01);
  const ParetoResult r = compute_frontier_analysis(trials, {});
  EXPECT_EQ(r.all_configurations[0].success_rate, 0.6);
  EXPECT_EQ(r.all_configurations[0].success_rate_wilson_lower, 0.3866);
  EXPECT_EQ(r.all_configurations[0].sample_size_adequacy, SampleSizeAdequacy::SUFFICIENT);
}

}  // namespace
}  // namespace quarvel
