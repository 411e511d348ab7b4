// Per-configuration metrics, dominance, frontier order, knee point, sweet spot and summary.

#include "analysis/frontier.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <unordered_map>

#include "analysis/internal/frontier_recommendations.h"
#include "analysis/internal/step_positions.h"
#include "common/enum_text.h"
#include "common/number_text.h"
#include "common/parallel.h"
#include "common/sort.h"

namespace quarvel {

namespace {

// These tables serve both directions: to_string through enum_text and the parse functions through
// enum_value.
constexpr EnumName<SampleSizeAdequacy> kAdequacyNames[] = {
    {SampleSizeAdequacy::ROBUST, "ROBUST"},
    {SampleSizeAdequacy::SUFFICIENT, "SUFFICIENT"},
    {SampleSizeAdequacy::PRELIMINARY_LOW_SAMPLE, "PRELIMINARY_LOW_SAMPLE"},
};

constexpr EnumName<DominanceStatus> kDominanceNames[] = {
    {DominanceStatus::OPTIMAL, "OPTIMAL"},
    {DominanceStatus::DOMINATED, "DOMINATED"},
    {DominanceStatus::TIE, "TIE"},
};

constexpr EnumName<RecommendationKind> kKindNames[] = {
    {RecommendationKind::UPGRADE, "UPGRADE"},
    {RecommendationKind::DOWNGRADE, "DOWNGRADE"},
    {RecommendationKind::ELIMINATE, "ELIMINATE"},
    {RecommendationKind::SWEET_SPOT, "SWEET_SPOT"},
    {RecommendationKind::KNEE_POINT, "KNEE_POINT"},
    {RecommendationKind::SAMPLE_SIZE_WARNING, "SAMPLE_SIZE_WARNING"},
};

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Every cost, duration and token count of a configuration's trials in one stretch of the run,
// in trial order.
struct ValueRun {
  // costs takes one value per trial; the other lists take one only for trials that reported that
  // value, so their lengths can be shorter than costs.
  std::vector<double> costs;
  std::vector<double> durations;
  std::vector<double> prompt_tokens;
  std::vector<double> completion_tokens;
  std::vector<double> cached_tokens;
  std::vector<double> reasoning_tokens;
};

// One configuration's tallies: its values run by run (so that joined tallies sum in the same
// order as the trials would), and the counts.
struct GroupTally {
  std::uint64_t total = 0;
  std::uint64_t passed = 0;
  // position_of gives each new configuration one run, and append only adds runs, so runs.front()
  // and runs.back() are always valid.
  std::vector<ValueRun> runs;  // never empty
  // Failure counts per category in first-seen order; a failed trial without a category counts
  // under "UNKNOWN".
  std::vector<std::pair<std::string, std::uint64_t>> errors;
  // Position of each category in `errors`, built once there are more than a few of them.
  detail::PositionByName error_positions;
};

// While errors holds 16 or fewer categories a linear scan finds a category; past that the position
// map is built and used.
constexpr std::size_t kLinearErrorScan = 16;

// In map mode, find_or_add records errors.size() as the new category's position, and the
// emplace_back at the end puts it exactly there, so the map and the list stay in step.
void count_error(GroupTally& g, std::string_view category, std::uint64_t count) {
  std::vector<std::pair<std::string, std::uint64_t>>& errors = g.errors;
  if (errors.size() <= kLinearErrorScan) {
    for (auto& [key, tally] : errors) {
      if (key == category) {
        tally += count;
        return;
      }
    }
  } else {
    // The map is filled from the whole list the first time it is needed; from then on every new
    // category enters it through find_or_add.
    if (g.error_positions.empty()) {
      for (std::size_t i = 0; i < errors.size(); ++i) g.error_positions.emplace(errors[i].first, i);
    }
    auto [at, added] = detail::find_or_add(g.error_positions, category, errors.size());
    if (!added) {
      errors[at].second += count;
      return;
    }
  }
  errors.emplace_back(std::string(category), count);
}

// The sum of one kind of value over all runs, in trial order.
double sum_in_order(const std::vector<ValueRun>& runs, std::vector<double> ValueRun::*values) {
  // Plain double addition depends on order, which is why the runs are kept in trial order and
  // summed run by run.
  double sum = 0;
  for (const ValueRun& run : runs) {
    for (double value : run.*values) sum += value;
  }
  return sum;
}

// A zero sum is reported as absent, so tokens reported only as zeros look like no tokens at all; a
// NaN sum is kept.
std::optional<double> present_when_non_zero(double sum) {
  if (sum == 0) return std::nullopt;
  return sum;
}

constexpr double kMedian = 0.5;
constexpr double k95th = 0.95;

// Where percentile_of_sorted reads in a list of `size` values (at least one).
std::size_t percentile_position(std::size_t size, double fraction) {
  // The position is floor(size × fraction), clamped into range: 10 values at 0.95 read index 9, 20
  // values at 0.5 read index 10, and a NaN position reads index 0.
  const double position = std::floor(static_cast<double>(size) * fraction);
  if (position >= 0 && position < static_cast<double>(size)) return static_cast<std::size_t>(position);
  return !(position >= 0) ? 0 : size - 1;
}

// Puts at the positions of the percentiles (ascending fractions) the values a sort would put
// there. When equal values are the same bits (no NaN, no negative zero), a selection finds them
// without sorting the whole list; else the list is sorted.
void place_percentiles(std::vector<double>& values, std::initializer_list<double> fractions) {
  if (values.size() < 2) return;
  // NaN breaks the ordering nth_element needs, and -0.0 equals +0.0 without being the same bits;
  // either sends the whole list to sort_floats.
  const bool selectable = std::none_of(values.begin(), values.end(), [](double v) {
    return std::isnan(v) || (v == 0 && std::signbit(v));
  });
  if (!selectable) {
    std::vector<double> scratch(values.size());
    sort_floats(values, scratch);
    return;
  }
  std::size_t from = 0;  // the values before it are placed, and none is above those after it
  for (double fraction : fractions) {
    const std::size_t at = percentile_position(values.size(), fraction);
    // Two fractions can share a position. With 2 values, 0.5 and 0.95 both read index 1, so the
    // second selection is skipped.
    if (at < from) continue;
    // Only [from, end) is searched, because earlier positions already hold values no greater than
    // the rest. With 20 values, the median is placed at 10, then the 95th is selected within [11,
    // 20).
    std::nth_element(values.begin() + static_cast<std::ptrdiff_t>(from),
                     values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    from = at + 1;
  }
}

// Room for `extra` more values, growing at least twofold, so that tallying a run in many small
// batches stays linear.
void reserve_more(std::vector<double>& values, std::size_t extra) {
  const std::size_t needed = values.size() + extra;
  // Reserving exactly `needed` on every small batch would reallocate each time; doubling keeps the
  // total copying linear.
  if (needed > values.capacity()) values.reserve(std::max(needed, 2 * values.capacity()));
}

void finish_metrics(ModelMetrics& m, GroupTally& g) {
  const double n = static_cast<double>(g.total);
  const double cost = sum_in_order(g.runs, &ValueRun::costs);
  // The first run's durations are moved, then the later runs are appended in order, so the
  // combined list is in trial order before the percentiles are placed.
  std::vector<double> durations = std::move(g.runs.front().durations);
  if (g.runs.size() > 1) {
    std::size_t count = durations.size();
    for (std::size_t i = 1; i < g.runs.size(); ++i) count += g.runs[i].durations.size();
    durations.reserve(count);
    for (std::size_t i = 1; i < g.runs.size(); ++i) {
      durations.insert(durations.end(), g.runs[i].durations.begin(), g.runs[i].durations.end());
    }
  }
  m.total_trials = g.total;
  m.passed_trials = g.passed;
  m.total_cost_usd = cost;
  m.success_rate = static_cast<double>(g.passed) / n;
  m.avg_cost_per_task_usd = cost / n;
  // With passes, the result is cost / passes. With none, a NaN cost stays NaN, a positive cost
  // gives +infinity (three failures costing $0.60 give ∞), and zero or a negative cost gives 0.
  if (g.passed > 0) {
    m.cost_per_successful_task_usd = cost / static_cast<double>(g.passed);
  } else if (std::isnan(cost)) {
    // Without a cost nothing passing is not free: the cost per success is no number either.
    m.cost_per_successful_task_usd = cost;
  } else {
    m.cost_per_successful_task_usd = cost > 0 ? kInfinity : 0.0;
  }
  m.sample_size_adequacy = sample_size_adequacy_for(g.total);
  m.success_rate_wilson_lower = wilson_lower_bound(g.passed, g.total);
  // percentile_of_sorted reads only the positions that place_percentiles has just filled, so both
  // must use the same fractions.
  place_percentiles(durations, {kMedian, k95th});
  m.p50_duration_ms = percentile_of_sorted(durations, kMedian);
  m.p95_duration_ms = percentile_of_sorted(durations, k95th);
  m.total_prompt_tokens = present_when_non_zero(sum_in_order(g.runs, &ValueRun::prompt_tokens));
  m.total_completion_tokens =
      present_when_non_zero(sum_in_order(g.runs, &ValueRun::completion_tokens));
  m.total_cached_tokens = present_when_non_zero(sum_in_order(g.runs, &ValueRun::cached_tokens));
  m.total_reasoning_tokens =
      present_when_non_zero(sum_in_order(g.runs, &ValueRun::reasoning_tokens));
  // error_breakdown is left untouched when no trial failed.
  if (!g.errors.empty()) m.error_breakdown = std::move(g.errors);
}

// The reason becomes the only dominated_by entry; apply_dominance skips DOMINATED configurations,
// so an excluded one gets no dominator positions of its own.
void exclude(ModelMetrics& m, std::string reason) {
  m.is_pareto_optimal = false;
  m.dominance_status = DominanceStatus::DOMINATED;
  m.dominated_by = std::vector<std::string>{std::move(reason)};
}

void apply_exclusions(std::vector<ModelMetrics>& metrics, const ParetoAnalysisOptions& options) {
  // A minimum of 0 turns this check off. With a minimum of 5, a configuration with 4 trials is
  // excluded as "INSUFFICIENT_SAMPLE_SIZE (<5)".
  if (options.min_sample_size && *options.min_sample_size != 0) {
    const std::string reason = "INSUFFICIENT_SAMPLE_SIZE (<" +
                               std::to_string(*options.min_sample_size) + ")";
    for (ModelMetrics& m : metrics) {
      if (m.total_trials < *options.min_sample_size) exclude(m, reason);
    }
  }
  if (options.max_cost_per_task_usd) {
    // A configuration without a cost cannot be shown to be within the ceiling.
    for (ModelMetrics& m : metrics) {
      // This compares cost per success with the ceiling, and a value equal to it passes. A
      // configuration failing both checks ends with the budget reason, because exclude replaces
      // dominated_by.
      if (has_no_cost(m) || m.cost_per_successful_task_usd > *options.max_cost_per_task_usd) {
        exclude(m, "BUDGET_CEILING_EXCEEDED");
      }
    }
  }
}

const std::string& display_name(const ModelMetrics& m) {
  return m.config_name.empty() ? m.config_id : m.config_name;
}

// Marks every configuration that another one dominates, and lists the positions of those
// dominating it in `analysis`.
void apply_dominance(FrontierAnalysis& analysis, const ParetoAnalysisOptions& options) {
  // The result is a compressed layout: dominators[offsets[i], offsets[i+1]) lists the positions
  // dominating configuration i. offsets starts as {0} and gets one entry per configuration, so it
  // ends with size n + 1.
  std::vector<ModelMetrics>& metrics = analysis.result.all_configurations;
  std::vector<std::size_t>& offsets = analysis.dominator_offsets;
  std::vector<std::uint32_t>& dominators = analysis.dominators;
  std::vector<DominanceAxes> axes;
  axes.reserve(metrics.size());
  for (const ModelMetrics& m : metrics) {
    // With use_statistical_confidence, accuracy is the Wilson lower bound, so a small sample with
    // a high raw rate can lose to a larger one.
    axes.push_back({.accuracy = options.use_statistical_confidence ? m.success_rate_wilson_lower
                                                                   : m.success_rate,
                    .cost = m.cost_per_successful_task_usd,
                    .p95_duration_ms = m.p95_duration_ms});
  }
  const bool latency_veto = options.max_p95_duration_ms.has_value();
  offsets.assign(1, 0);
  offsets.reserve(metrics.size() + 1);
  for (std::size_t a = 0; a < metrics.size(); ++a) {
    ModelMetrics& ma = metrics[a];
    // Excluded configurations get an empty range, but the inner loop still lets them dominate
    // others.
    if (ma.dominance_status == DominanceStatus::DOMINATED) {
      offsets.push_back(dominators.size());
      continue;
    }
    const DominanceAxes& A = axes[a];
    bool tie = false;
    const std::size_t first = dominators.size();
    for (std::size_t b = 0; b < metrics.size(); ++b) {
      if (b == a) continue;
      const DominanceAxes& B = axes[b];
      // Only a later configuration with equal accuracy and cost sets tie. Of two undominated
      // equals, only the earlier is marked TIE and the later is OPTIMAL.
      if (b > a && B.accuracy == A.accuracy && B.cost == A.cost) tie = true;
      const bool both_p95 = A.p95_duration_ms && B.p95_duration_ms;
      bool dominated;
      // The 3D test applies only when both have a p95. Otherwise the 2D test runs, and with a
      // latency cap configured, a slower dominator is vetoed: B at 2000 ms cannot dominate A at
      // 800 ms. A zero p95 on either side turns the veto off.
      if (options.enable_3d_optimization && both_p95) {
        dominated = dominates(B, A, true);
      } else {
        dominated = dominates(B, A, false);
        if (dominated && latency_veto && both_p95 && *B.p95_duration_ms > *A.p95_duration_ms &&
            *A.p95_duration_ms != 0 && *B.p95_duration_ms != 0) {
          dominated = false;
        }
      }
      // A position fits 32 bits: every configuration holds at least one trial in memory.
      if (dominated) dominators.push_back(static_cast<std::uint32_t>(b));
    }
    // A configuration is Pareto-optimal exactly when no other configuration dominates it.
    if (dominators.size() != first) {
      ma.is_pareto_optimal = false;
      ma.dominance_status = DominanceStatus::DOMINATED;
    } else {
      ma.is_pareto_optimal = true;
      ma.dominance_status = tie ? DominanceStatus::TIE : DominanceStatus::OPTIMAL;
    }
    offsets.push_back(dominators.size());
  }
}

std::span<const std::uint32_t> dominator_positions(const FrontierAnalysis& analysis,
                                                   std::size_t index) {
  // Offsets are empty when the analysis had no configurations, and an index past the end gives an
  // empty span instead of reading out of range.
  if (index + 1 >= analysis.dominator_offsets.size()) return {};
  const std::size_t begin = analysis.dominator_offsets[index];
  return std::span<const std::uint32_t>(analysis.dominators)
      .subspan(begin, analysis.dominator_offsets[index + 1] - begin);
}

// The names a configuration is dominated by: the exclusion reason, or the display names of the
// configurations dominating it.
std::vector<std::string> dominator_names(const FrontierAnalysis& analysis, std::size_t index) {
  const std::vector<ModelMetrics>& all = analysis.result.all_configurations;
  std::vector<std::string> names;
  // An excluded configuration brings its reason and has no positions; a configuration dominated by
  // others brings positions, mapped to display names.
  if (all[index].dominated_by) names = *all[index].dominated_by;
  const std::span<const std::uint32_t> positions = dominator_positions(analysis, index);
  names.reserve(names.size() + positions.size());
  for (std::uint32_t b : positions) names.push_back(display_name(all[b]));
  return names;
}

void set_marginal_costs(std::vector<ModelMetrics>& metrics,
                        const std::vector<std::size_t>& frontier) {
  // Each later frontier member gets the change in cost per success per percentage point of success
  // rate. For 0.80 at $0.10 followed by 0.90 at $0.15: d = 10 and m = 0.005. Steps where the rate
  // does not rise, or is NaN, leave the field unset.
  for (std::size_t k = 1; k < frontier.size(); ++k) {
    const ModelMetrics& prev = metrics[frontier[k - 1]];
    ModelMetrics& cur = metrics[frontier[k]];
    const double d = (cur.success_rate - prev.success_rate) * 100;
    if (!(d > 0)) continue;
    const double m = (cur.cost_per_successful_task_usd - prev.cost_per_successful_task_usd) / d;
    cur.marginal_cost_per_accuracy_gain = round_through_fixed(m, 6);
  }
}

// The denominator of a knee slope: the success-rate step, at least 0.001 (NaN counts as 0.001).
double slope_run(double difference) {
  // A step of 0.0005, or a zero, negative or NaN step, divides as 0.001, which avoids dividing by
  // zero and flipping the sign.
  return difference > 0.001 ? difference : 0.001;
}

std::optional<std::size_t> find_knee_point(const std::vector<ModelMetrics>& metrics,
                                           const std::vector<std::size_t>& frontier) {
  // With fewer than three members there is no interior point to score.
  if (frontier.size() < 3) {
    // The first member that has a cost: one without a cost marks no bend in the cost curve.
    const auto priced = std::find_if(frontier.begin(), frontier.end(),
                                     [&](std::size_t i) { return !has_no_cost(metrics[i]); });
    if (priced == frontier.end()) return std::nullopt;
    return *priced;
  }
  std::optional<std::size_t> knee;
  double best = -kInfinity;
  // Each interior member is scored by how much the slope steepens after it. For a (0.7, $0.10), b
  // (0.8, $0.12) and c (0.9, $0.30): slope_in = 0.2, slope_out = 1.8, diff = 1.6. Because the test
  // is strict, the earliest wins a tie, and NaN scores never win.
  for (std::size_t k = 0; k + 2 < frontier.size(); ++k) {
    const ModelMetrics& a = metrics[frontier[k]];
    const ModelMetrics& b = metrics[frontier[k + 1]];
    const ModelMetrics& c = metrics[frontier[k + 2]];
    const double slope_in = (b.cost_per_successful_task_usd - a.cost_per_successful_task_usd) /
                            slope_run(b.success_rate - a.success_rate);
    const double slope_out = (c.cost_per_successful_task_usd - b.cost_per_successful_task_usd) /
                             slope_run(c.success_rate - b.success_rate);
    const double diff = slope_out - slope_in;
    if (diff > best) {
      best = diff;
      knee = frontier[k + 1];
    }
  }
  return knee;
}

// A configuration without a cost is passed over: its cost per success compares with nothing,
// so it cannot be shown to be the cheapest. Without any frontier member that has a cost there
// is no sweet spot.
std::optional<std::size_t> find_sweet_spot(const std::vector<ModelMetrics>& metrics,
                                           const std::vector<std::size_t>& frontier,
                                           double sla) {
  std::optional<std::size_t> best;
  std::optional<std::size_t> last_with_cost;
  for (std::size_t i : frontier) {
    if (has_no_cost(metrics[i])) continue;
    last_with_cost = i;
    // Only priced members meeting the SLA compete, and the strict < keeps the earliest among equal
    // costs. When none meets the SLA, the last priced member in frontier order is returned.
    if (!(metrics[i].success_rate >= sla)) continue;
    if (!best || metrics[i].cost_per_successful_task_usd <
                     metrics[*best].cost_per_successful_task_usd) {
      best = i;
    }
  }
  return best ? best : last_with_cost;
}

// The sign orders the pair: a positive result ranks `left` ahead, so 0.9 against 0.8 gives 0.1 and
// ranks the first.
double by_highest_success_rate(const ModelMetrics& left, const ModelMetrics& right) {
  return left.success_rate - right.success_rate;
}
// Lowest `cost` first; a configuration without a cost goes after every one that has one.
double by_lowest(const ModelMetrics& left, const ModelMetrics& right,
                 double ModelMetrics::*cost) {
  const bool left_none = has_no_cost(left);
  const bool right_none = has_no_cost(right);
  if (left_none || right_none) return left_none && !right_none ? -1 : 0;
  // right − left is positive when `left` is cheaper, matching the sign convention of
  // by_highest_success_rate.
  return right.*cost - left.*cost;
}
double by_lowest_average_cost(const ModelMetrics& left, const ModelMetrics& right) {
  return by_lowest(left, right, &ModelMetrics::avg_cost_per_task_usd);
}
double by_lowest_cost_per_success(const ModelMetrics& left, const ModelMetrics& right) {
  return by_lowest(left, right, &ModelMetrics::cost_per_successful_task_usd);
}

// The earliest configuration of the lowest cost by `compare`, when one has a cost at all: one
// without a cost cannot be shown to be the cheapest.
std::optional<std::size_t> cheapest_config_by(const std::vector<ModelMetrics>& metrics,
                                              ConfigComparator compare) {
  const std::optional<std::size_t> first = first_config_by(metrics, compare);
  if (first && has_no_cost(metrics[*first])) return std::nullopt;
  return first;
}

}  // namespace

// Only NaN counts as no cost; an infinite cost per success (a cost with no passes) still counts as
// a cost.
bool has_no_cost(const ModelMetrics& metrics) {
  return std::isnan(metrics.total_cost_usd) || std::isnan(metrics.cost_per_successful_task_usd);
}

std::string_view to_string(SampleSizeAdequacy value) {
  return enum_text<SampleSizeAdequacy>(kAdequacyNames, value);
}
std::string_view to_string(DominanceStatus value) {
  return enum_text<DominanceStatus>(kDominanceNames, value);
}
std::string_view to_string(RecommendationKind value) {
  return enum_text<RecommendationKind>(kKindNames, value);
}
std::optional<SampleSizeAdequacy> parse_sample_size_adequacy(std::string_view text) {
  return enum_value<SampleSizeAdequacy>(kAdequacyNames, text);
}
std::optional<DominanceStatus> parse_dominance_status(std::string_view text) {
  return enum_value<DominanceStatus>(kDominanceNames, text);
}
std::optional<RecommendationKind> parse_recommendation_kind(std::string_view text) {
  return enum_value<RecommendationKind>(kKindNames, text);
}

// Rounds through decimal text: 0.00499999 at 4 digits prints "0.0050" and reads back as 0.005.
// Non-finite values, and text that fails to parse, return x unchanged.
double round_through_fixed(double x, int digits) {
  if (!std::isfinite(x)) return x;
  std::optional<double> back = parse_decimal(format_fixed(x, digits));
  return back ? *back : x;
}

double round_half_up(double x) {
  // Halves go upward: 2.5 gives 3 and -2.5 gives -2.
  const double f = std::floor(x);
  return x - f >= 0.5 ? f + 1 : f;
}

double wilson_lower_bound(std::uint64_t passed, std::uint64_t total) {
  // The Wilson score lower bound with z ≈ 1.96, rounded to four decimals. For 8 of 10: p = 0.8,
  // the numerator is 0.8 + 0.19207 − 0.31362 ≈ 0.67846, divided by 1.38414 gives 0.4902. With
  // total 0 the result is NaN, which becomes 0.
  constexpr double z = 1.95996;
  constexpr double z2 = 3.8414432016;
  const double n = static_cast<double>(total);
  const double p = static_cast<double>(passed) / n;
  double w = (p + z2 / (2 * n) - z * std::sqrt(z2 / (4 * n * n) + (p * (1 - p)) / n)) /
             (1 + z2 / n);
  w = round_through_fixed(w, 4);
  return w > 0 ? w : 0.0;  // NaN, -0.0 and negatives all give +0.0
}

// An empty list gives no value; otherwise the value at floor(size × fraction) is read, so the
// median of 4 values is index 2.
std::optional<double> percentile_of_sorted(std::span<const double> sorted, double fraction) {
  if (sorted.empty()) return std::nullopt;
  return sorted[percentile_position(sorted.size(), fraction)];
}

SampleSizeAdequacy sample_size_adequacy_for(std::uint64_t total_trials) {
  // The bands are 30 or more trials ROBUST, 10 to 29 SUFFICIENT, and fewer PRELIMINARY_LOW_SAMPLE.
  if (total_trials >= 30) return SampleSizeAdequacy::ROBUST;
  if (total_trials >= 10) return SampleSizeAdequacy::SUFFICIENT;
  return SampleSizeAdequacy::PRELIMINARY_LOW_SAMPLE;
}

// b must be no worse on every axis used and strictly better on one: b (0.9, $0.10) dominates a
// (0.9, $0.12), while equal points dominate neither way. The 3D test falls back to 2D when either
// p95 is missing.
bool dominates(const DominanceAxes& b, const DominanceAxes& a, bool use_3d) {
  if (use_3d && a.p95_duration_ms && b.p95_duration_ms) {
    const double bp = *b.p95_duration_ms;
    const double ap = *a.p95_duration_ms;
    return b.accuracy >= a.accuracy && b.cost <= a.cost && bp <= ap &&
           (b.accuracy > a.accuracy || b.cost < a.cost || bp < ap);
  }
  return (b.cost < a.cost && b.accuracy >= a.accuracy) ||
         (b.cost <= a.cost && b.accuracy > a.accuracy);
}

void sort_frontier_indices(std::vector<std::size_t>& indices,
                           const std::vector<ModelMetrics>& metrics) {
  std::vector<std::size_t> scratch(indices.size());
  merge_sort<std::size_t>(indices, scratch, [&](std::size_t right, std::size_t left) {
    // Success rate decides first; cost per success decides when the rates are equal or their
    // difference is NaN.
    double diff = metrics[right].success_rate - metrics[left].success_rate;
    if (diff == 0 || std::isnan(diff)) {
      diff = metrics[right].cost_per_successful_task_usd -
             metrics[left].cost_per_successful_task_usd;
    }
    return diff < 0;
  });
}

std::optional<std::size_t> first_config_by(const std::vector<ModelMetrics>& metrics,
                                           ConfigComparator compare) {
  if (metrics.empty()) return std::nullopt;
  std::vector<std::size_t> order(metrics.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<std::size_t> scratch(order.size());
  merge_sort<std::size_t>(order, scratch, [&](std::size_t right, std::size_t left) {
    return compare(metrics[left], metrics[right]) < 0;
  });
  return order.front();
}

ParetoResult compute_frontier_analysis(const std::vector<EvalTrial>& trials,
                                       const ParetoAnalysisOptions& options) {
  return name_frontier_analysis(analyze_frontier(trials, options));
}

// configs and groups are parallel vectors indexed by the position that index_of assigns to a
// configuration id.
struct ConfigTallies::State {
  // The first trial's names of each configuration (their metrics, as yet), and its tallies.
  std::vector<ModelMetrics> configs;
  std::vector<GroupTally> groups;
  detail::PositionByName index_of;
  std::uint64_t trials = 0;

  // The position of a configuration, added with `first`'s names when new.
  std::size_t position_of(const EvalTrial& first) {
    // A new configuration gets a metrics entry carrying the first trial's names and one empty run,
    // which keeps the never-empty rule on runs.
    auto [at, added] = detail::find_or_add(index_of, first.config_id, configs.size());
    if (added) {
      ModelMetrics& m = configs.emplace_back();
      m.config_id = first.config_id;
      m.config_name = first.config_name.empty() ? first.config_id : first.config_name;
      m.model = first.model;
      m.provider = first.provider;
      if (first.prompt_version) m.prompt_version = first.prompt_version->str();
      groups.emplace_back().runs.emplace_back();
    }
    return at;
  }
};

ConfigTallies::ConfigTallies() : state_(std::make_unique<State>()) {}
ConfigTallies::ConfigTallies(ConfigTallies&&) noexcept = default;
ConfigTallies& ConfigTallies::operator=(ConfigTallies&&) noexcept = default;
ConfigTallies::~ConfigTallies() = default;

std::uint64_t ConfigTallies::trial_count() const { return state_->trials; }

void ConfigTallies::add(std::span<const EvalTrial> trials) {
  State& s = *state_;
  // First each trial's configuration and how many values each list of it will take, so that
  // every list grows once.
  struct Counts {
    std::size_t costs = 0, durations = 0, prompt = 0, completion = 0, cached = 0, reasoning = 0;
  };
  std::vector<std::uint32_t> group_of(trials.size());
  std::vector<Counts> counts;
  std::size_t last = 0;  // trials of one configuration usually come in runs
  for (std::size_t k = 0; k < trials.size(); ++k) {
    const EvalTrial& t = trials[k];
    // Trials of one configuration usually arrive together, so the previous position is reused when
    // the id matches; the empty check keeps `last` from indexing before any configuration exists.
    const std::size_t i = !s.groups.empty() && s.configs[last].config_id == t.config_id
                              ? last
                              : s.position_of(t);
    last = i;
    group_of[k] = static_cast<std::uint32_t>(i);
    // counts only reaches the highest position seen in this batch; configurations with no trials
    // in it keep zero counts and are skipped below.
    if (counts.size() <= i) counts.resize(i + 1);
    Counts& c = counts[i];
    ++c.costs;
    c.durations += t.duration_ms.has_value();
    c.prompt += t.prompt_tokens.has_value();
    c.completion += t.completion_tokens.has_value();
    c.cached += t.cached_tokens.has_value();
    c.reasoning += t.reasoning_tokens.has_value();
  }
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i].costs == 0) continue;
    // New values always extend the last run, so trials added after an append follow the joined
    // runs and the trial order is kept.
    ValueRun& run = s.groups[i].runs.back();
    reserve_more(run.costs, counts[i].costs);
    reserve_more(run.durations, counts[i].durations);
    reserve_more(run.prompt_tokens, counts[i].prompt);
    reserve_more(run.completion_tokens, counts[i].completion);
    reserve_more(run.cached_tokens, counts[i].cached);
    reserve_more(run.reasoning_tokens, counts[i].reasoning);
  }
  for (std::size_t k = 0; k < trials.size(); ++k) {
    const EvalTrial& t = trials[k];
    GroupTally& g = s.groups[group_of[k]];
    ValueRun& run = g.runs.back();
    ++g.total;
    if (t.passed) ++g.passed;
    run.costs.push_back(t.cost_usd);
    if (t.duration_ms) run.durations.push_back(*t.duration_ms);
    if (t.prompt_tokens) run.prompt_tokens.push_back(*t.prompt_tokens);
    if (t.completion_tokens) run.completion_tokens.push_back(*t.completion_tokens);
    if (t.cached_tokens) run.cached_tokens.push_back(*t.cached_tokens);
    if (t.reasoning_tokens) run.reasoning_tokens.push_back(*t.reasoning_tokens);
    // Failed trials are tallied by category here, one at a time.
    if (!t.passed) count_error(g, t.error_category ? t.error_category->view() : "UNKNOWN", 1);
  }
  s.trials += trials.size();
}

