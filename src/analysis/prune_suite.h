// Suite pruning: find the tasks of an evaluation suite that carry little signal, so that a
// smaller suite can be run for less money.
//
//   PruneSuiteResult result = prune_suite(trials, PruneOptions{});   // copies the kept trials
//   PrunedPositions pruned = prune_suite_positions(trials, options); // their positions instead
//   JsonValue doc = serialize_prune_result(result);   // {"summary": {...}, "tasks": [...]}
//
// Trials are grouped by task; a task with fewer trials than `min_trials_per_task` is pruned for
// insufficient trials, else one whose pass rate is below `min_pass_rate` is too hard, else one
// above `max_pass_rate` is too easy, else it is retained (the bounds themselves are retained).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"
#include "trials/trial.h"

namespace quarvel {

struct PruneOptions {
  double min_pass_rate = 0.30;
  double max_pass_rate = 0.70;
  bool by_entropy = true;  // order the retained tasks by descending entropy
  std::uint64_t min_trials_per_task = 1;
};

enum class TaskSignalStatus {
  retained,
  pruned_too_easy,
  pruned_too_hard,
  pruned_insufficient_trials,
};

// "retained", "pruned_too_easy", "pruned_too_hard", "pruned_insufficient_trials".
std::string_view to_string(TaskSignalStatus status);
std::optional<TaskSignalStatus> parse_task_signal_status(std::string_view text);

struct TaskSignalMetrics {
  std::string task_id;
  TaskSignalStatus status = TaskSignalStatus::retained;
  std::uint64_t total_trials = 0;
  std::uint64_t passed_trials = 0;
  double pass_rate = 0;
  double shannon_entropy = 0;  // bits
  double avg_cost_usd = 0;
  std::optional<double> avg_duration_ms;  // mean of the durations present; absent when none
};

struct PruneSuiteResult {
  std::vector<TaskSignalMetrics> tasks;    // every task, in order of first appearance
  std::vector<EvalTrial> retained_trials;  // task by task in retained order, each in input order
  std::uint64_t original_task_count = 0;
  std::uint64_t retained_task_count = 0;
  std::uint64_t pruned_task_count = 0;
  std::uint64_t pruned_too_easy_count = 0;
  std::uint64_t pruned_too_hard_count = 0;
  std::uint64_t pruned_insufficient_trials_count = 0;
  std::uint64_t original_trial_count = 0;
  std::uint64_t retained_trial_count = 0;
  std::uint64_t pruned_trial_count = 0;
  double estimated_cost_reduction_percent = 0;
  double original_avg_entropy = 0;  // over all tasks
  double retained_avg_entropy = 0;  // over the retained tasks
};

// Binary Shannon entropy of a pass rate, in bits: 1 at 0.5, 0 at 0 and 1; 0 outside (0, 1)
// and for NaN; never negative.
double shannon_entropy_bits(double p);

// The task of a trial is its task_id, else its trial_id (an empty text counts), else
// "task_{i}" with i its zero-based position. The retained tasks keep their first-appearance
// order, or with `by_entropy` are sorted stably by descending entropy, equal entropies by
// task id compared byte by byte. Never fails; an empty list gives counts and figures of 0.
PruneSuiteResult prune_suite(std::span<const EvalTrial> trials, const PruneOptions& options);

// prune_suite without copying a trial: for callers that keep the input and only read the
// retained trials (writing them out, say).
struct PrunedPositions {
  PruneSuiteResult result;                      // retained_trials is left empty
  std::vector<std::size_t> retained_positions;  // input positions of its trials, in its order
};
PrunedPositions prune_suite_positions(std::span<const EvalTrial> trials,
                                      const PruneOptions& options);

// {"summary": {the nine counts, "estimatedCostReductionPercent" to 1 decimal,
// "originalAvgEntropyBits" and "retainedAvgEntropyBits" to 3}, "tasks": [one object per task:
// "taskId", "status", "totalTrials", "passedTrials", "passRate" to 4 decimals,
// "shannonEntropyBits" to 3, "avgCostUsd", "avgDurationMs" (null when unknown)]}. Rounding is
// half away from zero; the figures stay doubles even when whole; non-finite ones are null.
// Write it with JsonNumberForm::kRoundTrip so that whole doubles keep their ".0".
JsonValue serialize_prune_result(const PruneSuiteResult& result);

}  // namespace quarvel
