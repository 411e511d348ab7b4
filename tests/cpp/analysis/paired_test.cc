// The paired comparison: generator, bootstrap intervals against an independent reference,
// pairing, verdicts, reasons and refusals.

#include <cmath>
#include <csignal>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/paired.h"
#include "common/interrupt.h"
#include "trial_builders.h"

namespace quarvel {
namespace {

using testing::numbered;
using testing::task_trial;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The exact refusal text shared by every case in which a side has no usable task id, an empty side
// included.
constexpr const char* kNoTaskIdText =
    "Paired comparison needs a taskId on each trial (test case / dataset example ID). Supported "
    "adapters fill it automatically; for custom JSON/CSV add a \"taskId\" / \"task_id\" field.";

// Expected outputs from tools/paired_reference.py, and identically from the Node expression
//   s=(s+0x6D2B79F5)>>>0; t=Math.imul(s^(s>>>15),s|1); t=(t+Math.imul(t^(t>>>7),t|61))^t;
//   (t^(t>>>14))>>>0
TEST(Mulberry32, FirstOutputsOfKnownSeeds) {
  Mulberry32 a(1337);
  for (std::uint32_t expected : {792042790u, 815997621u, 3480950701u, 2764880138u, 1850162886u}) {
    EXPECT_EQ(a.next_u32(), expected);
  }
  Mulberry32 b(0);
  for (std::uint32_t expected : {1144304738u, 1416247u, 958946056u}) {
    EXPECT_EQ(b.next_u32(), expected);
  }
  Mulberry32 c(1337);
  // next_unit divides one 32-bit output by 2^32, so seed 1337 gives its first next_u32 value over
  // 4294967296, a number in [0, 1).
  EXPECT_EQ(c.next_unit(), 792042790.0 / 4294967296.0);
  Mulberry32 top(0xFFFFFFFFu);  // wraps around without trouble
  const double u = top.next_unit();
  EXPECT_TRUE(u >= 0 && u < 1);
}

// The fixture of tools/paired_reference.py: 30 shared tasks (two candidate trials each, one
// baseline trial), one task only on each side.
void reference_fixture(std::vector<EvalTrial>& cand, std::vector<EvalTrial>& base) {
  // Thirty tasks, each with two candidate trials and one baseline trial. A candidate trial passes
  // when (7k + 3rep) mod 10 < 7, seven of every ten k for each rep, so 0.7; the baseline passes
  // when k mod 10 < 6, so 0.6. Candidate costs cycle 0.001 to 0.005 (mean 0.003), baseline costs
  // 0.0015 to 0.006 (mean 0.00375).
  for (int k = 0; k < 30; ++k) {
    const std::string task = numbered("t", k);
    for (int rep = 0; rep < 2; ++rep) {
      const double cost = 0.001 * (1 + (k * 13 + rep) % 5);
      cand.push_back(task_trial(task, (k * 7 + rep * 3) % 10 < 7, cost));
    }
    base.push_back(task_trial(task, (k * 11) % 10 < 6, 0.0015 * (1 + (k * 3) % 4)));
  }
  // These two tasks have no partner; their 0.5 costs are absent from the expected cost figures,
  // which come from paired tasks alone.
  cand.push_back(task_trial("only-cand", true, 0.5));
  base.push_back(task_trial("only-base", false, 0.5));
}

// Expected intervals for one seed and resample count, stored as exact hex floats so they can be
// compared with ==.
struct ReferenceCase {
  std::uint32_t seed;
  std::uint64_t resamples;
  Interval delta;
  Interval ratio;
};

// Produced by `python3 tests/cpp/analysis/tools/paired_reference.py` (hex floats, so exact).
const ReferenceCase kReferenceCases[] = {
    {1337, 2000, {0x1.999999999999ap-4, -0x1.ddddddddddddep-4, 0x1.4444444444444p-2},
     {0x1.5f15f15f15f18p-1, 0x1.da69fbd91a54ep-2, 0x1.ea712dcf7ea72p-1}},
    {42, 500, {0x1.999999999999ap-4, -0x1.999999999999ap-4, 0x1.5555555555555p-2},
     {0x1.5f15f15f15f18p-1, 0x1.c0408e053ebd4p-2, 0x1.de08ce4f40c96p-1}},
    {7, 1, {0x1.999999999999ap-4, 0x1.5555555555555p-4, 0x1.5555555555555p-4},
     {0x1.5f15f15f15f18p-1, 0x1.95c7e8216ad0fp-1, 0x1.95c7e8216ad0fp-1}},
};

TEST(ComparePaired, MatchesIndependentReferenceBitForBit) {
  std::vector<EvalTrial> cand, base;
  reference_fixture(cand, base);
  // The estimates are the same in every row because they do not depend on resampling; with seed 7
  // and a single resample the lower and upper bounds coincide.
  for (const ReferenceCase& c : kReferenceCases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    PairedComparisonOptions options;
    options.seed = c.seed;
    options.bootstrap_samples = c.resamples;
    const Result<PairedComparisonResult> r = compare_paired(cand, base, options);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->paired_tasks, 30u);
    EXPECT_EQ(r->unpaired_candidate_tasks, 1u);
    EXPECT_EQ(r->unpaired_baseline_tasks, 1u);
    EXPECT_EQ(r->candidate.success_rate, 0.7);
    EXPECT_EQ(r->baseline.success_rate, 0.6);
    // 0.0042857… equals 0.003 / 0.7 and 0.00625… equals 0.00375 / 0.6, up to floating-point
    // rounding: mean cost over the paired trials divided by the success rate.
    EXPECT_EQ(r->candidate.cost_per_success_usd, 0.0042857142857142885);
    EXPECT_EQ(r->baseline.cost_per_success_usd, 0.006250000000000002);
    EXPECT_EQ(r->accuracy_delta.estimate, c.delta.estimate);
    EXPECT_EQ(r->accuracy_delta.lower, c.delta.lower);
    EXPECT_EQ(r->accuracy_delta.upper, c.delta.upper);
    EXPECT_EQ(r->cost_per_success_ratio.estimate, c.ratio.estimate);
    EXPECT_EQ(r->cost_per_success_ratio.lower, c.ratio.lower);
    EXPECT_EQ(r->cost_per_success_ratio.upper, c.ratio.upper);
  }
}

TEST(ComparePaired, SameSeedSameResultAndVerdicts) {
  std::vector<EvalTrial> cand, base;
  reference_fixture(cand, base);
  // Default options both times; equal bounds show the default seed fixes the resampling.
  const PairedComparisonOptions options;
  const Result<PairedComparisonResult> a = compare_paired(cand, base, options);
  const Result<PairedComparisonResult> b = compare_paired(cand, base, options);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->accuracy_delta.lower, b->accuracy_delta.lower);
  EXPECT_EQ(a->cost_per_success_ratio.upper, b->cost_per_success_ratio.upper);
  // Lower bound -0.117 is beyond the -0.02 margin; the ratio's upper bound is below 1.
  EXPECT_EQ(a->accuracy_verdict, Verdict::INCONCLUSIVE);
  EXPECT_EQ(a->cost_verdict, Verdict::BETTER);
  EXPECT_EQ(a->verdict, Verdict::INCONCLUSIVE);
  EXPECT_EQ(a->reasons, (std::vector<std::string>{
                            "Accuracy change is within noise; more tasks or repeats are needed "
                            "to rule out a regression."}));
}

