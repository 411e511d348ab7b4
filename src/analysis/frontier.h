// Per-configuration metrics and the Pareto frontier of cost per success against success rate.
//
//   ParetoAnalysisOptions options{.min_success_rate = 0.9, .min_sample_size = 30};
//   ParetoResult result = compute_frontier_analysis(trials, options);
//   for (std::size_t i : result.frontier) show(result.all_configurations[i]);
//
// The analysis is pure and never fails: values that are not numbers flow through the arithmetic
// and lose every comparison. The metric helpers below are shared with the step analysis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trials/trial.h"

namespace quarvel {

struct ParetoAnalysisOptions {
  std::optional<double> min_success_rate{};  // the SLA; absent counts as kDefaultSla
  std::optional<double> max_cost_per_task_usd{};  // budget ceiling on the cost per success
  std::optional<double> max_p95_duration_ms{};  // presence switches the latency veto on
  bool enable_3d_optimization = false;
  bool use_statistical_confidence = false;
  std::optional<std::uint64_t> min_sample_size{};  // absent or 0: no sample-size exclusion
};

inline constexpr double kDefaultSla = 0.8;

enum class SampleSizeAdequacy { ROBUST, SUFFICIENT, PRELIMINARY_LOW_SAMPLE };
enum class DominanceStatus { OPTIMAL, DOMINATED, TIE };
enum class RecommendationKind {
  UPGRADE,
  DOWNGRADE,
  ELIMINATE,
  SWEET_SPOT,
  KNEE_POINT,  // never issued by the frontier analysis
  SAMPLE_SIZE_WARNING,
};

std::string_view to_string(SampleSizeAdequacy value);
std::string_view to_string(DominanceStatus value);
std::string_view to_string(RecommendationKind value);
std::optional<SampleSizeAdequacy> parse_sample_size_adequacy(std::string_view text);
std::optional<DominanceStatus> parse_dominance_status(std::string_view text);
std::optional<RecommendationKind> parse_recommendation_kind(std::string_view text);

struct ModelMetrics {
  std::string config_id;
  std::string config_name;  // the first trial's name, else the id
  std::string model;
  std::string provider;
  std::optional<std::string> prompt_version{};
  std::uint64_t total_trials = 0;
  std::uint64_t passed_trials = 0;
  double success_rate = 0;
  double success_rate_wilson_lower = 0;
  SampleSizeAdequacy sample_size_adequacy = SampleSizeAdequacy::PRELIMINARY_LOW_SAMPLE;
  double total_cost_usd = 0;
  double avg_cost_per_task_usd = 0;
  // +inf when nothing passed at a positive cost; NaN whenever the total is NaN
  double cost_per_successful_task_usd = 0;
  std::optional<double> p50_duration_ms{};
  std::optional<double> p95_duration_ms{};
  std::optional<double> total_prompt_tokens{};  // absent when the sum is 0
  std::optional<double> total_completion_tokens{};  // absent when the sum is 0
  std::optional<double> total_cached_tokens{};  // absent when the sum is 0
  std::optional<double> total_reasoning_tokens{};  // absent when the sum is 0
  bool is_pareto_optimal = false;
  DominanceStatus dominance_status = DominanceStatus::OPTIMAL;
  // The dominating configurations' names, or the one exclusion reason.
  std::optional<std::vector<std::string>> dominated_by{};
  // Failed trials per error category ("UNKNOWN" when none), in first-seen order.
  std::optional<std::vector<std::pair<std::string, std::uint64_t>>> error_breakdown{};
  // USD of cost per success per percentage point; frontier members after the first only.
  std::optional<double> marginal_cost_per_accuracy_gain{};
};

// A configuration has no cost when its total cost is not a number (a trial's cost, or a rate it
// was repriced with, was not one). Its cost per success is no number either, also when nothing
// passed; it never meets a cost limit or the budget ceiling, dominates nothing, and is never the
// sweet spot, the knee point, the lowest-cost or the maximum-yield configuration.
bool has_no_cost(const ModelMetrics& metrics);

struct Recommendation {
  RecommendationKind kind = RecommendationKind::SWEET_SPOT;
  std::string title;
  std::string description;
  std::optional<std::string> current_config_id{};  // absent for SWEET_SPOT
  std::string suggested_config_id;
  std::optional<double> estimated_cost_savings_percent{};  // whole percent
  std::optional<double> estimated_success_rate_delta_percent{};  // percentage points

  friend bool operator==(const Recommendation&, const Recommendation&) = default;
};

// Absent without configurations; the two cost summaries also when no configuration has a cost.
struct ParetoSummary {
  std::optional<std::size_t> highest_accuracy_config{};
  std::optional<std::size_t> lowest_cost_config{};
  std::optional<std::size_t> maximum_yield_config{};
};

// Indices refer to `all_configurations` of the same result.
struct ParetoResult {
  std::optional<std::size_t> sweet_spot{};
  std::optional<std::size_t> knee_point{};
  ParetoSummary summary;
  std::uint64_t total_evaluated = 0;
  std::uint64_t optimal_count = 0;
  std::uint64_t dominated_count = 0;
  std::vector<ModelMetrics> all_configurations;  // first appearance of each config_id
  std::vector<std::size_t> frontier;             // frontier order: success rate ascending
  std::vector<Recommendation> recommendations;
};

ParetoResult compute_frontier_analysis(const std::vector<EvalTrial>& trials,
                                       const ParetoAnalysisOptions& options);

// What the per-configuration metrics are made of: for each configuration (in order of first
// appearance) its first trial's names, counts, error categories and every cost, duration and
// token count in trial order. Tallies of consecutive stretches of a run, made apart (on any
// thread) and joined in order, are the tallies of the whole run, so the metrics come out the
// same to the last bit as from the trials at once.
//
//   ConfigTallies whole;
//   for (ConfigTallies& piece : pieces_in_trial_order) whole.append(std::move(piece));
//   ParetoResult result = compute_frontier_from_tallies(std::move(whole), options);
struct FrontierAnalysis;

class ConfigTallies {
 public:
  ConfigTallies();
  ConfigTallies(ConfigTallies&&) noexcept;
  ConfigTallies& operator=(ConfigTallies&&) noexcept;
  ~ConfigTallies();

