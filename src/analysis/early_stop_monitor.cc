// The early-stop monitor: creation, feeding, the stop rules and the decision record.
#include "analysis/early_stop_monitor.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "common/enum_text.h"
#include "common/number_text.h"

namespace quarvel {
namespace {

// One table serves both to_string and parse_early_stop_action, so each action's text parses back
// to that same action.
constexpr EnumName<EarlyStopAction> kActionNames[] = {
    {EarlyStopAction::CONTINUE, "CONTINUE"},
    {EarlyStopAction::STOP_BUDGET_EXCEEDED, "STOP_BUDGET_EXCEEDED"},
    {EarlyStopAction::STOP_BELOW_MIN_ACCURACY, "STOP_BELOW_MIN_ACCURACY"},
    {EarlyStopAction::STOP_ABOVE_MAX_COST_PER_SUCCESS, "STOP_ABOVE_MAX_COST_PER_SUCCESS"},
    {EarlyStopAction::STOP_WORSE_THAN_BASELINE, "STOP_WORSE_THAN_BASELINE"},
    {EarlyStopAction::STOP_DOMINATED_BY_CHEAPER, "STOP_DOMINATED_BY_CHEAPER"},
    {EarlyStopAction::STOP_BETTER_THAN_BASELINE, "STOP_BETTER_THAN_BASELINE"},
};

constexpr EnumName<ThresholdKind> kThresholdKindNames[] = {
    {ThresholdKind::MIN_ACCURACY, "MIN_ACCURACY"},
    {ThresholdKind::MAX_COST_PER_SUCCESS, "MAX_COST_PER_SUCCESS"},
};

constexpr double kLn2 = 0.6931471805599453;
constexpr double kLowerBoundZ = 2.576;  // the lower 99% bound of the cost per trial
constexpr double kInfinity = std::numeric_limits<double>::infinity();

constexpr std::string_view kNeedsReferenceOrThreshold =
    "Early stopping needs reference results with taskIds (e.g. the last baseline run) and/or a "
    "threshold (min success rate, max cost per success, max spend).";

// A trial without a task id, or with an empty one, cannot be paired with a reference task; it
// counts only in the candidate's totals.
bool has_task_id(const EvalTrial& trial) { return trial.task_id && !trial.task_id->empty(); }

// A zero denominator gives 0 instead of NaN or infinity. For example, a comparison with no paired
// tasks reports 0 rates.
double ratio(double numerator, std::uint64_t denominator) {
  return denominator == 0 ? 0.0 : numerator / static_cast<double>(denominator);
}

std::string percent(double rate) { return format_fixed(rate * 100, 1) + "%"; }

std::string dollars(double usd, int digits) { return "$" + format_fixed(usd, digits); }

// The reference trials grouped by configuration, then by task, in first-seen order.
struct TaskTally {
  std::uint64_t trials = 0;
  std::uint64_t passes = 0;
  double cost_sum = 0;
};
// `positions` maps a task id to its index in `tasks`, so repeated trials of a task add to one
// tally.
struct ConfigGroup {
  std::string id;
  std::vector<std::pair<std::string, TaskTally>> tasks;
  detail::PositionByName positions;
};

// A config gets a group on first sight even when its trial has no task id. Groups that end with no
// tasks are erased afterwards, so only configs with at least one task-id trial become comparisons.
// The first-seen order fixes each comparison's index.
std::vector<ConfigGroup> group_reference(std::span<const EvalTrial> trials) {
  std::vector<ConfigGroup> groups;
  detail::PositionByName config_positions;
  for (const EvalTrial& trial : trials) {
    auto [config, new_config] =
        detail::find_or_add(config_positions, trial.config_id, groups.size());
    if (new_config) {
      groups.emplace_back();
      groups.back().id = trial.config_id;
    }
    if (!has_task_id(trial)) continue;
    ConfigGroup& group = groups[config];
    auto [task, new_task] =
        detail::find_or_add(group.positions, *trial.task_id, group.tasks.size());
    if (new_task) group.tasks.emplace_back(*trial.task_id, TaskTally{});
    TaskTally& tally = group.tasks[task].second;
    ++tally.trials;
    if (trial.passed) ++tally.passes;
    tally.cost_sum += trial.cost_usd;
  }
  std::erase_if(groups, [](const ConfigGroup& group) { return group.tasks.empty(); });
  return groups;
}

}  // namespace

std::string_view to_string(EarlyStopAction value) {
  return enum_text<EarlyStopAction>(kActionNames, value);
}
std::optional<EarlyStopAction> parse_early_stop_action(std::string_view text) {
  return enum_value<EarlyStopAction>(kActionNames, text);
}
std::string_view to_string(ThresholdKind value) {
  return enum_text<ThresholdKind>(kThresholdKindNames, value);
}
std::optional<ThresholdKind> parse_threshold_kind(std::string_view text) {
  return enum_value<ThresholdKind>(kThresholdKindNames, text);
}

// Fails unless there is a threshold or a reference config with tasks. An explicit baseline must be
// one of those configs. Without one, a single reference config becomes the baseline. max_spend_usd
// alone is also enough to create the monitor.
Result<EarlyStopMonitor> create_early_stop_monitor(const EarlyStopOptions& options,
                                                   std::span<const EvalTrial> reference_trials) {
  std::vector<ConfigGroup> groups = group_reference(reference_trials);
  if (!options.min_success_rate && !options.max_cost_per_success_usd && !options.max_spend_usd &&
      groups.empty()) {
    return Error{std::string(kNeedsReferenceOrThreshold)};
  }
  EarlyStopMonitor m;
  m.options_ = options;
  if (options.baseline_config_id) {
    auto found = std::find_if(groups.begin(), groups.end(), [&](const ConfigGroup& group) {
      return group.id == *options.baseline_config_id;
    });
    if (found == groups.end()) {
      return Error{"Baseline config \"" + *options.baseline_config_id +
                   "\" not found in reference results."};
    }
    m.baseline_ = static_cast<std::size_t>(found - groups.begin());
  } else if (groups.size() == 1) {
    m.baseline_ = 0;
    m.options_.baseline_config_id = groups[0].id;
  }

  m.alpha_ = options.alpha.value_or(0.05);
  m.min_paired_ = options.min_paired_tasks.value_or(20);
  // Each active test shares alpha: the factor threshold is the test count over alpha. Example:
  // alpha 0.05, a min success rate and two reference configs make 3 tests, so every Bayes factor
  // must reach 60. max_spend_usd is a hard limit and is not counted.
  std::uint64_t tests = (options.min_success_rate ? 1 : 0) +
                        (options.max_cost_per_success_usd ? 1 : 0) + groups.size();
  if (tests == 0) tests = 1;
  m.threshold_ = static_cast<double>(tests) / m.alpha_;
  m.log_threshold_ = detail::log_threshold_of(m.threshold_);

  // Every task's reference outcomes side by side, so a new candidate task is paired with one
  // lookup: count per task, lay out the ranges, then fill them.
  for (const ConfigGroup& group : groups) {
    // A counting layout. The first pass counts outcomes per task, the second gives each task its
    // start offset and zeroes the count, the third fills the slots. Each task's reference outcomes
    // end up contiguous in outcomes_.
    for (const auto& [task, tally] : group.tasks) ++m.tasks_[task].outcome_count;
  }
  std::size_t offset = 0;
  for (auto& [task, entry] : m.tasks_) {
    entry.first_outcome = offset;
    offset += entry.outcome_count;
    entry.outcome_count = 0;
  }
  m.outcomes_.resize(offset);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    for (const auto& [task, tally] : groups[i].tasks) {
      EarlyStopMonitor::TaskEntry& entry = m.tasks_.find(task)->second;
      // A reference task's outcome is its mean cost and a pass when at least half its trials
      // passed. Example: 1 of 2 passing counts as passed.
      m.outcomes_[entry.first_outcome + entry.outcome_count++] = {
          .comparison = i,
          .outcome = {.cost_usd = tally.cost_sum / static_cast<double>(tally.trials),
                      .passed = tally.passes * 2 >= tally.trials}};
    }
    m.comparisons_.emplace_back();
    m.comparisons_.back().reference = std::move(groups[i].id);
  }
  m.caches_.comparisons.resize(m.comparisons_.size());
  // Comparison factors integrate over [0.5, 1], and the min-accuracy factor over [0, min rate].
  // Each grid is built only when its test exists.
  if (!m.comparisons_.empty()) m.comparison_grid_ = detail::make_simpson_grid(0.5, 1.0);
  if (options.min_success_rate) {
    m.min_accuracy_grid_ = detail::make_simpson_grid(0.0, *options.min_success_rate);
  }
  return m;
}

