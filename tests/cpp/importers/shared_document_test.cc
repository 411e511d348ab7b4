// The JSON importers take their document by value and move parts of it into the trials. A copy
// of a JsonValue shares its blocks with the original, so taking parts out of the copy must
// leave the original as it was.
#include <gtest/gtest.h>

#include <string>

#include "import_test_support.h"
#include "importers/internal/export_readers.h"

namespace quarvel {
namespace {

TEST(SharedDocuments, ImportingACopyLeavesTheOriginalAlone) {
  using Importer = Result<std::vector<EvalTrial>> (*)(JsonValue&&);
  const struct {
    const char* name;
    Importer import;
    const char* text;  // compact, as to_json_text writes it
  } cases[] = {
      {"promptfoo", &parse_promptfoo_export,
       R"({"results":[{"score":0.9,"testCase":{"description":"a long description of the case"}}]})"},
      {"braintrust", &parse_braintrust_export,
       R"({"records":[{"experiment_id":"experiment-with-a-long-id","dataset_record_id":"record-with-a-long-id"}]})"},
      {"deepeval", &parse_deepeval_export,
       R"({"test_results":[{"metrics_data":[{"success":true,"name":"faithfulness"}]}]})"},
      {"langsmith", &parse_langsmith_export,
       R"({"runs":[{"run_type":"llm-with-a-long-name","trace_id":"trace-with-a-long-id","tags":["a","b"]}]})"},
      {"opentelemetry",
       [](JsonValue&& document) {
         return parse_opentelemetry_export(std::move(document), testing::builtin_rates());
       },
       R"({"spans":[{"traceId":"trace-with-a-long-id","model":"gpt-4o","name":"agent"}]})"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Result<JsonValue> original = parse_json(row.text);
    ASSERT_TRUE(original.ok());
    ASSERT_EQ(testing::json_text(*original), row.text);
    JsonValue copy = *original;
    Result<std::vector<EvalTrial>> trials = row.import(std::move(copy));
    ASSERT_TRUE(trials.ok());
    EXPECT_EQ(trials->size(), 1u);
    EXPECT_EQ(testing::json_text(*original), row.text);
  }
}

}  // namespace
}  // namespace quarvel
