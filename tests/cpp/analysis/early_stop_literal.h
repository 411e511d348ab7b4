// The early-stop monitor done the slow, obvious way, as a yardstick for the incremental one:
// every decision recomputes the reference grouping's pairing, the discordant counts, the cost
// statistics from the whole cost list and every Bayes factor from its integral. Only the log
// integral is memoised, by its exact arguments (it is a pure function).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/early_stop_monitor.h"
#include "analysis/internal/early_stop_math.h"
#include "common/number_text.h"
#include "common/result.h"
#include "trials/trial.h"

namespace quarvel::testing {

// Trials are fed one at a time through add, which latches the first stop. decide rebuilds every
// statistic from the stored trials and reference tallies, so it never depends on how the trials
// arrived.
class LiteralMonitor {
 public:
  // Groups reference trials by config, then by task id, both in first-seen order, tallying trials,
  // passes and cost per task. Fails when there is neither a threshold nor a config with task ids,
  // or when a named baseline is not among the kept configs.
  static Result<LiteralMonitor> create(const EarlyStopOptions& options,
                                       const std::vector<EvalTrial>& reference) {
    LiteralMonitor m;
    m.options_ = options;
    for (const EvalTrial& t : reference) {
      auto config = std::find_if(m.reference_.begin(), m.reference_.end(),
                                 [&](const Config& c) { return c.id == t.config_id; });
      if (config == m.reference_.end()) {
        m.reference_.push_back({t.config_id, {}, {}});
        config = m.reference_.end() - 1;
      }
      if (!t.task_id || t.task_id->empty()) continue;
      // emplace keeps the first position for a repeated task id, so every trial of that task lands
      // on one tally.
      auto [it, inserted] = config->index.emplace(*t.task_id, config->tasks.size());
      if (inserted) config->tasks.push_back({*t.task_id, {}});
      Tally& tally = config->tasks[it->second].second;
      ++tally.trials;
      if (t.passed) ++tally.passes;
      tally.cost_sum += t.cost_usd;
    }
    // Configs whose trials all lacked task ids are erased. They take part in no comparison and
    // cannot be the baseline.
    std::erase_if(m.reference_, [](const Config& c) { return c.tasks.empty(); });
    if (!options.min_success_rate && !options.max_cost_per_success_usd && !options.max_spend_usd &&
        m.reference_.empty()) {
      return Error{"Early stopping needs reference results with taskIds (e.g. the last baseline "
                   "run) and/or a threshold (min success rate, max cost per success, max spend)."};
    }
    if (options.baseline_config_id) {
      if (std::none_of(m.reference_.begin(), m.reference_.end(),
                       [&](const Config& c) { return c.id == *options.baseline_config_id; })) {
        return Error{"Baseline config \"" + *options.baseline_config_id +
                     "\" not found in reference results."};
      }
      m.baseline_ = options.baseline_config_id;
    } else if (m.reference_.size() == 1) {
      // With several configs and none named, no comparison is a baseline, and only the
      // dominated-by-cheaper rule can fire.
      m.baseline_ = m.reference_[0].id;
    }
    // Unset options fall back to alpha 0.05 and 20 paired tasks.
    m.alpha_ = options.alpha.value_or(0.05);
    m.min_paired_ = options.min_paired_tasks.value_or(20);
    return m;
  }

  EarlyStopDecision add(const EvalTrial& t) {
    // After a stop, every later trial returns the same decision and is not counted.
    if (latched_) return *latched_;
    // The first trial fixes the candidate config when the options name none. options_ is this
    // monitor's own copy.
    if (!options_.candidate_config_id) options_.candidate_config_id = t.config_id;
    if (t.config_id == *options_.candidate_config_id) {
      spend_ += t.cost_usd;
      ++n_;
      if (t.passed) ++s_;
      costs_.push_back(t.cost_usd);
      // Only a task's first trial is stored, with its cost and outcome. Repeats still count in n_,
      // s_, spend_ and costs_.
      if (t.task_id && !t.task_id->empty() && !candidate_index_.count(*t.task_id)) {
        candidate_index_.emplace(*t.task_id, candidate_tasks_.size());
        candidate_tasks_.push_back({*t.task_id, {t.cost_usd, t.passed}});
      }
    }
    EarlyStopDecision d = decide();
    if (d.action != EarlyStopAction::CONTINUE) latched_ = d;
    return d;
  }