// later's trials are taken as coming after this tally's. Unknown configurations are moved over
// whole at the next position; known ones add their counts, append their runs in order and merge
// errors by category. later is reset to an empty tally.
void ConfigTallies::append(ConfigTallies&& later) {
  State& s = *state_;
  State& l = *later.state_;
  for (std::size_t j = 0; j < l.configs.size(); ++j) {
    auto [i, added] = detail::find_or_add(s.index_of, l.configs[j].config_id, s.configs.size());
    if (added) {
      s.configs.push_back(std::move(l.configs[j]));
      s.groups.push_back(std::move(l.groups[j]));
      continue;
    }
    GroupTally& g = s.groups[i];
    GroupTally& h = l.groups[j];
    g.total += h.total;
    g.passed += h.passed;
    for (ValueRun& run : h.runs) g.runs.push_back(std::move(run));
    for (const auto& [category, count] : h.errors) count_error(g, category, count);
  }
  s.trials += l.trials;
  later = ConfigTallies();
}

FrontierAnalysis analyze_frontier(const std::vector<EvalTrial>& trials,
                                  const ParetoAnalysisOptions& options) {
  ConfigTallies tallies;
  tallies.add(trials);
  return analyze_frontier_from_tallies(std::move(tallies), options);
}

ParetoResult compute_frontier_from_tallies(ConfigTallies&& tallies,
                                           const ParetoAnalysisOptions& options) {
  return name_frontier_analysis(analyze_frontier_from_tallies(std::move(tallies), options));
}

