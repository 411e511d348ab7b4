// The paired comparison: tasks reduced per side, seeded bootstrap intervals, verdicts.

#include "analysis/paired.h"

#include <cmath>
#include <limits>
#include <span>
#include <unordered_map>

#include "common/enum_text.h"
#include "common/interrupt.h"
#include "common/number_text.h"
#include "common/sort.h"
#include "common/text_fill.h"

namespace quarvel {

namespace {

// The single table that both to_string and parse_verdict read, so every name written parses back
// to the same value.
constexpr EnumName<Verdict> kVerdictNames[] = {
    {Verdict::BETTER, "BETTER"},
    {Verdict::NON_INFERIOR, "NON_INFERIOR"},
    {Verdict::WORSE, "WORSE"},
    {Verdict::INCONCLUSIVE, "INCONCLUSIVE"},
};

constexpr double kInfinity = std::numeric_limits<double>::infinity();

constexpr std::string_view kNoTaskIdText =
    "Paired comparison needs a taskId on each trial (test case / dataset example ID). Supported "
    "adapters fill it automatically; for custom JSON/CSV add a \"taskId\" / \"task_id\" field.";

constexpr std::string_view kInterruptedText = "The paired comparison was interrupted.";

// The per-task columns of the paired tasks, in pairing order.
struct PairedColumns {
  std::vector<double> cr;  // candidate pass rate
  std::vector<double> br;  // baseline pass rate
  std::vector<double> cc;  // candidate mean cost
  std::vector<double> bc;  // baseline mean cost
};

// rate_sum is a sum of per-task pass rates, so it counts expected successes: $0.30 over rates
// summing to 1.5 gives $0.20 per success. No success at all gives infinity rather than an error.
double cost_per_success(double cost_sum, double rate_sum) {
  return rate_sum > 0 ? cost_sum / rate_sum : kInfinity;
}

// Candidate over baseline cost per success; an infinite baseline gives 1 when the candidate
// is infinite too, else 0.
double cost_ratio(double candidate, double baseline) {
  if (std::isfinite(baseline)) return candidate / baseline;
  // A finite candidate against an infinite baseline gives 0, which cost_verdict_for reads as
  // BETTER; both infinite count as no change.
  return std::isfinite(candidate) ? 0.0 : 1.0;
}

// Every task weighs the same whatever its trial count: success_rate is the mean of per-task pass
// rates and the average cost the mean of per-task mean costs. An empty side gives 0 for both and
// an infinite cost per success.
ArmSummary summarize(std::span<const double> rates, std::span<const double> costs) {
  double rate_sum = 0;
  double cost_sum = 0;
  for (double r : rates) rate_sum += r;
  for (double c : costs) cost_sum += c;
  ArmSummary s;
  const double m = static_cast<double>(rates.size());
  s.success_rate = rates.empty() ? 0.0 : rate_sum / m;
  s.avg_cost_per_task_usd = rates.empty() ? 0.0 : cost_sum / m;
  s.cost_per_success_usd = cost_per_success(cost_sum, rate_sum);
  return s;
}

// The percentile index floor((count - 1) * p), clamped to the valid range, with NaN landing on 0.
// With 2000 resamples and p = 0.025 it is floor(49.975) = 49, and with p = 0.975 it is 1949. count
// must be at least 1, which compare_paired checks before the bootstrap runs.
std::size_t interval_position(std::size_t count, double p) {
  const double position = std::floor(static_cast<double>(count - 1) * p);
  if (!(position >= 0)) return 0;
  if (position > static_cast<double>(count - 1)) return count - 1;
  return static_cast<std::size_t>(position);
}

// Fills both intervals' bounds from B resamples of the paired tasks; false, with nothing filled,
// once the calling thread's command is interrupted (common/interrupt.h), which is asked between
// resamples.
bool bootstrap(const PairedColumns& cols, const PairedComparisonOptions& options,
               Interval& accuracy_delta, Interval& cost_ratio_interval) {
  const std::size_t m = cols.cr.size();
  const double md = static_cast<double>(m);
  const std::size_t b_count = options.bootstrap_samples;
  std::vector<double> deltas(b_count);
  std::vector<double> ratios(b_count);
  // The generator is seeded from the options and drawn in a fixed order, which is what makes the
  // intervals identical for the same inputs and seed.
  Mulberry32 rng(options.seed);
  for (std::size_t b = 0; b < b_count; ++b) {
    if (interrupt_requested()) return false;
    // Each sum runs in draw order, so drawing and adding in one pass gives the same values
    // as drawing all m indices first.
    double scr = 0, sbr = 0, scc = 0, sbc = 0;
    for (std::size_t k = 0; k < m; ++k) {
      std::size_t i = static_cast<std::size_t>(std::floor(rng.next_unit() * md));
      if (i >= m) i = m - 1;  // unreachable: u < 1 keeps u * m below m
      scr += cols.cr[i];
      sbr += cols.br[i];
      scc += cols.cc[i];
      sbc += cols.bc[i];
    }
    deltas[b] = (scr - sbr) / md;
    // Summed costs over summed rates is the resample's cost per success; scaling both sums by 1/m
    // would cancel.
    ratios[b] = cost_ratio(cost_per_success(scc, scr), cost_per_success(sbc, sbr));
  }
  std::vector<double> scratch(b_count);
  sort_floats(deltas, scratch);
  sort_floats(ratios, scratch);
  // Each tail gets half the leftover probability: 0.95 gives q = 0.025. Both intervals read the
  // same two positions of their sorted arrays.
  const double q = (1 - options.confidence) * 0.5;
  const std::size_t lo = interval_position(b_count, q);
  const std::size_t hi = interval_position(b_count, 1 - q);
  accuracy_delta.lower = deltas[lo];
  accuracy_delta.upper = deltas[hi];
  cost_ratio_interval.lower = ratios[lo];
  cost_ratio_interval.upper = ratios[hi];
  return true;
}

// A fraction as percentage points with one decimal: -0.0213 gives "-2.1pp".
std::string points(double fraction) { return format_fixed(fraction * 100, 1) + "pp"; }

// Only WORSE and INCONCLUSIVE verdicts add reasons, accuracy before cost; BETTER and NON_INFERIOR
// add none, so a comparison that passes on both sides has an empty list.
std::vector<std::string> verdict_reasons(const PairedComparisonResult& r) {
  std::vector<std::string> reasons;
  const PairedComparisonOptions& o = r.options;
  if (r.accuracy_verdict == Verdict::WORSE) {
    reasons.push_back(fill_text(
        "Accuracy is significantly lower: {} (CI {} to {}), beyond the {} margin.",
        {points(r.accuracy_delta.estimate), points(r.accuracy_delta.lower),
         points(r.accuracy_delta.upper), points(o.accuracy_margin)}));
  }
  // A candidate without a cost is always given WORSE and its ratio is NaN, so it gets the fixed
  // no-cost text instead of the ratio figures, which are not numbers then.
  if (r.cost_verdict == Verdict::WORSE && has_no_cost(r.candidate)) {
    reasons.push_back(no_cost_comparison_text(kUnnamedCandidate));
  } else if (r.cost_verdict == Verdict::WORSE) {
    const Interval& c = r.cost_per_success_ratio;
    reasons.push_back(fill_text(
        "Cost per successful task is significantly higher: ×{} (CI ×{}–×{}), beyond the +{}% "
        "margin.",
        {format_fixed(c.estimate, 2), format_fixed(c.lower, 2), format_fixed(c.upper, 2),
         format_fixed(o.cost_margin * 100, 0)}));
  }
  if (r.accuracy_verdict == Verdict::INCONCLUSIVE) {
    reasons.emplace_back(
        "Accuracy change is within noise; more tasks or repeats are needed to rule out a "
        "regression.");
  }
  // A baseline without a cost makes the ratio NaN; every comparison in cost_verdict_for is then
  // false, giving INCONCLUSIVE, which this branch explains.
  if (r.cost_verdict == Verdict::INCONCLUSIVE && has_no_cost(r.baseline)) {
    reasons.emplace_back(
        "The baseline has no cost per successful task (its cost is not a number), so the change "
        "in cost cannot be judged.");
  } else if (r.cost_verdict == Verdict::INCONCLUSIVE) {
    reasons.emplace_back("Cost-per-success change is within noise.");
  }
  return reasons;
}

}  // namespace

// Only NaN counts as no cost; an infinite cost per success (no success at all) is still a cost.
bool has_no_cost(const ArmSummary& arm) {
  return std::isnan(arm.avg_cost_per_task_usd) || std::isnan(arm.cost_per_success_usd);
}

std::string no_cost_comparison_text(std::string_view subject) {
  return std::string(subject) +
         " has no cost per successful task (its cost is not a number), so it cannot be shown to "
         "cost no more than the baseline.";
}

std::string_view to_string(Verdict value) {
  return enum_text<Verdict>(kVerdictNames, value);
}

std::optional<Verdict> parse_verdict(std::string_view text) {
  return enum_value<Verdict>(kVerdictNames, text);
}

// The checks run in this order, so BETTER wins whenever the whole interval is above 0. With a
// margin of 0.02, [-0.01, 0.03] is NON_INFERIOR and [-0.05, 0.01] INCONCLUSIVE, as it reaches past
// -0.02 without lying wholly beyond it.
Verdict accuracy_verdict_for(const Interval& delta, double margin) {
  if (delta.lower > 0) return Verdict::BETTER;
  if (delta.upper < -margin) return Verdict::WORSE;
  if (delta.lower > -margin) return Verdict::NON_INFERIOR;
  return Verdict::INCONCLUSIVE;
}

// With a margin of 0.1, [0.95, 1.08] is NON_INFERIOR and [1.05, 1.3] INCONCLUSIVE; a NaN interval
// fails every test and also ends INCONCLUSIVE.
Verdict cost_verdict_for(const Interval& ratio, double margin) {
  if (ratio.upper < 1) return Verdict::BETTER;
  if (ratio.lower > 1 + margin) return Verdict::WORSE;
  if (ratio.upper <= 1 + margin) return Verdict::NON_INFERIOR;
  return Verdict::INCONCLUSIVE;
}

// WORSE on either side outranks INCONCLUSIVE, which outranks BETTER; BETTER needs only one side,
// the other being BETTER or NON_INFERIOR.
Verdict overall_verdict_for(Verdict accuracy, Verdict cost) {
  if (accuracy == Verdict::WORSE || cost == Verdict::WORSE) return Verdict::WORSE;
  if (accuracy == Verdict::INCONCLUSIVE || cost == Verdict::INCONCLUSIVE) {
    return Verdict::INCONCLUSIVE;
  }
  if (accuracy == Verdict::BETTER || cost == Verdict::BETTER) return Verdict::BETTER;
  return Verdict::NON_INFERIOR;
}

// The 32-bit state is the only thing carried between calls, so a given seed always yields the same
// sequence; changing any constant here changes every bootstrap interval.
std::uint32_t Mulberry32::next_u32() {
  state_ += 0x6D2B79F5u;
  std::uint32_t t = (state_ ^ (state_ >> 15)) * (state_ | 1u);
  t = ((t ^ (t >> 7)) * (t | 61u) + t) ^ t;
  return t ^ (t >> 14);
}

TaskGrouping group_trials_by_task(const std::vector<EvalTrial>& trials) {
  TaskGrouping grouping;
  // The map is local and the trials outlive it, so views into their task_id strings stay valid;
  // the tasks vector holds its own copies of the ids.
  std::unordered_map<std::string_view, std::size_t> index_of;  // keys point into `trials`
  for (const EvalTrial& t : trials) {
    if (!t.task_id || t.task_id->empty()) {
      ++grouping.trials_without_task_id;
      continue;
    }
    // The next position is used only when the id is new; a repeated id lands on the tally created
    // at its first appearance.
    auto [it, inserted] = index_of.try_emplace(*t.task_id, grouping.tasks.size());
    if (inserted) grouping.tasks.emplace_back(*t.task_id, TaskTally{});
    TaskTally& tally = grouping.tasks[it->second].second;
    ++tally.trials;
    if (t.passed) ++tally.passed;
    tally.cost_sum += t.cost_usd;
  }
  return grouping;
}

Result<PairedComparisonResult> compare_paired(const std::vector<EvalTrial>& candidate,
                                              const std::vector<EvalTrial>& baseline,
                                              const PairedComparisonOptions& options) {
  const TaskGrouping cand = group_trials_by_task(candidate);
  const TaskGrouping base = group_trials_by_task(baseline);
  // Only a side with no task id at all is an error; two sides with no task in common give m = 0
  // and still return a result.
  if (cand.tasks.empty() || base.tasks.empty()) return Error{std::string(kNoTaskIdText)};

  std::unordered_map<std::string_view, const TaskTally*> base_index;
  base_index.reserve(base.tasks.size());
  // The pointers into base.tasks stay valid because that vector is not changed after this.
  for (const auto& [id, tally] : base.tasks) base_index.emplace(id, &tally);

  PairedColumns cols;
  // Tasks are paired by id in the candidate's first-appearance order, which fixes the column order
  // the bootstrap draws from.
  for (const auto& [id, c] : cand.tasks) {
    auto it = base_index.find(id);
    if (it == base_index.end()) continue;
    const TaskTally& b = *it->second;
    // Every tally came from at least one trial, so these divisions are never by zero.
    cols.cr.push_back(static_cast<double>(c.passed) / static_cast<double>(c.trials));
    cols.br.push_back(static_cast<double>(b.passed) / static_cast<double>(b.trials));
    cols.cc.push_back(c.cost_sum / static_cast<double>(c.trials));
    cols.bc.push_back(b.cost_sum / static_cast<double>(b.trials));
  }
  const std::size_t m = cols.cr.size();
  // Checked only when tasks are paired, since with none the bootstrap is skipped;
  // interval_position needs at least one resample.
  if (m > 0 && options.bootstrap_samples == 0) {
    return Error{"Paired comparison needs at least one bootstrap resample (bootstrap_samples "
                 "is 0)."};
  }

  PairedComparisonResult r;
  r.options = options;
  r.paired_tasks = m;
  r.unpaired_candidate_tasks = cand.tasks.size() - m;
  r.unpaired_baseline_tasks = base.tasks.size() - m;
  r.trials_without_task_id = cand.trials_without_task_id + base.trials_without_task_id;
  r.candidate = summarize(cols.cr, cols.cc);
  r.baseline = summarize(cols.br, cols.bc);

  if (m == 0) {
    // With nothing paired the intervals take their widest values: [-1, 1] for the rate difference
    // and [0, infinity] for the cost ratio.
    r.accuracy_delta = {.estimate = 0, .lower = -1, .upper = 1};
    r.cost_per_success_ratio = {.estimate = 1, .lower = 0, .upper = kInfinity};
  } else {
    double scr = 0, sbr = 0;
    for (double x : cols.cr) scr += x;
    for (double x : cols.br) sbr += x;
    // The estimates come from the full set of paired tasks and only the bounds from the bootstrap,
    // so an estimate need not sit between its bounds.
    r.accuracy_delta.estimate = (scr - sbr) / static_cast<double>(m);
    r.cost_per_success_ratio.estimate =
        cost_ratio(r.candidate.cost_per_success_usd, r.baseline.cost_per_success_usd);
    if (!bootstrap(cols, options, r.accuracy_delta, r.cost_per_success_ratio)) {
      return Error{std::string(kInterruptedText)};
    }
  }
  // Without a cost on either side there is no ratio: a resample that missed the task without a
  // cost, or the rule for an infinite baseline, would otherwise read as one.
  const bool candidate_no_cost = has_no_cost(r.candidate);
  const bool baseline_no_cost = has_no_cost(r.baseline);
  if (candidate_no_cost || baseline_no_cost) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    r.cost_per_success_ratio = {.estimate = nan, .lower = nan, .upper = nan};
  }

  // Below the minimum, all three verdicts are INCONCLUSIVE and this single reason stands in for
  // verdict_reasons, while the intervals computed above are still returned.
  if (m < options.min_paired_tasks) {
    r.accuracy_verdict = r.cost_verdict = r.verdict = Verdict::INCONCLUSIVE;
    r.reasons.push_back(fill_text(
        "Only {} paired tasks (minimum {}); results are too noisy to judge.",
        {std::to_string(m), std::to_string(options.min_paired_tasks)}));
    return r;
  }
  r.accuracy_verdict = accuracy_verdict_for(r.accuracy_delta, options.accuracy_margin);
  // A candidate without a cost never meets the cost margin; against a baseline without one (a
  // ratio that is not a number) the cost verdict is INCONCLUSIVE.
  r.cost_verdict = candidate_no_cost
                       ? Verdict::WORSE
                       : cost_verdict_for(r.cost_per_success_ratio, options.cost_margin);
  r.verdict = overall_verdict_for(r.accuracy_verdict, r.cost_verdict);
  r.reasons = verdict_reasons(r);
  return r;
}

}  // namespace quarvel