  // Rules are checked in this order: budget, then threshold rules (only after min_paired_ trials),
  // then reference comparisons in config order. The first that fires sets the action and message.
  EarlyStopDecision decide() const {
    constexpr double kLn2 = 0.6931471805599453;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const std::uint64_t f = n_ - s_;
    // T = k / alpha grows with the number of factor tests. Example: a min rate, a cost limit and
    // one reference config with alpha 0.05 give k = 3 and T = 60. The spend budget is not counted.
    std::uint64_t k = (options_.min_success_rate ? 1 : 0) +
                      (options_.max_cost_per_success_usd ? 1 : 0) + reference_.size();
    if (k == 0) k = 1;
    const double T = static_cast<double>(k) / alpha_;

    EarlyStopDecision d;
    d.candidate_trials = n_;
    d.candidate_tasks = candidate_tasks_.size();
    d.candidate_success_rate = n_ == 0 ? 0 : static_cast<double>(s_) / static_cast<double>(n_);
    // With no successes after some trials the cost per success is infinite; with no trials at all
    // it is 0.
    d.candidate_cost_per_success_usd =
        s_ > 0 ? spend_ / static_cast<double>(s_) : (n_ > 0 ? kInf : 0.0);
    d.candidate_spend_usd = spend_;
    double first_cost_sum = 0;
    // The per-task average uses only each task's first-trial cost, unlike spend, which counts
    // every trial.
    for (const auto& [task, outcome] : candidate_tasks_) first_cost_sum += outcome.cost_usd;
    d.candidate_avg_cost_per_task_usd =
        candidate_tasks_.empty() ? 0 : first_cost_sum / static_cast<double>(candidate_tasks_.size());

    for (const Config& config : reference_) {
      ReferenceComparison c;
      c.reference = config.id;
      std::uint64_t cand_passes = 0;
      std::uint64_t ref_passes = 0;
      double ref_cost_sum = 0;
      for (const auto& [task, outcome] : candidate_tasks_) {
        auto it = config.index.find(task);
        if (it == config.index.end()) continue;
        const Tally& tally = config.tasks[it->second].second;
        // A reference task's cost is the mean of its trials. It counts as passed when at least
        // half its trials passed: 1 of 2 counts, 1 of 3 does not.
        const double ref_cost = tally.cost_sum / static_cast<double>(tally.trials);
        const bool ref_passed = tally.passes * 2 >= tally.trials;
        ++c.paired_tasks;
        if (outcome.passed) ++cand_passes;
        if (ref_passed) ++ref_passes;
        ref_cost_sum += ref_cost;
        // Only discordant pairs feed the factors. "Against" means the reference passed and the
        // candidate failed; "favor" means the reverse.
        if (ref_passed && !outcome.passed) ++c.discordant_against;
        if (outcome.passed && !ref_passed) ++c.discordant_favor;
      }
      const auto paired = static_cast<double>(c.paired_tasks);
      c.candidate_success_rate = c.paired_tasks == 0 ? 0 : static_cast<double>(cand_passes) / paired;
      c.reference_success_rate = c.paired_tasks == 0 ? 0 : static_cast<double>(ref_passes) / paired;
      c.reference_avg_cost_per_task_usd = c.paired_tasks == 0 ? 0 : ref_cost_sum / paired;
      const auto A = static_cast<double>(c.discordant_against);
      const auto F = static_cast<double>(c.discordant_favor);
      // 2∫ over (0.5, 1) of x^A(1−x)^F is the mean likelihood for x uniform on (0.5, 1), and the
      // 2^(A+F) factor divides by the likelihood at x = 0.5. With A = F = 0 the integral is 0.5
      // and the factor is exactly 1. The better factor swaps A and F.
      c.bayes_factor_worse =
          std::exp(static_cast<double>(c.discordant_against + c.discordant_favor) * kLn2 + kLn2 +
                   log_integral(0.5, 1, A, F));
      c.bayes_factor_better =
          std::exp(static_cast<double>(c.discordant_favor + c.discordant_against) * kLn2 + kLn2 +
                   log_integral(0.5, 1, F, A));
      c.threshold = T;
      // The decision reports the largest paired count over all references.
      d.paired_tasks = std::max(d.paired_tasks, c.paired_tasks);
      d.comparisons.push_back(c);
    }

    if (options_.min_success_rate) {
      const double c = *options_.min_success_rate;
      d.thresholds.push_back({ThresholdKind::MIN_ACCURACY, c, c, factor_below(c, s_, f), T});
    }
    // Needs at least two trials for the sample variance.
    if (options_.max_cost_per_success_usd && n_ >= 2) {
      const double m = *options_.max_cost_per_success_usd;
      const auto n = static_cast<double>(n_);
      double sum = 0;
      for (double cost : costs_) sum += cost;
      const double mean = sum / n;
      // The mean minus 2.576 standard errors, using the variance divided by n − 1.
      const double lower = mean - 2.576 * std::sqrt(squared_deviations(mean) / (n - 1) / n);
      // Cost per success stays within m only if the success rate reaches mean cost / m, so the
      // rule tests the rate against r. Example: lower 0.02 and m 0.05 give r = 0.4. A lower bound
      // at or below 0 gives r = 0 and a factor of 0.
      const double r = std::fmax(lower, 0.0) / m;
      d.thresholds.push_back({ThresholdKind::MAX_COST_PER_SUCCESS, m, r, factor_below(r, s_, f), T});
    }

    std::optional<double> savings;
    if (options_.total_tasks) {
      // Example: total_tasks 100 with 30 trials over 25 tasks and $3 spent leaves 70 tasks × $0.10
      // = $7.
      const std::uint64_t seen = std::max<std::uint64_t>(candidate_tasks_.size(), n_);
      const std::uint64_t left = *options_.total_tasks > seen ? *options_.total_tasks - seen : 0;
      savings = static_cast<double>(left) * (n_ == 0 ? 0 : spend_ / static_cast<double>(n_));
    }
    auto pct = [](double rate) { return format_fixed(rate * 100, 1) + "%"; };
    auto usd = [](double x, int digits) { return "$" + format_fixed(x, digits); };
    const std::string trials = std::to_string(n_);

    // The budget needs no trial minimum. Spend at or past it stops at once.
    if (options_.max_spend_usd && spend_ >= *options_.max_spend_usd) {
      d.action = EarlyStopAction::STOP_BUDGET_EXCEEDED;
      d.message = "Eval spend reached the " + usd(*options_.max_spend_usd, 2) + " budget after " +
                  trials + " trials (" + usd(spend_, 4) + ").";
    } else if (n_ >= min_paired_ && !d.thresholds.empty()) {
      for (const ThresholdTest& t : d.thresholds) {
        // A spend that is not a number never meets the cost limit.
        const bool no_cost = t.kind == ThresholdKind::MAX_COST_PER_SUCCESS && std::isnan(spend_);
        // !(x >= T) also skips a NaN factor or threshold. A NaN spend instead forces the cost stop
        // whatever its factor.
        if (!no_cost && !(t.bayes_factor >= T)) continue;
        if (no_cost) {
          d.action = EarlyStopAction::STOP_ABOVE_MAX_COST_PER_SUCCESS;
          d.message = "\"" + options_.candidate_config_id.value_or("") +
                      "\" has no cost per successful task (its cost is not a number), so it "
                      "cannot meet the " + usd(t.limit, 4) + " limit (" + trials + " trials).";
        } else if (t.kind == ThresholdKind::MAX_COST_PER_SUCCESS) {
          d.action = EarlyStopAction::STOP_ABOVE_MAX_COST_PER_SUCCESS;
          d.message = "Cost per successful task is significantly above the " + usd(t.limit, 4) +
                      " limit (" + usd(d.candidate_cost_per_success_usd, 4) + " over " + trials +
                      " trials).";
        } else {
          d.action = EarlyStopAction::STOP_BELOW_MIN_ACCURACY;
          d.message = "Success rate is significantly below the " + pct(t.limit) + " minimum (" +
                      pct(d.candidate_success_rate) + " over " + trials + " trials).";
        }
        break;
      }
    }
    if (d.action == EarlyStopAction::CONTINUE) {
      for (const ReferenceComparison& c : d.comparisons) {
        // A comparison needs at least min_paired_ shared tasks.
        if (c.paired_tasks < min_paired_) continue;
        const bool is_baseline = baseline_ && *baseline_ == c.reference;
        const std::string rates = pct(c.candidate_success_rate) + " vs " + pct(c.reference_success_rate);
        // For the baseline, the worse verdict is checked before the better one. The better verdict
        // also needs the worse factor below T.
        if (is_baseline && c.bayes_factor_worse >= T) {
          d.action = EarlyStopAction::STOP_WORSE_THAN_BASELINE;
          d.message = "Candidate is significantly less accurate than baseline \"" + c.reference +
                      "\" (" + rates + " on " + std::to_string(c.paired_tasks) + " shared tasks).";
        } else if (is_baseline && options_.stop_when_better && c.bayes_factor_worse < T &&
                   c.bayes_factor_better >= T) {
          d.action = EarlyStopAction::STOP_BETTER_THAN_BASELINE;
          d.message = "Candidate is significantly more accurate than baseline \"" + c.reference +
                      "\" (" + rates + ").";
        } else if (!is_baseline && c.bayes_factor_worse >= T &&
                   c.reference_avg_cost_per_task_usd <= d.candidate_avg_cost_per_task_usd) {
          d.action = EarlyStopAction::STOP_DOMINATED_BY_CHEAPER;
          d.message = "Candidate is significantly less accurate than \"" + c.reference + "\" (" +
                      rates + "), which also costs less per task (" +
                      usd(c.reference_avg_cost_per_task_usd, 4) + " vs " +
                      usd(d.candidate_avg_cost_per_task_usd, 4) + ").";
        }
        if (d.action != EarlyStopAction::CONTINUE) {
          // Records the reference that fired; later references are not examined.
          d.reference = c.reference;
          break;
        }
      }
    }
    if (d.action == EarlyStopAction::CONTINUE) {
      d.message = "No significant difference yet; keep evaluating.";
    } else {
      d.should_stop = true;
      // The savings estimate is reported only along with a stop.
      d.estimated_savings_usd = savings;
    }
    return d;
  }

