// Exports written by the tools themselves (see real_exports_root; the tests skip when the folder
// is not there): each gives its trials or a clear error, detected and with the format given.
// The values below were worked out by hand from the files' content; the promptfoo files' own
// "stats" and the per-prompt metrics cross-check the token and cost figures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/file_io.h"
#include "import_test_support.h"
#include "importers/eval_text.h"
#include "importers/trial_loading.h"
#include "pricing/cost.h"
#include "pricing/reprice.h"
#include "support/same_trial.h"

namespace quarvel {
namespace {

using testing::expect_trial_fields;
using testing::same_trial;
using testing::real_exports_root;

constexpr const char* kUnrecognized =
    "Unrecognized evaluation trial format. Expected an array of EvalTrial objects or a "
    "supported framework export.";
constexpr const char* kUnknownColumns = kUnknownColumnsRefusal.data();
constexpr const char* kPostPatchArray =
    "Unrecognized evaluation trial format: no record holds a trial (a trial names configId, "
    "config_id, configName, config_name or passed); the first record holds the key \"post\".";

using LoadResult = Result<std::vector<EvalTrial>, TrialLoadError>;

LoadResult load_export(std::string_view name, InputFormat format) {
  return load_trial_file((real_exports_root() / name).string(),
                         {.format = format, .span_rates = testing::builtin_rates()});
}

// The trials of one export, detected; a failure fails the test and gives none.
std::vector<EvalTrial> detected_trials(std::string_view name) {
  LoadResult loaded = load_export(name, InputFormat::auto_detect);
  EXPECT_TRUE(loaded.ok()) << loaded.error().message;
  if (!loaded.ok()) return {};
  return std::move(loaded).value();
}

#define SKIP_WITHOUT_REAL_EXPORTS()                              \
  if (!std::filesystem::is_directory(real_exports_root()))      \
  GTEST_SKIP() << "no real exports at " << real_exports_root()

TEST(RealExports, GiveTrialsOrAClearError) {
  SKIP_WITHOUT_REAL_EXPORTS();
  const struct {
    const char* file;
    InputFormat format;
    std::size_t count;   // when `error` is null
    const char* error;   // the whole failure text, or "Invalid JSON: " and the reader's
  } cases[] = {
      // promptfoo's output file: its results list sits inside the "results" object.
      {"promptfoo/promptfoo-v3-riddles-gpt5-vs-gpt5-mini.json", InputFormat::auto_detect, 4, nullptr},
      {"promptfoo/promptfoo-v3-riddles-gpt5-vs-gpt5-mini.json", InputFormat::promptfoo, 4, nullptr},
      {"promptfoo/promptfoo-v3-french-greeting-assert-set.json", InputFormat::auto_detect, 1, nullptr},
      {"promptfoo/promptfoo-v3-french-greeting-assert-set.json", InputFormat::promptfoo, 1, nullptr},
      {"promptfoo/promptfoo-v3-simple-cli-cached.json", InputFormat::auto_detect, 8, nullptr},
      {"promptfoo/promptfoo-v3-simple-cli-cached.json", InputFormat::promptfoo, 8, nullptr},
      // promptfoo's CSV, a grid of outputs: no column of trials (CsvGridsOfOutputsAreRefused).
      {"csv/promptfoo-simple-cli-output.csv", InputFormat::auto_detect, 0, kUnknownColumns},
      {"csv/promptfoo-simple-cli-output.csv", InputFormat::csv, 0, kUnknownColumns},
      {"csv/promptfoo-gpt35-vs-gpt4-output.csv", InputFormat::auto_detect, 0, kUnknownColumns},
      // DeepEval's own test-run files (camelCase "testCases"), wrapped and bare.
      {"deepeval/deepeval-latest-test-run-faithfulness.json", InputFormat::auto_detect, 1, nullptr},
      {"deepeval/deepeval-latest-test-run-faithfulness.json", InputFormat::deepeval, 1, nullptr},
      {"deepeval/deepeval-temp-test-run-data-four-metrics.json", InputFormat::auto_detect, 1, nullptr},
      {"deepeval/deepeval-temp-test-run-data-four-metrics.json", InputFormat::deepeval, 1, nullptr},
      // LangSmith ingest batches ({"post": [...], "patch": [...]} and [{"post"}, {"patch"}]) are
      // no export: detected, both are refused, the array for holding no record of a trial.
      {"langsmith/langsmith-js-wrap-openai-post-patch-object.json", InputFormat::auto_detect, 0, kUnrecognized},
      {"langsmith/langsmith-js-wrap-openai-post-patch-object.json", InputFormat::langsmith, 0, nullptr},
      {"langsmith/langsmith-py-wrap-openai-post-patch-array.json", InputFormat::auto_detect, 0, kPostPatchArray},
      {"langsmith/langsmith-py-wrap-openai-post-patch-array.json", InputFormat::langsmith, 2, nullptr},
      // Braintrust span rows: no scores, detected by their metrics.
      {"braintrust/braintrust-sdk-anthropic-log-payloads.json", InputFormat::auto_detect, 13, nullptr},
      {"braintrust/braintrust-sdk-anthropic-log-payloads.json", InputFormat::braintrust, 13, nullptr},
      // Files of one tool given as another's.
      {"braintrust/braintrust-sdk-anthropic-log-payloads.json", InputFormat::opentelemetry, 13, nullptr},
      {"langsmith/langsmith-js-wrap-openai-post-patch-object.json", InputFormat::opentelemetry, 0, nullptr},
      {"promptfoo/promptfoo-v3-simple-cli-cached.json", InputFormat::langsmith, 0, nullptr},
      {"promptfoo/promptfoo-v3-simple-cli-cached.json", InputFormat::deepeval, 0, nullptr},
      {"deepeval/deepeval-latest-test-run-faithfulness.json", InputFormat::promptfoo, 0, nullptr},
      {"csv/promptfoo-simple-cli-output.csv", InputFormat::promptfoo, 0, "Invalid JSON: "},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.file) + " as " + std::string(to_string(row.format)));
    LoadResult loaded = load_export(row.file, row.format);
    if (row.error == nullptr) {
      ASSERT_TRUE(loaded.ok()) << loaded.error().message;
      EXPECT_EQ(loaded.value().size(), row.count);
    } else {
      ASSERT_FALSE(loaded.ok());
      ASSERT_EQ(loaded.error().stage, LoadStage::parse);
      if (std::string_view(row.error) == kInvalidJson) {
        EXPECT_TRUE(loaded.error().message.starts_with(row.error)) << loaded.error().message;
      } else {
        EXPECT_EQ(loaded.error().message, row.error);
      }
    }
  }
}

