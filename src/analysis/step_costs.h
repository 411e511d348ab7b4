// Step cost decomposition: per configuration, where the money of a multi-step run goes.
//
//   std::vector<ConfigStepCosts> costs = collect_config_step_costs(trials);
//   std::span<const ConfigStepCosts> rest = costs;
//   while (auto decomposition = next_step_cost_row(rest)) keep(*std::move(decomposition));
//
// Shares are a step's cost over the trials' own cost, which may differ from the sum of their
// steps' costs, so the shares of a configuration need not add up to 1.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "trials/trial.h"

namespace quarvel {

// One step name within one configuration. Model and provider are those of its first call.
struct StepCostTotals {
  std::string step{};
  std::string model{};
  std::optional<std::string> provider{};
  std::uint64_t call_count = 0;
  double total_cost_usd = 0;
  double total_prompt_tokens = 0;      // an absent count adds 0
  double total_completion_tokens = 0;  // an absent count adds 0
};

struct ConfigStepCosts {
  std::string config_id{};
  std::string config_name{};  // of the configuration's first trial with steps; may be empty
  std::uint64_t trial_count = 0;     // trials that carry a step list, empty ones included
  double total_config_cost_usd = 0;  // the trials' own costs, not their steps'
  std::vector<StepCostTotals> steps{};  // one per step name, first appearance
};

struct StepCostRow {
  std::string step{};
  std::string model{};
  std::optional<std::string> provider{};
  std::uint64_t call_count = 0;
  double total_cost_usd = 0;
  double total_prompt_tokens = 0;
  double total_completion_tokens = 0;
  double cost_share = 0;             // of total_config_cost_usd; 0 when that is not positive
  double avg_cost_per_task_usd = 0;  // over trial_count; 0 without trials
};

struct ConfigStepDecomposition {
  std::string config_id{};
  std::string config_name{};
  std::vector<StepCostRow> steps{};  // highest total cost first; ties keep first appearance
  double total_config_cost_usd = 0;
  std::uint64_t trial_count = 0;
};

// One entry per config_id, in first appearance, from the trials whose step list is present.
std::vector<ConfigStepCosts> collect_config_step_costs(const std::vector<EvalTrial>& trials);

// The decomposition of the front entry of `remaining`, which then loses that entry; nothing
// once `remaining` is empty. Rows whose cost is NaN go last, in their order of appearance.
std::optional<ConfigStepDecomposition> next_step_cost_row(
    std::span<const ConfigStepCosts>& remaining);

}  // namespace quarvel
