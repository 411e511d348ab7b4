// Braintrust records: an export that grades with scores and metrics. Expected values are
// worked out by hand from the importer's rules.
#include <gtest/gtest.h>

#include "import_test_support.h"

namespace quarvel {
namespace {

using testing::expect_field_cases;
using testing::expect_trial_fields;
using testing::FieldCase;
using testing::import_trials;

// Each row is imported as the only element of {"records": [...]}.
TEST(BraintrustRecords, FieldRules) {
  const FieldCase cases[] = {
      {R"({"metadata":{"model":"claude-3-5-sonnet","prompt_version":"beta"},
           "scores":{"factuality":0.9,"relevance":0.6},"metrics":{"duration":2.5,"cost":0.004}})",
       R"j({"model":"claude-3-5-sonnet","provider":"anthropic",
           "configId":"claude-3-5-sonnet@beta","configName":"claude-3-5-sonnet (beta)",
           "promptVersion":"beta","passed":true,"durationMs":2500,"costUsd":0.004,
           "trialId":"braintrust-0","taskId":null,"promptTokens":null,"metadata":{}})j"},
      // Model, provider and prompt version: first truthy of their chains.
      {R"({})", R"({"model":"unknown-model","provider":"custom","configId":"unknown-model",
                    "promptVersion":null})"},
      {R"({"metadata":{"model":"","model_name":"gpt-4o"},"model":"x"})",
       R"({"model":"gpt-4o","provider":"openai"})"},
      {R"({"model":"o3-mini"})", R"({"model":"o3-mini","provider":"custom"})"},
      {R"({"metadata":{"provider":""},"provider":"azure","model":"gpt-4"})",
       R"({"provider":"azure"})"},
      {R"({"metadata":{"prompt_slug":"v2","model_name":7}})",
       R"({"model":"7","promptVersion":"v2","configId":"7@v2"})"},
      {R"({"metadata":"claude","model":"m"})", R"({"model":"m","provider":"custom"})"},
      // Passed: a boolean "passed", a numeric "accuracy", a numeric "score", the mean.
      {R"({"scores":{"accuracy":0.69,"other":1.0}})", R"({"passed":false})"},
      {R"({"scores":{"passed":false,"score":1}})", R"({"passed":false})"},
      {R"({"scores":{"passed":"yes","score":0.7}})", R"({"passed":true})"},
      {R"({"scores":{"accuracy":"0.9","score":0.8}})", R"({"passed":true})"},
      {R"({"scores":{"a":0.7,"b":"x","c":0.7}})", R"({"passed":true})"},
      {R"({"scores":{"a":0.5,"b":0.8}})", R"({"passed":false})"},
      {R"({"scores":{"a":"0.9","b":true}})", R"({"passed":false})"},
      {R"({"scores":{}})", R"({"passed":false})"},
      {R"({"scores":[1]})", R"({"passed":false})"},
      // Durations: above 100 milliseconds, else seconds.
      {R"({"metrics":{"duration":150}})", R"({"durationMs":150})"},
      {R"({"metrics":{"duration":100}})", R"({"durationMs":100000})"},
      {R"({"metrics":{"duration":0.0005}})", R"({"durationMs":1})"},
      {R"({"metrics":{"duration":"5","latency":2}})", R"({"durationMs":2000})"},
      {R"({"metrics":{"latency":"2"}})", R"({"durationMs":null})"},
      // Cost: numbers only, the metrics' first.
      {R"({"metrics":{"cost":"1"},"cost":0.3})", R"({"costUsd":0.3})"},
      {R"({"metrics":{"cost":0.2},"cost":0.3})", R"({"costUsd":0.2})"},
      // Token counts.
      {R"({"metrics":{"prompt_tokens":"1200","completion_tokens":30,"cached_tokens":true,
                      "reasoning_tokens":[5]}})",
       R"({"promptTokens":1200,"completionTokens":30,"cachedTokens":1,"reasoningTokens":null})"},
      // Ids and the export's identifiers kept as metadata.
      {R"({"id":42,"dataset_record_id":"ex-1","experiment_id":null})",
       R"({"trialId":"42","taskId":"ex-1",
           "metadata":{"experimentId":null,"datasetRecordId":"ex-1"}})"},
      {R"({"dataset_record_id":"","experiment_id":"e1"})",
       R"({"taskId":null,"metadata":{"experimentId":"e1","datasetRecordId":""}})"},
  };
  expect_field_cases(cases, R"({"records":[)", "]}", InputFormat::braintrust);
}

