// DeepEval test results: an export that grades with metrics. Expected values are worked out by
// hand from the importer's rules.
#include <gtest/gtest.h>

#include "import_test_support.h"

namespace quarvel {
namespace {

using testing::expect_field_cases;
using testing::expect_trial_fields;
using testing::FieldCase;
using testing::import_trials;

// Each row is imported as the only element of {"test_results": [...]}.
TEST(DeepEvalResults, FieldRules) {
  const FieldCase cases[] = {
      {R"({"name":"case-1","model":"gpt-4o","success":true,"run_duration":1.25,"cost":0.01})",
       R"({"model":"gpt-4o","provider":"openai","configId":"gpt-4o","configName":"gpt-4o",
           "taskId":"case-1","trialId":"case-1","passed":true,"durationMs":1250,
           "costUsd":0.01,"promptVersion":null,"promptTokens":null,"metadata":{}})"},
      {R"({"model":"o3-mini"})", R"({"provider":"custom"})"},
      {R"({"model":"","model_name":"claude-3-haiku","provider":"bedrock"})",
       R"({"model":"claude-3-haiku","provider":"bedrock"})"},
      {R"({})", R"({"model":"deepeval-model","provider":"custom","configId":"deepeval-model",
                    "taskId":null,"trialId":"deepeval-0","passed":false,"costUsd":0,
                    "durationMs":null})"},
      // Passed: "success" when boolean, else every metric's "success" is true.
      {R"({"metrics_data":[]})", R"({"passed":true,"metadata":{"metricsData":[]}})"},
      {R"({"metrics_data":[{"success":"true"}]})", R"({"passed":false})"},
      {R"({"metrics_data":[{"success":true},{"success":true}]})", R"({"passed":true})"},
      {R"({"metrics_data":[{"success":true},5]})", R"({"passed":false})"},
      {R"({"success":false,"metrics_data":[{"success":true}]})", R"({"passed":false})"},
      {R"({"success":"yes","metrics_data":[{"success":true}]})", R"({"passed":true})"},
      {R"({"metrics_data":{"success":true}})",
       R"({"passed":false,"metadata":{"metricsData":{"success":true}}})"},
      // Durations: "run_duration" in seconds, else "duration_ms" as it is.
      {R"({"duration_ms":1.25})", R"({"durationMs":1.25})"},
      {R"({"run_duration":"2","duration_ms":7})", R"({"durationMs":7})"},
      {R"({"run_duration":0.0125})", R"({"durationMs":13})"},
      {R"({"cost":"0.5"})", R"({"costUsd":0})"},
      {R"({"name":7})", R"({"taskId":"7","trialId":"7"})"},
  };
  expect_field_cases(cases, R"({"test_results":[)", "]}", InputFormat::deepeval);
}

TEST(DeepEvalResults, ShapesAndPositions) {
  // Repeated names give repeated ids; unnamed results are numbered by position.
  std::vector<EvalTrial> trials = import_trials(
      R"([{"name":"case-1"},{"name":"case-1"},{"name":""},null])", InputFormat::deepeval);
  ASSERT_EQ(trials.size(), 4u);
  expect_trial_fields(trials[0], R"({"trialId":"case-1","taskId":"case-1"})");
  expect_trial_fields(trials[1], R"({"trialId":"case-1","taskId":"case-1"})");
  expect_trial_fields(trials[2], R"({"trialId":"deepeval-2","taskId":null})");
  expect_trial_fields(trials[3], R"({"trialId":"deepeval-3","model":"deepeval-model"})");

  EXPECT_EQ(import_trials(R"({"results":[{},{}]})", InputFormat::deepeval).size(), 2u);
  EXPECT_EQ(import_trials(R"({"test_results":[{}],"results":[{},{}]})", InputFormat::deepeval).size(), 1u);
  EXPECT_TRUE(import_trials(R"({"testCases":[{}]})", InputFormat::deepeval).empty());
  trials = import_trials(R"({"test_results":[{"name":"t","success":true}]})", InputFormat::auto_detect);
  ASSERT_EQ(trials.size(), 1u);
  expect_trial_fields(trials[0], R"({"trialId":"t","passed":true})");
}

// The test-run file DeepEval writes into its working folder: the same rules under camelCase
// keys. Each row is imported as the only test case of {"testCases": [...]}, which a test case
// with "metricsData" makes a test run.
TEST(DeepEvalTestRun, FieldRules) {
  const FieldCase cases[] = {
      {R"({"name":"test_case_0","success":true,"runDuration":129.05503574100112,
           "evaluationCost":0.5,"order":0,
           "metricsData":[{"name":"Faithfulness","success":true,"score":1.0}]})",
       R"({"model":"deepeval-model","provider":"custom","configId":"deepeval-model",
           "taskId":"test_case_0","trialId":"test_case_0","passed":true,"durationMs":129055,
           "costUsd":0,"metadata":{"metricsData":[{"name":"Faithfulness","success":true,
           "score":1.0}]}})"},
      // Passed from the metrics when the test case has no verdict; metrics without a score.
      {R"({"metricsData":[{"success":false,"threshold":0.7},{"success":true}]})",
       R"({"passed":false})"},
      {R"({"metricsData":[]})", R"({"passed":true})"},
      {R"({"metricsData":null,"modelName":"gpt-4o","durationMs":7,"cost":0.25})",
       R"({"passed":false,"model":"gpt-4o","provider":"openai","durationMs":7,"costUsd":0.25,
           "metadata":{"metricsData":null}})"},
      // The snake_case keys belong to the other form.
      {R"({"metricsData":[],"metrics_data":[{"success":false}],"run_duration":2,
           "model_name":"m"})",
       R"({"passed":true,"durationMs":null,"model":"deepeval-model"})"},
  };
  expect_field_cases(cases, R"({"testCases":[)", "]}", InputFormat::deepeval);
  expect_field_cases(cases, R"({"testRunData":{"testCases":[)", "]}}", InputFormat::auto_detect);
}

TEST(DeepEvalTestRun, Shapes) {
  const struct {
    const char* text;
    std::size_t count;
  } cases[] = {
      {R"({"testCases":[{"metricsData":[]},{},5],"conversationalTestCases":[],"runDuration":0})",
       3},
      {R"({"testRunData":{"testCases":[{"metricsData":[]}]}})", 1},
      // Only a first test case with "metricsData" makes a test run.
      {R"({"testCases":[{},{"metricsData":[]}]})", 0},
      {R"({"testCases":[]})", 0},
      {R"({"testRunData":{"testCases":[{}]}})", 0},
      {R"({"testRunData":[{"testCases":[{"metricsData":[]}]}]})", 0},
      // An evaluation's own results come first.
      {R"({"results":[{}],"testCases":[{"metricsData":[]},{"metricsData":[]}]})", 1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(import_trials(row.text, InputFormat::deepeval).size(), row.count);
  }
  // Non-objects among the test cases are numbered by position.
  std::vector<EvalTrial> trials = import_trials(
      R"({"testCases":[{"metricsData":[],"name":"a"},null]})", InputFormat::auto_detect);
  ASSERT_EQ(trials.size(), 2u);
  expect_trial_fields(trials[1], R"({"trialId":"deepeval-1","passed":false})");
}

}  // namespace
}  // namespace quarvel
