// Exports written by the tools themselves (the shared samples folder beside the checkout, see its
// SOURCES.md; the tests skip when it is not there):
// each gives trials or a clear error, detected and with the format given. None of them is quite
// the shape its importer reads, so most give no trials or meaningless ones; the counts below
// were worked out by hand from the files and the importers' rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/file_io.h"
#include "import_test_support.h"
#include "importers/internal/export_readers.h"
#include "importers/trial_loading.h"

namespace quarvel {
namespace {

using testing::expect_trial_fields;

constexpr const char* kUnrecognized =
    "Unrecognized evaluation trial format. Expected an array of EvalTrial objects or a "
    "supported framework export.";

std::filesystem::path real_exports_root() {
  return std::filesystem::path(QUARVEL_SOURCE_DIR) / "../shared/samples/real";
}

std::string real_export(std::string_view name) {
  return (real_exports_root() / name).string();
}

using LoadResult = Result<std::vector<EvalTrial>, TrialLoadError>;

LoadResult load_export(std::string_view name, InputFormat format) {
  return load_trial_file(real_export(name),
                         {.format = format, .span_rates = testing::builtin_rates()});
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
    const char* error;   // the whole failure text
  } cases[] = {
      // promptfoo's output file wraps its results list in an object under "results".
      {"promptfoo/promptfoo-v3-riddles-gpt5-vs-gpt5-mini.json", InputFormat::auto_detect, 0, kUnrecognized},
      {"promptfoo/promptfoo-v3-riddles-gpt5-vs-gpt5-mini.json", InputFormat::promptfoo, 0, nullptr},
      {"promptfoo/promptfoo-v3-french-greeting-assert-set.json", InputFormat::auto_detect, 0, kUnrecognized},
      {"promptfoo/promptfoo-v3-french-greeting-assert-set.json", InputFormat::promptfoo, 0, nullptr},
      {"promptfoo/promptfoo-v3-simple-cli-cached.json", InputFormat::auto_detect, 0, kUnrecognized},
      {"promptfoo/promptfoo-v3-simple-cli-cached.json", InputFormat::promptfoo, 0, nullptr},
      // promptfoo's CSV: no column matches an alias, and quoted fields span lines.
      {"csv/promptfoo-simple-cli-output.csv", InputFormat::auto_detect, 20, nullptr},
      {"csv/promptfoo-simple-cli-output.csv", InputFormat::csv, 20, nullptr},
      {"csv/promptfoo-gpt35-vs-gpt4-output.csv", InputFormat::auto_detect, 22, nullptr},
      // DeepEval's own test-run files (camelCase "testCases").
      {"deepeval/deepeval-latest-test-run-faithfulness.json", InputFormat::auto_detect, 0, kUnrecognized},
      {"deepeval/deepeval-latest-test-run-faithfulness.json", InputFormat::deepeval, 0, nullptr},
      {"deepeval/deepeval-temp-test-run-data-four-metrics.json", InputFormat::auto_detect, 0, kUnrecognized},
      {"deepeval/deepeval-temp-test-run-data-four-metrics.json", InputFormat::deepeval, 0, nullptr},
      // LangSmith ingest batches: {"post": [...], "patch": [...]} and [{"post"}, {"patch"}].
      {"langsmith/langsmith-js-wrap-openai-post-patch-object.json", InputFormat::auto_detect, 0, kUnrecognized},
      {"langsmith/langsmith-js-wrap-openai-post-patch-object.json", InputFormat::langsmith, 0, nullptr},
      {"langsmith/langsmith-py-wrap-openai-post-patch-array.json", InputFormat::auto_detect, 2, nullptr},
      {"langsmith/langsmith-py-wrap-openai-post-patch-array.json", InputFormat::langsmith, 2, nullptr},
      // Braintrust span rows: no scores, so detection reads them as native trials.
      {"braintrust/braintrust-sdk-anthropic-log-payloads.json", InputFormat::auto_detect, 13, nullptr},
      {"braintrust/braintrust-sdk-anthropic-log-payloads.json", InputFormat::braintrust, 13, nullptr},
      // Files of one tool given as another's.
      {"braintrust/braintrust-sdk-anthropic-log-payloads.json", InputFormat::opentelemetry, 13, nullptr},
      {"langsmith/langsmith-js-wrap-openai-post-patch-object.json", InputFormat::opentelemetry, 0, nullptr},
      {"promptfoo/promptfoo-v3-simple-cli-cached.json", InputFormat::langsmith, 0, nullptr},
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
      EXPECT_TRUE(loaded.error().message.starts_with(row.error)) << loaded.error().message;
      if (std::string_view(row.error) == kUnrecognized) {
        EXPECT_EQ(loaded.error().message, row.error);
      }
    }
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
    // The rows carry start and end, not a duration; "prompt_cached_tokens" is not read.
    EXPECT_FALSE(trial.duration_ms.has_value());
    EXPECT_FALSE(trial.cached_tokens.has_value());
    if (trial.model == "unknown-model") {
      EXPECT_EQ(trial.provider, "custom");
      continue;
    }
    EXPECT_EQ(trial.model, "claude-3-haiku-20240307");
    EXPECT_EQ(trial.provider, "anthropic");
    tokens.push_back(std::to_string(static_cast<long>(trial.prompt_tokens.value_or(-1))) + "/" +
                     std::to_string(static_cast<long>(trial.completion_tokens.value_or(-1))));
  }
  const std::vector<std::string> expected = {"12/5", "1389/29", "24/18", "24/18", "454/26", "357/55"};
  EXPECT_EQ(tokens, expected);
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

// The results list inside promptfoo's output file, given to the importer directly.
TEST(RealExports, PromptfooInnerResults) {
  SKIP_WITHOUT_REAL_EXPORTS();
  Result<std::string> text =
      read_file(real_export("promptfoo/promptfoo-v3-riddles-gpt5-vs-gpt5-mini.json"));
  ASSERT_TRUE(text.ok());
  Result<JsonValue> document = parse_json(*text);
  ASSERT_TRUE(document.ok());
  JsonValue* inner = document->find("results");
  ASSERT_NE(inner, nullptr);
  Result<std::vector<EvalTrial>> trials = parse_promptfoo_export(std::move(*inner->find("results")));
  ASSERT_TRUE(trials.ok());
  ASSERT_EQ(trials->size(), 4u);
  // "success": false decides, whatever the score (0.75 on the first).
  const char* expected[] = {
      R"({"trialId":"b7df157c-b0cd-4852-a41a-72523ea294e7","taskId":"test-0","provider":"openai",
          "model":"gpt-5-mini","configId":"openai:gpt-5-mini@Solve this riddle: {{riddle}}",
          "passed":false,"costUsd":0.00049925,"durationMs":5794,"promptTokens":null})",
      R"({"model":"gpt-5","costUsd":0.00208625,"durationMs":6197,"taskId":"test-0"})",
      R"({"model":"gpt-5-mini","costUsd":0.00032425,"durationMs":4669,"taskId":"test-1"})",
      R"({"model":"gpt-5","costUsd":0.0010712500000000002,"durationMs":5027,"passed":false})",
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    expect_trial_fields((*trials)[i], expected[i]);
  }
}

}  // namespace
}  // namespace quarvel