// Task k passes only when passed is true and k is not a multiple of 3: 20 tasks give 13 passes, 30
// tasks give 20. Ids are the prefix plus k, so sides built with different prefixes share no task.
std::vector<EvalTrial> tasks_with(int count, bool passed, double cost, const char* prefix = "t") {
  std::vector<EvalTrial> trials;
  for (int k = 0; k < count; ++k) {
    trials.push_back(task_trial(numbered(prefix, k), passed && k % 3 != 0, cost));
  }
  return trials;
}

TEST(ComparePaired, IdenticalSidesAreNonInferior) {
  const std::vector<EvalTrial> trials = tasks_with(20, true, 0.01);
  // Both sides are the same trials, so every resample picks matching pairs and the delta and ratio
  // intervals collapse to 0 and 1; twenty pairs meet the minimum.
  const Result<PairedComparisonResult> r = compare_paired(trials, trials, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->accuracy_delta.estimate, 0);
  EXPECT_EQ(r->accuracy_delta.lower, 0);
  EXPECT_EQ(r->accuracy_delta.upper, 0);
  EXPECT_EQ(r->cost_per_success_ratio.estimate, 1);
  EXPECT_EQ(r->cost_per_success_ratio.lower, 1);
  EXPECT_EQ(r->cost_per_success_ratio.upper, 1);
  EXPECT_EQ(r->accuracy_verdict, Verdict::NON_INFERIOR);
  EXPECT_EQ(r->cost_verdict, Verdict::NON_INFERIOR);
  EXPECT_EQ(r->verdict, Verdict::NON_INFERIOR);
  EXPECT_TRUE(r->reasons.empty());
}