// Two models on two riddles. Every result failed a latency assertion ("success": false beats
// scores up to 0.75); the tokens are the response's, reasoning tokens among its completion
// details. Their sums are the file's "stats": prompt 156, completion 708, reasoning 576.
TEST(RealExports, PromptfooRiddles) {
  SKIP_WITHOUT_REAL_EXPORTS();
  std::vector<EvalTrial> trials =
      detected_trials("promptfoo/promptfoo-v3-riddles-gpt5-vs-gpt5-mini.json");
  ASSERT_EQ(trials.size(), 4u);
  const char* expected[] = {
      R"j({"trialId":"b7df157c-b0cd-4852-a41a-72523ea294e7","taskId":"test-0","provider":"openai",
          "model":"gpt-5-mini","configId":"openai:gpt-5-mini@Solve this riddle: {{riddle}}",
          "configName":"openai:gpt-5-mini (Solve this riddle: {{riddle}})",
          "promptVersion":"Solve this riddle: {{riddle}}","passed":false,"costUsd":0.00049925,
          "durationMs":5794,"promptTokens":37,"completionTokens":245,"cachedTokens":null,
          "reasoningTokens":192})j",
      R"({"trialId":"aa60b488-0ac5-4282-aebc-2203d04fc219","taskId":"test-0","model":"gpt-5",
          "configId":"openai:gpt-5@Solve this riddle: {{riddle}}","passed":false,
          "costUsd":0.00208625,"durationMs":6197,"promptTokens":37,"completionTokens":204,
          "reasoningTokens":192})",
      R"({"taskId":"test-1","model":"gpt-5-mini","passed":false,"costUsd":0.00032425,
          "durationMs":4669,"promptTokens":41,"completionTokens":157,"reasoningTokens":128})",
      R"({"taskId":"test-1","model":"gpt-5","passed":false,"costUsd":0.0010712500000000002,
          "durationMs":5027,"promptTokens":41,"completionTokens":102,"reasoningTokens":64})",
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    expect_trial_fields(trials[i], expected[i]);
  }
  // The result's score and test case are kept as metadata.
  ASSERT_TRUE(trials[0].metadata.has_value());
  const JsonValue* score = trials[0].metadata->find("score");
  ASSERT_NE(score, nullptr);
  EXPECT_EQ(score->as_double(), 0.75);
  EXPECT_NE(trials[0].metadata->find("testCase"), nullptr);
}

