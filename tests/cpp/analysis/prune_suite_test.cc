/*
 * Tests the suite pruning analysis. prune_suite groups trials by a task key, classifies each task
 * by trial count and then pass rate, and copies out only the retained tasks' trials, ordered by
 * entropy unless by_entropy is off. shannon_entropy_bits gives the per-task binary entropy behind
 * that ordering and the average-entropy figures. prune_suite_positions yields the same result but
 * returns input indices instead of copied trials. serialize_prune_result and the status name
 * functions turn a result into JSON text and back into names.
 */
#include "analysis/prune_suite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "trial_builders.h"

namespace quarvel {
namespace {

using testing::task_trial;

// Non-finite values drive the edge cases for probabilities, pass-rate bounds and costs below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// `passed` passing trials, then `failed` failing ones, of one task, each costing `cost_usd`.
void add_task(std::vector<EvalTrial>& trials, const std::string& task, int passed, int failed,
              double cost_usd = 0.01) {
  // The first `passed` indices pass, so passed 2 and failed 1 pushes pass, pass, fail, all with
  // the same task id and cost.
  for (int i = 0; i < passed + failed; ++i) trials.push_back(task_trial(task, i < passed, cost_usd));
}

// Collapses runs of equal task ids, so it reads task order correctly only because each retained
// task's trials come out adjacent; an interleaved result would list a task more than once.
std::vector<std::string> retained_task_ids(const PruneSuiteResult& result) {
  std::vector<std::string> ids;
  for (const EvalTrial& trial : result.retained_trials) {
    // Dereferences task_id without a check, so it suits only results whose trials all carry a task
    // id, as task_trial gives them.
    if (ids.empty() || ids.back() != *trial.task_id) ids.push_back(*trial.task_id);
  }
  return ids;
}

// One-line text with round-trip numbers, so two results can be compared as plain strings, field by
// field.
std::string compact(const JsonValue& value) {
  return to_json_text(value, /*pretty=*/false, JsonNumberForm::kRoundTrip);
}

// Besides the reference values, every input outside the open interval (0, 1), and NaN and
// infinity, must give exactly 0, and that 0 must be +0, never -0.
TEST(ShannonEntropy, BinaryEntropyInBits) {
  // Expected values: node -e 'p => -(p*Math.log2(p)+(1-p)*Math.log2(1-p))'.
  struct Case {
    double p;
    double bits;
  };
  const Case cases[] = {
      {0.5, 1.0},  {0.3, 0.8812908992306927}, {0.75, 0.8112781244591328},
      {0.0, 0.0},  {1.0, 0.0},                {-0.2, 0.0},
      {1.5, 0.0},  {kNaN, 0.0},               {kInf, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    // Exact equality: the bits must match the reference values, not merely come close.
    EXPECT_EQ(shannon_entropy_bits(c.p), c.bits);
    EXPECT_FALSE(std::signbit(shannon_entropy_bits(c.p)));
  }
}

// Checks the order of the checks: too few trials wins first, then a rate below the minimum ("too
// hard"), then a rate above the maximum ("too easy"). With the defaults, 3 of 10 (0.3) and 7 of 10
// (0.7) are kept while 0.2 and 0.8 are pruned, so both bounds are inclusive.
TEST(PruneSuite, ClassifiesEachTaskByTrialsThenPassRate) {
  struct Case {
    const char* name;
    int passed;
    int failed;
    PruneOptions options;
    TaskSignalStatus status;
  };
  // Default options: 1 of 2 trials is enough trials for them.
  const PruneOptions defaults;
  const Case cases[] = {
      {"half passes", 1, 1, defaults, TaskSignalStatus::retained},
      {"lower bound is retained", 3, 7, defaults, TaskSignalStatus::retained},
      {"upper bound is retained", 7, 3, defaults, TaskSignalStatus::retained},
      {"below the minimum", 2, 8, defaults, TaskSignalStatus::pruned_too_hard},
      {"above the maximum", 8, 2, defaults, TaskSignalStatus::pruned_too_easy},
      {"never passes", 0, 4, defaults, TaskSignalStatus::pruned_too_hard},
      {"always passes", 4, 0, defaults, TaskSignalStatus::pruned_too_easy},
      {"too few trials wins over a good rate", 1, 1, {.min_trials_per_task = 3},
       TaskSignalStatus::pruned_insufficient_trials},
      {"enough trials", 2, 1, {.min_trials_per_task = 3}, TaskSignalStatus::retained},
      {"no minimum of trials", 1, 0, {.min_trials_per_task = 0}, TaskSignalStatus::pruned_too_easy},
      // Bounds are not checked: with the minimum above the maximum, "too hard" matches first.
      {"crossed bounds", 1, 1, {.min_pass_rate = 0.9, .max_pass_rate = 0.1},
       TaskSignalStatus::pruned_too_hard},
      {"NaN bounds retain everything", 0, 3, {.min_pass_rate = kNaN, .max_pass_rate = kNaN},
       TaskSignalStatus::retained},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EvalTrial> trials;
    add_task(trials, "t", c.passed, c.failed);
    const PruneSuiteResult result = prune_suite(trials, c.options);
    ASSERT_EQ(result.tasks.size(), 1u);
    EXPECT_EQ(result.tasks[0].status, c.status);
    const bool retained = c.status == TaskSignalStatus::retained;
    // The count and the copied trials must agree with the status: all of the task's trials or
    // none.
    EXPECT_EQ(result.retained_task_count, retained ? 1u : 0u);
    EXPECT_EQ(result.retained_trials.size(), retained ? trials.size() : 0u);
  }
}

// The key is the task id when one is set, even an empty one; otherwise the trial id when set, even
// empty; otherwise "task_" plus the trial's position. Trial 2 has neither and gets "task_2", which
// merges with trial 5's real id. Trials 3 and 4 both key to "", so six trials make four tasks.
TEST(PruneSuite, TaskKeyFallsBackToTrialIdThenPosition) {
  // Default trials carry neither id until one is set below.
  std::vector<EvalTrial> trials(6);
  trials[0].task_id = "x";
  trials[1].trial_id = "r1";      // no task id: grouped by trial id
  trials[1].passed = true;
  trials[3].task_id = "";         // an empty task id is still a task id
  trials[3].trial_id = "ignored";
  trials[4].trial_id = "";        // and so is an empty trial id
  trials[5].task_id = "task_2";   // the same text as trial 2's made-up key
  // Only the grouping is checked here, not the statuses.
  const PruneSuiteResult result = prune_suite(trials, PruneOptions{.min_pass_rate = 0});

  std::vector<std::string> ids;
  for (const TaskSignalMetrics& task : result.tasks) ids.push_back(task.task_id);
  // Tasks are listed in the order their key first appears.
  EXPECT_EQ(ids, (std::vector<std::string>{"x", "r1", "task_2", ""}));
  // "task_2" holds trials 2 and 5, and "" holds trials 3 and 4.
  EXPECT_EQ(result.tasks[2].total_trials, 2u);
  EXPECT_EQ(result.tasks[3].total_trials, 2u);
  EXPECT_EQ(result.original_task_count, 4u);
  EXPECT_EQ(result.original_trial_count, 6u);
}

TEST(PruneSuite, RetainedTasksAreOrderedByEntropyThenTaskIdBytes) {
  // Interleaved input: each task's trials must come out together, in input order.
  std::vector<EvalTrial> trials;
  // By index: 0 b, 1 ab, 2 mid, 3 a, 4 b, 5 ab, 6 mid, 7 a, 8 mid, 9 é, 10 mid, 11 é, 12 mid, 13
  // mid.
  const char* order[] = {"b", "ab", "mid", "a", "b", "ab", "mid", "a", "mid", "\xC3\xA9", "mid",
                         "\xC3\xA9", "mid", "mid"};
  for (const char* task : order) trials.push_back(task_trial(task, false, 0.01));
  // b, ab, a, é: 1 of 2 (1 bit); mid: 2 of 6 (0.918 bits).
  for (std::size_t i = 0; i < trials.size(); ++i) trials[i].trial_id = std::to_string(i);
  for (std::size_t i : {0, 1, 3, 9}) trials[i].passed = true;
  for (std::size_t i : {2, 6}) trials[i].passed = true;

  // With the default bounds all five tasks are kept: mid's 2 of 6 (about 0.333) and the others'
  // 0.5 lie inside them.
  const PruneSuiteResult sorted = prune_suite(trials, PruneOptions{});
  // Equal entropies by bytes: "a" < "ab" (a proper prefix first) < "b" < "é" (0xC3 above ASCII).
  EXPECT_EQ(retained_task_ids(sorted),
            (std::vector<std::string>{"a", "ab", "b", "\xC3\xA9", "mid"}));
  std::vector<std::string> mid_trials;
  for (const EvalTrial& trial : sorted.retained_trials) {
    if (*trial.task_id == "mid") mid_trials.push_back(*trial.trial_id);
  }
  // Mid's trials keep their input order, 2, 6, 8, 10, 12, 13, though they were interleaved with
  // other tasks.
  EXPECT_EQ(mid_trials, (std::vector<std::string>{"2", "6", "8", "10", "12", "13"}));

  const PruneSuiteResult unsorted = prune_suite(trials, PruneOptions{.by_entropy = false});
  // With by_entropy off, retained tasks come out in the order of first appearance.
  EXPECT_EQ(retained_task_ids(unsorted),
            (std::vector<std::string>{"b", "ab", "mid", "a", "\xC3\xA9"}));
  // Only the retained trials are reordered, never the task list.
  for (const PruneSuiteResult* result : {&sorted, &unsorted}) {
    EXPECT_EQ(result->tasks[0].task_id, "b");
    EXPECT_EQ(result->tasks[2].task_id, "mid");
  }
}

// Input costs per task: half 2 × 1.0, easy 3 × 2.0, hard 2 × 0.5, thin 1 × 4.0. With
// min_trials_per_task 2, thin is pruned for too few trials before its rate is looked at.
TEST(PruneSuite, FiguresAndCounts) {
  std::vector<EvalTrial> trials;
  add_task(trials, "half", 1, 1, 1.0);   // retained, 1 bit
  add_task(trials, "easy", 3, 0, 2.0);   // too easy
  add_task(trials, "hard", 0, 2, 0.5);   // too hard
  add_task(trials, "thin", 1, 0, 4.0);   // too few trials
  trials[0].duration_ms = 100;
  trials[1].duration_ms = 300;
  trials[2].duration_ms = 50;             // one of three "easy" trials has a duration
  const PruneSuiteResult result = prune_suite(trials, PruneOptions{.min_trials_per_task = 2});

  ASSERT_EQ(result.tasks.size(), 4u);
  // Trials 0 and 1 belong to "half": (100 + 300) / 2.
  EXPECT_EQ(result.tasks[0].avg_duration_ms, 200.0);
  // Only trial 2 of the three "easy" trials has a duration, so missing durations are skipped
  // rather than counted as 0.
  EXPECT_EQ(result.tasks[1].avg_duration_ms, 50.0);
  // No trial of "hard" has a duration, so the average is absent, not 0.
  EXPECT_EQ(result.tasks[2].avg_duration_ms, std::nullopt);
  EXPECT_EQ(result.tasks[1].avg_cost_usd, 2.0);
  EXPECT_EQ(result.tasks[1].pass_rate, 1.0);
  EXPECT_EQ(result.tasks[3].status, TaskSignalStatus::pruned_insufficient_trials);

  EXPECT_EQ(result.original_task_count, 4u);
  EXPECT_EQ(result.retained_task_count, 1u);
  EXPECT_EQ(result.pruned_task_count, 3u);
  EXPECT_EQ(result.pruned_too_easy_count, 1u);
  EXPECT_EQ(result.pruned_too_hard_count, 1u);
  EXPECT_EQ(result.pruned_insufficient_trials_count, 1u);
  EXPECT_EQ(result.original_trial_count, 8u);
  EXPECT_EQ(result.retained_trial_count, 2u);
  EXPECT_EQ(result.pruned_trial_count, 6u);
  // Averaged over all four tasks, pruned ones included: (1 + 0 + 0 + 0) / 4. "thin" passes 1 of 1
  // and so has 0 bits.
  EXPECT_EQ(result.original_avg_entropy, 0.25);
  EXPECT_EQ(result.retained_avg_entropy, 1.0);
  // Input cost 2 + 6 + 1 + 4 = 13, retained 2: (13 - 2) / 13 * 100.
  EXPECT_EQ(result.estimated_cost_reduction_percent, (13.0 - 2.0) / 13.0 * 100);
}

// The reduction is (input cost − retained cost) / input cost × 100. A zero or non-finite result,
// or a negative one, comes out as 0. With no task retained, the retained average entropy is 0.
TEST(PruneSuite, CostReductionEdges) {
  struct Case {
    const char* name;
    std::vector<EvalTrial> trials;
    double reduction;
    double retained_avg_entropy;
  };
  std::vector<EvalTrial> all_pruned;
  add_task(all_pruned, "easy", 2, 0, 0.5);
  std::vector<EvalTrial> free_trials;
  add_task(free_trials, "easy", 2, 0, 0.0);
  add_task(free_trials, "half", 1, 1, 0.0);
  // Input total 2 × 1.0 + (−1.5) = 0.5 against a retained 2.0: (0.5 − 2) / 0.5 × 100 = −300,
  // raised to 0.
  std::vector<EvalTrial> negative;  // the retained task costs more than the whole input
  add_task(negative, "half", 1, 1, 1.0);
  add_task(negative, "easy", 1, 0, -1.5);
  std::vector<EvalTrial> infinite;
  // Both totals are infinite, and inf − inf is NaN, hence the case name.
  add_task(infinite, "half", 1, 1, kInf);
  const Case cases[] = {
      {"all pruned", all_pruned, 100.0, 0.0},
      {"free trials", free_trials, 0.0, 1.0},
      {"a negative saving is raised to 0", negative, 0.0, 1.0},
      {"NaN is raised to 0", infinite, 0.0, 1.0},
      {"no trials", {}, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PruneSuiteResult result = prune_suite(c.trials, PruneOptions{});
    EXPECT_EQ(result.estimated_cost_reduction_percent, c.reduction);
    EXPECT_EQ(result.retained_avg_entropy, c.retained_avg_entropy);
  }
  // An empty input yields empty lists, zero counts and a zero entropy average, with no division
  // failing.
  const PruneSuiteResult empty = prune_suite(std::vector<EvalTrial>{}, PruneOptions{});
  EXPECT_TRUE(empty.tasks.empty());
  EXPECT_TRUE(empty.retained_trials.empty());
  EXPECT_EQ(empty.original_avg_entropy, 0.0);
  // Both counts are unsigned, so a sum of 0 means both are 0.
  EXPECT_EQ(empty.original_task_count + empty.pruned_trial_count, 0u);
}

// "a" passes 1 of 3 (0.918 bits) at indices 0–2, "b" passes 2 of 4 (1 bit) at 3–6, and "c" passes
// all 5 at 7–11, so "c" is pruned as too easy.
TEST(PruneSuite, PositionsNameTheTrialsThatCopiesWouldHold) {
  std::vector<EvalTrial> trials;
  add_task(trials, "a", 1, 2);
  add_task(trials, "b", 2, 2);
  add_task(trials, "c", 5, 0);
  for (std::size_t i = 0; i < trials.size(); ++i) {
    trials[i].trial_id = "trial-with-a-long-enough-id-" + std::to_string(i);
  }
  const PruneSuiteResult copied = prune_suite(trials, PruneOptions{});
  const PrunedPositions positions = prune_suite_positions(trials, PruneOptions{});

  // The serialized documents match although one result holds no copied trials, so retained_trials
  // is not part of the JSON and every figure agrees.
  EXPECT_EQ(compact(serialize_prune_result(copied)),
            compact(serialize_prune_result(positions.result)));
  EXPECT_TRUE(positions.result.retained_trials.empty());
  // "b" (1 bit) before "a" (0.918 bits); each task's trials in input order.
  EXPECT_EQ(positions.retained_positions, (std::vector<std::size_t>{3, 4, 5, 6, 0, 1, 2}));
  ASSERT_EQ(copied.retained_trials.size(), positions.retained_positions.size());
  // Each position must index the input trial that the copied result holds at the same place.
  for (std::size_t k = 0; k < copied.retained_trials.size(); ++k) {
    EXPECT_EQ(copied.retained_trials[k].trial_id,
              trials[positions.retained_positions[k]].trial_id);
  }
}

// The expected text shows the output shape: a summary, then tasks, with camelCase keys. Cost
// reduction is rounded to 1 decimal, entropies to 3, pass rate to 4, and average cost is written
// unrounded. Durations are written with ".0", a quote in an id is escaped, and any non-finite
// figure becomes null.
TEST(PruneSuiteJson, WholeDocumentWithRoundedFigures) {
  PruneSuiteResult result;
  result.tasks.push_back({.task_id = "t\"1",
                          .status = TaskSignalStatus::retained,
                          .total_trials = 3,
                          .passed_trials = 2,
                          .pass_rate = 2.0 / 3,
                          .shannon_entropy = 0.97095,
                          .avg_cost_usd = 0.1 + 0.2,
                          .avg_duration_ms = 1500});
  result.tasks.push_back({.task_id = "done",
                          .status = TaskSignalStatus::pruned_too_easy,
                          .total_trials = 1,
                          .passed_trials = 1,
                          .pass_rate = 1,
                          .shannon_entropy = 0,
                          .avg_cost_usd = kInf,
                          .avg_duration_ms = std::nullopt});
  result.original_task_count = 2;
  result.retained_task_count = 1;
  result.pruned_task_count = 1;
  result.pruned_too_easy_count = 1;
  result.original_trial_count = 4;
  result.retained_trial_count = 3;
  result.pruned_trial_count = 1;
  result.estimated_cost_reduction_percent = 12.345;
  result.original_avg_entropy = 0.0625;  // a tie at 3 decimals: half away from zero
  // NaN is written as null, as the infinite avgCostUsd of the second task is.
  result.retained_avg_entropy = kNaN;

  EXPECT_EQ(compact(serialize_prune_result(result)),
            R"({"summary":{"originalTaskCount":2,"retainedTaskCount":1,"prunedTaskCount":1,)"
            R"("prunedTooEasyCount":1,"prunedTooHardCount":0,"prunedInsufficientTrialsCount":0,)"
            R"("originalTrialCount":4,"retainedTrialCount":3,"prunedTrialCount":1,)"
            R"("estimatedCostReductionPercent":12.3,"originalAvgEntropyBits":0.063,)"
            R"("retainedAvgEntropyBits":null},"tasks":[)"
            R"({"taskId":"t\"1","status":"retained","totalTrials":3,"passedTrials":2,)"
            R"("passRate":0.6667,"shannonEntropyBits":0.971,"avgCostUsd":0.30000000000000004,)"
            R"("avgDurationMs":1500.0},)"
            R"({"taskId":"done","status":"pruned_too_easy","totalTrials":1,"passedTrials":1,)"
            R"("passRate":1.0,"shannonEntropyBits":0.0,"avgCostUsd":null,"avgDurationMs":null}]})");
}

// Names and statuses convert both ways for all four statuses; parsing is case-sensitive, and an
// unknown name gives nullopt.
TEST(PruneSuiteJson, StatusNamesReadBothWays) {
  for (TaskSignalStatus status :
       {TaskSignalStatus::retained, TaskSignalStatus::pruned_too_easy,
        TaskSignalStatus::pruned_too_hard, TaskSignalStatus::pruned_insufficient_trials}) {
    EXPECT_EQ(parse_task_signal_status(to_string(status)), status);
  }
  EXPECT_EQ(to_string(TaskSignalStatus::pruned_insufficient_trials), "pruned_insufficient_trials");
  EXPECT_EQ(parse_task_signal_status("RETAINED"), std::nullopt);
}

}  // namespace
}  // namespace quarvel
