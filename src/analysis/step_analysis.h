// Step-level analysis of multi-step (agentic) trials: per step, the models that served it, their
// frontier of cost per successful call against success rate and the step's sweet spot; the steps
// in which failed trials fail; and a compound routing (one model per step) set against the most
// expensive single model that serves every step.
//
//   StepAnalysisResult result = compute_step_analysis(trials, options);
//   for (const StepFrontierAnalysis& step : result.step_frontiers) show(step);
//   if (result.compound_routing) show(*result.compound_routing);
//
// Of the options only min_success_rate, enable_3d_optimization and use_statistical_confidence
// matter. Names are compared byte for byte; the provider takes no part in the grouping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/frontier.h"
#include "trials/trial.h"

namespace quarvel {

// One model in one step.
struct StepModelMetrics {
  std::string step{};
  std::string model{};
  std::optional<std::string> provider{};  // of the first call of the group that names one
  std::uint64_t total_calls = 0;
  std::uint64_t passed_calls = 0;
  bool has_accuracy = false;  // at least one call carries an outcome
  double success_rate = 1.0;  // 1.0 without outcomes
  double success_rate_wilson_lower = 1.0;
  double total_cost_usd = 0;
  double avg_cost_per_call_usd = 0;
  // Without outcomes the average cost per call; +inf when nothing passed at a positive cost.
  double cost_per_successful_call_usd = 0;
  std::optional<double> avg_duration_ms{};
  std::optional<double> p95_duration_ms{};
  double total_prompt_tokens = 0;
  double total_completion_tokens = 0;
  bool is_step_pareto_optimal = true;
  DominanceStatus dominance_status = DominanceStatus::OPTIMAL;  // never TIE
  std::optional<std::vector<std::string>> dominated_by{};  // model names, in `models` order
};

// A step model has no cost when its total cost is not a number (a call's cost, or a rate it was
// repriced with, was not one): it is never a step's sweet spot, never routed to and never the
// monolithic baseline.
bool has_no_cost(const StepModelMetrics& metrics);

struct StepFrontierAnalysis {
  std::string step{};
  std::vector<StepModelMetrics> models{};  // first appearance within the step
  std::vector<std::size_t> frontier{};     // positions in `models`, ascending
  std::optional<std::size_t> sweet_spot{};
  std::uint64_t step_failure_count = 0;
};

struct CompoundRoutingRecommendation {
  // Step name to the routed model, in the order of `step_frontiers`.
  std::vector<std::pair<std::string, std::string>> step_assignments{};
  double estimated_cost_per_task_usd = 0;
  std::optional<std::string> monolithic_baseline_model{};
  std::optional<double> monolithic_baseline_cost_usd{};  // present exactly with the model
  std::optional<double> estimated_cost_savings_percent{};  // whole percent
  std::optional<std::string> bottleneck_step{};
};

struct StepAnalysisResult {
  std::vector<StepFrontierAnalysis> step_frontiers{};  // first appearance of each step name
  // Present exactly when at least one trial carries a step list, even an empty one.
  std::optional<CompoundRoutingRecommendation> compound_routing{};
};

// Pure; never fails. Trials without a step list take no part.
StepAnalysisResult compute_step_analysis(const std::vector<EvalTrial>& trials,
                                         const ParetoAnalysisOptions& options);

}  // namespace quarvel