// With no candidate id given, the first trial fed fixes it. Trials of other configs are not
// counted, though the callers still evaluate the stop rules after them.
bool EarlyStopMonitor::is_candidate(const EvalTrial& trial) {
  if (!options_.candidate_config_id) options_.candidate_config_id = trial.config_id;
  return trial.config_id == *options_.candidate_config_id;
}

// spend_ keeps the plain sum, including costs that are not finite. The exact sums take only finite
// costs, and nonfinite_cost_ records that any were skipped. Only a task's first candidate trial is
// paired. A task with no reference outcomes still adds to candidate_tasks_ and first_cost_sum_.
void EarlyStopMonitor::count_trial(const EvalTrial& trial) {
  const double cost = trial.cost_usd;
  spend_ += cost;
  ++trials_;
  if (trial.passed) ++passes_;
  if (std::isfinite(cost)) {
    cost_sum_.add(cost);
    cost_square_sum_.add_product(cost, cost);
  } else {
    nonfinite_cost_ = true;
  }
  if (!has_task_id(trial)) return;
  auto it = tasks_.find(*trial.task_id);
  if (it == tasks_.end()) it = tasks_.emplace(*trial.task_id, TaskEntry{}).first;
  TaskEntry& entry = it->second;
  if (entry.candidate_seen) return;  // later trials of a task count only in the totals
  entry.candidate_seen = true;
  ++candidate_tasks_;
  first_cost_sum_ += cost;
  for (std::size_t k = 0; k < entry.outcome_count; ++k) {
    const ReferenceOutcome& ref = outcomes_[entry.first_outcome + k];
    Comparison& c = comparisons_[ref.comparison];
    ++c.paired;
    if (trial.passed) ++c.candidate_passes;
    if (ref.outcome.passed) ++c.reference_passes;
    c.reference_cost_sum += ref.outcome.cost_usd;
    // Discordant pairs: `against` when only the reference passed, `favor` when only the candidate
    // passed. Pairs that agree add to neither.
    if (ref.outcome.passed && !trial.passed) ++c.against;
    if (trial.passed && !ref.outcome.passed) ++c.favor;
  }
}

