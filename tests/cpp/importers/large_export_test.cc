// A large export may build its trials in parts, on several threads where the process may use
// them. The trials must come out in document order and be the very trials that small exports of
// the same elements give, each part read alone.
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <string>
#include <vector>

#include "common/interrupt.h"
#include "common/interrupt_poll.h"
#include "import_test_support.h"

namespace quarvel {
namespace {

// Elements of one export: every few share a model, so repeated texts recur across parts.
struct ExportShape {
  const char* name;
  InputFormat format;
  const char* head;  // up to the opening bracket of the element list
  const char* tail;
  std::string (*element)(std::size_t i);
};

std::string n(std::size_t i) { return std::to_string(i); }
std::string model(std::size_t i) { return "house-model-with-a-long-name-" + n(i % 5); }

const ExportShape kShapes[] = {
    {"promptfoo", InputFormat::promptfoo, R"({"results":[)", "]}",
     [](std::size_t i) {
       return R"({"id":"pf-)" + n(i) + R"(","provider":"acme:)" + model(i) +
              R"(","prompt":{"label":"v)" + n(i % 3) + R"("},"success":)" +
              (i % 2 == 0 ? "true" : "false") + R"(,"score":0.)" + n(i % 10) + R"(,"cost":0.00)" +
              n(i % 7 + 1) + R"(,"tokenUsage":{"prompt":)" + n(i) +
              R"(},"testCase":{"description":"case )" + n(i % 11) + R"("}})";
     }},
    {"braintrust", InputFormat::braintrust, R"({"records":[)", "]}",
     [](std::size_t i) {
       return R"({"id":"bt-)" + n(i) + R"(","experiment_id":"exp-1","dataset_record_id":"ds-)" +
              n(i % 13) + R"(","metadata":{"model":")" + model(i) +
              R"(","prompt_version":"v1"},"scores":{"accuracy":0.)" + n(i % 10) +
              R"(},"metrics":{"cost":0.00)" + n(i % 7 + 1) + R"(,"duration":)" + n(i % 4) + "}}";
     }},
    {"deepeval", InputFormat::deepeval, R"({"test_results":[)", "]}",
     [](std::size_t i) {
       return R"({"name":"case-)" + n(i) + R"(","model":")" + model(i) + R"(","success":)" +
              (i % 3 == 0 ? "true" : "false") + R"(,"cost":0.00)" + n(i % 7 + 1) +
              R"(,"metrics_data":[{"name":"Faithfulness","success":true}]})";
     }},
    {"langsmith", InputFormat::langsmith, R"({"runs":[)", "]}",
     [](std::size_t i) {
       // A parent and one child; a child may come before its parent.
       const std::string parent = R"({"id":"run-)" + n(i) +
                                  R"(","run_type":"chain","status":"success","extra":{"metadata":{"ls_model_name":")" +
                                  model(i) + R"("}},"tags":["bench"]})";
       const std::string child = R"({"id":"run-)" + n(i) + R"(-a","parent_run_id":"run-)" + n(i) +
                                 R"(","name":"llm","total_cost":0.00)" + n(i % 7 + 1) + "}";
       return i % 2 == 0 ? parent + "," + child : child + "," + parent;
     }},
    {"opentelemetry", InputFormat::opentelemetry, R"({"spans":[)", "]}",
     [](std::size_t i) {
       // A root span and a model span; every other model span is priced from its tokens.
       const std::string trace = R"("traceId":"trace-with-a-long-id-)" + n(i) + R"(")";
       return "{" + trace + R"(,"spanId":"root-)" + n(i) + R"(","name":"agent-)" + n(i % 3) +
              R"("},{)" + trace + R"(,"spanId":"llm-)" + n(i) + R"(","parentSpanId":"root-)" +
              n(i) + R"(","model":")" + (i % 2 == 0 ? "gpt-4o" : model(i)) +
              R"(","gen_ai.usage.input_tokens":)" + n(100 + i % 50) + "}";
     }},
};

