/*
 * Tests the two stages of the step cost breakdown. collect_config_step_costs groups trials by
 * config_id and sums their costs, calls and tokens per step. next_step_cost_row then takes entries
 * off the front of a span, one per call, and turns each into a decomposition row with cost shares
 * and per-task averages. The costed and step helpers build the input, and decompose drains the
 * span the way a caller would.
 */
#include "analysis/step_costs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// A steps of std::nullopt means the trial has no step list, and collect skips it entirely. An
// empty vector is different: that trial still counts toward its configuration.
EvalTrial costed(std::string config_id, double cost, std::optional<std::vector<TrialStep>> steps,
                 std::string config_name = "") {
  EvalTrial t;
  t.config_id = std::move(config_id);
  t.config_name = std::move(config_name);
  t.cost_usd = cost;
  t.steps = std::move(steps);
  return t;
}

// Leaves provider and token counts unset; tests assign them on the returned value when a case
// needs them.
TrialStep step(std::string name, std::string model, double cost) {
  TrialStep out;
  out.step = std::move(name);
  out.model = std::move(model);
  out.cost_usd = cost;
  return out;
}

// Collects once, then calls next_step_cost_row until it returns nothing. The final check confirms
// the loop ended because the span ran out, not early.
std::vector<ConfigStepDecomposition> decompose(const std::vector<EvalTrial>& trials) {
  const std::vector<ConfigStepCosts> costs = collect_config_step_costs(trials);
  std::span<const ConfigStepCosts> rest = costs;
  std::vector<ConfigStepDecomposition> out;
  while (auto next = next_step_cost_row(rest)) out.push_back(std::move(*next));
  EXPECT_TRUE(rest.empty());
  return out;
}

// Lists step names in row order, so an ordering case compares one vector.
std::vector<std::string> row_steps(const ConfigStepDecomposition& d) {
  std::vector<std::string> names;
  for (const StepCostRow& row : d.steps) names.push_back(row.step);
  return names;
}

TEST(StepCosts, CollectsPerConfigurationInFirstAppearance) {
  std::vector<TrialStep> first = {step("plan", "m1", 0.1), step("act", "m1", 0.2)};
  first[0].provider = "p1";
  first[0].prompt_tokens = 100;
  first[1].completion_tokens = 40;
  std::vector<TrialStep> second = {step("act", "m2", 0.3), step("plan", "m2", 0.4)};
  second[0].provider = "p2";
  second[1].prompt_tokens = 50;

  // "b" appears first, but only in a trial without steps, so "a" comes first. Names come from the
  // first counted trial ("Config A", "Config B"). The totals leave out the skipped trial: a is 1.0
  // + 3.0 = 4.0, and b is 2.0, not 9.0.
  const std::vector<EvalTrial> trials = {
      costed("b", 7.0, std::nullopt, "ignored: no steps"),
      costed("a", 1.0, first, "Config A"),
      costed("b", 2.0, std::vector<TrialStep>{}, "Config B"),
      costed("a", 3.0, second, "later name"),
  };
  const std::vector<ConfigStepCosts> costs = collect_config_step_costs(trials);
  ASSERT_EQ(costs.size(), 2u);

  const ConfigStepCosts& a = costs[0];
  EXPECT_EQ(a.config_id, "a");
  EXPECT_EQ(a.config_name, "Config A");
  EXPECT_EQ(a.trial_count, 2u);
  EXPECT_EQ(a.total_config_cost_usd, 4.0);
  ASSERT_EQ(a.steps.size(), 2u);
  // plan then act, as first seen; each under the model and provider of its first call.
  EXPECT_EQ(a.steps[0].step, "plan");
  EXPECT_EQ(a.steps[0].model, "m1");
  EXPECT_EQ(a.steps[0].provider, "p1");
  EXPECT_EQ(a.steps[0].call_count, 2u);
  EXPECT_EQ(a.steps[0].total_cost_usd, 0.1 + 0.4);
  // 100 prompt tokens from the first plan call plus 50 from the second gives 150. The second call
  // used m2, yet the row keeps m1.
  EXPECT_EQ(a.steps[0].total_prompt_tokens, 150.0);
  EXPECT_EQ(a.steps[0].total_completion_tokens, 0.0);
  EXPECT_EQ(a.steps[1].step, "act");
  EXPECT_EQ(a.steps[1].model, "m1");
  EXPECT_FALSE(a.steps[1].provider);
  EXPECT_EQ(a.steps[1].call_count, 2u);
  EXPECT_EQ(a.steps[1].total_completion_tokens, 40.0);

  // The trial without steps takes no part; the empty list still counts.
  const ConfigStepCosts& b = costs[1];
  EXPECT_EQ(b.config_name, "Config B");
  EXPECT_EQ(b.trial_count, 1u);
  EXPECT_EQ(b.total_config_cost_usd, 2.0);
  EXPECT_TRUE(b.steps.empty());
}

// cost_share divides a step's total by the configuration's total: 1.5 / 2.0 = 0.75.
// avg_cost_per_task_usd divides it by the trial count: 1.5 / 2 = 0.75. The two agree here only
// because both divisors are 2.
TEST(StepCosts, SharesAndAveragesPerTask) {
  const std::vector<ConfigStepDecomposition> out = decompose({
      costed("c", 1.0, std::vector<TrialStep>{step("answer", "m", 0.6)}),
      costed("c", 1.0, std::vector<TrialStep>{step("answer", "m", 0.9)}),
  });
  ASSERT_EQ(out.size(), 1u);
  const StepCostRow& answer = out[0].steps.at(0);
  EXPECT_EQ(answer.total_cost_usd, 0.6 + 0.9);
  EXPECT_EQ(answer.cost_share, (0.6 + 0.9) / 2.0);
  EXPECT_EQ(answer.avg_cost_per_task_usd, (0.6 + 0.9) / 2.0);
  EXPECT_EQ(answer.call_count, 2u);
  EXPECT_EQ(out[0].trial_count, 2u);
  EXPECT_EQ(out[0].total_config_cost_usd, 2.0);
}