namespace {

// A NaN factor compares false both ways and comes out kUnordered, which no stop rule accepts.
template <class Reach>
Reach compare_factor(double factor, double threshold) {
  if (factor >= threshold) return Reach::kReaches;
  if (factor < threshold) return Reach::kBelow;
  return Reach::kUnordered;
}

}  // namespace

// Converts the 99% lower bound of the mean cost per trial into a success rate: the cost limit is
// met only at a rate of at least that bound over the limit. Example: mean 0.02, margin 0.005 and
// limit 0.05 give (0.015) / 0.05 = 0.3. The squared deviations are computed exactly, as sum c^2 -
// 2 mean sum c + n mean^2 with a single rounding, so no cancellation loses them. Needs at least 2
// trials and a cost limit, which the callers check.
double EarlyStopMonitor::cost_tested_rate() const {
  const auto n = static_cast<double>(trials_);
  const double mean = spend_ / n;
  double squares;  // the sum of squared deviations from the mean, rounded once
  if (!std::isfinite(mean)) {
    // What summing (cost - mean)^2 gives: NaN from a cost that is not finite, else infinity.
    squares = nonfinite_cost_ ? std::numeric_limits<double>::quiet_NaN() : kInfinity;
  } else {
    detail::ExactSum total = cost_square_sum_;      // sum of c^2
    // A shift of 1 doubles the scaled sum, giving the -2 mean sum c term.
    total.add_scaled(cost_sum_, -mean, 1);          // - 2 mean sum of c
    total.add_count_square(trials_, mean);          // + n mean^2
    squares = total.rounded();
  }
  const double lower = mean - kLowerBoundZ * std::sqrt(squares / (n - 1) / n);
  return std::fmax(lower, 0.0) / *options_.max_cost_per_success_usd;
}