// The span rows Braintrust's SDK logs: "start" and "end" in epoch seconds, cached prompt tokens
// as "prompt_cached_tokens". Each row is imported as the only element of {"records": [...]}.
TEST(BraintrustRecords, SpanMetrics) {
  const FieldCase cases[] = {
      {R"({"metadata":{"model":"claude-3-haiku-20240307","provider":"anthropic"},
           "metrics":{"start":1718000000.25,"end":1718000001.5,"prompt_tokens":12,
                      "completion_tokens":5,"tokens":17,"prompt_cached_tokens":3,
                      "prompt_cache_creation_tokens":4,"time_to_first_token":0.4}})",
       R"({"durationMs":1250,"promptTokens":12,"completionTokens":5,"cachedTokens":3})"},
      // A duration or latency of the record's own wins; so does "cached_tokens".
      {R"({"metrics":{"duration":2,"start":10,"end":20}})", R"({"durationMs":2000})"},
      {R"({"metrics":{"latency":250,"start":10,"end":20}})", R"({"durationMs":250})"},
      {R"({"metrics":{"cached_tokens":1,"prompt_cached_tokens":3}})", R"({"cachedTokens":1})"},
      {R"({"metrics":{"cached_tokens":null,"prompt_cached_tokens":"3"}})",
       R"({"cachedTokens":3})"},
      // Start and end must both be numbers of a time (0 is none), the end not before the start.
      {R"({"metrics":{"start":10,"end":10}})", R"({"durationMs":0})"},
      {R"({"metrics":{"start":2.5,"end":2.5078125}})", R"({"durationMs":8})"},
      {R"({"metrics":{"start":0,"end":0}})", R"({"durationMs":null})"},
      {R"({"metrics":{"start":0,"end":5}})", R"({"durationMs":null})"},
      {R"({"metrics":{"start":20,"end":10}})", R"({"durationMs":null})"},
      {R"({"metrics":{"start":"10","end":20}})", R"({"durationMs":null})"},
      {R"({"metrics":{"start":10}})", R"({"durationMs":null,"cachedTokens":null})"},
  };
  expect_field_cases(cases, R"({"records":[)", "]}", InputFormat::braintrust);
}

TEST(BraintrustRecords, ShapesAndPositions) {
  // "rows" is read when the format is given; a falsy id falls back to the position.
  std::vector<EvalTrial> trials = import_trials(
      R"({"rows":[{"id":"a"},{"id":""},{"id":0},"text"]})", InputFormat::braintrust);
  ASSERT_EQ(trials.size(), 4u);
  expect_trial_fields(trials[0], R"({"trialId":"a"})");
  expect_trial_fields(trials[1], R"({"trialId":"braintrust-1"})");
  expect_trial_fields(trials[2], R"({"trialId":"braintrust-2"})");
  expect_trial_fields(trials[3], R"({"trialId":"braintrust-3","model":"unknown-model",
                                     "passed":false,"metadata":{}})");
  // An object with "records" and "rows" reads the records.
  EXPECT_EQ(import_trials(R"({"records":[{}],"rows":[{},{}]})", InputFormat::braintrust).size(), 1u);
  EXPECT_TRUE(import_trials(R"({"rows":{}})", InputFormat::braintrust).empty());
  EXPECT_TRUE(import_trials("7", InputFormat::braintrust).empty());
  // Detected from the first element.
  trials = import_trials(R"([{"experiment_id":"e","scores":{"score":1}}])", InputFormat::auto_detect);
  ASSERT_EQ(trials.size(), 1u);
  expect_trial_fields(trials[0], R"({"passed":true,"metadata":{"experimentId":"e"}})");
}

}  // namespace
}  // namespace quarvel
