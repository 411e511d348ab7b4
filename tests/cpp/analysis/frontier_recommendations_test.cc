// The recommendations of the frontier analysis, compared whole, texts byte for byte.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/frontier.h"
#include "trial_builders.h"

namespace quarvel {

// Defined in namespace quarvel so that googletest finds it by argument-dependent lookup when a
// Recommendation comparison fails. It prints every field and writes "(none)" for absent optionals
// instead of raw bytes.
void PrintTo(const Recommendation& r, std::ostream* os) {
  *os << "{" << to_string(r.kind) << ", title \"" << r.title << "\", description \""
      << r.description << "\", current " << r.current_config_id.value_or("(none)")
      << ", suggested " << r.suggested_config_id << ", savings ";
  if (r.estimated_cost_savings_percent) {
    *os << *r.estimated_cost_savings_percent;
  } else {
    *os << "(none)";
  }
  *os << ", delta ";
  if (r.estimated_success_rate_delta_percent) {
    *os << *r.estimated_success_rate_delta_percent;
  } else {
    *os << "(none)";
  }
  *os << "}";
}

namespace {

using testing::add_config;
using Kind = RecommendationKind;

// Pulls out the kinds in their emitted order, so a test can check the order of recommendations
// before comparing single ones.
std::vector<Kind> kinds(const ParetoResult& r) {
  std::vector<Kind> out;
  for (const Recommendation& rec : r.recommendations) out.push_back(rec.kind);
  return out;
}

// 27 of 30 at a total of 2.7 gives a 90% rate and 0.1 per success, printed with four decimals.
// With no other member there is nothing to be cheaper than, so there is no savings clause and no
// savings percent.
TEST(FrontierRecommendations, SingleConfigurationGetsSweetSpotWithoutComparison) {
  std::vector<EvalTrial> trials;
  add_config(trials, "solo", 27, 30, 2.7);
  const ParetoResult r = compute_frontier_analysis(trials, {});
  ASSERT_EQ(r.recommendations.size(), 1u);
  EXPECT_EQ(r.recommendations[0],
            (Recommendation{
                .kind = Kind::SWEET_SPOT,
                .title = "Recommended: solo",
                .description = "solo delivers the best cost efficiency at 90% success rate and "
                               "$0.1000/successful task.",
                .suggested_config_id = "solo",
            }));
}

// A costs 0.01 per success and B costs 0.05, and neither dominates the other, because B is more
// accurate. A meets the SLA as the sweet spot, and (0.05 - 0.01) / 0.05 gives the 80% savings.
TEST(FrontierRecommendations, CheaperNeighbourGivesSweetSpotFragmentAndDowngrade) {
  std::vector<EvalTrial> trials;
  add_config(trials, "A", 45, 50, 0.45);       // 0.9 at 0.01
  add_config(trials, "B", 23, 25, 23 * 0.05);  // 0.92 at 0.05
  const ParetoResult r = compute_frontier_analysis(trials, {});
  ASSERT_EQ(kinds(r), (std::vector<Kind>{Kind::SWEET_SPOT, Kind::DOWNGRADE}));
  EXPECT_EQ(r.recommendations[0],
            (Recommendation{
                .kind = Kind::SWEET_SPOT,
                .title = "Recommended: A",
                .description = "A delivers the best cost efficiency at 90% success rate and "
                               "$0.0100/successful task — 80% cheaper than B.",
                .suggested_config_id = "A",
                .estimated_cost_savings_percent = 80,
            }));
  // The delta is A's rate minus B's, times 100, kept unrounded as the double gives it; the
  // description prints its magnitude to one decimal.
  EXPECT_EQ(r.recommendations[1],
            (Recommendation{
                .kind = Kind::DOWNGRADE,
                .title = "Cost Optimization Opportunity: Switch from B to A",
                .description = "Switching to A saves ~80% on cost-per-successful-task with only "
                               "a 2.0% delta in task success rate.",
                .current_config_id = "B",
                .suggested_config_id = "A",
                .estimated_cost_savings_percent = 80,
                .estimated_success_rate_delta_percent = -2.0000000000000018,
            }));
}

TEST(FrontierRecommendations, SweetSpotFragmentOnlyForPositiveRoundedSavings) {
  // The sweet spot S passes 9 of 10; the most expensive frontier member E passes 19 of 20.
  struct Case {
    const char* name;
    double s_total_cost;
    double e_total_cost;
    const char* description;
    std::optional<double> savings;
  };
  // The savings are rounded half up, and the sweet-spot clause appears only when that rounding is
  // above zero. When the most expensive member costs nothing, no savings are computed, yet S's
  // negative cost per success is still printed.
  const Case cases[] = {
      {"savings round down to 0", 8.991, 19,  // 0.999 against 1.0: 0.1%
       "S delivers the best cost efficiency at 90% success rate and $0.9990/successful task.",
       std::nullopt},
      {"half a percent rounds up", 8.955, 19,  // 0.995 against 1.0: 0.5000000000000004%
       "S delivers the best cost efficiency at 90% success rate and $0.9950/successful task"
       " — 1% cheaper than E.",
       1},
      {"most expensive member costs nothing", -9, 0,
       "S delivers the best cost efficiency at 90% success rate and $-1.0000/successful task.",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EvalTrial> trials;
    add_config(trials, "S", 9, 10, c.s_total_cost);
    add_config(trials, "E", 19, 20, c.e_total_cost);
    const ParetoResult r = compute_frontier_analysis(trials, {});
    // Both must stay on the frontier, since S is cheaper and E more accurate, so that E is the
    // member S is measured against.
    ASSERT_EQ(r.frontier.size(), 2u);
    ASSERT_FALSE(r.recommendations.empty());
    EXPECT_EQ(r.recommendations[0], (Recommendation{
                                        .kind = Kind::SWEET_SPOT,
                                        .title = "Recommended: S",
                                        .description = c.description,
                                        .suggested_config_id = "S",
                                        .estimated_cost_savings_percent = c.savings,
                                    }));
  }
}

TEST(FrontierRecommendations, DowngradeConditions) {
  struct Case {
    const char* name;
    std::size_t hi_passed;  // of 50
    double lo_total_cost;   // lo passes 45 of 50
    double hi_total_cost;
    bool issued;
    double savings;
  };
  // With lo at 0.9: a free lo still yields 100% savings. hi at 0.94 is a gap of 4 points, which is
  // too wide. A cost of 0.0199 per success against 0.01 is under twice the cost. At exactly 0.02
  // the downgrade is issued with 50% savings.
  const Case cases[] = {
      {"free neighbour divides by 0.0001", 46, 0, 46 * 0.001, true, 100},
      {"gap above three points", 47, 0.45, 47 * 0.05, false, 0},
      {"less than twice the cost", 46, 0.45, 46 * 0.0199, false, 0},
      {"exactly twice the cost", 46, 0.45, 46 * 0.02, true, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EvalTrial> trials;
    add_config(trials, "lo", 45, 50, c.lo_total_cost);
    add_config(trials, "hi", c.hi_passed, 50, c.hi_total_cost);
    const ParetoResult r = compute_frontier_analysis(trials, {});
    // The last DOWNGRADE is kept, and only its presence and savings are checked.
    const Recommendation* downgrade = nullptr;
    for (const Recommendation& rec : r.recommendations) {
      if (rec.kind == Kind::DOWNGRADE) downgrade = &rec;
    }
    ASSERT_EQ(downgrade != nullptr, c.issued);
    if (downgrade != nullptr) {
      EXPECT_EQ(downgrade->estimated_cost_savings_percent, c.savings);
    }
  }
}

// S is cheaper and more accurate than both others, and seventy-five matches seventy's cost with a
// higher rate. So each of the two gets an ELIMINATE, whose suggestion is its first dominator in
// list order. seventy-five, just under the 80% SLA, also gets an UPGRADE to the sweet spot.
TEST(FrontierRecommendations, EliminateAndUpgradeNearMisses) {
  std::vector<EvalTrial> trials;
  add_config(trials, "S", 18, 20, 1.8);                  // 0.9 at 0.1
  add_config(trials, "seventy", 14, 20, 14);             // 0.7 at 1.0: below SLA - 0.1
  add_config(trials, "seventy-five", 15, 20, 15);        // 0.75 at 1.0
  const ParetoResult r = compute_frontier_analysis(trials, {});
  ASSERT_EQ(kinds(r), (std::vector<Kind>{Kind::SWEET_SPOT, Kind::ELIMINATE, Kind::ELIMINATE,
                                         Kind::UPGRADE}));
  EXPECT_EQ(r.recommendations[1],
            (Recommendation{
                .kind = Kind::ELIMINATE,
                .title = "Eliminate Dominated Config: seventy",
                .description = "seventy is mathematically dominated by [S, seventy-five]. You "
                               "are paying more per successful task for lower or identical "
                               "reliability.",
                .current_config_id = "seventy",
                .suggested_config_id = "S",
            }));
  // The delta is (0.9 - 0.75) times 100 as a double; the description shows it as +15.0%.
  EXPECT_EQ(r.recommendations[3],
            (Recommendation{
                .kind = Kind::UPGRADE,
                .title = "Upgrade seventy-five to S",
                .description = "seventy-five achieves 75% success (below 80% SLA). Upgrading to "
                               "S gains +15.0% success rate and meets your SLA threshold.",
                .current_config_id = "seventy-five",
                .suggested_config_id = "S",
                .estimated_success_rate_delta_percent = (0.9 - 0.75) * 100,
            }));
}

// With a 95% SLA nobody qualifies. The sweet spot falls back to the last frontier member, S, the
// only one, since it dominates near. Neither a SWEET_SPOT nor an UPGRADE is issued; only the
// ELIMINATE for near remains.
TEST(FrontierRecommendations, NoSweetSpotOrUpgradeWhenNothingMeetsTheSla) {
  std::vector<EvalTrial> trials;
  add_config(trials, "S", 18, 20, 1.8);            // 0.9 at 0.1
  add_config(trials, "near", 17, 20, 17);          // 0.85 at 1.0
  ParetoAnalysisOptions options;
  options.min_success_rate = 0.95;
  const ParetoResult r = compute_frontier_analysis(trials, options);
  EXPECT_EQ(kinds(r), (std::vector<Kind>{Kind::ELIMINATE}));
  ASSERT_TRUE(r.sweet_spot.has_value());
  EXPECT_EQ(*r.sweet_spot, 0u);
}

// With a minimum of 5, tiny is excluded, and its reason marker becomes both the dominator list in
// the ELIMINATE text and the suggested id. Its 3 of 3 gives a bound that rounds to 44% in the
// warning. ten and big reach ten trials, so neither is warned.
TEST(FrontierRecommendations, ExcludedConfigurationShowsItsReasonAndLowSampleWarning) {
  std::vector<EvalTrial> trials;
  add_config(trials, "big", 27, 30, 2.7);
  add_config(trials, "tiny", 3, 3, 30);  // 1.0 at 10: excluded, dominates nothing
  add_config(trials, "ten", 9, 10, 0.9);
  ParetoAnalysisOptions options;
  options.min_sample_size = 5;
  const ParetoResult r = compute_frontier_analysis(trials, options);
  ASSERT_EQ(kinds(r), (std::vector<Kind>{Kind::SWEET_SPOT, Kind::ELIMINATE,
                                         Kind::SAMPLE_SIZE_WARNING}));
  EXPECT_EQ(r.recommendations[1].description,
            "tiny is mathematically dominated by [INSUFFICIENT_SAMPLE_SIZE (<5)]. You are paying "
            "more per successful task for lower or identical reliability.");
  EXPECT_EQ(r.recommendations[1].suggested_config_id, "INSUFFICIENT_SAMPLE_SIZE (<5)");
  EXPECT_EQ(r.recommendations[2],
            (Recommendation{
                .kind = Kind::SAMPLE_SIZE_WARNING,
                .title = "Low sample size: tiny",
                .description = "tiny has only 3 trials, so its success rate could be as low as "
                               "44% (95% lower bound). Treat recommendations involving it as "
                               "preliminary; run at least 30 trials per configuration.",
                .current_config_id = "tiny",
                .suggested_config_id = "tiny",
            }));
}

// The boundary matches the adequacy threshold: 9 trials warn, 10 do not. Each warning carries a
// current_config_id, which is read here without a check.
TEST(FrontierRecommendations, NineTrialsWarnTenDoNot) {
  std::vector<EvalTrial> trials;
  add_config(trials, "nine", 9, 9, 0.9);
  add_config(trials, "ten", 10, 10, 1.0);
  const ParetoResult r = compute_frontier_analysis(trials, {});
  std::vector<std::string> warned;
  for (const Recommendation& rec : r.recommendations) {
    if (rec.kind == Kind::SAMPLE_SIZE_WARNING) warned.push_back(*rec.current_config_id);
  }
  EXPECT_EQ(warned, (std::vector<std::string>{"nine"}));
}

}  // namespace
}  // namespace quarvel