FrontierAnalysis analyze_frontier_from_tallies(ConfigTallies&& tallies,
                                               const ParetoAnalysisOptions& options) {
  FrontierAnalysis analysis;
  ParetoResult& result = analysis.result;
  ConfigTallies::State& tally = *tallies.state_;
  result.all_configurations = std::move(tally.configs);
  // Each configuration's sums and percentiles are its own: a large run has them worked out on
  // several threads, every configuration's alone and in trial order, as on one.
  constexpr std::uint64_t kTrialsWorthThreads = 100'000;
  // Threads are used only from 100,000 trials. Each task touches only its own configuration and
  // group, so the sums come out identical to a single-threaded run.
  const std::size_t threads = tally.trials >= kTrialsWorthThreads ? usable_processor_count() : 1;
  run_tasks(result.all_configurations.size(), threads, [&](std::size_t i, std::size_t) {
    finish_metrics(result.all_configurations[i], tally.groups[i]);
    // Each group's memory is released as soon as its metrics are finished.
    tally.groups[i] = GroupTally();
  });
  tallies = ConfigTallies();
  std::vector<ModelMetrics>& metrics = result.all_configurations;
  // With no configurations, everything stays empty, including dominator_offsets.
  if (metrics.empty()) return analysis;

  // Exclusions come first so that apply_dominance skips the excluded configurations as subjects.
  apply_exclusions(metrics, options);
  apply_dominance(analysis, options);

  for (std::size_t i = 0; i < metrics.size(); ++i) {
    if (metrics[i].is_pareto_optimal) result.frontier.push_back(i);
  }
  // Marginal costs, the knee and the sweet spot all depend on the frontier order set here.
  if (result.frontier.size() >= 2) sort_frontier_indices(result.frontier, metrics);
  set_marginal_costs(metrics, result.frontier);

  const double sla = options.min_success_rate.value_or(kDefaultSla);
  result.knee_point = find_knee_point(metrics, result.frontier);
  result.sweet_spot = find_sweet_spot(metrics, result.frontier, sla);
  result.summary.highest_accuracy_config = first_config_by(metrics, by_highest_success_rate);
  result.summary.lowest_cost_config = cheapest_config_by(metrics, by_lowest_average_cost);
  result.summary.maximum_yield_config = cheapest_config_by(metrics, by_lowest_cost_per_success);

  result.total_evaluated = metrics.size();
  result.optimal_count = result.frontier.size();
  // The dominated count includes the excluded configurations.
  result.dominated_count = result.total_evaluated - result.optimal_count;
  detail::add_frontier_recommendations(analysis, sla);
  return analysis;
}

