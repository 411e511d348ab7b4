// The early-stop monitor: watches one candidate configuration's trials arrive and decides after
// each whether the run can stop (budget spent, success rate or cost per success clearly on the
// wrong side of a threshold, clearly worse than the baseline or than a cheaper reference, or,
// when asked, clearly better than the baseline). "Clearly" is a Bayes factor of at least
// k / alpha, k the number of tests run. The first stop decision is latched.
//
//   EarlyStopOptions options;
//   options.min_success_rate = 0.85;
//   Result<EarlyStopMonitor> monitor = create_early_stop_monitor(options, reference_trials);
//   if (!monitor.ok()) return monitor.error();
//   EarlyStopDecision d = add_monitor_trial(*monitor, trial);   // full evidence, every call
//   if (d.should_stop) ...
//
// Feeding keeps every figure up to date incrementally: the paired counts, sums and cost
// statistics are updated per trial, Bayes factors are recomputed only when their counts change,
// and a stop rule whose factor provably stays below the threshold is passed without computing
// the factor. Each trial costs amortised constant work; the decisions are those of recomputing
// everything from the trials seen.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/internal/early_stop_math.h"
#include "analysis/internal/step_positions.h"
#include "common/result.h"
#include "trials/trial.h"

namespace quarvel {

struct EarlyStopOptions {
  std::optional<std::string> baseline_config_id;   // a reference configuration
  std::optional<std::string> candidate_config_id;  // else the first fed trial's configuration
  std::optional<double> alpha;                     // maximum false-stop probability; 0.05
  std::optional<std::uint64_t> min_paired_tasks;   // evidence before a statistical stop; 20
  bool stop_when_better = false;
  std::optional<std::uint64_t> total_tasks;        // suite size, for the savings estimate
  std::optional<double> min_success_rate;
  std::optional<double> max_cost_per_success_usd;
  std::optional<double> max_spend_usd;             // hard budget
};

enum class EarlyStopAction {
  CONTINUE,
  STOP_BUDGET_EXCEEDED,
  STOP_BELOW_MIN_ACCURACY,
  STOP_ABOVE_MAX_COST_PER_SUCCESS,
  STOP_WORSE_THAN_BASELINE,
  STOP_DOMINATED_BY_CHEAPER,
  STOP_BETTER_THAN_BASELINE,
};

std::string_view to_string(EarlyStopAction value);
std::optional<EarlyStopAction> parse_early_stop_action(std::string_view text);

enum class ThresholdKind { MIN_ACCURACY, MAX_COST_PER_SUCCESS };

std::string_view to_string(ThresholdKind value);
std::optional<ThresholdKind> parse_threshold_kind(std::string_view text);

// One task's result: a reference task's mean cost and majority outcome, or the candidate's
// first trial on the task.
struct TaskOutcome {
  double cost_usd = 0;
  bool passed = false;
};

struct ThresholdTest {
  ThresholdKind kind = ThresholdKind::MIN_ACCURACY;
  double limit = 0;                // the threshold as given
  double tested_success_rate = 0;  // the success rate the candidate is tested against
  double bayes_factor = 0;         // evidence that the true success rate is below it
  double threshold = 0;            // k / alpha
};

struct ReferenceComparison {
  std::string reference;  // reference configuration id
  std::uint64_t paired_tasks = 0;
  double candidate_success_rate = 0;
  double reference_success_rate = 0;
  double reference_avg_cost_per_task_usd = 0;
  std::uint64_t discordant_against = 0;  // reference passed, candidate failed
  std::uint64_t discordant_favor = 0;    // candidate passed, reference failed
  double bayes_factor_worse = 0;
  double bayes_factor_better = 0;
  double threshold = 0;
};

struct EarlyStopDecision {
  EarlyStopAction action = EarlyStopAction::CONTINUE;
  bool should_stop = false;  // action != CONTINUE
  std::string message;
  std::optional<std::string> reference;  // behind a comparison stop only
  std::uint64_t paired_tasks = 0;        // the most among the comparisons
  std::uint64_t candidate_tasks = 0;
  std::uint64_t candidate_trials = 0;
  double candidate_success_rate = 0;
  double candidate_cost_per_success_usd = 0;  // +infinity with trials but no passes
  double candidate_spend_usd = 0;
  double candidate_avg_cost_per_task_usd = 0;
  std::optional<double> estimated_savings_usd;  // stop decisions with total_tasks only
  std::vector<ThresholdTest> thresholds;
  std::vector<ReferenceComparison> comparisons;
};

class EarlyStopMonitor;

// Fails with "Early stopping needs reference results with taskIds (e.g. the last baseline run)
// and/or a threshold (min success rate, max cost per success, max spend)." and
// "Baseline config "{id}" not found in reference results.".
Result<EarlyStopMonitor> create_early_stop_monitor(const EarlyStopOptions& options,
                                                   std::span<const EvalTrial> reference_trials);

// Feeds one trial and returns the decision after it; once a stop is latched, returns it again
// and counts nothing more.
EarlyStopDecision add_monitor_trial(EarlyStopMonitor& monitor, const EvalTrial& trial);

// Feeds the trials in order up to the first stop decision and returns the last decision (for
// an empty list, decide_early_stop). The same state and result as add_monitor_trial on each,
// without building the decisions in between.
EarlyStopDecision add_monitor_trials(EarlyStopMonitor& monitor, std::span<const EvalTrial> trials);

// add_monitor_trial returning only the action; current_early_stop_decision then gives the full
// decision of the last feed.
EarlyStopAction feed_monitor_trial(EarlyStopMonitor& monitor, const EvalTrial& trial);

// The decision for the present state, not looking at the latched one; changes nothing.
EarlyStopDecision decide_early_stop(const EarlyStopMonitor& monitor);

// The latched stop decision when there is one, else decide_early_stop.
EarlyStopDecision current_early_stop_decision(const EarlyStopMonitor& monitor);

class EarlyStopMonitor {
 public:
  EarlyStopMonitor(EarlyStopMonitor&&) noexcept = default;
  EarlyStopMonitor& operator=(EarlyStopMonitor&&) noexcept = default;
  EarlyStopMonitor(const EarlyStopMonitor&) = default;
  EarlyStopMonitor& operator=(const EarlyStopMonitor&) = default;

