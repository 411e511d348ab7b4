// LangSmith runs: top-level runs as trials, child runs as steps. Expected values are worked
// out by hand from the importer's rules.
#include <gtest/gtest.h>

#include "import_test_support.h"

namespace quarvel {
namespace {

using testing::expect_field_cases;
using testing::expect_trial_fields;
using testing::FieldCase;
using testing::import_trials;

// Each row is imported as the only run of {"runs": [...]}.
TEST(LangSmithRuns, FieldRules) {
  const FieldCase cases[] = {
      {R"({"id":"r1","run_type":"llm","trace_id":"t1","tags":["a"],"status":"success",
           "extra":{"metadata":{"ls_model_name":"gpt-4o","prompt_version":3,"prompt_tokens":120}},
           "reference_example_id":"ex-9","total_cost":0.02,"latency":1.2345,
           "prompt_tokens":null,"completion_tokens":"30"})",
       R"j({"model":"gpt-4o","provider":"openai","promptVersion":"3","configId":"gpt-4o@3",
           "configName":"gpt-4o (3)","trialId":"r1","taskId":"ex-9","passed":true,
           "costUsd":0.02,"durationMs":1235,"promptTokens":120,"completionTokens":30,
           "cachedTokens":null,"steps":null,
           "metadata":{"runType":"llm","traceId":"t1","tags":["a"]}})j"},
      // Model and provider.
      {R"({"metadata":{"model":"","model_name":"claude-3-5-sonnet"}})",
       R"({"model":"claude-3-5-sonnet","provider":"anthropic"})"},
      {R"({"name":"gemini-1.5-pro"})", R"({"model":"gemini-1.5-pro","provider":"google"})"},
      {R"({"name":"o1-mini"})", R"({"provider":"openai"})"},
      {R"({})", R"({"model":"unknown-model","provider":"unknown","trialId":"langsmith-0",
                    "taskId":null,"passed":false,"costUsd":0,"metadata":{}})"},
      {R"({"metadata":{"ls_provider":"","provider":"azure","model":"gpt-4"}})",
       R"({"provider":"azure"})"},
      {R"({"metadata":{"model":"m","prompt_id":"p-7"}})", R"({"configId":"m@p-7"})"},
      // "extra"."metadata" wins when truthy, an empty object included.
      {R"({"extra":{"metadata":{}},"metadata":{"model":"x"}})", R"({"model":"unknown-model"})"},
      {R"({"extra":{"metadata":null},"metadata":{"model":"x"}})", R"({"model":"x"})"},
      {R"({"extra":"text","metadata":{"model":"x"}})", R"({"model":"x"})"},
      // Passed: status, then error, then feedback statistics, then feedback.
      {R"({"status":"SUCCESS"})", R"({"passed":true})"},
      {R"({"status":"success","error":"boom"})", R"({"passed":false})"},
      {R"({"status":"success","error":""})", R"({"passed":true})"},
      {R"({"status":" success"})", R"({"passed":false})"},
      {R"({"status":"error","error":null})", R"({"passed":false})"},
      {R"({"error":null})", R"({"passed":true})"},
      {R"({"error":""})", R"({"passed":false})"},
      {R"({"status":5,"error":null})", R"({"passed":true})"},
      {R"({"feedback_stats":[{"key":"correctness","avg":0.7}]})", R"({"passed":true})"},
      {R"({"feedback_stats":[{"key":"correctness","avg":0.69}]})", R"({"passed":false})"},
      {R"({"feedback_stats":[]})", R"({"passed":false})"},
      {R"({"feedback_stats":[{"key":"other","avg":1},{"key":"accuracy","avg":0.8}]})",
       R"({"passed":true})"},
      {R"({"feedback_stats":[{"key":"accuracy","avg":"0.9"}],
           "feedback":[{"key":"accuracy","score":1}]})",
       R"({"passed":false})"},
      {R"({"feedback_stats":{},"feedback":[{"key":"accuracy","score":"1","value":1}]})",
       R"({"passed":true})"},
      {R"({"feedback":[{"key":"correctness","score":0.5,"value":1}]})", R"({"passed":false})"},
      {R"({"feedback":[{"key":"Accuracy","score":1}]})", R"({"passed":false})"},
      {R"({"feedback":[]})", R"({"passed":false})"},
      // Durations: a latency in seconds up to 100, else milliseconds; else the two times.
      {R"({"latency":100})", R"({"durationMs":100000})"},
      {R"({"latency":100.5})", R"({"durationMs":100.5})"},
      {R"({"latency":0.0005})", R"({"durationMs":1})"},
      {R"({"start_time":"2024-05-01T10:00:00Z","end_time":"2024-05-01T10:00:02.500Z"})",
       R"({"durationMs":2500})"},
      {R"({"start_time":"2024-10-08T05:02:06.874832+00:00",
           "end_time":"2024-10-08T05:02:07.874832+00:00"})",
       R"({"durationMs":1000})"},
      {R"({"start_time":"2024-05-01T10:00:03Z","end_time":"2024-05-01T10:00:02Z"})",
       R"({"durationMs":null})"},
      {R"({"latency":"5","start_time":1000,"end_time":3500})", R"({"durationMs":2500})"},
      {R"({"start_time":"yesterday","end_time":3500})", R"({"durationMs":null})"},
      {R"({"start_time":0,"end_time":3500})", R"({"durationMs":null})"},
      // Token counts: the run's own unless missing or null, else the metadata's.
      {R"({"prompt_tokens":"120","completion_tokens":"","cached_tokens":"12k",
           "reasoning_tokens":true})",
       R"({"promptTokens":120,"completionTokens":null,"cachedTokens":null,"reasoningTokens":1})"},
      {R"({"prompt_tokens":5,"metadata":{"prompt_tokens":7,"completion_tokens":" 9 "}})",
       R"({"promptTokens":5,"completionTokens":9})"},
      {R"({"prompt_tokens":[1]})", R"({"promptTokens":null})"},
      // Cost: numbers only, the run's own first.
      {R"({"total_cost":"0.1","metadata":{"total_cost":0.05}})", R"({"costUsd":0.05})"},
  };
  expect_field_cases(cases, R"({"runs":[)", "]}", InputFormat::langsmith);
}