// The Bayes factor that the success probability lies below `rate`: the mean of p^s (1-p)^f over
// (0, rate) divided by its value at `rate`. Rates at or below 0 give 0. Rates at or above 1 give 1
// without failures, else infinity. The memo is reused while passes, failures and rate are
// unchanged. A null `remember` writes nothing and uses local scratch. A null grid builds one over
// [0, rate], since the cost test's rate changes.
double EarlyStopMonitor::threshold_factor(double rate, const detail::SimpsonGrid* grid,
                                          bool cost_test, Caches* remember) const {
  const std::uint64_t passes = passes_;
  const std::uint64_t failures = trials_ - passes_;
  if (rate <= 0) return 0.0;
  if (rate >= 1) return failures == 0 ? 1.0 : kInfinity;
  const FactorMemo& memo = cost_test ? caches_.cost : caches_.min_accuracy;
  if (memo.valid && memo.a == passes && memo.b == failures && memo.rate == rate) {
    return memo.factor;
  }
  std::vector<double> local;
  std::vector<double>& scratch = remember != nullptr ? remember->scratch : local;
  const auto s = static_cast<double>(passes);
  const auto f = static_cast<double>(failures);
  const double log_integral = grid != nullptr
                                  ? detail::log_beta_integral(*grid, s, f, scratch)
                                  : detail::log_beta_integral(detail::make_simpson_grid(0.0, rate),
                                                              s, f, scratch);
  const double ln_rate = std::log(rate);
  const double factor =
      std::exp(log_integral - ln_rate - (s * ln_rate + f * std::log(1.0 - rate)));
  if (remember != nullptr) {
    (cost_test ? remember->cost : remember->min_accuracy) = {
        .valid = true, .a = passes, .b = failures, .rate = rate, .factor = factor};
  }
  return factor;
}

// The factors for the candidate being worse or better, from the discordant pairs alone: 2^(a+b+1)
// times the integral over [0.5, 1] of p^a (1-p)^b, where a and b swap for `better`. Example: no
// discordant pairs give 2 * 0.5 = 1, no evidence either way. Results are memoized per index while
// both counts are unchanged.
std::pair<double, double> EarlyStopMonitor::comparison_factors(std::size_t index,
                                                               Caches* remember) const {
  const Comparison& c = comparisons_[index];
  const FactorMemo& memo = caches_.comparisons[index];
  if (memo.valid && memo.a == c.against && memo.b == c.favor) {
    return {memo.factor, memo.second_factor};
  }
  std::vector<double> local;
  std::vector<double>& scratch = remember != nullptr ? remember->scratch : local;
  const auto against = static_cast<double>(c.against);
  const auto favor = static_cast<double>(c.favor);
  const double log2_scale = static_cast<double>(c.against + c.favor) * kLn2 + kLn2;
  const double worse =
      std::exp(log2_scale + detail::log_beta_integral(comparison_grid_, against, favor, scratch));
  const double better =
      std::exp(log2_scale + detail::log_beta_integral(comparison_grid_, favor, against, scratch));
  if (remember != nullptr) {
    remember->comparisons[index] = {
        .valid = true, .a = c.against, .b = c.favor, .factor = worse, .second_factor = better};
  }
  return {worse, better};
}