  // ln ∫_lo^hi x^a (1-x)^b dx by composite Simpson on 2001 points, in log space.
  static double literal_log_beta_integral(double lo, double hi, double a, double b) {
    // 2000 intervals of width h, hence 2001 grid points.
    const double h = (hi - lo) / 2000;
    std::vector<double> g(2001);
    for (int i = 0; i <= 2000; ++i) {
      const double x = lo + static_cast<double>(i) * h;
      // A zero exponent's term is left out instead of computing 0·log(0), which is NaN at an
      // endpoint; x^0 is 1 anyway.
      g[i] = (a > 0 ? a * std::log(x) : 0.0) + (b > 0 ? b * std::log(1.0 - x) : 0.0);
    }
    // Subtracting the largest finite log before exponentiating keeps every term in double range.
    // Points whose log is −∞ (integrand 0) are skipped.
    double largest = -std::numeric_limits<double>::infinity();
    for (double v : g) {
      if (std::isfinite(v) && v > largest) largest = v;
    }
    double sum = 0;
    for (int i = 0; i <= 2000; ++i) {
      if (!std::isfinite(g[i])) continue;
      // Simpson weights 1, 4, 2, 4, …, 2, 4, 1, with the sum times h/3.
      const double w = (i == 0 || i == 2000) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
      sum += w * std::exp(g[i] - largest);
    }
    return std::log(h * sum / 3) + largest;
  }