TEST(LangSmithRuns, ChildRunsByParentId) {
  const char* text = R"({"runs":[
      {"id":"p","status":"success"},
      {"id":"c1","parent_run_id":"p","name":"retrieve","total_cost":0.25,"latency":0.5},
      {"id":"c2","parent_run_id":"p","status":"error",
       "extra":{"metadata":{"step":"answer","ls_model_name":"gpt-4o","total_cost":0.5,
                            "prompt_tokens":10}}},
      {"id":"gc","parent_run_id":"c1"},
      {"id":"orphan","parent_run_id":"nowhere"},
      {"id":5},
      {"parent_run_id":5,"metadata":{"role":"tool","ls_provider":"acme"},"error":null},
      "stray"]})";
  std::vector<EvalTrial> trials = import_trials(text, InputFormat::langsmith);
  ASSERT_EQ(trials.size(), 3u);
  // The parent has no cost of its own: its steps' costs add up.
  expect_trial_fields(trials[0], R"({"trialId":"p","passed":true,"costUsd":0.75,"steps":[
      {"step":"retrieve","model":"retrieve","costUsd":0.25,"durationMs":500},
      {"step":"answer","model":"gpt-4o","costUsd":0.5,"promptTokens":10,"passed":false}]})");
  // A numeric id finds the children that name it by its text.
  expect_trial_fields(trials[1], R"({"trialId":"5","steps":[
      {"step":"tool","model":"unknown-model","provider":"acme","costUsd":0,"passed":true}]})");
  // An element that is not an object stays top-level, numbered among the top-level runs.
  expect_trial_fields(trials[2], R"({"trialId":"langsmith-2","passed":false,"steps":null})");
}

TEST(LangSmithRuns, ChildRunsListed) {
  const char* text = R"([
      {"id":"a","run_type":"chain","child_runs":[],"total_cost":0},
      {"id":"b","run_type":"chain","total_cost":0.9,
       "child_runs":[{"name":"s1","total_cost":0.1,"error":null},7]},
      {"id":"c","parent_run_id":"a"},
      {"run_type":"chain","child_runs":{"name":"x"}}])";
  std::vector<EvalTrial> trials = import_trials(text, InputFormat::auto_detect);
  ASSERT_EQ(trials.size(), 3u);
  // An empty list means no steps, even though another run names "a" as its parent.
  expect_trial_fields(trials[0], R"({"trialId":"a","costUsd":0,"steps":null})");
  // A cost of its own wins over the steps'.
  expect_trial_fields(trials[1], R"({"trialId":"b","costUsd":0.9,"steps":[
      {"step":"s1","model":"s1","costUsd":0.1,"passed":true},
      {"step":"step","model":"unknown-model","costUsd":0}]})");
  expect_trial_fields(trials[2], R"({"trialId":"langsmith-2","steps":null})");
}

TEST(LangSmithRuns, ShapesWithoutRuns) {
  for (const char* text : {R"({"runs":{}})", "7", R"("runs")", "{}", R"({"post":[{}]})", "[]"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(import_trials(text, InputFormat::langsmith).empty());
  }
  // Runs without ids are numbered among the top-level runs only.
  std::vector<EvalTrial> trials =
      import_trials(R"([{}, {"parent_run_id":"x"}, {}])", InputFormat::langsmith);
  ASSERT_EQ(trials.size(), 2u);
  expect_trial_fields(trials[0], R"({"trialId":"langsmith-0"})");
  expect_trial_fields(trials[1], R"({"trialId":"langsmith-1"})");
}

}  // namespace
}  // namespace quarvel