// A total trial cost of zero or below gives every step a 0 share rather than a quotient. The
// per-task average still divides by the trial count: 0.5 / 1 = 0.5.
TEST(StepCosts, SharesAreZeroWhenTheTrialsCostNothing) {
  for (double trial_cost : {0.0, -1.0}) {
    SCOPED_TRACE(trial_cost);
    const std::vector<TrialStep> steps = {step("a", "m", 0.5), step("b", "m", 0.25)};
    const std::vector<ConfigStepDecomposition> out = decompose({costed("c", trial_cost, steps)});
    for (const StepCostRow& row : out[0].steps) EXPECT_EQ(row.cost_share, 0.0);
    EXPECT_EQ(out[0].steps[0].avg_cost_per_task_usd, 0.5);
  }
}

// Trials whose cost is not a number (a rate that is not one, when repricing) give every step a
// share that is not a number: its part of the total is unknown, not 0.
TEST(StepCosts, SharesOfTrialsWithoutACostAreNotANumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Both a real and a NaN step cost are tried, so the NaN share is shown to come from the trial
  // cost alone.
  for (double step_cost : {0.5, nan}) {
    SCOPED_TRACE(step_cost);
    const std::vector<TrialStep> steps = {step("a", "m", step_cost)};
    const std::vector<ConfigStepDecomposition> out = decompose({costed("c", nan, steps)});
    EXPECT_TRUE(std::isnan(out[0].steps[0].cost_share));
  }
}

// Step names are generated as 'a' + index into costs, all in one trial costing 1.0.
struct OrderCase {
  const char* name;
  std::vector<double> costs;  // of steps a, b, c, ... in order of first appearance
  std::vector<std::string> order;
};

TEST(StepCosts, RowsOrderedByTotalCostHighestFirst) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Equal totals keep first-appearance order. Infinity sorts above every number, and negatives
  // sort below zero. NaN totals go after all numbers, still in their own first-appearance order.
  const OrderCase cases[] = {
      {"ties keep first appearance", {0.2, 0.5, 0.2}, {"b", "a", "c"}},
      {"already ordered", {0.5, 0.2, 0.1}, {"a", "b", "c"}},
      {"reversed", {0.1, 0.2, 0.5}, {"c", "b", "a"}},
      {"negative and infinite costs", {-1.0, std::numeric_limits<double>::infinity(), 0.0},
       {"b", "c", "a"}},
      {"not-a-number costs go last, in order", {nan, 0.1, nan, 0.3}, {"d", "b", "a", "c"}},
      {"one row", {0.4}, {"a"}},
  };
  for (const OrderCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<TrialStep> steps;
    for (std::size_t i = 0; i < row.costs.size(); ++i) {
      steps.push_back(step(std::string(1, static_cast<char>('a' + i)), "m", row.costs[i]));
    }
    const std::vector<ConfigStepDecomposition> out = decompose({costed("c", 1.0, steps)});
    EXPECT_EQ(row_steps(out[0]), row.order);
  }
}

// A configuration whose trials all have empty lists still yields a row. It counts both trials and
// sums 0.5 + 0.25 = 0.75. The second trial's empty name does not replace "Empty".
TEST(StepCosts, ConfigurationWithOnlyEmptyStepListsHasNoRows) {
  const std::vector<ConfigStepDecomposition> out = decompose({
      costed("empty", 0.5, std::vector<TrialStep>{}, "Empty"),
      costed("empty", 0.25, std::vector<TrialStep>{}),
  });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].steps.empty());
  EXPECT_EQ(out[0].trial_count, 2u);
  EXPECT_EQ(out[0].total_config_cost_usd, 0.75);
  EXPECT_EQ(out[0].config_name, "Empty");
}

// Builds ConfigStepCosts directly to check the second stage alone. Each call shrinks rest by one
// entry. A trial_count of 0 gives an average of 0, not a division by zero. Once the span is empty,
// every further call returns nothing.
TEST(StepCosts, NextRowConsumesOneEntryAtATime) {
  const std::vector<ConfigStepCosts> costs = {
      {.config_id = "x", .trial_count = 0, .steps = {{.step = "s", .total_cost_usd = 1.0}}},
      {.config_id = "y", .config_name = "Y"},
  };
  std::span<const ConfigStepCosts> rest = costs;
  std::optional<ConfigStepDecomposition> x = next_step_cost_row(rest);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->config_id, "x");
  EXPECT_EQ(x->steps.at(0).avg_cost_per_task_usd, 0.0);  // no trials
  EXPECT_EQ(rest.size(), 1u);
  std::optional<ConfigStepDecomposition> y = next_step_cost_row(rest);
  ASSERT_TRUE(y);
  EXPECT_EQ(y->config_name, "Y");
  EXPECT_FALSE(next_step_cost_row(rest));
  EXPECT_FALSE(next_step_cost_row(rest));
}

// An empty trial list and a list of trials with no step lists both give no configurations.
TEST(StepCosts, NoTrialWithStepsGivesNoConfiguration) {
  EXPECT_TRUE(collect_config_step_costs({costed("c", 1.0, std::nullopt)}).empty());
  EXPECT_TRUE(collect_config_step_costs({}).empty());
}

}  // namespace
}  // namespace quarvel
