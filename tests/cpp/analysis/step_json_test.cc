/*
 * Pins the exact JSON text of serialize_step_analysis and serialize_step_decomposition. Key order,
 * which keys are left out, and which values become null are all fixed by comparing compact text.
 * The analysis writer leaves out absent optional parts. The decomposition writer writes every key
 * and uses null instead.
 */
#include "analysis/step_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "common/json_writer.h"

namespace quarvel {
namespace {

// Used to show that an infinite number is written as null, since JSON has no infinity.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Compact output keeps the expected strings free of whitespace, so any extra or reordered key
// fails the comparison.
std::string compact(const JsonValue& value) { return to_json_text(value, /*pretty=*/false); }

// "big" sets every field. "small" leaves most at their defaults, and its output shows what the
// defaults produce. Provider, durations and dominatedBy are left out. passedCalls and token totals
// are written as 0. isStepParetoOptimal defaults to true and dominanceStatus to OPTIMAL. The
// infinite cost per success becomes null.
TEST(StepJson, FullResultKeysInOrder) {
  StepAnalysisResult result;
  StepFrontierAnalysis& step = result.step_frontiers.emplace_back();
  step.step = "answer";
  step.models.push_back({.step = "answer",
                         .model = "big",
                         .provider = "acme",
                         .total_calls = 2,
                         .passed_calls = 1,
                         .has_accuracy = true,
                         .success_rate = 0.5,
                         .success_rate_wilson_lower = 0.0945,
                         .total_cost_usd = 0.5,
                         .avg_cost_per_call_usd = 0.25,
                         .cost_per_successful_call_usd = 0.5,
                         .avg_duration_ms = 150,
                         .p95_duration_ms = 200,
                         .total_prompt_tokens = 30,
                         .total_completion_tokens = 0,
                         .is_step_pareto_optimal = false,
                         .dominance_status = DominanceStatus::DOMINATED,
                         .dominated_by = std::vector<std::string>{"small", "mid"}});
  step.models.push_back({.step = "answer",
                         .model = "small",
                         .total_calls = 1,
                         .has_accuracy = true,
                         .success_rate = 0,
                         .success_rate_wilson_lower = 0,
                         .total_cost_usd = 0.125,
                         .avg_cost_per_call_usd = 0.125,
                         .cost_per_successful_call_usd = kInf});
  // Both frontier and sweetSpot are indexes into models, so 1 refers to "small". They are written
  // as plain numbers.
  step.frontier = {1};
  step.sweet_spot = 1;
  step.step_failure_count = 3;
  result.compound_routing = CompoundRoutingRecommendation{
      .step_assignments = {{"plan", "big"}, {"answer", "small"}},  // kept in this order
      .estimated_cost_per_task_usd = 0.75,
      .monolithic_baseline_model = "big",
      .monolithic_baseline_cost_usd = 2,
      .estimated_cost_savings_percent = 63,
      .bottleneck_step = "answer",
  };

  EXPECT_EQ(compact(serialize_step_analysis(result)),
            R"({"stepFrontiers":[{"step":"answer","models":[)"
            R"({"step":"answer","model":"big","provider":"acme","totalCalls":2,"passedCalls":1,)"
            R"("hasAccuracy":true,"successRate":0.5,"successRateWilsonLower":0.0945,)"
            R"("totalCostUsd":0.5,"avgCostPerCallUsd":0.25,"costPerSuccessfulCallUsd":0.5,)"
            R"("avgDurationMs":150,"p95DurationMs":200,"totalPromptTokens":30,)"
            R"("totalCompletionTokens":0,"isStepParetoOptimal":false,)"
            R"("dominanceStatus":"DOMINATED","dominatedBy":["small","mid"]},)"
            R"({"step":"answer","model":"small","totalCalls":1,"passedCalls":0,)"
            R"("hasAccuracy":true,"successRate":0,"successRateWilsonLower":0,)"
            R"("totalCostUsd":0.125,"avgCostPerCallUsd":0.125,"costPerSuccessfulCallUsd":null,)"
            R"("totalPromptTokens":0,"totalCompletionTokens":0,"isStepParetoOptimal":true,)"
            R"("dominanceStatus":"OPTIMAL"}],)"
            R"("frontier":[1],"sweetSpot":1,"stepFailureCount":3}],)"
            R"("compoundRouting":{"stepAssignments":{"plan":"big","answer":"small"},)"
            R"("estimatedCostPerTaskUsd":0.75,"monolithicBaselineModel":"big",)"
            R"("monolithicBaselineCostUsd":2,"estimatedCostSavingsPercent":63,)"
            R"("bottleneckStep":"answer"}})");
}

// A missing compound_routing drops its key entirely. An emplaced but empty routing still writes
// stepAssignments as {} and estimatedCostPerTaskUsd as 0. It leaves out the baseline model,
// baseline cost, savings and bottleneck.
TEST(StepJson, AbsentPartsAreLeftOut) {
  StepAnalysisResult no_routing;
  EXPECT_EQ(compact(serialize_step_analysis(no_routing)), R"({"stepFrontiers":[]})");

  StepAnalysisResult empty_lists;
  empty_lists.compound_routing.emplace();
  EXPECT_EQ(compact(serialize_step_analysis(empty_lists)),
            R"({"stepFrontiers":[],"compoundRouting":{"stepAssignments":{},)"
            R"("estimatedCostPerTaskUsd":0}})");

  // A step without a sweet spot goes from "frontier" straight to "stepFailureCount".
  StepAnalysisResult no_sweet_spot;
  no_sweet_spot.step_frontiers.push_back({.step = "s"});
  EXPECT_EQ(compact(serialize_step_analysis(no_sweet_spot)),
            R"({"stepFrontiers":[{"step":"s","models":[],"frontier":[],"stepFailureCount":0}]})");
}

// Unlike the analysis writer, every key is present here. A missing provider, an infinite total and
// a NaN share each become null, and an empty configName stays "". steps is written last, after
// trialCount, whatever order the struct fields have. An empty list gives "[]".
TEST(StepJson, DecompositionWritesEveryKey) {
  const std::vector<ConfigStepDecomposition> decompositions = {
      {.config_id = "cfg-1",
       .config_name = "",
       .steps = {{.step = "answer",
                  .model = "m1",
                  .provider = "acme",
                  .call_count = 2,
                  .total_cost_usd = 1.5,
                  .total_prompt_tokens = 120,
                  .total_completion_tokens = 30.5,
                  .cost_share = 0.75,
                  .avg_cost_per_task_usd = 0.75},
                 {.step = "plan",
                  .model = "m2",
                  .call_count = 1,
                  .total_cost_usd = kInf,
                  .cost_share = std::numeric_limits<double>::quiet_NaN()}},
       .total_config_cost_usd = 2,
       .trial_count = 2},
      {.config_id = "cfg-2", .config_name = "Two", .total_config_cost_usd = 0.5, .trial_count = 4},
  };
  EXPECT_EQ(compact(serialize_step_decomposition(decompositions)),
            R"([{"configId":"cfg-1","configName":"","totalConfigCostUsd":2,"trialCount":2,)"
            R"("steps":[{"step":"answer","model":"m1","provider":"acme","callCount":2,)"
            R"("totalCostUsd":1.5,"totalPromptTokens":120,"totalCompletionTokens":30.5,)"
            R"("costShare":0.75,"avgCostPerTaskUsd":0.75},)"
            R"({"step":"plan","model":"m2","provider":null,"callCount":1,"totalCostUsd":null,)"
            R"("totalPromptTokens":0,"totalCompletionTokens":0,"costShare":null,)"
            R"("avgCostPerTaskUsd":0}]},)"
            R"({"configId":"cfg-2","configName":"Two","totalConfigCostUsd":0.5,"trialCount":4,)"
            R"("steps":[]}])");
  EXPECT_EQ(compact(serialize_step_decomposition({})), "[]");
}

}  // namespace
}  // namespace quarvel