// Tries the cheap log bound first. Only when that bound cannot rule out the threshold is the
// Simpson sum computed.
EarlyStopMonitor::Reach EarlyStopMonitor::threshold_reach(double rate,
                                                          const detail::SimpsonGrid* grid,
                                                          bool cost_test) {
  if (std::isnan(threshold_)) return Reach::kUnordered;
  if (rate > 0 && rate < 1) {
    // B(c) = mean over (0, c) of p^s (1-p)^f, over c^s (1-c)^f: bounded through the integral.
    const auto s = static_cast<double>(passes_);
    const auto f = static_cast<double>(trials_ - passes_);
    const detail::LogBound bound = detail::log_beta_integral_bound(0.0, rate, s, f);
    const double ln_rate = std::log(rate);
    const double ln_rest = std::log(1.0 - rate);
    const double upper = bound.value - ln_rate - (s * ln_rate + f * ln_rest);
    const double magnitude =
        bound.magnitude + std::fabs(ln_rate) + std::fabs(s * ln_rate) + std::fabs(f * ln_rest);
    if (detail::rules_out(upper, magnitude, log_threshold_)) return Reach::kBelow;
  }
  return compare_factor<Reach>(threshold_factor(rate, grid, cost_test, &caches_), threshold_);
}

// Both directions' reach is cached for the current (against, favor) counts. A change in either
// count clears both caches before use.
EarlyStopMonitor::Reach EarlyStopMonitor::comparison_reach(std::size_t index, bool better) {
  if (std::isnan(threshold_)) return Reach::kUnordered;
  Comparison& c = comparisons_[index];
  if (!c.reach_valid || c.reach_against != c.against || c.reach_favor != c.favor) {
    c.reach_valid = true;
    c.reach_against = c.against;
    c.reach_favor = c.favor;
    c.worse_reach.reset();
    c.better_reach.reset();
  }
  std::optional<Reach>& known = better ? c.better_reach : c.worse_reach;
  if (known) return *known;
  const auto against = static_cast<double>(c.against);
  const auto favor = static_cast<double>(c.favor);
  const double log2_scale = static_cast<double>(c.against + c.favor) * kLn2 + kLn2;
  const detail::LogBound bound = better
                                     ? detail::log_beta_integral_bound(0.5, 1.0, favor, against)
                                     : detail::log_beta_integral_bound(0.5, 1.0, against, favor);
  if (detail::rules_out(log2_scale + bound.value, bound.magnitude + log2_scale, log_threshold_)) {
    known = Reach::kBelow;
  } else {
    const auto [worse_factor, better_factor] = comparison_factors(index, &caches_);
    known = compare_factor<Reach>(better ? better_factor : worse_factor, threshold_);
  }
  return *known;
}

bool EarlyStopMonitor::over_budget() const {
  // A spend that is not a number (a trial's cost was not one, or costs of +infinity and
  // -infinity met) could be anything: it is over every budget.
  return options_.max_spend_usd && (spend_ >= *options_.max_spend_usd || std::isnan(spend_));
}