 private:
  // Per reference task: its trial count, passes and summed cost.
  struct Tally {
    std::uint64_t trials = 0;
    std::uint64_t passes = 0;
    double cost_sum = 0;
  };
  // tasks keeps first-seen order, which fixes pairing order. index maps a task id to its position
  // in tasks.
  struct Config {
    std::string id;
    std::vector<std::pair<std::string, Tally>> tasks;
    std::map<std::string, std::size_t> index;
  };

  double log_integral(double lo, double hi, double a, double b) const {
    const auto key = std::make_tuple(lo, hi, a, b);
    // hi is the only argument that can be NaN here, via a NaN threshold. Such calls bypass the
    // memo, since a NaN in a key breaks std::map's ordering.
    if (!std::isnan(hi)) {
      if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    }
    const double value = literal_log_beta_integral(lo, hi, a, b);
    if (!std::isnan(hi)) memo_.emplace(key, value);
    return value;
  }

  // B(c): the mean of p^s (1-p)^f over p uniform on (0, c), over c^s (1-c)^f.
  double factor_below(double c, std::uint64_t passes, std::uint64_t failures) const {
    // At c ≥ 1 the likelihood at c is 0 unless there are no failures, so the factor is then 1, and
    // otherwise infinite. A NaN c passes both checks and yields NaN.
    if (c <= 0) return 0;
    if (c >= 1) return failures == 0 ? 1 : std::numeric_limits<double>::infinity();
    const auto s = static_cast<double>(passes);
    const auto f = static_cast<double>(failures);
    // ln∫ − ln c is the log of the mean over (0, c); the last term is the log likelihood at c.
    return std::exp(log_integral(0, c, s, f) - std::log(c) -
                    (s * std::log(c) + f * std::log(1.0 - c)));
  }