// promptfoo counts the reasoning tokens inside the completion count, and priced each result at
// the catalog's own gpt-5 and gpt-5-mini rates: repriced, every result costs what the file
// says, to the six decimals of the cost formula, with its reasoning tokens charged once.
TEST(RealExports, PromptfooRiddlesRepriceToTheirRecordedCosts) {
  SKIP_WITHOUT_REAL_EXPORTS();
  std::vector<EvalTrial> trials =
      detected_trials("promptfoo/promptfoo-v3-riddles-gpt5-vs-gpt5-mini.json");
  ASSERT_EQ(trials.size(), 4u);
  std::vector<double> recorded;
  for (const EvalTrial& trial : trials) {
    EXPECT_TRUE(trial.reasoning_in_completion);
    recorded.push_back(round_cost_usd(trial.cost_usd));
  }
  const RepriceOutcome out =
      reprice_trials(std::move(trials), embedded_catalog_rates(), "2026-10-12");
  EXPECT_EQ(out.repriced_count, 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out.trials[i].cost_usd, recorded[i]);
  }
}

TEST(RealExports, PromptfooSingleResultAndCachedResults) {
  SKIP_WITHOUT_REAL_EXPORTS();
  // A score of 0.82 under "success": false; no final line feed in the file.
  std::vector<EvalTrial> trials =
      detected_trials("promptfoo/promptfoo-v3-french-greeting-assert-set.json");
  ASSERT_EQ(trials.size(), 1u);
  expect_trial_fields(trials[0], R"({"trialId":"7b8f4393-11f7-4f98-8535-cb641691bda1",
      "taskId":"test-0","provider":"openai","model":"gpt-4o-mini",
      "configId":"openai:gpt-4o-mini@Greet the user in French.","passed":false,
      "costUsd":0.0000081,"durationMs":1352,"promptTokens":14,"completionTokens":10,
      "reasoningTokens":0})");

  // Eight answers served from promptfoo's cache: the response's usage holds only "cached" and
  // "total". Two prompts, so two configurations.
  trials = detected_trials("promptfoo/promptfoo-v3-simple-cli-cached.json");
  ASSERT_EQ(trials.size(), 8u);
  const struct {
    const char* task;
    const char* prompt;
    double cost;
    double cached;
  } expected[] = {
      {"test-1", "Rephrase", 4.6499999999999995e-6, 19},
      {"test-1", "Translate", 4.6499999999999995e-6, 19},
      {"test-0", "Rephrase", 4.6499999999999995e-6, 19},
      {"test-0", "Translate", 5.2500000000000006e-6, 20},
      {"test-2", "Rephrase", 6.449999999999999e-6, 22},
      {"test-3", "Rephrase", 9.45e-6, 27},
      {"test-2", "Translate", 9.45e-6, 27},
      {"test-3", "Translate", 1.545e-5, 37},
  };
  const std::string rephrase = "openai:gpt-4.1-mini@Rephrase this in {{language}}: {{body}}";
  const std::string translate =
      "openai:gpt-4.1-mini@Translate this to conversational {{language}}: {{body}}";
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const EvalTrial& trial = trials[i];
    EXPECT_EQ(trial.task_id, expected[i].task);
    EXPECT_EQ(trial.config_id, std::string_view(expected[i].prompt) == "Rephrase" ? rephrase
                                                                                  : translate);
    EXPECT_TRUE(trial.passed);
    EXPECT_EQ(trial.cost_usd, expected[i].cost);
    EXPECT_EQ(trial.cached_tokens, expected[i].cached);
    EXPECT_FALSE(trial.prompt_tokens.has_value());
    EXPECT_FALSE(trial.completion_tokens.has_value());
  }
}

TEST(RealExports, DeepEvalTestRuns) {
  SKIP_WITHOUT_REAL_EXPORTS();
  // {"testRunData": {...}}: one passing test case, 129.055... seconds.
  std::vector<EvalTrial> trials =
      detected_trials("deepeval/deepeval-latest-test-run-faithfulness.json");
  ASSERT_EQ(trials.size(), 1u);
  expect_trial_fields(trials[0], R"({"trialId":"test_case_0","taskId":"test_case_0",
      "model":"deepeval-model","provider":"custom","configId":"deepeval-model","passed":true,
      "durationMs":129055,"costUsd":0,"promptTokens":null})");
  ASSERT_TRUE(trials[0].metadata.has_value());
  const JsonValue* metrics = trials[0].metadata->find("metricsData");
  ASSERT_NE(metrics, nullptr);
  ASSERT_EQ(metrics->size(), 1u);
  EXPECT_EQ(*value_to_text((*metrics)[0].find("evaluationModel")), "qwen3:8b (Ollama)");

  // The bare test run: four metrics that never finished (no score), the test case's own
  // duration of 601.536... seconds while the run's is 0.
  trials = detected_trials("deepeval/deepeval-temp-test-run-data-four-metrics.json");
  ASSERT_EQ(trials.size(), 1u);
  expect_trial_fields(trials[0], R"({"trialId":"test_case_0","passed":false,
      "durationMs":601536,"costUsd":0})");
  ASSERT_TRUE(trials[0].metadata.has_value());
  EXPECT_EQ(trials[0].metadata->find("metricsData")->size(), 4u);
}