// Applies the stop rules in build_decision's order but only evaluates factors it needs, skipping
// messages and the other statistics. feed_monitor_trial asserts that the decision it then builds
// gives the same action.
EarlyStopAction EarlyStopMonitor::fast_action() {
  if (over_budget()) {
    return EarlyStopAction::STOP_BUDGET_EXCEEDED;
  }
  // Like build_decision, the threshold tests wait for min_paired_ candidate trials, paired or not.
  // The cost test also needs 2 trials for a sample variance.
  if (trials_ >= min_paired_) {
    if (options_.min_success_rate &&
        threshold_reach(*options_.min_success_rate, &min_accuracy_grid_, false) ==
            Reach::kReaches) {
      return EarlyStopAction::STOP_BELOW_MIN_ACCURACY;
    }
    if (options_.max_cost_per_success_usd && trials_ >= 2) {
      // A NaN spend stops here, matching build_decision's no-cost message.
      if (std::isnan(spend_)) return EarlyStopAction::STOP_ABOVE_MAX_COST_PER_SUCCESS;
      const double limit = *options_.max_cost_per_success_usd;
      const double mean = spend_ / static_cast<double>(trials_);
      bool ruled_out = false;
      if (limit > 0 && std::isfinite(mean)) {
        // The tested rate never exceeds max(mean, 0) / limit, and the factor's bound grows
        // with the rate: a bound at that rate rules the test out without the cost statistics.
        const double top = std::fmax(mean, 0.0) / limit;
        if (top > 0 && top < 1 && !std::isnan(threshold_)) {
          const auto s = static_cast<double>(passes_);
          const auto f = static_cast<double>(trials_ - passes_);
          // p^s (1-p)^f peaks at s/n. The test only integrates up to `top`, so the peak is capped
          // there.
          const double peak = std::min(s / static_cast<double>(trials_), top);
          const double g = (s > 0 ? s * std::log(peak) : 0.0) +
                           (f > 0 ? f * std::log(1.0 - peak) : 0.0);
          const double at_top = s * std::log(top) + f * std::log(1.0 - top);
          ruled_out = detail::rules_out(g - at_top, std::fabs(g) + std::fabs(at_top),
                                        log_threshold_);
        }
      }
      if (!ruled_out && threshold_reach(cost_tested_rate(), nullptr, true) == Reach::kReaches) {
        return EarlyStopAction::STOP_ABOVE_MAX_COST_PER_SUCCESS;
      }
    }
  }
  // The cheaper-reference rule compares average cost over paired tasks with the candidate's
  // average first-trial cost per task. The cost check runs before the factor, so a dearer
  // reference costs no integral.
  const double candidate_avg = ratio(first_cost_sum_, candidate_tasks_);
  for (std::size_t i = 0; i < comparisons_.size(); ++i) {
    const Comparison& c = comparisons_[i];
    if (c.paired < min_paired_) continue;
    if (baseline_ == i) {
      const Reach worse = comparison_reach(i, false);
      if (worse == Reach::kReaches) return EarlyStopAction::STOP_WORSE_THAN_BASELINE;
      if (options_.stop_when_better && worse == Reach::kBelow &&
          comparison_reach(i, true) == Reach::kReaches) {
        return EarlyStopAction::STOP_BETTER_THAN_BASELINE;
      }
    } else if (ratio(c.reference_cost_sum, c.paired) <= candidate_avg &&
               comparison_reach(i, false) == Reach::kReaches) {
      return EarlyStopAction::STOP_DOMINATED_BY_CHEAPER;
    }
  }
  return EarlyStopAction::CONTINUE;
}