  // The sum of (cost - mean)^2 over the cost list, exact and rounded once: each deviation is
  // split exactly into two doubles (d + e) and d^2 + 2de + e^2 summed exactly.
  double squared_deviations(double mean) const {
    // A non-finite mean makes the error terms meaningless, so a plain rounded sum is returned.
    if (!std::isfinite(mean)) {
      double sum = 0;
      for (double cost : costs_) sum += (cost - mean) * (cost - mean);
      return sum;
    }
    detail::ExactSum total;
    for (double cost : costs_) {
      const double d = cost - mean;
      const double back = d - cost;
      // back and e recover the rounding error of d, so cost − mean equals d + e exactly.
      const double e = (cost - (d - back)) + (-mean - back);
      total.add_product(d, d);
      // 2de is added as two equal products.
      total.add_product(d, e);
      total.add_product(d, e);
      total.add_product(e, e);
    }
    return total.rounded();
  }

  EarlyStopOptions options_;
  double alpha_ = 0.05;
  std::uint64_t min_paired_ = 20;
  std::vector<Config> reference_;
  std::optional<std::string> baseline_;
  std::vector<std::pair<std::string, TaskOutcome>> candidate_tasks_;
  std::map<std::string, std::size_t> candidate_index_;
  // Trials and passes of the candidate config, counting every trial including repeats of a task.
  std::uint64_t n_ = 0;
  std::uint64_t s_ = 0;
  double spend_ = 0;
  // Every candidate trial's cost, kept for the sample variance.
  std::vector<double> costs_;
  // The first non-CONTINUE decision, returned for every later add.
  std::optional<EarlyStopDecision> latched_;
  // Mutable so that the const decide can fill it.
  mutable std::map<std::tuple<double, double, double, double>, double> memo_;
};

}  // namespace quarvel::testing
