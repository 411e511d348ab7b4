// promptfoo exports: the results list and the table form. Expected values are worked out by
// hand from the importer's rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_test_support.h"

namespace quarvel {
namespace {

using testing::expect_field_cases;
using testing::expect_trial_fields;
using testing::FieldCase;
using testing::import_trials;

// Each row is imported as the only result of {"results": [...]}.
TEST(PromptfooResults, FieldRules) {
  const FieldCase cases[] = {
      // The whole picture of one result.
      {R"({"provider":"openai:gpt-4o-mini","prompt":{"label":"baseline"},"success":true,
           "cost":0.0012,"latencyMs":850})",
       R"j({"provider":"openai","model":"gpt-4o-mini","configId":"openai:gpt-4o-mini@baseline",
           "configName":"openai:gpt-4o-mini (baseline)","promptVersion":"baseline",
           "passed":true,"costUsd":0.0012,"durationMs":850,"trialId":"promptfoo-0",
           "taskId":null,"promptTokens":null,"metadata":{}})j"},
      // Provider ids.
      {R"({"provider":{"id":"","label":"my-model"}})",
       R"({"provider":"promptfoo","model":"my-model","configId":"my-model"})"},
      {R"({"provider":{"id":"azure:gpt-4","label":"x"}})",
       R"({"provider":"azure","model":"gpt-4"})"},
      {R"({"provider":{"id":0,"label":""}})",
       R"({"provider":"promptfoo","model":"promptfoo-provider","configId":"promptfoo-provider"})"},
      {R"({})",
       R"({"provider":"promptfoo","model":"promptfoo-provider","configId":"promptfoo-provider",
           "configName":"promptfoo-provider","promptVersion":null})"},
      {R"({"provider":42})", R"({"model":"promptfoo-provider"})"},
      {R"({"provider":"openai:chat:gpt-4o"})", R"({"provider":"openai","model":"chat"})"},
      {R"({"provider":"openai:"})", R"({"provider":"openai","model":"openai:"})"},
      {R"({"provider":":gpt-4o"})", R"({"provider":"unknown","model":"gpt-4o"})"},
      // Prompt versions: the label, else the id; a prompt that is not an object has none.
      {R"({"provider":"p","prompt":{"label":"","id":"p1"}})",
       R"j({"promptVersion":"p1","configId":"p@p1","configName":"p (p1)"})j"},
      {R"({"provider":"p","prompt":{"label":7}})", R"({"promptVersion":"7"})"},
      {R"({"provider":"p","prompt":"Say hi"})", R"({"promptVersion":null,"configId":"p"})"},
      // Passed: the boolean "success", else the grading boolean, else the score.
      {R"({"success":false,"score":1})", R"({"passed":false})"},
      {R"({"gradingResult":{"pass":true},"score":0.1})", R"({"passed":true})"},
      {R"({"gradingResult":{"pass":"true"},"score":0.69})", R"({"passed":false})"},
      {R"({"score":0.7})", R"({"passed":true})"},
      {R"({"score":0.69})", R"({"passed":false})"},
      {R"({"success":"true","score":"0.9"})", R"({"passed":false})"},
      // Cost and latency: numbers at the top, else in "metrics".
      {R"({"metrics":{"cost":0.5,"latencyMs":40}})", R"({"costUsd":0.5,"durationMs":40})"},
      {R"({"cost":"0.3","metrics":{"cost":0.2}})", R"({"costUsd":0.2})"},
      {R"({"cost":0.1,"metrics":{"cost":0.2}})", R"({"costUsd":0.1})"},
      {R"({"latencyMs":"120"})", R"({"durationMs":null,"costUsd":0})"},
      // Token usage: the first key when truthy, else the second; numeric texts read.
      {R"({"tokenUsage":{"prompt":0,"promptTokens":12}})", R"({"promptTokens":12})"},
      {R"({"tokenUsage":{"prompt":0}})", R"({"promptTokens":null})"},
      {R"({"tokenUsage":{"prompt":" 15 ","completion":true,"cached":3,"reasoning":2}})",
       R"({"promptTokens":15,"completionTokens":1,"cachedTokens":3,"reasoningTokens":2})"},
      {R"({"tokenUsage":{"completionTokens":"4 tokens","cachedTokens":null}})",
       R"({"completionTokens":null,"cachedTokens":null})"},
      {R"({"tokenUsage":null,"metrics":{"tokenUsage":{"completionTokens":4}}})",
       R"({"completionTokens":4})"},
      // An empty usage object is truthy, so the one in "metrics" is not consulted.
      {R"({"tokenUsage":{},"metrics":{"tokenUsage":{"prompt":5}}})", R"({"promptTokens":null})"},
      {R"({"tokenUsage":[1]})", R"({"promptTokens":null})"},
      // Task ids: a numeric "testIdx", else the test case's description.
      {R"({"testIdx":3})", R"({"taskId":"test-3"})"},
      {R"({"testIdx":2.5})", R"({"taskId":"test-2.5"})"},
      {R"({"testIdx":"3","testCase":{"description":"greets"}})", R"({"taskId":"greets"})"},
      {R"({"testCase":{"description":""}})", R"({"taskId":null})"},
      // Trial ids and metadata.
      {R"({"id":42})", R"({"trialId":"42"})"},
      {R"({"id":0})", R"({"trialId":"promptfoo-0"})"},
      {R"({"testCase":{"vars":{"a":1}},"score":null})",
       R"({"metadata":{"score":null,"testCase":{"vars":{"a":1}}}})"},
  };
  expect_field_cases(cases, R"({"results":[)", "]}", InputFormat::promptfoo);
}