// Fills in every statistic and factor, then applies the stop rules. The first match wins: the
// budget, the thresholds in push order (min accuracy, then cost), then the comparisons in index
// order. A null `remember` lets decide_early_stop run on a const monitor.
EarlyStopDecision EarlyStopMonitor::build_decision(Caches* remember) const {
  EarlyStopDecision d;
  const std::uint64_t n = trials_;
  d.candidate_trials = n;
  d.candidate_tasks = candidate_tasks_;
  d.candidate_success_rate = ratio(static_cast<double>(passes_), n);
  // With no passes, the cost per success is infinite once any trial ran, and 0 before any.
  d.candidate_cost_per_success_usd =
      passes_ > 0 ? spend_ / static_cast<double>(passes_) : (n > 0 ? kInfinity : 0.0);
  d.candidate_spend_usd = spend_;
  d.candidate_avg_cost_per_task_usd = ratio(first_cost_sum_, candidate_tasks_);

  if (options_.min_success_rate) {
    const double c = *options_.min_success_rate;
    const double factor = threshold_factor(c, &min_accuracy_grid_, false, remember);
    d.thresholds.push_back({.kind = ThresholdKind::MIN_ACCURACY,
                            .limit = c,
                            .tested_success_rate = c,
                            .bayes_factor = factor,
                            .threshold = threshold_});
  }
  if (options_.max_cost_per_success_usd && n >= 2) {
    const double r = cost_tested_rate();
    d.thresholds.push_back({.kind = ThresholdKind::MAX_COST_PER_SUCCESS,
                            .limit = *options_.max_cost_per_success_usd,
                            .tested_success_rate = r,
                            .bayes_factor = threshold_factor(r, nullptr, true, remember),
                            .threshold = threshold_});
  }
  d.comparisons.reserve(comparisons_.size());
  for (std::size_t i = 0; i < comparisons_.size(); ++i) {
    const Comparison& c = comparisons_[i];
    const auto [worse, better] = comparison_factors(i, remember);
    d.comparisons.push_back({.reference = c.reference,
                             .paired_tasks = c.paired,
                             .candidate_success_rate =
                                 ratio(static_cast<double>(c.candidate_passes), c.paired),
                             .reference_success_rate =
                                 ratio(static_cast<double>(c.reference_passes), c.paired),
                             .reference_avg_cost_per_task_usd =
                                 ratio(c.reference_cost_sum, c.paired),
                             .discordant_against = c.against,
                             .discordant_favor = c.favor,
                             .bayes_factor_worse = worse,
                             .bayes_factor_better = better,
                             .threshold = threshold_});
    d.paired_tasks = std::max(d.paired_tasks, c.paired);
  }

  // The stop rules, first match wins.
  const std::string trials_text = std::to_string(n);
  if (over_budget()) {
    d.action = EarlyStopAction::STOP_BUDGET_EXCEEDED;
    d.message = std::isnan(spend_)
                    ? "Eval spend is not a number after " + trials_text +
                          " trials, so it is over the " + dollars(*options_.max_spend_usd, 2) +
                          " budget."
                    : "Eval spend reached the " + dollars(*options_.max_spend_usd, 2) +
                          " budget after " + trials_text + " trials (" + dollars(spend_, 4) + ").";
  }
  if (d.action == EarlyStopAction::CONTINUE && n >= min_paired_) {
    for (const ThresholdTest& test : d.thresholds) {
      // A spend that is not a number (a trial's cost was not one) never meets the cost limit;
      // otherwise a NaN factor is no evidence.
      const bool no_cost = test.kind == ThresholdKind::MAX_COST_PER_SUCCESS && std::isnan(spend_);
      if (!no_cost && !(test.bayes_factor >= threshold_)) continue;
      if (no_cost) {
        d.action = EarlyStopAction::STOP_ABOVE_MAX_COST_PER_SUCCESS;
        d.message = "\"" + options_.candidate_config_id.value_or("") +
                    "\" has no cost per successful task (its cost is not a number), so it "
                    "cannot meet the " +
                    dollars(test.limit, 4) + " limit (" + trials_text + " trials).";
      } else if (test.kind == ThresholdKind::MAX_COST_PER_SUCCESS) {
        d.action = EarlyStopAction::STOP_ABOVE_MAX_COST_PER_SUCCESS;
        d.message = "Cost per successful task is significantly above the " +
                    dollars(test.limit, 4) + " limit (" +
                    dollars(d.candidate_cost_per_success_usd, 4) + " over " + trials_text +
                    " trials).";
      } else {
        d.action = EarlyStopAction::STOP_BELOW_MIN_ACCURACY;
        d.message = "Success rate is significantly below the " + percent(test.limit) +
                    " minimum (" + percent(d.candidate_success_rate) + " over " + trials_text +
                    " trials).";
      }
      break;
    }
  }
  // The loop ends at the first comparison that stops. d.reference names it.
  for (std::size_t i = 0; d.action == EarlyStopAction::CONTINUE && i < d.comparisons.size(); ++i) {
    const ReferenceComparison& c = d.comparisons[i];
    if (c.paired_tasks < min_paired_) continue;
    auto rates = [&] {
      return percent(c.candidate_success_rate) + " vs " + percent(c.reference_success_rate);
    };
    if (baseline_ == i) {
      if (c.bayes_factor_worse >= threshold_) {
        d.action = EarlyStopAction::STOP_WORSE_THAN_BASELINE;
        d.message = "Candidate is significantly less accurate than baseline \"" + c.reference +
                    "\" (" + rates() + " on " + std::to_string(c.paired_tasks) + " shared tasks).";
      } else if (options_.stop_when_better && c.bayes_factor_worse < threshold_ &&
                 c.bayes_factor_better >= threshold_) {
        d.action = EarlyStopAction::STOP_BETTER_THAN_BASELINE;
        d.message = "Candidate is significantly more accurate than baseline \"" + c.reference +
                    "\" (" + rates() + ").";
      }
    } else if (c.bayes_factor_worse >= threshold_ &&
               c.reference_avg_cost_per_task_usd <= d.candidate_avg_cost_per_task_usd) {
      d.action = EarlyStopAction::STOP_DOMINATED_BY_CHEAPER;
      d.message = "Candidate is significantly less accurate than \"" + c.reference + "\" (" +
                  rates() + "), which also costs less per task (" +
                  dollars(c.reference_avg_cost_per_task_usd, 4) + " vs " +
                  dollars(d.candidate_avg_cost_per_task_usd, 4) + ").";
    }
    if (d.action != EarlyStopAction::CONTINUE) d.reference = c.reference;
  }

  if (d.action == EarlyStopAction::CONTINUE) {
    d.message = "No significant difference yet; keep evaluating.";
  } else {
    d.should_stop = true;
    // Estimated savings: the tasks not yet seen times the average spend per trial. Trials without
    // task ids also count as seen. Example: 200 total, 40 trials on 40 tasks and $2 spent give 160
    // * $0.05 = $8.
    if (options_.total_tasks) {
      const std::uint64_t seen = std::max(candidate_tasks_, n);
      const std::uint64_t total = *options_.total_tasks;
      const std::uint64_t remaining = total > seen ? total - seen : 0;
      d.estimated_savings_usd = static_cast<double>(remaining) * ratio(spend_, n);
    }
  }
  return d;
}

