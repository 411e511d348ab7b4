/*
 * Tests compute_step_analysis. It groups every step call of every trial by step name, then by
 * model, and measures each group: calls, passes, success rate with a Wilson lower bound, costs,
 * durations and tokens. It then marks each step's Pareto frontier and picks a sweet spot, then
 * builds a compound routing recommendation that sets the routed cost against a single-model
 * baseline and names a bottleneck step. ParetoAnalysisOptions switch on Wilson bounds, a latency
 * axis and the success-rate SLA. The helpers call, trial, repeat and concat build step lists in
 * one expression.
 */
#include "analysis/step_analysis.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/sort.h"

namespace quarvel {
namespace {

// The expected cost per successful call when calls cost money but none passed.
constexpr double kInf = std::numeric_limits<double>::infinity();

// One step call; its outcome and duration stay absent unless given, which changes how success and
// latency are measured.
TrialStep call(std::string step, std::string model, double cost,
               std::optional<bool> passed = std::nullopt,
               std::optional<double> duration_ms = std::nullopt) {
  TrialStep out;
  out.step = std::move(step);
  out.model = std::move(model);
  out.cost_usd = cost;
  out.duration_ms = duration_ms;
  out.passed = passed;
  return out;
}

// The trial-level cost and outcome; `steps` is left unset, which later tests keep apart from an
// empty step list.
EvalTrial trial_without_steps(bool passed) {
  EvalTrial t;
  t.config_id = "cfg";
  t.cost_usd = 1.0;
  t.passed = passed;
  return t;
}

// A trial passes by default, and failure attribution counts only failed trials, so failure cases
// pass false explicitly.
EvalTrial trial(std::vector<TrialStep> steps, bool passed = true) {
  EvalTrial t = trial_without_steps(passed);
  t.steps = std::move(steps);
  return t;
}

// `count` calls of one model in one step, each with the same cost and outcome.
std::vector<TrialStep> repeat(int count, const TrialStep& one) {
  return std::vector<TrialStep>(static_cast<std::size_t>(count), one);
}

// Takes `a` by value and returns it with `b` appended.
std::vector<TrialStep> concat(std::vector<TrialStep> a, const std::vector<TrialStep>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> step_names(const StepAnalysisResult& result) {
  std::vector<std::string> names;
  for (const StepFrontierAnalysis& step : result.step_frontiers) names.push_back(step.step);
  return names;
}

std::vector<std::string> model_names(const StepFrontierAnalysis& step) {
  std::vector<std::string> names;
  for (const StepModelMetrics& m : step.models) names.push_back(m.model);
  return names;
}

// Steps are ordered by first appearance across all trials, and models within a step likewise. In
// "answer", model a gathers calls from trials 1 and 3: 2 calls costing 0.2 + 0.5.
TEST(StepAnalysis, StepsAndModelsKeepFirstAppearance) {
  const std::vector<EvalTrial> trials = {
      trial({call("plan", "a", 0.1), call("answer", "a", 0.2)}),
      trial({call("answer", "b", 0.3), call("review", "a", 0.4)}),
      trial({call("answer", "a", 0.5)}),
  };
  StepAnalysisResult result = compute_step_analysis(trials, {});
  EXPECT_EQ(step_names(result), (std::vector<std::string>{"plan", "answer", "review"}));
  const StepFrontierAnalysis& answer = result.step_frontiers[1];
  EXPECT_EQ(model_names(answer), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(answer.models[0].total_calls, 2u);
  EXPECT_EQ(answer.models[0].total_cost_usd, 0.2 + 0.5);
  EXPECT_EQ(answer.models[0].step, "answer");
  EXPECT_EQ(answer.models[1].total_calls, 1u);
}

// Names are compared as exact bytes, so "Plan" and "plan" are different steps, and empty step and
// model names form groups of their own.
TEST(StepAnalysis, NamesAreExactBytesAndTheEmptyNameCounts) {
  const std::vector<EvalTrial> trials = {
      trial({call("Plan", "m", 0.1), call("plan", "M", 0.1), call("", "", 0.1)}),
  };
  StepAnalysisResult result = compute_step_analysis(trials, {});
  EXPECT_EQ(step_names(result), (std::vector<std::string>{"Plan", "plan", ""}));
  EXPECT_EQ(result.step_frontiers[2].models[0].model, "");
}

struct MeasureCase {
  const char* name;
  std::vector<TrialStep> calls;  // all of step "s", model "m"
  std::uint64_t passed_calls;
  bool has_accuracy;
  double success_rate;
  // The expected bounds match the Wilson lower bound with z = 1.96; for 1 of 1, 1 / (1 + 1.96²) ≈
  // 0.2065.
  double wilson;  // from the Wilson formula, rounded half up to 4 decimals
  double avg_cost;
  double cost_per_success;
};

// When no call has an outcome, has_accuracy is false, success and Wilson count as 1, and cost per
// success equals the average cost. Once any call has an outcome, calls without one count as
// failures. Cost per success is total cost over passes: 4 × 0.25 / 2 = 0.5, and 20 × 0.5 / 19 =
// 10/19. With no passes it is infinite, or 0 when nothing cost anything.
TEST(StepAnalysis, GroupMeasures) {
  const MeasureCase cases[] = {
      {"no outcomes: success counts as 1, cost per success is the average",
       {call("s", "m", 0.25), call("s", "m", 0.5)}, 0, false, 1.0, 1.0, 0.375, 0.375},
      {"calls without an outcome count as not passed",
       {call("s", "m", 0.25, true), call("s", "m", 0.25, true), call("s", "m", 0.25),
        call("s", "m", 0.25)},
       2, true, 0.5, 0.15, 0.25, 0.5},
      {"outcomes, nothing passed, positive cost",
       {call("s", "m", 0.1, false), call("s", "m", 0.2)}, 0, true, 0.0, 0.0, (0.1 + 0.2) / 2,
       kInf},
      {"outcomes, nothing passed, no cost", {call("s", "m", 0.0, false)}, 0, true, 0.0, 0.0, 0.0,
       0.0},
      {"a single pass", {call("s", "m", 0.5, true)}, 1, true, 1.0, 0.2065, 0.5, 0.5},
      {"nineteen of twenty",
       concat(repeat(19, call("s", "m", 0.5, true)), {call("s", "m", 0.5, false)}), 19, true,
       0.95, 0.7639, 0.5, 10.0 / 19},
  };
  for (const MeasureCase& row : cases) {
    SCOPED_TRACE(row.name);
    StepAnalysisResult result = compute_step_analysis({trial(row.calls)}, {});
    ASSERT_EQ(result.step_frontiers.size(), 1u);
    const StepModelMetrics& m = result.step_frontiers[0].models.at(0);
    EXPECT_EQ(m.total_calls, row.calls.size());
    EXPECT_EQ(m.passed_calls, row.passed_calls);
    EXPECT_EQ(m.has_accuracy, row.has_accuracy);
    EXPECT_EQ(m.success_rate, row.success_rate);
    EXPECT_EQ(m.success_rate_wilson_lower, row.wilson);
    EXPECT_DOUBLE_EQ(m.avg_cost_per_call_usd, row.avg_cost);
    EXPECT_DOUBLE_EQ(m.cost_per_successful_call_usd, row.cost_per_success);
    // No call gave a duration, so both latency figures are absent.
    EXPECT_FALSE(m.avg_duration_ms);
    EXPECT_FALSE(m.p95_duration_ms);
  }
}

// Durations average only over the calls that have one: (300 + 100 + 200) / 3. Tokens sum with
// missing counts as 0, and the provider comes from the first call that names one, skipping calls
// before it.
TEST(StepAnalysis, DurationsProviderAndTokens) {
  std::vector<TrialStep> calls = {
      call("s", "m", 0.1, std::nullopt, 300.0), call("s", "m", 0.1, std::nullopt, 100.0),
      call("s", "m", 0.1), call("s", "m", 0.1, std::nullopt, 200.0)};
  calls[1].provider = "first";
  calls[2].provider = "second";
  calls[0].prompt_tokens = 10;
  calls[3].prompt_tokens = 5;
  calls[3].completion_tokens = 7;
  StepAnalysisResult result = compute_step_analysis({trial(calls)}, {});
  const StepModelMetrics& m = result.step_frontiers[0].models[0];
  EXPECT_EQ(m.avg_duration_ms, 200.0);  // the three durations present
  EXPECT_EQ(m.p95_duration_ms, 300.0);  // sorted position floor(3 * 0.95) = 2
  EXPECT_EQ(m.provider, "first");       // the first call that names one
  EXPECT_EQ(m.total_prompt_tokens, 15.0);
  EXPECT_EQ(m.total_completion_tokens, 7.0);

  // With one duration, the average and P95 are both that value; with no provider the field is
  // absent, and missing tokens total 0.
  StepAnalysisResult single = compute_step_analysis({trial({call("s", "m", 0.1, {}, 42.0)})}, {});
  EXPECT_EQ(single.step_frontiers[0].models[0].avg_duration_ms, 42.0);
  EXPECT_EQ(single.step_frontiers[0].models[0].p95_duration_ms, 42.0);
  EXPECT_FALSE(single.step_frontiers[0].models[0].provider);
  EXPECT_EQ(single.step_frontiers[0].models[0].total_prompt_tokens, 0.0);
}

// Average and P95 of durations against sort_floats and an ascending sum, bit for bit, over
// seeded lists around and above the size where long lists are sorted another way.
TEST(StepAnalysis, DurationMeasuresMatchTheStableSortBitForBit) {
  // A fixed seed makes every round reproducible; reports stop after 5 mismatches.
  std::mt19937_64 random(20261214);
  const double specials[] = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 5e-324, -5e-324,
                             std::numeric_limits<double>::quiet_NaN()};
  int mismatches = 0;
  for (int round = 0; round < 200 && mismatches < 5; ++round) {
    const std::size_t size = 1 + random() % 2000;
    // Kinds 0–6 pick one special value, which replaces each element with chance 1/50.
    const int special_kind = static_cast<int>(random() % 9);  // 7 and 8: no special value
    std::vector<double> durations;
    for (std::size_t i = 0; i < size; ++i) {
      switch (random() % 4) {
        case 0: durations.push_back(static_cast<double>(random() % 50)); break;  // repeats
        // Whole numbers times 2⁻⁷: exact fractions with few bits.
        case 1: durations.push_back(std::ldexp(static_cast<double>(random() % 1000000), -7)); break;
        case 2: durations.push_back(-static_cast<double>(random() % 1000) / 3); break;
        // Shifting clears the sign bit and the top exponent bit, so the bits always read as a
        // finite value of zero or more.
        default: durations.push_back(std::bit_cast<double>(random() >> 2)); break;  // any finite
      }
      if (special_kind < 7 && random() % 50 == 0) durations.back() = specials[special_kind];
    }
    std::vector<TrialStep> calls;
    for (double d : durations) calls.push_back(call("s", "m", 0.0, std::nullopt, d));
    const StepAnalysisResult result = compute_step_analysis({trial(calls)}, {});
    const StepModelMetrics& m = result.step_frontiers[0].models[0];

    // The reference sorts with sort_floats and sums in sorted order. Float addition is not
    // associative, so the analysis must add in that same order to match bit for bit.
    std::vector<double> sorted = durations;
    std::vector<double> scratch(sorted.size());
    sort_floats(sorted, scratch);
    double sum = 0;
    for (double d : sorted) sum += d;
    const double avg = sum / static_cast<double>(sorted.size());
    // The P95 sits at sorted index floor(n × 0.95); for n = 1 that is index 0.
    const double p95 = sorted[static_cast<std::size_t>(std::floor(sorted.size() * 0.95))];
    const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    // Comparing bits makes NaN match NaN and tells −0 from +0.
    if (bits(*m.avg_duration_ms) != bits(avg) || bits(*m.p95_duration_ms) != bits(p95)) {
      ++mismatches;
      ADD_FAILURE() << "round " << round << ", " << size << " durations, special kind "
                    << special_kind << ": avg " << *m.avg_duration_ms << " vs " << avg
                    << ", p95 " << *m.p95_duration_ms << " vs " << p95;
    }
  }
}

struct FailureCase {
  const char* name;
  std::vector<EvalTrial> trials;
  // Per step, in the order the steps first appear.
  std::vector<std::uint64_t> counts;  // per step, in step order
  std::optional<std::string> bottleneck;
};

// A call counts toward its step's failures only when its trial failed and the call itself
// explicitly failed. The bottleneck is the step with the highest count and is absent when nothing
// was counted. Among equal counts, the step whose first failure was counted later wins, whatever
// the step order: in the last case "answer" is counted first and "retrieve" wins.
TEST(StepAnalysis, FailureAttributionAndBottleneck) {
  const FailureCase cases[] = {
      {"a failed step of a passed trial is not counted",
       {trial({call("s", "m", 0.1, false)}, true)}, {0}, std::nullopt},
      {"a failed step of a failed trial is counted",
       {trial({call("s", "m", 0.1, false)}, false)}, {1}, "s"},
      {"a step without an outcome in a failed trial is not counted",
       {trial({call("s", "m", 0.1)}, false)}, {0}, std::nullopt},
      {"a passed step of a failed trial is not counted",
       {trial({call("s", "m", 0.1, true)}, false)}, {0}, std::nullopt},
      {"the highest count wins",
       {trial({call("a", "m", 0.1, false), call("b", "m", 0.1, false)}, false),
        trial({call("a", "m", 0.1, false), call("b", "m", 0.1, true)}, false)},
       {2, 1}, "a"},
      {"a tie goes to the name counted last: retrieve then answer",
       {trial({call("retrieve", "m", 0.1, false), call("answer", "m", 0.1, false)}, false),
        trial({call("retrieve", "m", 0.1, false), call("answer", "m", 0.1, false)}, false)},
       {2, 2}, "answer"},
      {"a tie follows the order of first counts, not the step order",
       {trial({call("retrieve", "m", 0.1, true), call("answer", "m", 0.1, false)}, false),
        trial({call("retrieve", "m", 0.1, false), call("answer", "m", 0.1, false)}, false),
        trial({call("retrieve", "m", 0.1, false)}, false)},
       {2, 2}, "retrieve"},
  };
  for (const FailureCase& row : cases) {
    SCOPED_TRACE(row.name);
    StepAnalysisResult result = compute_step_analysis(row.trials, {});
    std::vector<std::uint64_t> counts;
    for (const StepFrontierAnalysis& step : result.step_frontiers) {
      counts.push_back(step.step_failure_count);
    }
    EXPECT_EQ(counts, row.counts);
    // Routing is present in every case here, since each trial has a step list.
    ASSERT_TRUE(result.compound_routing);
    EXPECT_EQ(result.compound_routing->bottleneck_step, row.bottleneck);
  }
}

// In plan, a (0.1) and b (0.2) both always pass, so a dominates b; in answer, b's 0.1 beats a's
// 0.3. Frontier entries are indices into `models`, dominated_by lists the names of dominators, and
// it is absent for optimal models.
TEST(StepAnalysis, AModelCanDominateInOneStepOnly) {
  const std::vector<EvalTrial> trials = {
      trial({call("plan", "a", 0.1, true), call("answer", "a", 0.3, true)}),
      trial({call("plan", "b", 0.2, true), call("answer", "b", 0.1, true)}),
  };
  StepAnalysisResult result = compute_step_analysis(trials, {});
  const StepFrontierAnalysis& plan = result.step_frontiers[0];
  const StepFrontierAnalysis& answer = result.step_frontiers[1];

  EXPECT_EQ(plan.frontier, (std::vector<std::size_t>{0}));
  EXPECT_TRUE(plan.models[0].is_step_pareto_optimal);
  EXPECT_FALSE(plan.models[0].dominated_by);
  EXPECT_EQ(plan.models[1].dominance_status, DominanceStatus::DOMINATED);
  EXPECT_FALSE(plan.models[1].is_step_pareto_optimal);
  EXPECT_EQ(plan.models[1].dominated_by, (std::vector<std::string>{"a"}));

  EXPECT_EQ(answer.frontier, (std::vector<std::size_t>{1}));
  EXPECT_EQ(answer.models[0].dominated_by, (std::vector<std::string>{"b"}));
  EXPECT_EQ(answer.models[1].dominance_status, DominanceStatus::OPTIMAL);
}

TEST(StepAnalysis, DominatorsAreListedInModelOrderEvenWhenDominated) {
  const std::vector<EvalTrial> trials = {trial({call("s", "expensive", 0.9, true),
                                                call("s", "cheap", 0.1, true),
                                                call("s", "mid", 0.5, true)})};
  StepAnalysisResult result = compute_step_analysis(trials, {});
  const StepFrontierAnalysis& s = result.step_frontiers[0];
  // "mid" is listed as a dominator of "expensive" though "cheap" dominates "mid" itself; the list
  // follows model order.
  EXPECT_EQ(s.models[0].dominated_by, (std::vector<std::string>{"cheap", "mid"}));
  EXPECT_EQ(s.models[2].dominated_by, (std::vector<std::string>{"cheap"}));
  EXPECT_EQ(s.frontier, (std::vector<std::size_t>{1}));
}

// Equal cost and equal success dominate neither way, so domination needs a strict gain on some
// axis.
TEST(StepAnalysis, IdenticalModelsAreBothOptimalNeverTie) {
  const std::vector<EvalTrial> trials = {
      trial({call("s", "a", 0.2, true), call("s", "b", 0.2, true)})};
  StepAnalysisResult result = compute_step_analysis(trials, {});
  const StepFrontierAnalysis& s = result.step_frontiers[0];
  EXPECT_EQ(s.frontier, (std::vector<std::size_t>{0, 1}));
  for (const StepModelMetrics& m : s.models) {
    EXPECT_EQ(m.dominance_status, DominanceStatus::OPTIMAL);
    EXPECT_FALSE(m.dominated_by);
  }
  EXPECT_EQ(s.sweet_spot, 0u);  // the earlier on equal cost
}

TEST(StepAnalysis, StatisticalConfidenceComparesWilsonBounds) {
  // Cost per successful call: lucky 1.0 (1 of 1, Wilson 0.2065), steady 1.0 (13 of 16 at
  // 0.8125, Wilson 0.5699), sure 2.0 (20 of 20, Wilson 0.8389).
  std::vector<TrialStep> calls = {call("s", "lucky", 1.0, true)};
  calls = concat(calls, repeat(13, call("s", "steady", 0.8125, true)));
  calls = concat(calls, repeat(3, call("s", "steady", 0.8125, false)));
  calls = concat(calls, repeat(20, call("s", "sure", 2.0, true)));
  const std::vector<EvalTrial> trials = {trial(calls)};

  StepAnalysisResult plain = compute_step_analysis(trials, {});
  EXPECT_EQ(plain.step_frontiers[0].frontier, (std::vector<std::size_t>{0}));
  EXPECT_EQ(plain.step_frontiers[0].models[1].dominated_by, (std::vector<std::string>{"lucky"}));
  EXPECT_EQ(plain.step_frontiers[0].models[2].dominated_by, (std::vector<std::string>{"lucky"}));

  ParetoAnalysisOptions options;
  options.use_statistical_confidence = true;
  StepAnalysisResult wilson = compute_step_analysis(trials, options);
  EXPECT_EQ(wilson.step_frontiers[0].frontier, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(wilson.step_frontiers[0].models[0].dominated_by, (std::vector<std::string>{"steady"}));
  // The SLA still reads the plain success rate: steady's 0.8125 meets 0.8 (its Wilson bound
  // would not), and it is the cheaper per call.
  EXPECT_EQ(wilson.step_frontiers[0].sweet_spot, 1u);
}

// fast: 19 of 20 at 0.95 per call, P95 500 ms; slow-but-cheap: 17 of 20 at 0.8925, P95 100 ms.
std::vector<EvalTrial> latency_tradeoff_trials() {
  std::vector<TrialStep> calls = repeat(19, call("s", "A", 0.95, true, 500.0));
  calls.push_back(call("s", "A", 0.95, false, 500.0));
  calls = concat(calls, repeat(17, call("s", "B", 0.8925, true, 100.0)));
  calls = concat(calls, repeat(3, call("s", "B", 0.8925, false, 100.0)));
  return {trial(calls)};
}

TEST(StepAnalysis, ThreeAxisRuleKeepsTheFasterModelAndItBecomesTheSweetSpot) {
  const std::vector<EvalTrial> trials = latency_tradeoff_trials();
  StepAnalysisResult two_d = compute_step_analysis(trials, {});
  // On two axes A wins, with more successes (0.95 against 0.85) at a lower cost per success.
  EXPECT_EQ(two_d.step_frontiers[0].frontier, (std::vector<std::size_t>{0}));
  EXPECT_EQ(two_d.step_frontiers[0].sweet_spot, 0u);

  ParetoAnalysisOptions options;
  options.enable_3d_optimization = true;
  StepAnalysisResult three_d = compute_step_analysis(trials, options);
  const StepFrontierAnalysis& s = three_d.step_frontiers[0];
  // The latency axis keeps B, whose P95 of 100 ms beats A's 500 ms.
  EXPECT_EQ(s.frontier, (std::vector<std::size_t>{0, 1}));
  // B has the higher cost per successful call but the lower average cost per call.
  EXPECT_GT(s.models[1].cost_per_successful_call_usd, s.models[0].cost_per_successful_call_usd);
  // Both pass the default 0.8 SLA, and B's 0.8925 per call is below A's 0.95, so B is the sweet
  // spot.
  EXPECT_EQ(s.sweet_spot, 1u);
}

struct DominanceCase {
  const char* name;
  std::vector<TrialStep> calls;  // of models "x" (cheaper) and "y" in step "s"
  bool use_3d;
  std::vector<std::size_t> frontier;
};

// x's P95 is sorted index floor(20 × 0.95) = 19 of its 20 durations, the 1000 ms call.
TEST(StepAnalysis, ThreeAxisRuleReadsTheStepP95) {
  // x: 19 calls at 10 ms and one at 1000 ms (P95 1000, average 59.5); y: 20 at 100 ms.
  std::vector<TrialStep> skewed = repeat(19, call("s", "x", 0.1, true, 10.0));
  skewed.push_back(call("s", "x", 0.1, true, 1000.0));
  skewed = concat(skewed, repeat(20, call("s", "y", 0.2, true, 100.0)));
  const DominanceCase cases[] = {
      {"two axes: the cheaper model dominates", skewed, false, {0}},
      {"three axes: the P95, not the average, keeps y", skewed, true, {0, 1}},
      {"three axes need both P95s, else two axes",
       {call("s", "x", 0.1, true, 1000.0), call("s", "y", 0.2, true)}, true, {0}},
  };
  for (const DominanceCase& row : cases) {
    SCOPED_TRACE(row.name);
    ParetoAnalysisOptions options;
    options.enable_3d_optimization = row.use_3d;
    const StepAnalysisResult result = compute_step_analysis({trial(row.calls)}, options);
    EXPECT_EQ(result.step_frontiers.at(0).frontier, row.frontier);
  }
}

// The per-task cost cap, P95 cap and minimum sample size leave the step frontiers unchanged.
TEST(StepAnalysis, FrontierOptionsThatDoNotApplyToStepsChangeNothing) {
  // Without a latency veto, the cheaper, equally accurate but slower model still dominates.
  const std::vector<EvalTrial> trials = {
      trial({call("s", "slow", 0.1, true, 900.0), call("s", "fast", 0.2, true, 10.0)})};
  ParetoAnalysisOptions options;
  options.max_cost_per_task_usd = 0.01;
  options.max_p95_duration_ms = 1.0;
  options.min_sample_size = 1000;
  StepAnalysisResult result = compute_step_analysis(trials, options);
  EXPECT_EQ(result.step_frontiers[0].frontier, (std::vector<std::size_t>{0}));
  EXPECT_EQ(result.step_frontiers[0].models[1].dominated_by, (std::vector<std::string>{"slow"}));
}

// Every comparison with NaN is false, so "odd" neither dominates nor is dominated, and its cost
// per success stays NaN.
TEST(StepAnalysis, NotANumberCostDominatesNothingAndIsNeverDominated) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<EvalTrial> trials = {trial({call("s", "odd", nan), call("s", "plain", 1.0)})};
  StepAnalysisResult result = compute_step_analysis(trials, {});
  EXPECT_EQ(result.step_frontiers[0].frontier, (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(std::isnan(result.step_frontiers[0].models[0].cost_per_successful_call_usd));
}

// A model without a cost (a NaN total, as a rate that is not a number gives when repricing) is
// never a step's sweet spot, never routed to and never the baseline savings are told against;
// a step none of whose models has a cost is routed to nothing, and the pipeline has no cost.
TEST(StepAnalysis, ModelWithoutCostIsNeverTheSweetSpotNorRouted) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<EvalTrial> trials;
    std::vector<std::optional<std::string>> sweet_spots;  // per step
    std::vector<std::pair<std::string, std::string>> routed;
    bool estimate_is_nan;
    std::optional<std::string> baseline;
  };
  const Case cases[] = {
      {"both pass every call, the one without cost first",
       {trial({call("plan", "odd", nan, true), call("act", "odd", nan, true)}),
        trial({call("plan", "plain", 0.5, true), call("act", "plain", 0.5, true)})},
       {"plain", "plain"},
       {{"plan", "plain"}, {"act", "plain"}},
       false,
       "plain"},
      {"only the one without cost meets the SLA",
       {trial({call("plan", "odd", nan, true)}), trial({call("plan", "low", 0.5, true)}),
        trial({call("plan", "low", 0.5, false)})},
       {"low"},
       {{"plan", "low"}},
       false,
       "low"},
      {"nothing passed: a NaN total is no free call that dominates",
       {trial({call("plan", "odd", nan, false), call("plan", "dear", 1.0, false)}, false)},
       {"dear"},
       {{"plan", "dear"}},
       false,
       "dear"},
      {"a step none of whose models has a cost",
       {trial({call("plan", "odd", nan, true), call("act", "plain", 0.5, true)})},
       {std::nullopt, "plain"},
       {{"act", "plain"}},
       true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StepAnalysisResult result = compute_step_analysis(c.trials, {});
    ASSERT_EQ(result.step_frontiers.size(), c.sweet_spots.size());
    for (std::size_t s = 0; s < c.sweet_spots.size(); ++s) {
      const StepFrontierAnalysis& step = result.step_frontiers[s];
      std::optional<std::string> sweet;
      if (step.sweet_spot) sweet = step.models[*step.sweet_spot].model;
      EXPECT_EQ(sweet, c.sweet_spots[s]) << step.step;
      // Only "odd", whose calls carry a NaN cost, counts as having no cost.
      for (const StepModelMetrics& m : step.models) EXPECT_EQ(has_no_cost(m), m.model == "odd");
    }
    ASSERT_TRUE(result.compound_routing);
    const CompoundRoutingRecommendation& routing = *result.compound_routing;
    EXPECT_EQ(routing.step_assignments, c.routed);
    EXPECT_EQ(std::isnan(routing.estimated_cost_per_task_usd), c.estimate_is_nan);
    EXPECT_EQ(routing.monolithic_baseline_model, c.baseline);
    // No case yields savings: in the first three the routed cost equals the baseline's, and in the
    // last there is no baseline.
    EXPECT_FALSE(routing.estimated_cost_savings_percent);
  }

  // Savings are told against the dearest model with a cost that serves every step.
  const StepAnalysisResult result = compute_step_analysis(
      {trial({call("s", "odd", nan)}), trial({call("s", "dear", 2.0)}),
       trial({call("s", "cheap", 0.5)})},
      {});
  const CompoundRoutingRecommendation& routing = *result.compound_routing;
  EXPECT_EQ(routing.step_assignments,
            (std::vector<std::pair<std::string, std::string>>{{"s", "cheap"}}));
  EXPECT_EQ(routing.monolithic_baseline_model, "dear");
  EXPECT_EQ(routing.estimated_cost_savings_percent, 75.0);
}

struct SweetSpotCase {
  const char* name;
  std::optional<double> min_success_rate;
  std::optional<std::size_t> sweet_spot;
};

// cheap costs 0.5 / 4 = 0.125 per success at a rate of 0.8; sure costs 0.2 at a rate of 1.0. Each
// is better on one axis, so neither dominates.
TEST(StepAnalysis, SweetSpot) {
  // cheap: 4 of 5 at 0.1 per call; sure: 5 of 5 at 0.2 per call. Both on the frontier.
  std::vector<TrialStep> calls = repeat(4, call("s", "cheap", 0.1, true));
  calls.push_back(call("s", "cheap", 0.1, false));
  calls = concat(calls, repeat(5, call("s", "sure", 0.2, true)));
  const std::vector<EvalTrial> trials = {trial(calls)};
  const SweetSpotCase cases[] = {
      {"absent SLA means 0.8, which 4 of 5 meets", std::nullopt, 0},
      {"both meet: the lower average cost per call", 0.5, 0},
      {"only the surer model meets", 0.9, 1},
      {"none meets: the highest success rate", 1.5, 1},
  };
  for (const SweetSpotCase& row : cases) {
    SCOPED_TRACE(row.name);
    ParetoAnalysisOptions options;
    options.min_success_rate = row.min_success_rate;
    StepAnalysisResult result = compute_step_analysis(trials, options);
    EXPECT_EQ(result.step_frontiers[0].frontier, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(result.step_frontiers[0].sweet_spot, row.sweet_spot);
  }
}

TEST(StepAnalysis, SweetSpotTiesGoToTheEarlierFrontierModel) {
  // a and b: 3 of 5 passed at 0.2 per call each, so both stay on the frontier.
  std::vector<TrialStep> calls;
  for (const char* model : {"a", "b"}) {
    calls = concat(calls, repeat(3, call("s", model, 0.2, true)));
    calls = concat(calls, repeat(2, call("s", model, 0.2, false)));
  }
  // With neither model better, the earlier one wins both when both meet the SLA and when neither
  // does.
  for (double sla : {0.5, 0.9}) {  // met by both; met by neither
    SCOPED_TRACE(sla);
    ParetoAnalysisOptions options;
    options.min_success_rate = sla;
    const StepAnalysisResult result = compute_step_analysis({trial(calls)}, options);
    EXPECT_EQ(result.step_frontiers[0].frontier, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(result.step_frontiers[0].sweet_spot, 0u);
  }
}

struct BaselineCase {
  const char* name;
  std::vector<EvalTrial> trials;
  std::optional<std::string> model;
  std::optional<double> cost;
};

// The baseline must have calls in every step; its cost sums its average cost per call across
// steps. The dearest wins, and on equal cost the first stays. In the third case, many's 0.25 +
// 0.125 = 0.375 loses to few's 0.375 + 0.125 = 0.5, though many's total of 0.625 would have won.
TEST(StepAnalysis, MonolithicBaselineChoice) {
  const BaselineCase cases[] = {
      {"a later, pricier candidate replaces the first",
       {trial({call("plan", "cheap", 0.25), call("answer", "cheap", 0.25)}),
        trial({call("plan", "pricey", 0.5), call("answer", "pricey", 0.5)})},
       "pricey", 1.0},
      {"equal costs keep the first candidate",
       {trial({call("plan", "a", 0.5), call("answer", "a", 0.25)}),
        trial({call("plan", "b", 0.25), call("answer", "b", 0.5)})},
       "a", 0.75},
      {"the cost sums average costs per call, not totals",
       // many: two plan calls averaging 0.25; few: one plan call at 0.375.
       {trial({call("plan", "many", 0.125), call("plan", "many", 0.375),
               call("answer", "many", 0.125)}),
        trial({call("plan", "few", 0.375), call("answer", "few", 0.125)})},
       "few", 0.5},
      {"a model missing from one step never qualifies",
       {trial({call("plan", "partial", 9.0)}),
        trial({call("plan", "full", 0.5), call("answer", "full", 0.5)})},
       "full", 1.0},
  };
  for (const BaselineCase& row : cases) {
    SCOPED_TRACE(row.name);
    const StepAnalysisResult result = compute_step_analysis(row.trials, {});
    ASSERT_TRUE(result.compound_routing);
    EXPECT_EQ(result.compound_routing->monolithic_baseline_model, row.model);
    EXPECT_EQ(result.compound_routing->monolithic_baseline_cost_usd, row.cost);
  }
}

// Savings are (baseline − routed) / baseline × 100, rounded half up to a whole percent, so even a
// float error like 30.000000000000004 comes out as 30. Equal costs give no savings at all, not 0.
TEST(StepAnalysis, SavingsRoundHalfUpToWholePercent) {
  struct Row {
    double routed;    // the cheaper model's cost per call
    double baseline;  // the dearer model's cost per call
    std::optional<double> savings;
  };
  const Row rows[] = {
      {0.75, 2.0, 63.0},  // 62.5
      {0.6, 0.9, 33.0},   // 33.33...
      {0.5, 0.6, 17.0},   // 16.66...
      {0.7, 1.0, 30.0},   // 30.000000000000004
      {1.0, 1.0, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.baseline);
    const StepAnalysisResult result = compute_step_analysis(
        {trial({call("s", "dear", row.baseline), call("s", "cheap", row.routed)})}, {});
    const CompoundRoutingRecommendation& routing = *result.compound_routing;
    EXPECT_EQ(routing.estimated_cost_per_task_usd, row.routed);
    EXPECT_EQ(routing.monolithic_baseline_cost_usd, row.baseline);
    EXPECT_EQ(routing.estimated_cost_savings_percent, row.savings);
  }
}

// Each step routes to its sweet spot; the estimate sums their per-call averages, 0.25 + 0.5 =
// 0.75. The baseline skips "partial", which misses "answer", so it falls to big at 2.0: (2.0 −
// 0.75) / 2.0 = 62.5%. No call has an outcome, so no failure is counted and there is no
// bottleneck.
TEST(StepAnalysis, RoutingAgainstTheMostExpensiveModelServingEveryStep) {
  // small dominates big in both steps; partial serves one step only and costs the most.
  const std::vector<EvalTrial> trials = {
      trial({call("plan", "big", 1.0), call("answer", "big", 1.0)}),
      trial({call("plan", "small", 0.25), call("answer", "small", 0.5)}),
      trial({call("plan", "partial", 5.0)}),
  };
  StepAnalysisResult result = compute_step_analysis(trials, {});
  ASSERT_TRUE(result.compound_routing);
  const CompoundRoutingRecommendation& routing = *result.compound_routing;
  EXPECT_EQ(routing.step_assignments,
            (std::vector<std::pair<std::string, std::string>>{{"plan", "small"},
                                                               {"answer", "small"}}));
  EXPECT_EQ(routing.estimated_cost_per_task_usd, 0.75);
  EXPECT_EQ(routing.monolithic_baseline_model, "big");
  EXPECT_EQ(routing.monolithic_baseline_cost_usd, 2.0);
  EXPECT_EQ(routing.estimated_cost_savings_percent, 63.0);  // 62.5 goes up
  EXPECT_FALSE(routing.bottleneck_step);
}

TEST(StepAnalysis, RoutingWithoutSavingsOrBaseline) {
  // One model everywhere: the baseline equals the estimate, so no savings.
  StepAnalysisResult same = compute_step_analysis(
      {trial({call("plan", "only", 0.5), call("answer", "only", 0.25)})}, {});
  EXPECT_EQ(same.compound_routing->monolithic_baseline_model, "only");
  EXPECT_EQ(same.compound_routing->monolithic_baseline_cost_usd, 0.75);
  EXPECT_FALSE(same.compound_routing->estimated_cost_savings_percent);

  // No model serves every step.
  StepAnalysisResult none = compute_step_analysis(
      {trial({call("plan", "a", 0.5), call("answer", "b", 0.25)})}, {});
  EXPECT_EQ(none.compound_routing->estimated_cost_per_task_usd, 0.75);
  EXPECT_FALSE(none.compound_routing->monolithic_baseline_model);
  EXPECT_FALSE(none.compound_routing->monolithic_baseline_cost_usd);
  EXPECT_FALSE(none.compound_routing->estimated_cost_savings_percent);

  // A free baseline gives no savings.
  StepAnalysisResult free = compute_step_analysis({trial({call("plan", "a", 0.0)})}, {});
  EXPECT_EQ(free.compound_routing->monolithic_baseline_cost_usd, 0.0);
  EXPECT_FALSE(free.compound_routing->estimated_cost_savings_percent);
}

// Routing is absent when no trial has a step list, including when there are no trials. An
// explicitly empty list makes routing present but empty, with a cost estimate of 0.
TEST(StepAnalysis, TrialsWithoutStepsAgainstEmptyStepLists) {
  const EvalTrial no_steps = trial_without_steps(false);
  StepAnalysisResult absent = compute_step_analysis({no_steps, no_steps}, {});
  EXPECT_TRUE(absent.step_frontiers.empty());
  EXPECT_FALSE(absent.compound_routing);

  StepAnalysisResult none = compute_step_analysis({}, {});
  EXPECT_TRUE(none.step_frontiers.empty());
  EXPECT_FALSE(none.compound_routing);

  StepAnalysisResult empty = compute_step_analysis({no_steps, trial({}, false)}, {});
  EXPECT_TRUE(empty.step_frontiers.empty());
  ASSERT_TRUE(empty.compound_routing);
  EXPECT_TRUE(empty.compound_routing->step_assignments.empty());
  EXPECT_EQ(empty.compound_routing->estimated_cost_per_task_usd, 0.0);
  EXPECT_FALSE(empty.compound_routing->monolithic_baseline_model);
  EXPECT_FALSE(empty.compound_routing->estimated_cost_savings_percent);
  EXPECT_FALSE(empty.compound_routing->bottleneck_step);
}

// Trials without a step list are skipped entirely, their cost of 9.0 included; the one failed
// trial adds a single failure to its step.
TEST(StepAnalysis, TrialsWithoutStepsAreIgnoredBesideOthers) {
  EvalTrial no_steps = trial_without_steps(false);
  no_steps.cost_usd = 9.0;
  StepAnalysisResult with = compute_step_analysis(
      {no_steps, trial({call("s", "m", 0.5, false)}, false), no_steps}, {});
  ASSERT_EQ(with.step_frontiers.size(), 1u);
  EXPECT_EQ(with.step_frontiers[0].models[0].total_calls, 1u);
  EXPECT_EQ(with.step_frontiers[0].step_failure_count, 1u);
}

}  // namespace
}  // namespace quarvel
