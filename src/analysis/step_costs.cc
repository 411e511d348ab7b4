/*
 * Builds the per-configuration step cost decomposition in two passes. collect_config_step_costs
 * walks the trials once, summing each configuration's trial costs and, per step name, its calls,
 * cost and tokens, with position maps keeping first appearance. next_step_cost_row then turns one
 * collected entry per call into rows with cost shares and per-task averages, sorted by cost,
 * shortening the caller's span by one each time.
 */
#include "analysis/step_costs.h"

#include <algorithm>
#include <cmath>

#include "analysis/internal/step_positions.h"

namespace quarvel {

std::vector<ConfigStepCosts> collect_config_step_costs(const std::vector<EvalTrial>& trials) {
  std::vector<ConfigStepCosts> configs;
  detail::PositionByName config_positions;
  // Kept parallel to configs: a new configuration adds its own step map in the same branch, so
  // config_at indexes both vectors.
  std::vector<detail::PositionByName> step_positions;  // one per config
  for (const EvalTrial& trial : trials) {
    if (!trial.steps) continue;
    // find_or_add yields the name's known position or, for a new name, the position passed in,
    // which is where the emplace_back below puts it.
    auto [config_at, new_config] =
        detail::find_or_add(config_positions, trial.config_id, configs.size());
    if (new_config) {
      ConfigStepCosts& added = configs.emplace_back();
      added.config_id = trial.config_id;
      added.config_name = trial.config_name;
      step_positions.emplace_back();
    }
    ConfigStepCosts& config = configs[config_at];
    // A trial with an empty step list still counts here and adds its own cost, lowering every
    // step's share and per-task average.
    config.trial_count += 1;
    config.total_config_cost_usd += trial.cost_usd;
    for (const TrialStep& call : *trial.steps) {
      auto [step_at, new_step] =
          detail::find_or_add(step_positions[config_at], call.step, config.steps.size());
      if (new_step) {
        config.steps.push_back({.step = call.step, .model = call.model, .provider = call.provider});
      }
      StepCostTotals& totals = config.steps[step_at];
      totals.call_count += 1;
      totals.total_cost_usd += call.cost_usd;
      totals.total_prompt_tokens += call.prompt_tokens.value_or(0.0);
      totals.total_completion_tokens += call.completion_tokens.value_or(0.0);
    }
  }
  return configs;
}

std::optional<ConfigStepDecomposition> next_step_cost_row(
    std::span<const ConfigStepCosts>& remaining) {
  if (remaining.empty()) return std::nullopt;
  const ConfigStepCosts& config = remaining.front();
  remaining = remaining.subspan(1);

  ConfigStepDecomposition out;
  out.config_id = config.config_id;
  out.config_name = config.config_name;
  out.total_config_cost_usd = config.total_config_cost_usd;
  out.trial_count = config.trial_count;
  out.steps.reserve(config.steps.size());
  // Trials whose cost is not a number give no share: a step's part of it is not a number either,
  // rather than the 0 of trials that cost nothing.
  const double total = config.total_config_cost_usd;
  // For two trials costing 0.10 and 0.30 (total 0.40) and one step whose calls cost 0.05 and 0.15,
  // the row gets share 0.20 / 0.40 = 0.5 and 0.20 / 2 = 0.10 per task.
  for (const StepCostTotals& totals : config.steps) {
    out.steps.push_back({
        .step = totals.step,
        .model = totals.model,
        .provider = totals.provider,
        .call_count = totals.call_count,
        .total_cost_usd = totals.total_cost_usd,
        .total_prompt_tokens = totals.total_prompt_tokens,
        .total_completion_tokens = totals.total_completion_tokens,
        .cost_share = total > 0 || std::isnan(total) ? totals.total_cost_usd / total : 0.0,
        .avg_cost_per_task_usd =
            config.trial_count != 0
                ? totals.total_cost_usd / static_cast<double>(config.trial_count)
                : 0.0,
    });
  }
  // Highest cost first; a NaN cost sorts after every number. A strict weak order, so the
  // stable sort keeps equal rows in their order of first appearance.
  std::stable_sort(out.steps.begin(), out.steps.end(),
                   [](const StepCostRow& a, const StepCostRow& b) {
                     const bool a_nan = std::isnan(a.total_cost_usd);
                     const bool b_nan = std::isnan(b.total_cost_usd);
                     // When either side is NaN, a goes first only if a is the number; two NaNs
                     // compare as equal.
                     if (a_nan || b_nan) return !a_nan;
                     return a.total_cost_usd > b.total_cost_usd;
                   });
  return out;
}

}  // namespace quarvel