// Once a stop is latched, every entry point returns it and counts no further trials.
void EarlyStopMonitor::latch_if_stop(const EarlyStopDecision& decision) {
  if (decision.should_stop) latched_ = decision;
}

// Each trial takes the fast rule check. The full decision is built only on a stop, so that it can
// be latched.
EarlyStopAction feed_monitor_trial(EarlyStopMonitor& monitor, const EvalTrial& trial) {
  if (monitor.latched_) return monitor.latched_->action;
  if (monitor.is_candidate(trial)) monitor.count_trial(trial);
  const EarlyStopAction action = monitor.fast_action();
  if (action == EarlyStopAction::CONTINUE) return action;
  monitor.latch_if_stop(monitor.build_decision(&monitor.caches_));
  assert(monitor.latched_ && monitor.latched_->action == action);
  return action;
}

// Builds the full decision on every trial, which costs more than feed_monitor_trial.
EarlyStopDecision add_monitor_trial(EarlyStopMonitor& monitor, const EvalTrial& trial) {
  if (monitor.latched_) return *monitor.latched_;
  if (monitor.is_candidate(trial)) monitor.count_trial(trial);
  EarlyStopDecision decision = monitor.build_decision(&monitor.caches_);
  monitor.latch_if_stop(decision);
  return decision;
}

// Trials after the first stop in the span are not counted. An empty span just reports, writing no
// caches.
EarlyStopDecision add_monitor_trials(EarlyStopMonitor& monitor,
                                     std::span<const EvalTrial> trials) {
  if (trials.empty()) return decide_early_stop(monitor);
  for (const EvalTrial& trial : trials) {
    if (feed_monitor_trial(monitor, trial) != EarlyStopAction::CONTINUE) break;
  }
  if (monitor.latched_) return *monitor.latched_;
  return monitor.build_decision(&monitor.caches_);
}

// Reads the caches but passes no `remember`, so a const monitor is never changed.
EarlyStopDecision decide_early_stop(const EarlyStopMonitor& monitor) {
  return monitor.build_decision(nullptr);
}

EarlyStopDecision current_early_stop_decision(const EarlyStopMonitor& monitor) {
  if (monitor.latched_) return *monitor.latched_;
  return decide_early_stop(monitor);
}

}  // namespace quarvel
