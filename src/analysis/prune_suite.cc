/*
 * Groups evaluation trials by task and computes each task's pass rate, entropy and average cost
 * and duration. It then classifies each task by its trial count and pass-rate bounds and works out
 * which trials are kept. group_by_task gathers sums in one pass and records each trial's task
 * index. analyse turns those sums into per-task metrics, can reorder the retained tasks by
 * entropy, and lays out the kept trials' input positions. prune_suite copies those trials, while
 * prune_suite_positions hands back only the positions. serialize_prune_result rounds the figures
 * into a JSON summary plus one object per task.
 */
#include "analysis/prune_suite.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>
#include <utility>

#include "common/enum_text.h"
#include "common/json_writer.h"

namespace quarvel {
namespace {

// One table backs both to_string and parse_task_signal_status, so a status prints and parses only
// if it has an entry here.
constexpr EnumName<TaskSignalStatus> kStatusNames[] = {
    {TaskSignalStatus::retained, "retained"},
    {TaskSignalStatus::pruned_too_easy, "pruned_too_easy"},
    {TaskSignalStatus::pruned_too_hard, "pruned_too_hard"},
    {TaskSignalStatus::pruned_insufficient_trials, "pruned_insufficient_trials"},
};

// Sums of one task, gathered in input order.
struct TaskSums {
  std::uint64_t trials = 0;
  std::uint64_t passed = 0;
  double cost_usd = 0;
  double duration_ms = 0;
  // Counts only the trials that had a duration, so the average divides by this rather than by
  // `trials`.
  std::uint64_t durations = 0;
};

// The tasks of a trial list: each trial's task index, and the tasks in first-appearance order.
struct TaskGroups {
  // Indexed by input position; each value indexes both `keys` and `sums`.
  std::vector<std::size_t> task_of_trial;
  std::vector<std::string_view> keys;  // views into the trials or into `made_keys`
  std::vector<TaskSums> sums;
  // A deque never moves its elements on emplace_back, so the views held in `keys` and in the
  // lookup map stay valid as keys are added.
  std::deque<std::string> made_keys;   // "task_{i}" for trials without task and trial id
};

TaskGroups group_by_task(std::span<const EvalTrial> trials) {
  TaskGroups groups;
  groups.task_of_trial.reserve(trials.size());
  std::unordered_map<std::string_view, std::size_t> index_of_key;
  // A capacity hint that assumes several trials per task; more tasks only cause rehashing.
  index_of_key.reserve(trials.size() / 4 + 16);
  for (std::size_t i = 0; i < trials.size(); ++i) {
    const EvalTrial& trial = trials[i];
    std::string_view key;
    // A task_id wins over trial_id even when it is an empty text.
    if (trial.task_id) {
      key = *trial.task_id;
    } else if (trial.trial_id) {
      key = *trial.trial_id;
    } else {
      // `i` is the input position, so the fourth trial without ids becomes "task_3", and it joins
      // any trial whose task_id is that same text.
      key = groups.made_keys.emplace_back("task_" + std::to_string(i));
    }
    // A known key returns its stored index. A new key stores keys.size(), and `keys` and `sums`
    // grow together so that index lines up.
    auto [at, added] = index_of_key.try_emplace(key, groups.keys.size());
    if (added) {
      groups.keys.push_back(key);
      groups.sums.emplace_back();
    }
    const std::size_t task = at->second;
    groups.task_of_trial.push_back(task);
    TaskSums& sums = groups.sums[task];
    ++sums.trials;
    if (trial.passed) ++sums.passed;
    sums.cost_usd += trial.cost_usd;
    // A trial without a duration adds to neither duration sum, so it leaves the average unchanged.
    if (trial.duration_ms) {
      sums.duration_ms += *trial.duration_ms;
      ++sums.durations;
    }
  }
  return groups;
}

TaskSignalStatus classify(const TaskSignalMetrics& task, const PruneOptions& options) {
  // The trial count is checked first, so a task with too few trials is never called too hard or
  // too easy.
  if (task.total_trials < options.min_trials_per_task) {
    return TaskSignalStatus::pruned_insufficient_trials;
  }
  // The comparisons are strict: with the defaults, a rate of 0.30 or 0.70 is retained, while 0.29
  // is too hard.
  if (task.pass_rate < options.min_pass_rate) return TaskSignalStatus::pruned_too_hard;
  if (task.pass_rate > options.max_pass_rate) return TaskSignalStatus::pruned_too_easy;
  return TaskSignalStatus::retained;
}

// Everything but the retained trials; `trial_order` receives the input positions of the
// retained tasks' trials, task by task in the retained order.
PruneSuiteResult analyse(std::span<const EvalTrial> trials, const PruneOptions& options,
                         std::vector<std::size_t>& trial_order) {
  // `groups` views the trials and its own made_keys; each key is copied into task_id before
  // `groups` goes away.
  const TaskGroups groups = group_by_task(trials);
  PruneSuiteResult result;
  result.tasks.reserve(groups.keys.size());
  std::vector<std::size_t> retained;
  double entropy_sum = 0;
  for (std::size_t task = 0; task < groups.keys.size(); ++task) {
    const TaskSums& sums = groups.sums[task];
    TaskSignalMetrics& metrics = result.tasks.emplace_back();
    metrics.task_id = std::string(groups.keys[task]);
    metrics.total_trials = sums.trials;
    metrics.passed_trials = sums.passed;
    const double n = static_cast<double>(sums.trials);
    // `n` is at least 1, since a task exists only once one of its trials was seen.
    metrics.pass_rate = static_cast<double>(sums.passed) / n;
    metrics.shannon_entropy = shannon_entropy_bits(metrics.pass_rate);
    metrics.avg_cost_usd = sums.cost_usd / n;
    if (sums.durations > 0) {
      metrics.avg_duration_ms = sums.duration_ms / static_cast<double>(sums.durations);
    }
    // classify reads total_trials and pass_rate, so it must come after they are set.
    metrics.status = classify(metrics, options);
    entropy_sum += metrics.shannon_entropy;
    switch (metrics.status) {
      case TaskSignalStatus::retained: retained.push_back(task); break;
      case TaskSignalStatus::pruned_too_easy: ++result.pruned_too_easy_count; break;
      case TaskSignalStatus::pruned_too_hard: ++result.pruned_too_hard_count; break;
      case TaskSignalStatus::pruned_insufficient_trials:
        ++result.pruned_insufficient_trials_count;
        break;
    }
  }

  // Otherwise the retained tasks keep first-appearance order.
  if (options.by_entropy && retained.size() >= 2) {
    const std::vector<TaskSignalMetrics>& tasks = result.tasks;
    // Higher entropy sorts first. The keys are unique, so the id tie-break fixes a total order.
    std::stable_sort(retained.begin(), retained.end(), [&tasks](std::size_t a, std::size_t b) {
      const double ea = tasks[a].shannon_entropy;
      const double eb = tasks[b].shannon_entropy;
      if (ea > eb) return true;
      if (eb > ea) return false;
      return tasks[a].task_id < tasks[b].task_id;  // char_traits<char> compares bytes unsigned
    });
  }

  // The trials of the retained tasks, task by task: each retained task gets the next block of
  // the order, filled in input order.
  constexpr std::size_t kPruned = static_cast<std::size_t>(-1);
  // For each task this holds the next free position in trial_order, or kPruned for a pruned task.
  std::vector<std::size_t> next_slot(groups.keys.size(), kPruned);
  std::size_t retained_trials = 0;
  double retained_entropy_sum = 0;
  for (std::size_t task : retained) {
    // Retained B with 2 trials, then A with 3, gives B slots 0–1 and A slots 2–4.
    next_slot[task] = retained_trials;
    retained_trials += groups.sums[task].trials;
    retained_entropy_sum += result.tasks[task].shannon_entropy;
  }
  // The size equals the summed trial counts of the retained tasks, so the loop below writes every
  // slot exactly once.
  trial_order.assign(retained_trials, 0);
  for (std::size_t i = 0; i < trials.size(); ++i) {
    std::size_t& slot = next_slot[groups.task_of_trial[i]];
    // The post-increment advances the task's cursor, keeping its trials in input order within its
    // block.
    if (slot != kPruned) trial_order[slot++] = i;
  }

  result.original_task_count = groups.keys.size();
  result.retained_task_count = retained.size();
  result.pruned_task_count = result.original_task_count - result.retained_task_count;
  result.original_trial_count = trials.size();
  result.retained_trial_count = retained_trials;
  result.pruned_trial_count = result.original_trial_count - result.retained_trial_count;
  // With no tasks, or none retained, the averages stay 0 rather than dividing by zero.
  if (!result.tasks.empty()) {
    result.original_avg_entropy = entropy_sum / static_cast<double>(result.tasks.size());
  }
  if (!retained.empty()) {
    result.retained_avg_entropy = retained_entropy_sum / static_cast<double>(retained.size());
  }

  // The saving: the share of the input cost that the pruned trials carried, each sum taken in
  // the order of its own list.
  double original_cost = 0;
  for (const EvalTrial& trial : trials) original_cost += trial.cost_usd;
  double retained_cost = 0;
  for (std::size_t i : trial_order) retained_cost += trials[i].cost_usd;
  // A total cost of zero, a negative total or NaN leaves the reduction at 0.
  if (original_cost > 0) {
    const double reduction = (original_cost - retained_cost) / original_cost * 100;
    // The two sums may add in different orders, so pruning nothing can give a tiny negative value;
    // that, and NaN, become 0.
    result.estimated_cost_reduction_percent = reduction > 0 ? reduction : 0;
  }
  return result;
}

// std::round rounds half away from zero, so rounded(0.12345, 1000) gives 0.123.
double rounded(double value, double scale) { return std::round(value * scale) / scale; }

}  // namespace

std::string_view to_string(TaskSignalStatus status) {
  return enum_text<TaskSignalStatus>(kStatusNames, status);
}

std::optional<TaskSignalStatus> parse_task_signal_status(std::string_view text) {
  return enum_value<TaskSignalStatus>(kStatusNames, text);
}

double shannon_entropy_bits(double p) {
  // Written as a negated test so that NaN also returns 0.
  if (!(p > 0 && p < 1)) return 0;
  // For example, p = 0.5 gives 1 bit and p = 0.25 gives about 0.811.
  const double bits = -(p * std::log2(p) + (1 - p) * std::log2(1 - p));
  return bits > 0 ? bits : 0;  // NaN and a negative rounding give 0
}

PruneSuiteResult prune_suite(std::span<const EvalTrial> trials, const PruneOptions& options) {
  std::vector<std::size_t> order;
  PruneSuiteResult result = analyse(trials, options, order);
  result.retained_trials.reserve(order.size());
  // Copies are made only here, after analyse has fixed the order.
  for (std::size_t i : order) result.retained_trials.push_back(clone_trial(trials[i]));
  return result;
}

PrunedPositions prune_suite_positions(std::span<const EvalTrial> trials,
                                      const PruneOptions& options) {
  PrunedPositions pruned;
  // Only positions are filled; result.retained_trials stays empty.
  pruned.result = analyse(trials, options, pruned.retained_positions);
  return pruned;
}

JsonValue serialize_prune_result(const PruneSuiteResult& result) {
  JsonValue summary = JsonValue::object();
  const std::pair<std::string_view, std::uint64_t> counts[] = {
      {"originalTaskCount", result.original_task_count},
      {"retainedTaskCount", result.retained_task_count},
      {"prunedTaskCount", result.pruned_task_count},
      {"prunedTooEasyCount", result.pruned_too_easy_count},
      {"prunedTooHardCount", result.pruned_too_hard_count},
      {"prunedInsufficientTrialsCount", result.pruned_insufficient_trials_count},
      {"originalTrialCount", result.original_trial_count},
      {"retainedTrialCount", result.retained_trial_count},
      {"prunedTrialCount", result.pruned_trial_count},
  };
  // Counts are written as unsigned integers; the figures below are written as numbers, or null
  // when not finite.
  for (const auto& [key, count] : counts) summary.set(key, JsonValue::unsigned_integer(count));
  summary.set("estimatedCostReductionPercent",
              json_number_or_null(rounded(result.estimated_cost_reduction_percent, 10)));
  summary.set("originalAvgEntropyBits",
              json_number_or_null(rounded(result.original_avg_entropy, 1000)));
  summary.set("retainedAvgEntropyBits",
              json_number_or_null(rounded(result.retained_avg_entropy, 1000)));

  JsonValue tasks = JsonValue::array();
  tasks.reserve(result.tasks.size());
  for (const TaskSignalMetrics& task : result.tasks) {
    JsonValue object = JsonValue::object();
    object.reserve(8);
    object.set("taskId", task.task_id);
    object.set("status", to_string(task.status));
    object.set("totalTrials", JsonValue::unsigned_integer(task.total_trials));
    object.set("passedTrials", JsonValue::unsigned_integer(task.passed_trials));
    object.set("passRate", json_number_or_null(rounded(task.pass_rate, 10000)));
    object.set("shannonEntropyBits", json_number_or_null(rounded(task.shannon_entropy, 1000)));
    // The average cost is written unrounded, unlike the other figures.
    object.set("avgCostUsd", json_number_or_null(task.avg_cost_usd));
    // An absent average becomes a default JsonValue, while a present non-finite one goes through
    // json_number_or_null.
    object.set("avgDurationMs",
               task.avg_duration_ms ? json_number_or_null(*task.avg_duration_ms) : JsonValue());
    tasks.push_back(std::move(object));
  }

  JsonValue doc = JsonValue::object();
  doc.set("summary", std::move(summary));
  doc.set("tasks", std::move(tasks));
  return doc;
}

}  // namespace quarvel