// promptfoo's CSV is a grid of outputs, prompts by provider: no column names a trial field, so
// each file is refused, detected or given as CSV, as a table of none of the known columns. The
// same evaluation's JSON export is read (GiveTrialsOrAClearError). Under a header that names a
// column ("task_id" here in place of "body"), the grid's quoted output cells, spanning lines,
// give one trial per record.
TEST(RealExports, CsvGridsOfOutputsAreRefused) {
  SKIP_WITHOUT_REAL_EXPORTS();
  for (const char* file :
       {"csv/promptfoo-simple-cli-output.csv", "csv/promptfoo-gpt35-vs-gpt4-output.csv"}) {
    for (InputFormat format : {InputFormat::auto_detect, InputFormat::csv}) {
      SCOPED_TRACE(std::string(file) + " as " + std::string(to_string(format)));
      LoadResult loaded = load_export(file, format);
      ASSERT_FALSE(loaded.ok()) << loaded->size() << " trials";
      EXPECT_EQ(loaded.error().stage, LoadStage::parse);
      EXPECT_EQ(loaded.error().message, kUnknownColumnsRefusal);
    }
  }
  Result<std::string> read =
      read_file((real_exports_root() / "csv/promptfoo-simple-cli-output.csv").string());
  ASSERT_TRUE(read.ok()) << read.error().message;
  std::string text = std::move(read).value();
  ASSERT_TRUE(text.starts_with("body,"));
  text.replace(0, 4, "task_id");
  Result<std::vector<EvalTrial>> trials =
      parse_eval_text(text, InputFormat::auto_detect, testing::builtin_rates());
  ASSERT_TRUE(trials.ok()) << trials.error().message;
  const char* tasks[] = {"Hello world", "I'm hungry", "Hello world", "I'm hungry"};
  ASSERT_EQ(trials->size(), std::size(tasks));
  for (std::size_t i = 0; i < trials->size(); ++i) {
    EXPECT_EQ((*trials)[i].task_id, tasks[i]);
    EXPECT_EQ((*trials)[i].trial_id, "csv-row-" + std::to_string(i + 1));
  }
}

TEST(RealExports, BraintrustSpanRows) {
  SKIP_WITHOUT_REAL_EXPORTS();
  LoadResult loaded =
      load_export("braintrust/braintrust-sdk-anthropic-log-payloads.json", InputFormat::braintrust);
  ASSERT_TRUE(loaded.ok());
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < loaded.value().size(); ++i) {
    const EvalTrial& trial = loaded.value()[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(trial.trial_id, "braintrust-" + std::to_string(i));
    EXPECT_FALSE(trial.passed);
    EXPECT_EQ(trial.cost_usd, 0);
    // The SDK's test harness set every start and end to 0: no time, so no duration.
    EXPECT_FALSE(trial.duration_ms.has_value());
    if (trial.model == "unknown-model") {
      EXPECT_EQ(trial.provider, "custom");
      EXPECT_FALSE(trial.cached_tokens.has_value());
      continue;
    }
    EXPECT_EQ(trial.model, "claude-3-haiku-20240307");
    EXPECT_EQ(trial.provider, "anthropic");
    EXPECT_EQ(trial.cached_tokens, 0.0);  // "prompt_cached_tokens"
    tokens.push_back(std::to_string(static_cast<long>(trial.prompt_tokens.value_or(-1))) + "/" +
                     std::to_string(static_cast<long>(trial.completion_tokens.value_or(-1))));
  }
  const std::vector<std::string> expected = {"12/5", "1389/29", "24/18", "24/18", "454/26", "357/55"};
  EXPECT_EQ(tokens, expected);
  // Detected by their metrics, the rows read the same.
  LoadResult detected =
      load_export("braintrust/braintrust-sdk-anthropic-log-payloads.json", InputFormat::auto_detect);
  ASSERT_TRUE(detected.ok()) << detected.error().message;
  ASSERT_EQ(detected.value().size(), loaded.value().size());
  for (std::size_t i = 0; i < loaded.value().size(); ++i) {
    EXPECT_TRUE(same_trial(detected.value()[i], loaded.value()[i])) << i;
  }
}

TEST(RealExports, LangSmithBatchesAsRuns) {
  SKIP_WITHOUT_REAL_EXPORTS();
  LoadResult loaded =
      load_export("langsmith/langsmith-py-wrap-openai-post-patch-array.json", InputFormat::langsmith);
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded.value().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    expect_trial_fields(loaded.value()[i], i == 0 ? R"({"trialId":"langsmith-0"})"
                                                  : R"({"trialId":"langsmith-1"})");
    expect_trial_fields(loaded.value()[i], R"({"model":"unknown-model","provider":"unknown",
        "passed":false,"costUsd":0,"steps":null,"metadata":{}})");
  }
}

}  // namespace
}  // namespace quarvel
