// The JSON form of ModelMetrics and the low-sample warning text.

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/frontier.h"
#include "analysis/frontier_json.h"
#include "common/json_writer.h"
#include "trial_builders.h"

namespace quarvel {
namespace {

using testing::add_config;

// Positive infinity, used below to show that a non-finite marginal cost is written as JSON null
// rather than being left out.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every field is set so the text can be compared whole; the keys follow a fixed camel-case order,
// and errorBreakdown comes before dominatedBy even though the designated initializers prove the
// struct declares dominated_by first.
TEST(SerializeModelMetrics, EveryKeyInOrderWithIntegersAndDoubles) {
  ModelMetrics m{
      .config_id = "c1",
      .config_name = "Config One",
      .model = "m",
      .provider = "p",
      .prompt_version = "v3",
      .total_trials = 4,
      .passed_trials = 2,
      .success_rate = 0.5,
      .success_rate_wilson_lower = 0.15,
      .sample_size_adequacy = SampleSizeAdequacy::PRELIMINARY_LOW_SAMPLE,
      .total_cost_usd = 2,
      .avg_cost_per_task_usd = 0.5,
      .cost_per_successful_task_usd = 1,
      .p50_duration_ms = 120.5,
      .p95_duration_ms = 300,
      .total_prompt_tokens = 1000,
      .total_completion_tokens = 250,
      .total_cached_tokens = 10,
      .total_reasoning_tokens = 5,
      .is_pareto_optimal = false,
      .dominance_status = DominanceStatus::DOMINATED,
      .dominated_by = std::vector<std::string>{"a", "b"},
      .error_breakdown =
          std::vector<std::pair<std::string, std::uint64_t>>{{"TIMEOUT", 1}, {"UNKNOWN", 1}},
      .marginal_cost_per_accuracy_gain = 0.000123,
  };
  // The expected text holds no spaces or line breaks; a whole double such as the total cost of 2
  // prints without a fraction, just as the integer counts do.
  EXPECT_EQ(to_json_text(serialize_model_metrics(m), false),
            R"({"configId":"c1","configName":"Config One","model":"m","provider":"p",)"
            R"("promptVersion":"v3","totalTrials":4,"passedTrials":2,"successRate":0.5,)"
            R"("successRateWilsonLower":0.15,"sampleSizeAdequacy":"PRELIMINARY_LOW_SAMPLE",)"
            R"("totalCostUsd":2,"avgCostPerTaskUsd":0.5,"costPerSuccessfulTaskUsd":1,)"
            R"("p50DurationMs":120.5,"p95DurationMs":300,"totalPromptTokens":1000,)"
            R"("totalCompletionTokens":250,"totalCachedTokens":10,"totalReasoningTokens":5,)"
            R"("isParetoOptimal":false,"dominanceStatus":"DOMINATED",)"
            R"("errorBreakdown":{"TIMEOUT":1,"UNKNOWN":1},"dominatedBy":["a","b"],)"
            R"("marginalCostPerAccuracyGain":0.000123})");

  // The text cannot tell 4 from 4.0, so the node types are checked: trial and error counts become
  // unsigned integers, while costs stay doubles even when whole.
  const JsonValue object = serialize_model_metrics(m);
  EXPECT_EQ(object.find("totalTrials")->type(), JsonType::kUnsigned);
  EXPECT_EQ(object.find("errorBreakdown")->find("TIMEOUT")->type(), JsonType::kUnsigned);
  EXPECT_EQ(object.find("totalCostUsd")->type(), JsonType::kDouble);
}

// One configuration with 0 of 3 passed at total cost 0.3: its cost per success is infinite and
// prints as null, while the unset optionals (prompt version, durations, tokens, dominators,
// marginal cost) drop their keys. Its average of 0.3 / 3 prints at full precision as
// 0.09999999999999999, and the three failures with no category count as UNKNOWN.
TEST(SerializeModelMetrics, AbsentValuesLeaveKeysOutAndInfinityIsNull) {
  std::vector<EvalTrial> trials;
  add_config(trials, "never", 0, 3, 0.3);
  const ParetoResult r = compute_frontier_analysis(trials, {});
  EXPECT_EQ(to_json_text(serialize_model_metrics(r.all_configurations[0]), false),
            R"({"configId":"never","configName":"never","model":"","provider":"",)"
            R"("totalTrials":3,"passedTrials":0,"successRate":0,"successRateWilsonLower":0,)"
            R"("sampleSizeAdequacy":"PRELIMINARY_LOW_SAMPLE","totalCostUsd":0.3,)"
            R"("avgCostPerTaskUsd":0.09999999999999999,"costPerSuccessfulTaskUsd":null,)"
            R"("isParetoOptimal":true,"dominanceStatus":"OPTIMAL",)"
            R"("errorBreakdown":{"UNKNOWN":3}})");

  // A default ModelMetrics with only the marginal cost set checks the null rule on that one key,
  // apart from the analysis.
  ModelMetrics m;
  m.marginal_cost_per_accuracy_gain = kInf;
  EXPECT_EQ(serialize_model_metrics(m).find("marginalCostPerAccuracyGain")->type(),
            JsonType::kNull);
}

// "low" is 0.5 at 1.0 per success and "high" is 0.9 at 2.0, so both lie on the frontier in order
// of rising success rate. Only the second member gets a marginal cost, because the first has
// nothing before it to compare against.
TEST(SerializeModelMetrics, FrontierMembersHaveNoDominatorsAndFirstHasNoMarginalCost) {
  std::vector<EvalTrial> trials;
  add_config(trials, "low", 5, 10, 5);
  add_config(trials, "high", 9, 10, 18);
  const ParetoResult r = compute_frontier_analysis(trials, {});
  const JsonValue low = serialize_model_metrics(r.all_configurations[r.frontier[0]]);
  const JsonValue high = serialize_model_metrics(r.all_configurations[r.frontier[1]]);
  EXPECT_FALSE(low.contains("dominatedBy"));
  EXPECT_FALSE(low.contains("marginalCostPerAccuracyGain"));
  EXPECT_TRUE(high.contains("marginalCostPerAccuracyGain"));
}

// The warning appears only below ten trials. Its percentage is the Wilson lower bound rounded to a
// whole number: 5 of 5 has a bound of 0.5655, which gives 57%, and 0 of 9 gives 0%.
TEST(LowSampleWarning, OnlyBelowTenTrialsWithRoundedBound) {
  struct Case {
    std::size_t passed;
    std::size_t total;
    const char* expected;  // nullptr: no warning
  };
  const Case cases[] = {
      {12, 12, nullptr},
      {10, 10, nullptr},
      {5, 5,
       "⚠️ Only 5 trial(s) for cfg: the 95% lower bound on its success rate is 57%. Treat this "
       "result as preliminary; run at least 30 trials per config for a robust gate."},
      {0, 9,
       "⚠️ Only 9 trial(s) for cfg: the 95% lower bound on its success rate is 0%. Treat this "
       "result as preliminary; run at least 30 trials per config for a robust gate."},
  };
  // The cost of 1 plays no part here; only the pass and trial counts reach the warning.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.passed) + "/" + std::to_string(c.total));
    std::vector<EvalTrial> trials;
    add_config(trials, "cfg", c.passed, c.total, 1);
    const ParetoResult r = compute_frontier_analysis(trials, {});
    // The optional string is compared straight against the expected C string, so a missing warning
    // fails that comparison rather than crashing.
    const std::optional<std::string> text = low_sample_warning_text(r.all_configurations[0]);
    if (c.expected == nullptr) {
      EXPECT_FALSE(text.has_value());
    } else {
      EXPECT_EQ(text, c.expected);
    }
  }
}

}  // namespace
}  // namespace quarvel