TEST(PromptfooResults, ListsAndPositions) {
  // A top-level array works as well; elements that are not objects still give trials.
  std::vector<EvalTrial> trials =
      import_trials(R"([{"id":"a"}, 5, {"provider":"x:y"}])", InputFormat::promptfoo);
  ASSERT_EQ(trials.size(), 3u);
  expect_trial_fields(trials[0], R"({"trialId":"a"})");
  expect_trial_fields(trials[1], R"({"trialId":"promptfoo-1","model":"promptfoo-provider",
                                     "passed":false,"costUsd":0,"metadata":{}})");
  expect_trial_fields(trials[2], R"({"trialId":"promptfoo-2","provider":"x","model":"y"})");

  // Detection reaches the importer for a results list with prompt and provider.
  trials = import_trials(R"({"results":[{"prompt":{"label":"v1"},"provider":"openai:gpt-4o",
                                         "success":true}]})",
                         InputFormat::auto_detect);
  ASSERT_EQ(trials.size(), 1u);
  expect_trial_fields(trials[0], R"({"configId":"openai:gpt-4o@v1","passed":true})");
}

TEST(PromptfooTable, CellsBecomeTrials) {
  // The second row is not an object: it gives nothing but still counts as a row.
  const char* text = R"({"table":{"body":[
      {"outputs":[{"provider":"openai:gpt-4o","pass":false,"score":0.9,"cost":0.01,
                   "latencyMs":"120","tokenUsage":{"prompt":"10","completion":5,"cached":1,
                                                   "reasoning":3}},
                  {"provider":"openai:gpt-4o","score":0.7},
                  7]},
      "not a row",
      {"outputs":[{"score":0.69}]},
      {"cells":[{}]}]}})";
  std::vector<EvalTrial> trials = import_trials(text, InputFormat::auto_detect);
  ASSERT_EQ(trials.size(), 4u);
  expect_trial_fields(trials[0], R"({"trialId":"promptfoo-row-0","taskId":"test-0",
      "provider":"openai","model":"gpt-4o","configId":"openai:gpt-4o",
      "configName":"openai:gpt-4o","promptVersion":null,"passed":false,"costUsd":0.01,
      "durationMs":120,"promptTokens":10,"completionTokens":5,"cachedTokens":1,
      "reasoningTokens":null,"metadata":null})");
  expect_trial_fields(trials[1], R"({"trialId":"promptfoo-row-1","taskId":"test-0",
      "passed":true,"durationMs":null})");
  expect_trial_fields(trials[2], R"({"trialId":"promptfoo-row-2","taskId":"test-0",
      "provider":"promptfoo","model":"promptfoo-provider","passed":false})");
  expect_trial_fields(trials[3], R"({"trialId":"promptfoo-row-3","taskId":"test-2",
      "passed":false})");
}