  // Tallies the trials, which follow those tallied so far.
  void add(std::span<const EvalTrial> trials);
  // Joins the tallies of the trials that follow.
  void append(ConfigTallies&& later);
  std::uint64_t trial_count() const;

 private:
  friend FrontierAnalysis analyze_frontier_from_tallies(ConfigTallies&& tallies,
                                                      const ParetoAnalysisOptions& options);
  struct State;
  std::unique_ptr<State> state_;
};


// The frontier analysis with its dominator lists kept as positions. Every dominated
// configuration lists the configurations that dominate it, and its ELIMINATE recommendation
// lists them again, so the named lists grow with the square of the configuration count; a
// writer of a large result names them one configuration at a time, as it writes.
//
//   FrontierAnalysis analysis = analyze_frontier(trials, options);
//   for (std::size_t i = 0; i < analysis.result.all_configurations.size(); ++i) {
//     write(named_configuration(analysis, i));
//   }
struct FrontierAnalysis {
  // dominated_by holds only exclusion reasons; the description of an ELIMINATE
  // recommendation whose subject is below is left empty.
  ParetoResult result;
  // The positions of the configurations dominating configuration i, ascending, are
  // dominators[dominator_offsets[i]] up to dominators[dominator_offsets[i + 1]]. Both are
  // empty when the result's lists are named already.
  std::vector<std::size_t> dominator_offsets;
  std::vector<std::uint32_t> dominators;
  // Per recommendation: for an ELIMINATE recommendation, the configuration it eliminates (its
  // description is written from that configuration's dominators); else nothing. Empty when the
  // descriptions are written already.
  std::vector<std::optional<std::size_t>> elimination_subjects;
};

// compute_frontier_analysis with the dominator lists as positions.
FrontierAnalysis analyze_frontier(const std::vector<EvalTrial>& trials,
                                  const ParetoAnalysisOptions& options);
// Configuration `index` of the analysis with its dominated_by named.
ModelMetrics named_configuration(const FrontierAnalysis& analysis, std::size_t index);
// analyze_frontier and compute_frontier_analysis of the trials the tallies were made of.
FrontierAnalysis analyze_frontier_from_tallies(ConfigTallies&& tallies,
                                               const ParetoAnalysisOptions& options);
ParetoResult compute_frontier_from_tallies(ConfigTallies&& tallies,
                                           const ParetoAnalysisOptions& options);
// Recommendation `index` of the analysis with its description written.
Recommendation named_recommendation(const FrontierAnalysis& analysis, std::size_t index);
// The analysis with everything named: what compute_frontier_analysis gives.
ParetoResult name_frontier_analysis(FrontierAnalysis analysis);

// Orders frontier indices by success rate ascending, then cost per success ascending
// (stable merge sort; equal members keep their order).
void sort_frontier_indices(std::vector<std::size_t>& indices,
                           const std::vector<ModelMetrics>& metrics);

// The first index of 0..n-1 after a stable merge sort by `compare` (the right element goes first
// only when compare(left, right) < 0); nothing when `metrics` is empty.
using ConfigComparator = double (*)(const ModelMetrics& left, const ModelMetrics& right);
std::optional<std::size_t> first_config_by(const std::vector<ModelMetrics>& metrics,
                                           ConfigComparator compare);

// ---- Metric helpers, shared with the step analysis ----

// Wilson score lower bound of `passed` successes in `total` trials (z = 1.95996), rounded to
// 4 decimals half up on the exact value, never negative (+0.0, and 0 for NaN or total 0).
double wilson_lower_bound(std::uint64_t passed, std::uint64_t total);

// The double read back from format_fixed(x, digits); non-finite values are returned unchanged.
double round_through_fixed(double x, int digits);

// floor(x), plus 1 when x - floor(x) >= 0.5.
double round_half_up(double x);

// The element at floor(size * fraction) (computed in doubles) of an ascending list, clamped to
// the last element; nothing for an empty list.
std::optional<double> percentile_of_sorted(std::span<const double> sorted, double fraction);

SampleSizeAdequacy sample_size_adequacy_for(std::uint64_t total_trials);

// The measures a dominance test compares.
struct DominanceAxes {
  double accuracy = 0;
  double cost = 0;
  std::optional<double> p95_duration_ms{};
};

// Whether `b` dominates `a`: on three axes when `use_3d` and both have a P95 (no worse on all,
// strictly better on one), else on cost and accuracy. Comparisons with NaN are false.
bool dominates(const DominanceAxes& b, const DominanceAxes& a, bool use_3d);

}  // namespace quarvel