TEST(ComparePaired, TooFewPairsIsInconclusiveButKeepsIntervals) {
  // Nineteen pairs, one under the minimum of 20: every verdict is INCONCLUSIVE with the single
  // reason below, yet the bootstrap still ran, as the ratio's lower bound of 1 shows.
  const std::vector<EvalTrial> trials = tasks_with(19, true, 0.01);
  const Result<PairedComparisonResult> r = compare_paired(trials, trials, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->verdict, Verdict::INCONCLUSIVE);
  EXPECT_EQ(r->accuracy_verdict, Verdict::INCONCLUSIVE);
  EXPECT_EQ(r->cost_verdict, Verdict::INCONCLUSIVE);
  EXPECT_EQ(r->reasons, (std::vector<std::string>{
                            "Only 19 paired tasks (minimum 20); results are too noisy to judge."}));
  EXPECT_EQ(r->cost_per_success_ratio.lower, 1);
}

TEST(ComparePaired, NoMatchingTasksGivesFixedIntervals) {
  // Prefixes a and b share no task, so nothing is paired and the result falls back to intervals
  // covering every value: delta in [-1, 1] around 0, ratio in [0, ∞] around 1, and each arm over
  // zero tasks has rate 0, average cost 0 and infinite cost per success.
  const Result<PairedComparisonResult> r =
      compare_paired(tasks_with(3, true, 0.1, "a"), tasks_with(4, true, 0.1, "b"), {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->paired_tasks, 0u);
  EXPECT_EQ(r->unpaired_candidate_tasks, 3u);
  EXPECT_EQ(r->unpaired_baseline_tasks, 4u);
  EXPECT_EQ(r->accuracy_delta.estimate, 0);
  EXPECT_EQ(r->accuracy_delta.lower, -1);
  EXPECT_EQ(r->accuracy_delta.upper, 1);
  EXPECT_EQ(r->cost_per_success_ratio.estimate, 1);
  EXPECT_EQ(r->cost_per_success_ratio.lower, 0);
  EXPECT_EQ(r->cost_per_success_ratio.upper, kInf);
  EXPECT_EQ(r->candidate.success_rate, 0);
  EXPECT_EQ(r->candidate.avg_cost_per_task_usd, 0);
  EXPECT_EQ(r->candidate.cost_per_success_usd, kInf);
  EXPECT_EQ(r->baseline.cost_per_success_usd, kInf);
  EXPECT_EQ(r->verdict, Verdict::INCONCLUSIVE);
}

TEST(ComparePaired, RepeatsAveragePerTaskAndEmptyIdsAreCounted) {
  // Task x has three trials, two passing, with costs 0.3, 0.3 and 0.6, so the candidate arm reads
  // 2/3 and 0.4 from that single paired task. An empty task id counts like a missing one: two such
  // trials on the candidate side plus one on the baseline make 3.
  std::vector<EvalTrial> cand = {task_trial("x", true, 0.3), task_trial("x", false, 0.3),
                                 task_trial("x", true, 0.6), task_trial("", true, 9)};
  EvalTrial no_id = task_trial("", true, 9);
  no_id.task_id.reset();
  cand.push_back(no_id);
  const std::vector<EvalTrial> base = {task_trial("x", true, 0.1), no_id};
  const Result<PairedComparisonResult> r = compare_paired(cand, base, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->candidate.success_rate, 2.0 / 3.0);
  EXPECT_EQ(r->candidate.avg_cost_per_task_usd, (0.3 + 0.3 + 0.6) / 3);
  EXPECT_EQ(r->trials_without_task_id, 3u);
  EXPECT_EQ(r->paired_tasks, 1u);

  // Grouping one side alone: task x keeps its trial and pass counts, and the two trials without an
  // id, one empty and one reset, are counted apart.
  const TaskGrouping g = group_trials_by_task(cand);
  ASSERT_EQ(g.tasks.size(), 1u);
  EXPECT_EQ(g.tasks[0].first, "x");
  EXPECT_EQ(g.tasks[0].second.trials, 3u);
  EXPECT_EQ(g.tasks[0].second.passed, 2u);
  EXPECT_EQ(g.trials_without_task_id, 2u);
}

TEST(ComparePaired, BaselineThatNeverPassesMakesCostBetter) {
  const std::vector<EvalTrial> cand = tasks_with(30, true, 0.01);
  // Every baseline trial fails, so its cost per success is infinite and the candidate's finite one
  // over it gives a ratio of 0 in every resample; accuracy 2/3 against 0 is BETTER too, and BETTER
  // verdicts add no reason.
  const std::vector<EvalTrial> base = tasks_with(30, false, 0.01);
  const Result<PairedComparisonResult> r = compare_paired(cand, base, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->cost_per_success_ratio.estimate, 0);
  EXPECT_EQ(r->cost_per_success_ratio.upper, 0);
  EXPECT_EQ(r->cost_verdict, Verdict::BETTER);
  EXPECT_EQ(r->accuracy_verdict, Verdict::BETTER);
  EXPECT_EQ(r->verdict, Verdict::BETTER);
  EXPECT_TRUE(r->reasons.empty());
}

TEST(ComparePaired, FreeRunsOnBothSidesLeaveCostInconclusive) {
  // All costs 0 give a cost per success of 0 on both sides and a 0/0 ratio, NaN in estimate and
  // bounds, which leaves the cost verdict, and with it the overall one, INCONCLUSIVE.
  const std::vector<EvalTrial> trials = tasks_with(20, true, 0);
  const Result<PairedComparisonResult> r = compare_paired(trials, trials, {});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(std::isnan(r->cost_per_success_ratio.estimate));
  EXPECT_TRUE(std::isnan(r->cost_per_success_ratio.lower));
  EXPECT_EQ(r->cost_verdict, Verdict::INCONCLUSIVE);
  EXPECT_EQ(r->verdict, Verdict::INCONCLUSIVE);
  EXPECT_EQ(r->reasons, (std::vector<std::string>{"Cost-per-success change is within noise."}));
}

// A side whose cost is not a number (a NaN cost, as a rate that is not a number gives when
// repricing, or costs of both infinities) has no cost per success and no ratio: a candidate
// without one fails the cost side, a baseline without one leaves it undecided; fewer pairs
// than the minimum still judge nothing.
TEST(ComparePaired, ASideWithoutACost) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string candidate_reason =
      "The candidate has no cost per successful task (its cost is not a number), so it cannot be "
      "shown to cost no more than the baseline.";
  // The candidate never passes and the baseline passes 13 of 20 tasks, which gives -65.0pp.
  const std::string accuracy_reason =
      "Accuracy is significantly lower: -65.0pp (CI -85.0pp to -45.0pp), beyond the 2.0pp margin.";
  // A single NaN among twenty costs is enough to leave the candidate without a cost.
  std::vector<EvalTrial> one_nan = tasks_with(20, true, 0.01);
  one_nan[4].cost_usd = nan;
  std::vector<EvalTrial> both_infinities = tasks_with(20, true, 0.01);
  // One +∞ and one −∞ cost together leave the side's cost not a number.
  both_infinities[1].cost_usd = kInf;
  both_infinities[2].cost_usd = -kInf;
  struct Case {
    const char* name;
    std::vector<EvalTrial> candidate;
    std::vector<EvalTrial> baseline;
    Verdict cost;
    Verdict overall;
    std::vector<std::string> reasons;
  };
  // A candidate without a cost makes both cost and overall WORSE whatever the baseline; a baseline
  // alone without one gives INCONCLUSIVE; the accuracy reason comes before the cost reason; and
  // under the 20-pair minimum only the too-noisy reason appears.
  const Case cases[] = {
      {"every candidate cost NaN", tasks_with(20, true, nan), tasks_with(20, true, 0.01),
       Verdict::WORSE, Verdict::WORSE, {candidate_reason}},
      {"one candidate task NaN", one_nan, tasks_with(20, true, 0.01), Verdict::WORSE,
       Verdict::WORSE, {candidate_reason}},
      {"candidate costs of both infinities", both_infinities, tasks_with(20, true, 0.01),
       Verdict::WORSE, Verdict::WORSE, {candidate_reason}},
      {"a candidate that never passes has no cost either", tasks_with(20, false, nan),
       tasks_with(20, true, 0.01), Verdict::WORSE, Verdict::WORSE,
       {accuracy_reason, candidate_reason}},
      {"both without a cost", tasks_with(20, true, nan), tasks_with(20, true, nan),
       Verdict::WORSE, Verdict::WORSE, {candidate_reason}},
      {"a baseline without a cost", tasks_with(20, true, 0.01), one_nan, Verdict::INCONCLUSIVE,
       Verdict::INCONCLUSIVE,
       {"The baseline has no cost per successful task (its cost is not a number), so the change "
        "in cost cannot be judged."}},
      {"too few pairs", tasks_with(10, true, nan), tasks_with(10, true, 0.01),
       Verdict::INCONCLUSIVE, Verdict::INCONCLUSIVE,
       {"Only 10 paired tasks (minimum 20); results are too noisy to judge."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<PairedComparisonResult> r = compare_paired(c.candidate, c.baseline, {});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->cost_verdict, c.cost);
    EXPECT_EQ(r->verdict, c.overall);
    EXPECT_EQ(r->reasons, c.reasons);
    const Interval& ratio = r->cost_per_success_ratio;
    // In every case, the too-few-pairs case included, the ratio and both its bounds are NaN.
    EXPECT_TRUE(std::isnan(ratio.estimate) && std::isnan(ratio.lower) && std::isnan(ratio.upper));
  }
  // Numbers keep their reading: an arm has no cost only when its paired cost is not a number.
  EXPECT_FALSE(has_no_cost(ArmSummary{.cost_per_success_usd = kInf}));
  EXPECT_TRUE(has_no_cost(ArmSummary{.cost_per_success_usd = kInf, .avg_cost_per_task_usd = nan}));
}

TEST(ComparePaired, WorseReasonsCarryTheNumbers) {
  // Candidate as accurate but twice as expensive.
  Result<PairedComparisonResult> r =
      compare_paired(tasks_with(20, true, 0.02), tasks_with(20, true, 0.01), {});
  // Constant costs 0.02 against 0.01 with equal passes give a ratio of exactly 2 in every
  // resample, beyond the +10% margin of the default options.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->accuracy_verdict, Verdict::NON_INFERIOR);
  EXPECT_EQ(r->cost_verdict, Verdict::WORSE);
  EXPECT_EQ(r->verdict, Verdict::WORSE);
  EXPECT_EQ(r->reasons, (std::vector<std::string>{
                            "Cost per successful task is significantly higher: ×2.00 (CI "
                            "×2.00–×2.00), beyond the +10% margin."}));

  // Candidate fails every task the baseline passes.
  std::vector<EvalTrial> cand, base;
  for (int k = 0; k < 20; ++k) {
    cand.push_back(task_trial(numbered("t", k), false, 0.01));
    base.push_back(task_trial(numbered("t", k), true, 0.01));
  }
  // The candidate passes nothing and the baseline everything, so the delta is exactly -1 and the
  // candidate's infinite cost per success over the baseline's prints as ×Infinity; the accuracy
  // reason is listed first.
  r = compare_paired(cand, base, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->reasons,
            (std::vector<std::string>{
                "Accuracy is significantly lower: -100.0pp (CI -100.0pp to -100.0pp), beyond the "
                "2.0pp margin.",
                "Cost per successful task is significantly higher: ×Infinity (CI "
                "×Infinity–×Infinity), beyond the +10% margin."}));
}

TEST(ComparePaired, RefusalsHaveExactMessages) {
  const std::vector<EvalTrial> with_ids = tasks_with(3, true, 0.1);
  std::vector<EvalTrial> without_ids = with_ids;
  // Every task id set to the empty string, which counts as having none.
  for (EvalTrial& t : without_ids) t.task_id = "";
  PairedComparisonOptions no_resamples;
  no_resamples.bootstrap_samples = 0;
  struct Case {
    const char* name;
    const std::vector<EvalTrial>* candidate;
    const std::vector<EvalTrial>* baseline;
    PairedComparisonOptions options;
    const char* message;
  };
  const std::vector<EvalTrial> none;
  // An empty side also yields the task-id message; a resample count of 0 is refused only once
  // tasks actually pair.
  const Case cases[] = {
      {"baseline without task ids", &with_ids, &without_ids, {}, kNoTaskIdText},
      {"candidate without task ids", &without_ids, &with_ids, {}, kNoTaskIdText},
      {"empty candidate", &none, &with_ids, {}, kNoTaskIdText},
      {"no resamples while tasks are paired", &with_ids, &with_ids, no_resamples,
       "Paired comparison needs at least one bootstrap resample (bootstrap_samples is 0)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<PairedComparisonResult> r = compare_paired(*c.candidate, *c.baseline, c.options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.message);
  }
  // Without paired tasks the resample count is never used.
  const Result<PairedComparisonResult> unpaired =
      compare_paired(tasks_with(2, true, 0.1, "a"), tasks_with(2, true, 0.1, "b"), no_resamples);
  EXPECT_TRUE(unpaired.ok());
}

// The bootstrap asks between resamples whether its command was interrupted, and gives up then;
// without paired tasks there is no bootstrap to give up.
TEST(ComparePaired, AnInterruptedCommandEndsTheBootstrap) {
  const std::vector<EvalTrial> trials = tasks_with(30, true, 0.01);
  {
    // While the scope lives, raising SIGINT marks the command interrupted: the bootstrap fails
    // with the message below, a comparison without pairs still succeeds, and after the scope ends
    // the same paired comparison succeeds again.
    const InterruptScope scope;
    ASSERT_EQ(std::raise(SIGINT), 0);
    const Result<PairedComparisonResult> r = compare_paired(trials, trials, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "The paired comparison was interrupted.");
    EXPECT_TRUE(
        compare_paired(tasks_with(2, true, 0.1, "a"), tasks_with(2, true, 0.1, "b"), {}).ok());
  }
  EXPECT_TRUE(compare_paired(trials, trials, {}).ok());
}

TEST(ComparePaired, IntervalPositionsClampToTheEnds) {
  std::vector<EvalTrial> cand, base;
  reference_fixture(cand, base);
  PairedComparisonOptions options;
  options.bootstrap_samples = 50;
  // Runs the fixture with 50 resamples at a given confidence and returns the accuracy interval;
  // options is captured by reference, so each call changes the confidence used.
  const auto bounds = [&](double confidence) {
    options.confidence = confidence;
    const Result<PairedComparisonResult> r = compare_paired(cand, base, options);
    EXPECT_TRUE(r.ok());
    return r->accuracy_delta;
  };
  const Interval full = bounds(1.0);  // positions 0 and 49: the smallest and largest
  const Interval beyond = bounds(1.5);  // positions -13 and 61, clamped to 0 and 49
  const Interval nan = bounds(std::nan(""));  // both positions NaN, read as 0
  EXPECT_LT(full.lower, full.upper);
  EXPECT_EQ(beyond.lower, full.lower);
  EXPECT_EQ(beyond.upper, full.upper);
  EXPECT_EQ(nan.lower, full.lower);
  // A NaN confidence reads both positions as 0, so both bounds equal the smallest resampled delta.
  EXPECT_EQ(nan.upper, full.lower);
}

// Intervals below are written as estimate, lower, upper.
struct VerdictCase {
  const char* name;
  Interval interval;
  Verdict accuracy;  // with margin 0.02
  Verdict cost;      // with margin 0.1
};

// In these rows accuracy is BETTER whenever lower is above 0, NON_INFERIOR at lower exactly 0,
// WORSE with upper below -0.02 but not at -0.02; cost is BETTER with upper under 1, NON_INFERIOR
// at upper 1.1, WORSE with lower above 1.1 but not at 1.1; NaN is INCONCLUSIVE for both.
const VerdictCase kVerdictCases[] = {
    {"clearly positive", {0.5, 0.01, 0.9}, Verdict::BETTER, Verdict::BETTER},
    {"lower bound exactly 0", {0, 0, 0.01}, Verdict::NON_INFERIOR, Verdict::BETTER},
    {"below the margin", {-0.2, -0.3, -0.021}, Verdict::WORSE, Verdict::BETTER},
    {"upper exactly at minus margin", {-0.1, -0.3, -0.02}, Verdict::INCONCLUSIVE, Verdict::BETTER},
    {"wide", {0, -0.5, 0.5}, Verdict::INCONCLUSIVE, Verdict::BETTER},
    {"ratio around one", {1, 0.95, 1.1}, Verdict::BETTER, Verdict::NON_INFERIOR},
    {"ratio beyond the margin", {1.5, 1.2, 1.8}, Verdict::BETTER, Verdict::WORSE},
    {"ratio straddling the margin", {1.05, 0.9, 1.3}, Verdict::BETTER, Verdict::INCONCLUSIVE},
    {"ratio lower bound at the margin", {1.2, 1.1, 1.3}, Verdict::BETTER, Verdict::INCONCLUSIVE},
    {"not a number", {NAN, NAN, NAN}, Verdict::INCONCLUSIVE, Verdict::INCONCLUSIVE},
};

TEST(Verdicts, FromIntervals) {
  for (const VerdictCase& c : kVerdictCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(accuracy_verdict_for(c.interval, 0.02), c.accuracy);
    EXPECT_EQ(cost_verdict_for(c.interval, 0.1), c.cost);
  }
}

TEST(Verdicts, OverallCombination) {
  using V = Verdict;
  struct Row {
    V accuracy;
    V cost;
    V overall;
  };
  // The rows show WORSE on either side giving WORSE, then INCONCLUSIVE on either side giving
  // INCONCLUSIVE, otherwise BETTER when one side is BETTER and NON_INFERIOR when both are.
  const Row rows[] = {
      {V::WORSE, V::BETTER, V::WORSE},
      {V::INCONCLUSIVE, V::WORSE, V::WORSE},
      {V::BETTER, V::INCONCLUSIVE, V::INCONCLUSIVE},
      {V::NON_INFERIOR, V::BETTER, V::BETTER},
      {V::BETTER, V::BETTER, V::BETTER},
      {V::NON_INFERIOR, V::NON_INFERIOR, V::NON_INFERIOR},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(to_string(row.accuracy)) + " + " + std::string(to_string(row.cost)));
    EXPECT_EQ(overall_verdict_for(row.accuracy, row.cost), row.overall);
  }
  // The upper-case name parses; the lower-case spelling gives no value.
  EXPECT_EQ(parse_verdict("NON_INFERIOR"), V::NON_INFERIOR);
  EXPECT_FALSE(parse_verdict("better").has_value());
}

}  // namespace
}  // namespace quarvel
