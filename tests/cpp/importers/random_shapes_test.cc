// Seeded documents built from the keys the importers read, each holding a value of a random
// kind: once the JSON has parsed, no importer fails. Run under the sanitizers, this is where a
// missed kind check would show.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "import_test_support.h"

namespace quarvel {
namespace {

// Every key any importer reads, at any level.
constexpr const char* kKeys[] = {
    "provider", "id", "label", "success", "gradingResult", "pass", "score", "cost",
    "metrics", "latencyMs", "tokenUsage", "prompt", "promptTokens", "completion", "cached",
    "reasoning", "testIdx", "testCase", "description", "outputs", "metadata", "model",
    "model_name", "prompt_version", "prompt_slug", "scores", "passed", "accuracy", "duration",
    "latency", "prompt_tokens", "completion_tokens", "cached_tokens", "reasoning_tokens",
    "dataset_record_id", "experiment_id", "name", "metrics_data", "run_duration", "duration_ms",
    "run_type", "extra", "ls_model_name", "ls_provider", "prompt_id", "step", "role",
    "total_cost", "status", "error", "feedback_stats", "feedback", "key", "avg", "value",
    "start_time", "end_time", "reference_example_id", "trace_id", "tags", "child_runs",
    "parent_run_id", "traceId", "spanId", "span_id", "parentSpanId", "parent_span_id",
    "startTimeUnixNano", "endTimeUnixNano", "code", "attributes", "stringValue", "intValue",
    "doubleValue", "boolValue", "gen_ai.request.model", "gen_ai.system", "gen_ai.usage.cost",
    "gen_ai.usage.input_tokens", "gen_ai.usage.cached_tokens", "service.name",
};
constexpr const char* kTexts[] = {"", "0", "12", " 7 ", "x", "success", "ERROR", "error",
                                  "p", "gpt-4o", "openai:gpt-4o", "2024-05-01T10:00:00Z",
                                  "-12", "+3", "1e400", "nan", "STATUS_CODE_ERROR"};

class ShapeMaker {
 public:
  explicit ShapeMaker(unsigned seed) : rng_(seed) {}

  JsonValue value(int depth) {
    // Past depth 3 only the scalar cases 0 to 4 can be drawn, so nesting stops growing. Below that
    // depth, arrays and objects join them, and default catches case 6.
    switch (rng_() % (depth > 3 ? 5 : 7)) {
      case 0: return JsonValue();
      case 1: return JsonValue::boolean(rng_() % 2 == 0);
      // rng_() % 2000 gives 0 to 1999, so the value runs from -0.5 to 1.499 in steps of 0.001; a
      // draw of 250 gives -0.25.
      case 2: return JsonValue::number(static_cast<double>(rng_() % 2000) / 1000 - 0.5);
      // One draw in three gives UINT64_MAX, so numeric fields also meet the largest unsigned
      // value; otherwise the value is 0 to 299.
      case 3: return JsonValue::unsigned_integer(rng_() % 3 == 0 ? UINT64_MAX : rng_() % 300);
      case 4: return JsonValue(kTexts[rng_() % std::size(kTexts)]);
      case 5: {
        JsonValue array = JsonValue::array();
        // Zero to three elements, each built one level deeper.
        for (unsigned i = rng_() % 4; i > 0; --i) array.push_back(value(depth + 1));
        return array;
      }
      // The depth is raised here, and object() hands that same depth to each of its values.
      default: return object(depth + 1);
    }
  }

  JsonValue object(int depth) {
    JsonValue out = JsonValue::object();
    // Zero to seven draws from kKeys with repeats allowed, so a key may be set more than once.
    for (unsigned i = rng_() % 8; i > 0; --i) {
      out.set(kKeys[rng_() % std::size(kKeys)], value(depth));
    }
    return out;
  }

  // Uses the same generator as value(), so the test's own choices interleave with shape draws in
  // one seeded sequence.
  unsigned next() { return static_cast<unsigned>(rng_()); }

 private:
  std::mt19937 rng_;
};

TEST(RandomShapes, ImportersNeverFailOnParsedJson) {
  const InputFormat formats[] = {InputFormat::promptfoo, InputFormat::braintrust,
                                 InputFormat::deepeval, InputFormat::langsmith,
                                 InputFormat::opentelemetry};
  const char* wrappers[] = {"results", "records", "rows", "test_results", "runs", "spans",
                            "resourceSpans", "table"};
  // A fixed seed builds the same 3000 documents on every run, so a failing round repeats exactly.
  ShapeMaker maker(20261214);
  for (int round = 0; round < 3000; ++round) {
    // A list of records at the top or under one of the list keys.
    JsonValue list = JsonValue::array();
    for (unsigned i = maker.next() % 5; i > 0; --i) list.push_back(maker.value(0));
    JsonValue document = list;
    // Two rounds in three wrap the list in an object under one wrapper key. One in four of those
    // also copy the list under "body".
    if (maker.next() % 3 != 0) {
      document = JsonValue::object();
      document.set(wrappers[maker.next() % std::size(wrappers)], list);
      if (maker.next() % 4 == 0) document.set("body", JsonValue(list));
    }
    const std::string text = to_json_text(document, false);
    // Every named format must read every document, even one built for another tool.
    for (InputFormat format : formats) {
      SCOPED_TRACE(to_string(format));
      SCOPED_TRACE(text);
      Result<std::vector<EvalTrial>> trials =
          parse_eval_text(text, format, testing::builtin_rates());
      // The scoped traces attach the format and the document text, so a failure shows which
      // importer broke on which input.
      ASSERT_TRUE(trials.ok()) << trials.error().message;
    }
    // Detection may also choose the native format, which refuses some documents.
    (void)parse_eval_text(text, InputFormat::auto_detect, testing::builtin_rates());
  }
}

}  // namespace
}  // namespace quarvel