TEST(PromptfooForms, ChoiceOfForm) {
  const struct {
    const char* text;
    std::size_t count;
  } cases[] = {
      // A results array, even an empty one, wins over a table.
      {R"({"results":[],"table":{"body":[{"outputs":[{}]}]}})", 0},
      // A results member that is not an array leaves the table to decide.
      {R"({"results":{"results":[{}]},"table":{"body":[{"outputs":[{},{}]}]}})", 2},
      {R"({"table":{"body":[]}})", 0},
      {R"({"table":[]})", 0},
      {"[]", 0},
      {"42", 0},
      {R"("text")", 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(import_trials(row.text, InputFormat::promptfoo).size(), row.count);
  }
}

// The file `promptfoo eval -o out.json` writes: the forms above one level down, under a
// "results" object that carries the output format's "version".
TEST(PromptfooOutputFile, ReadsTheFormsInside) {
  const struct {
    const char* text;
    std::vector<std::string> trial_ids;
  } cases[] = {
      // Version 3: a results list, no table.
      {R"({"evalId":"e","results":{"version":3,"timestamp":"t","results":[{"id":"r1"},
           {"id":"r2"}],"stats":{}},"config":{}})", {"r1", "r2"}},
      // Version 2 keeps a table beside its results: the results are read.
      {R"({"results":{"version":2,"results":[{"id":"r1"}],
           "table":{"head":{},"body":[{"outputs":[{},{}]}]}}})", {"r1"}},
      // A table alone gives one trial per output cell.
      {R"({"results":{"version":2,"table":{"body":[{"outputs":[{},{}]}]}}})",
       {"promptfoo-row-0", "promptfoo-row-1"}},
      {R"({"results":{"version":3,"results":[]}})", {}},
      {R"({"results":{"version":2,"table":{"body":[]}}})", {}},
      // A list or table at the top wins, as it always did.
      {R"({"results":{"version":3,"results":[{"id":"inner"}]},
           "table":{"body":[{"outputs":[{}]}]}})",
       {"promptfoo-row-0"}},
      // Without a numeric version the inner object is no output file.
      {R"({"results":{"version":"3","results":[{"id":"r1"}]}})", {}},
      {R"({"results":{"results":[{"id":"r1"}]}})", {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    std::vector<std::string> ids;
    for (const EvalTrial& trial : import_trials(row.text, InputFormat::promptfoo)) {
      ids.push_back(trial.trial_id.value_or("?"));
    }
    EXPECT_EQ(ids, row.trial_ids);
  }

  // Detected, and read like the results form.
  std::vector<EvalTrial> trials = import_trials(
      R"({"evalId":"e","results":{"version":3,"results":[{"id":"r1","testIdx":0,
          "provider":{"id":"openai:gpt-5","label":""},"prompt":{"raw":"Hi Bo","label":"Hi {{n}}"},
          "success":false,"score":0.75,"cost":0.002,"latencyMs":5027}]}})",
      InputFormat::auto_detect);
  ASSERT_EQ(trials.size(), 1u);
  expect_trial_fields(trials[0], R"({"trialId":"r1","taskId":"test-0","model":"gpt-5",
      "configId":"openai:gpt-5@Hi {{n}}","passed":false,"costUsd":0.002,"durationMs":5027,
      "metadata":{"score":0.75}})");
}

// Each row is imported as the only result of {"results": [...]}: the usage a result's response
// carries counts when the result has none of its own.
TEST(PromptfooResults, ResponseTokenUsage) {
  const FieldCase cases[] = {
      {R"({"response":{"tokenUsage":{"total":282,"prompt":37,"completion":245,
           "completionDetails":{"reasoning":192,"acceptedPrediction":0}}}})",
       R"({"promptTokens":37,"completionTokens":245,"cachedTokens":null,"reasoningTokens":192})"},
      // Served from the cache: only "cached" and "total".
      {R"({"response":{"tokenUsage":{"cached":19,"total":19}}})",
       R"({"promptTokens":null,"completionTokens":null,"cachedTokens":19,"reasoningTokens":null})"},
      {R"({"response":{"tokenUsage":{"promptTokens":"12","completionDetails":{"reasoning":0}}}})",
       R"({"promptTokens":12,"reasoningTokens":0})"},
      // The usage's own reasoning count wins over its completion details.
      {R"({"response":{"tokenUsage":{"reasoning":5,"completionDetails":{"reasoning":7}}}})",
       R"({"reasoningTokens":5})"},
      {R"({"response":{"tokenUsage":{"completionDetails":{"reasoning":"x"}}}})",
       R"({"reasoningTokens":null})"},
      // A usage object of the result's own, or in its metrics, is read as before: the response's
      // is not consulted, nor are completion details outside it.
      {R"({"tokenUsage":{"prompt":1,"completionDetails":{"reasoning":7}},
           "response":{"tokenUsage":{"prompt":2,"reasoning":3}}})",
       R"({"promptTokens":1,"reasoningTokens":null})"},
      {R"({"tokenUsage":{},"response":{"tokenUsage":{"prompt":2}}})", R"({"promptTokens":null})"},
      {R"({"metrics":{"tokenUsage":{"prompt":4}},"response":{"tokenUsage":{"prompt":2}}})",
       R"({"promptTokens":4})"},
      // A usage that is no object leaves the response's to count.
      {R"({"tokenUsage":[1],"response":{"tokenUsage":{"prompt":2}}})", R"({"promptTokens":2})"},
      {R"({"response":{"tokenUsage":[1]}})", R"({"promptTokens":null})"},
      {R"({"response":"text"})", R"({"promptTokens":null})"},
  };
  expect_field_cases(cases, R"({"results":[)", "]}", InputFormat::promptfoo);
}

}  // namespace
}  // namespace quarvel
