#include "analysis/step_analysis.h"

#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "analysis/internal/step_positions.h"
#include "common/sort.h"

namespace quarvel {
namespace {

using detail::find_or_add;
using detail::PositionByName;

struct ModelGroup {
  StepModelMetrics metrics;        // identity, counts and sums gathered during the walk
  std::vector<double> durations;   // in call order
};

struct StepGroup {
  std::string name;
  PositionByName model_positions;
  std::vector<ModelGroup> models;
  std::uint64_t failure_count = 0;
};

// Walks the calls of every trial with a step list. Returns false when no trial has one.
// `failure_order` lists step positions in the order each first received a failure count.
bool gather_step_groups(const std::vector<EvalTrial>& trials, std::vector<StepGroup>& groups,
                        std::vector<std::size_t>& failure_order) {
  PositionByName step_positions;
  bool any_taking_part = false;
  for (const EvalTrial& trial : trials) {
    if (!trial.steps) continue;
    any_taking_part = true;
    for (const TrialStep& call : *trial.steps) {
      auto [step_at, new_step] = find_or_add(step_positions, call.step, groups.size());
      if (new_step) groups.emplace_back().name = call.step;
      StepGroup& group = groups[step_at];
      auto [model_at, new_model] =
          find_or_add(group.model_positions, call.model, group.models.size());
      if (new_model) {
        ModelGroup& added = group.models.emplace_back();
        added.metrics.step = call.step;
        added.metrics.model = call.model;
      }
      StepModelMetrics& m = group.models[model_at].metrics;
      m.total_calls += 1;
      if (call.passed) {
        m.has_accuracy = true;
        if (*call.passed) m.passed_calls += 1;
      }
      m.total_cost_usd += call.cost_usd;
      if (!m.provider && call.provider) m.provider = call.provider;
      if (call.duration_ms) group.models[model_at].durations.push_back(*call.duration_ms);
      m.total_prompt_tokens += call.prompt_tokens.value_or(0.0);
      m.total_completion_tokens += call.completion_tokens.value_or(0.0);

      // Failure attribution: explicit step failures inside failed trials only.
      if (!trial.passed && call.passed.has_value() && !*call.passed) {
        if (group.failure_count == 0) failure_order.push_back(step_at);
        group.failure_count += 1;
      }
    }
  }
  return any_taking_part;
}

void finish_measures(ModelGroup& group, std::vector<double>& scratch) {
  StepModelMetrics& m = group.metrics;
  const double n = static_cast<double>(m.total_calls);
  m.avg_cost_per_call_usd = m.total_cost_usd / n;
  if (m.has_accuracy) {
    m.success_rate = static_cast<double>(m.passed_calls) / n;
    m.success_rate_wilson_lower = wilson_lower_bound(m.passed_calls, m.total_calls);
    if (m.passed_calls > 0) {
      m.cost_per_successful_call_usd = m.total_cost_usd / static_cast<double>(m.passed_calls);
    } else if (std::isnan(m.total_cost_usd)) {
      // No cost is no cost, not a free call: it must not dominate a model that has one.
      m.cost_per_successful_call_usd = m.total_cost_usd;
    } else {
      m.cost_per_successful_call_usd =
          m.total_cost_usd > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
  } else {
    m.success_rate = 1.0;
    m.success_rate_wilson_lower = 1.0;
    m.cost_per_successful_call_usd = m.avg_cost_per_call_usd;
  }

  std::vector<double>& durations = group.durations;
  if (durations.empty()) return;
  scratch.resize(durations.size());
  sort_floats(durations, scratch);
  double sum = 0;
  for (double d : durations) sum += d;  // ascending order
  m.avg_duration_ms = sum / static_cast<double>(durations.size());
  m.p95_duration_ms = percentile_of_sorted(durations, 0.95);
}

void mark_dominance(std::vector<StepModelMetrics>& models, const ParetoAnalysisOptions& options) {
  std::vector<DominanceAxes> axes;
  axes.reserve(models.size());
  for (const StepModelMetrics& m : models) {
    axes.push_back({
        .accuracy = options.use_statistical_confidence ? m.success_rate_wilson_lower
                                                       : m.success_rate,
        .cost = m.cost_per_successful_call_usd,
        .p95_duration_ms = m.p95_duration_ms,
    });
  }
  for (std::size_t a = 0; a < models.size(); ++a) {
    std::vector<std::string> dominators;
    for (std::size_t b = 0; b < models.size(); ++b) {
      if (b != a && dominates(axes[b], axes[a], options.enable_3d_optimization)) {
        dominators.push_back(models[b].model);
      }
    }
    if (!dominators.empty()) {
      models[a].is_step_pareto_optimal = false;
      models[a].dominance_status = DominanceStatus::DOMINATED;
      models[a].dominated_by = std::move(dominators);
    }
  }
}

// The cheapest frontier model (average cost per call) that meets the SLA; failing that the most
// accurate one. The earlier wins ties. A model without a cost is passed over: its cost compares
// with nothing, so it cannot be shown to be the cheapest. Without any frontier model that has a
// cost there is no sweet spot.
std::optional<std::size_t> choose_sweet_spot(const StepFrontierAnalysis& step, double sla) {
  std::optional<std::size_t> best;
  for (std::size_t at : step.frontier) {
    const StepModelMetrics& m = step.models[at];
    if (has_no_cost(m)) continue;
    if (m.success_rate >= sla &&
        (!best || m.avg_cost_per_call_usd < step.models[*best].avg_cost_per_call_usd)) {
      best = at;
    }
  }
  if (best) return best;
  for (std::size_t at : step.frontier) {
    if (has_no_cost(step.models[at])) continue;
    if (!best || step.models[at].success_rate > step.models[*best].success_rate) best = at;
  }
  return best;
}

struct BaselineCandidate {
  std::size_t steps_served = 0;
  double cost_usd = 0;  // summed in step order
};

void choose_monolithic_baseline(const std::vector<StepFrontierAnalysis>& steps,
                                CompoundRoutingRecommendation& routing) {
  PositionByName positions;
  std::vector<const std::string*> names;  // first appearance
  std::vector<BaselineCandidate> candidates;
  for (const StepFrontierAnalysis& step : steps) {
    for (const StepModelMetrics& m : step.models) {
      auto [at, added] = find_or_add(positions, m.model, candidates.size());
      if (added) {
        names.push_back(&m.model);
        candidates.emplace_back();
      }
      // A model appears at most once per step, so this adds in step order.
      candidates[at].steps_served += 1;
      candidates[at].cost_usd += m.avg_cost_per_call_usd;
    }
  }
  std::optional<std::size_t> best;
  for (std::size_t at = 0; at < candidates.size(); ++at) {
    if (candidates[at].steps_served != steps.size()) continue;
    if (std::isnan(candidates[at].cost_usd)) continue;  // no cost to tell savings against
    if (!best || candidates[at].cost_usd > candidates[*best].cost_usd) best = at;
  }
  if (!best) return;
  routing.monolithic_baseline_model = *names[*best];
  routing.monolithic_baseline_cost_usd = candidates[*best].cost_usd;
}

CompoundRoutingRecommendation build_routing(const std::vector<StepFrontierAnalysis>& steps,
                                            const std::vector<std::size_t>& failure_order) {
  CompoundRoutingRecommendation routing;
  routing.step_assignments.reserve(steps.size());
  for (const StepFrontierAnalysis& step : steps) {
    // A model without a cost dominates nothing, so a step lacks a sweet spot only when none of
    // its models has a cost: then none is routed to, and the pipeline has no cost.
    if (!step.sweet_spot) {
      routing.estimated_cost_per_task_usd = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    const StepModelMetrics& m = step.models[*step.sweet_spot];
    routing.step_assignments.emplace_back(step.step, m.model);
    routing.estimated_cost_per_task_usd += m.avg_cost_per_call_usd;
  }

  choose_monolithic_baseline(steps, routing);
  if (routing.monolithic_baseline_cost_usd) {
    const double baseline = *routing.monolithic_baseline_cost_usd;
    if (baseline > 0 && baseline > routing.estimated_cost_per_task_usd) {
      const double saved = (1.0 - routing.estimated_cost_per_task_usd / baseline) * 100.0;
      routing.estimated_cost_savings_percent = round_half_up(saved);
    }
  }

  // The most failures; on equal counts the name counted last wins.
  std::optional<std::size_t> bottleneck;
  for (std::size_t at : failure_order) {
    if (!bottleneck ||
        steps[at].step_failure_count >= steps[*bottleneck].step_failure_count) {
      bottleneck = at;
    }
  }
  if (bottleneck) routing.bottleneck_step = steps[*bottleneck].step;
  return routing;
}

}  // namespace

bool has_no_cost(const StepModelMetrics& metrics) {
  return std::isnan(metrics.total_cost_usd) || std::isnan(metrics.cost_per_successful_call_usd);
}

StepAnalysisResult compute_step_analysis(const std::vector<EvalTrial>& trials,
                                         const ParetoAnalysisOptions& options) {
  StepAnalysisResult result;
  std::vector<StepGroup> groups;
  std::vector<std::size_t> failure_order;
  if (!gather_step_groups(trials, groups, failure_order)) return result;

  const double sla = options.min_success_rate.value_or(kDefaultSla);
  std::vector<double> sort_scratch;
  result.step_frontiers.reserve(groups.size());
  for (std::size_t s = 0; s < groups.size(); ++s) {
    StepFrontierAnalysis& step = result.step_frontiers.emplace_back();
    step.step = std::move(groups[s].name);
    step.models.reserve(groups[s].models.size());
    for (ModelGroup& group : groups[s].models) {
      finish_measures(group, sort_scratch);
      step.models.push_back(std::move(group.metrics));
      std::vector<double>().swap(group.durations);  // release as we go
    }
    mark_dominance(step.models, options);
    for (std::size_t at = 0; at < step.models.size(); ++at) {
      if (step.models[at].is_step_pareto_optimal) step.frontier.push_back(at);
    }
    step.sweet_spot = choose_sweet_spot(step, sla);
    step.step_failure_count = groups[s].failure_count;
  }

  result.compound_routing = build_routing(result.step_frontiers, failure_order);
  return result;
}

}  // namespace quarvel