std::string export_of(const ExportShape& shape, std::size_t first, std::size_t count) {
  std::string text = shape.head;
  for (std::size_t i = first; i < first + count; ++i) {
    if (i != first) text += ',';
    text += shape.element(i);
  }
  return text + shape.tail;
}

TEST(LargeExports, TrialsAreThoseOfTheSameElementsReadInSmallParts) {
  // Past several parts of the largest size an export is split into, with a ragged last one.
  constexpr std::size_t kCount = 3 * 4096 + 17;
  constexpr std::size_t kSmall = 1000;
  for (const ExportShape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const std::vector<EvalTrial> whole = testing::import_trials(export_of(shape, 0, kCount), shape.format);
    ASSERT_EQ(whole.size(), kCount);
    std::size_t checked = 0;
    for (std::size_t first = 0; first < kCount; first += kSmall) {
      const std::size_t count = std::min(kSmall, kCount - first);
      const std::vector<EvalTrial> part =
          testing::import_trials(export_of(shape, first, count), shape.format);
      ASSERT_EQ(part.size(), count);
      for (std::size_t i = 0; i < count; ++i, ++checked) {
        SCOPED_TRACE(first + i);
        ASSERT_EQ(testing::json_text(serialize_trial(whole[first + i])),
                  testing::json_text(serialize_trial(part[i])));
      }
    }
    EXPECT_EQ(checked, kCount);
    // Order and sharing: the trial of element i carries the texts of element i.
    for (std::size_t i : {std::size_t{1}, std::size_t{4095}, std::size_t{4097}, kCount - 2}) {
      EXPECT_EQ(whole[i].model, model(i));
    }
  }
}

// A command interrupted during a large import gives it up part way, wherever the import is:
// parsing the text (detecting its format too), or building the trials of a parsed document (on
// several threads where the process may use them). Once the scope is over, the same text reads.
TEST(LargeExports, AnInterruptedCommandGivesTheImportUp) {
  constexpr std::size_t kCount = 3 * 4096 + 17;
  const std::string interrupted = interrupted_error().message;
  std::vector<ExportShape> shapes(std::begin(kShapes), std::end(kShapes));
  shapes.push_back({"native", InputFormat::quarvel, "[", "]", [](std::size_t i) {
                      return R"({"configId":"c","taskId":"t)" + n(i) +
                             R"(","model":"m","costUsd":0.01,"passed":true})";
                    }});
  for (const ExportShape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::string text = export_of(shape, 0, kCount);
    Result<JsonValue> document = parse_json(text);
    ASSERT_TRUE(document.ok());
    {
      const InterruptScope scope;
      ASSERT_EQ(std::raise(SIGINT), 0);
      for (InputFormat format : {shape.format, InputFormat::auto_detect}) {
        Result<std::vector<EvalTrial>> parsed = parse_eval_text(text, format, testing::builtin_rates());
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().message, interrupted);
      }
      std::vector<EvalTrial> out;
      Result<void> built = append_eval_text("", shape.format, *document, testing::builtin_rates(), out);
      ASSERT_FALSE(built.ok());
      EXPECT_EQ(built.error().message, interrupted);
      EXPECT_TRUE(out.empty());
    }
    EXPECT_EQ(testing::import_trials(text, shape.format).size(), kCount);
  }
}

// The same for a CSV table, whose records are split before they are read.
TEST(LargeExports, AnInterruptedCommandGivesACsvTableUp) {
  std::string text = "config_id,task_id,model,cost_usd,passed\n";
  constexpr std::size_t kCount = 20000;
  for (std::size_t i = 0; i < kCount; ++i) text += "c,t" + n(i) + ",m,0.01,true\n";
  {
    const InterruptScope scope;
    ASSERT_EQ(std::raise(SIGINT), 0);
    for (InputFormat format : {InputFormat::csv, InputFormat::auto_detect}) {
      Result<std::vector<EvalTrial>> parsed = parse_eval_text(text, format, nullptr);
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().message, interrupted_error().message);
    }
  }
  EXPECT_EQ(testing::import_trials(text, InputFormat::csv).size(), kCount);
}

}  // namespace
}  // namespace quarvel