  const EarlyStopOptions& options() const { return options_; }
  bool stopped() const { return latched_.has_value(); }

 private:
  friend Result<EarlyStopMonitor> create_early_stop_monitor(const EarlyStopOptions&,
                                                            std::span<const EvalTrial>);
  friend EarlyStopDecision add_monitor_trial(EarlyStopMonitor&, const EvalTrial&);
  friend EarlyStopDecision add_monitor_trials(EarlyStopMonitor&, std::span<const EvalTrial>);
  friend EarlyStopAction feed_monitor_trial(EarlyStopMonitor&, const EvalTrial&);
  friend EarlyStopDecision decide_early_stop(const EarlyStopMonitor&);
  friend EarlyStopDecision current_early_stop_decision(const EarlyStopMonitor&);

  EarlyStopMonitor() = default;

  // How a Bayes factor stands against the threshold: at least it, below it, or neither (NaN).
  enum class Reach : unsigned char { kBelow, kReaches, kUnordered };

  // The candidate's paired figures against one reference configuration.
  struct Comparison {
    std::string reference;
    std::uint64_t paired = 0;
    std::uint64_t candidate_passes = 0;
    std::uint64_t reference_passes = 0;
    double reference_cost_sum = 0;  // over the paired tasks, in the candidate's task order
    std::uint64_t against = 0;
    std::uint64_t favor = 0;
    // What the stop rules found for the discordant counts (reach_against, reach_favor).
    bool reach_valid = false;
    std::uint64_t reach_against = 0;
    std::uint64_t reach_favor = 0;
    std::optional<Reach> worse_reach;
    std::optional<Reach> better_reach;
  };

  // A task id of the reference or of the candidate; its reference outcomes are
  // outcomes_[first_outcome, first_outcome + outcome_count), one per configuration having it.
  struct TaskEntry {
    bool candidate_seen = false;
    std::size_t first_outcome = 0;
    std::size_t outcome_count = 0;
  };
  struct ReferenceOutcome {
    std::size_t comparison = 0;
    TaskOutcome outcome;
  };

  // Bayes factors remembered with the counts (and rate) they were computed from.
  struct FactorMemo {
    bool valid = false;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    double rate = 0;
    double factor = 0;
    double second_factor = 0;  // comparisons: the factor that the candidate is better
  };
  struct Caches {
    FactorMemo min_accuracy;              // a = passes, b = failures
    FactorMemo cost;                      // a = passes, b = failures, rate = tested rate
    std::vector<FactorMemo> comparisons;  // a = against, b = favor
    std::vector<double> scratch;          // working space of the integrals
  };

  bool is_candidate(const EvalTrial& trial);  // fixes the candidate on the first trial
  void count_trial(const EvalTrial& trial);
  bool over_budget() const;  // the spend has reached max_spend_usd, or is not a number
  EarlyStopAction fast_action();
  Reach threshold_reach(double rate, const detail::SimpsonGrid* grid, bool cost_test);
  Reach comparison_reach(std::size_t index, bool better);
  // The factors, from `caches_` when it holds them for the present counts; a computed one is
  // remembered in `remember` when that is given (the non-const callers pass &caches_).
  double threshold_factor(double rate, const detail::SimpsonGrid* grid, bool cost_test,
                          Caches* remember) const;
  std::pair<double, double> comparison_factors(std::size_t index, Caches* remember) const;
  double cost_tested_rate() const;
  EarlyStopDecision build_decision(Caches* remember) const;
  void latch_if_stop(const EarlyStopDecision& decision);

  EarlyStopOptions options_;
  double alpha_ = 0.05;
  std::uint64_t min_paired_ = 20;
  double threshold_ = 0;      // k / alpha
  double log_threshold_ = 0;  // for ruling stops out by bounds
  std::optional<std::size_t> baseline_;  // index into comparisons_

  std::vector<Comparison> comparisons_;  // one per reference configuration, in reference order
  std::vector<ReferenceOutcome> outcomes_;
  std::unordered_map<std::string, TaskEntry, detail::TextHash, std::equal_to<>> tasks_;

  std::uint64_t trials_ = 0;
  std::uint64_t passes_ = 0;
  double spend_ = 0;  // costs summed in arrival order
  std::uint64_t candidate_tasks_ = 0;
  double first_cost_sum_ = 0;  // the candidate's first cost per task, in first-seen order
  // The cost list's statistics: exact sums of the costs and of their squares, and whether any
  // cost is not finite (which the exact sums leave out).
  detail::ExactSum cost_sum_;
  detail::ExactSum cost_square_sum_;
  bool nonfinite_cost_ = false;

  detail::SimpsonGrid comparison_grid_;    // [0.5, 1], with a reference
  detail::SimpsonGrid min_accuracy_grid_;  // [0, min_success_rate]
  Caches caches_;

  std::optional<EarlyStopDecision> latched_;
};

}  // namespace quarvel