ModelMetrics named_configuration(const FrontierAnalysis& analysis, std::size_t index) {
  // Returns a copy with names filled in, leaving the analysis itself unchanged.
  ModelMetrics named = analysis.result.all_configurations[index];
  if (!dominator_positions(analysis, index).empty()) {
    named.dominated_by = dominator_names(analysis, index);
  }
  return named;
}

Recommendation named_recommendation(const FrontierAnalysis& analysis, std::size_t index) {
  Recommendation named = analysis.result.recommendations[index];
  if (index < analysis.elimination_subjects.size()) {
    // Only elimination recommendations have a subject; their description is rebuilt with the
    // subject's dominator names.
    if (const std::optional<std::size_t> subject = analysis.elimination_subjects[index]) {
      named.description =
          detail::elimination_description(analysis.result.all_configurations[*subject].config_name,
                                          dominator_names(analysis, *subject));
    }
  }
  return named;
}

ParetoResult name_frontier_analysis(FrontierAnalysis analysis) {
  ParetoResult& result = analysis.result;
  // Recommendations must be named first: dominator_names starts from dominated_by, so naming the
  // configurations first would list their dominators twice in the descriptions.
  for (std::size_t k = 0; k < analysis.elimination_subjects.size(); ++k) {
    if (analysis.elimination_subjects[k]) {
      result.recommendations[k].description = named_recommendation(analysis, k).description;
    }
  }
  for (std::size_t i = 0; i < result.all_configurations.size(); ++i) {
    if (!dominator_positions(analysis, i).empty()) {
      result.all_configurations[i].dominated_by = dominator_names(analysis, i);
    }
  }
  return std::move(result);
}

namespace detail {

// Returns the exclusion reason first, otherwise the first dominator's display name, otherwise an
// empty string.
std::string first_dominator_name(const FrontierAnalysis& analysis, std::size_t index) {
  const std::span<const std::uint32_t> positions = dominator_positions(analysis, index);
  const ModelMetrics& metrics = analysis.result.all_configurations[index];
  if (metrics.dominated_by && !metrics.dominated_by->empty()) return metrics.dominated_by->front();
  if (!positions.empty()) return display_name(analysis.result.all_configurations[positions[0]]);
  return {};
}

}  // namespace detail

}  // namespace quarvel
