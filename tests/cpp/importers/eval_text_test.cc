// Format detection, dispatch and the native format.
#include "importers/eval_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "common/json_reader.h"
#include "importers/input_format.h"
#include "pricing/pricing_catalog.h"
#include "support/file_bytes.h"

namespace quarvel {
namespace {

using testing::utf16_le;

SpanRateSource builtin_rates() { return &embedded_catalog_rates; }

constexpr std::string_view kUnrecognized =
    "Unrecognized evaluation trial format. Expected an array of EvalTrial objects or a "
    "supported framework export.";

TEST(DetectInputFormat, DecidesByContent) {
  const struct {
    const char* text;
    InputFormat expected;
  } cases[] = {
      // Comma-separated text.
      {"a,b\n1,2", InputFormat::csv},
      {" \t a,b\r\n1,2\r\n", InputFormat::csv},
      {"\xEF\xBB\xBF" "a,b\n1,2", InputFormat::csv},
      // The line feed must stand inside the trimmed text.
      {"a,b\n", InputFormat::quarvel},
      // A text that opens with "{" or "[", after a byte-order mark and white space, is JSON
      // unless it is a table of known columns (below): broken JSON, objects on separate lines
      // (their failure is the JSON reader's).
      {"\xEF\xBB\xBF[1,\n2]", InputFormat::quarvel},
      {"{\"a\":1,\n\"b\":", InputFormat::quarvel},
      {"{\"a\":1}\n{\"b\":2,\"c\":3}", InputFormat::quarvel},
      {"[1,\n2", InputFormat::quarvel},
      {" \n\xC2\xA0[1,\n2", InputFormat::quarvel},
      {"\xEF\xBB\xBF {\"a\":1,\n", InputFormat::quarvel},
      // A byte-order mark counts at the very start only.
      {" \xEF\xBB\xBF[1,\n2]", InputFormat::csv},
      // A text that opens with a bracket and does not parse is a table when it holds a comma
      // and a line feed and its header record names a known column (normalised as the CSV
      // importer does), whatever the header opens with.
      {"[model],passed,cost_usd\ngpt-4o,yes,0.01\nhaiku,no,0.002\n", InputFormat::csv},
      {"[openai:gpt-4.1-mini] Say hi,passed\nhello,yes\n", InputFormat::csv},
      {"[model] name,passed,cost_usd\ngpt-4o,yes,0.01\n", InputFormat::csv},
      {"\xEF\xBB\xBF \n[ model ],passed\na,yes\n", InputFormat::csv},
      {"{model},passed\na,yes\n", InputFormat::csv},
      {"[name],passed,cost_usd\ngpt-4o,yes,0.01\n", InputFormat::csv},
      {"[test] Say hi,model,passed\nhello,gpt-4o,yes\n", InputFormat::csv},
      {"[2024-06-01 run],passed\na,yes\n", InputFormat::csv},
      {"[4o-mini],passed\na,yes\n", InputFormat::csv},
      {"[ falsey ],passed\na,yes\n", InputFormat::csv},
      {"[01],passed\na,yes\n", InputFormat::csv},
      // Headers that open as JSON values do.
      {"[1],passed\na,yes\n", InputFormat::csv},
      {"[true],model\nyes,a\n", InputFormat::csv},
      {"[],cost_usd\na,0.5\n", InputFormat::csv},
      {"{},model\na,b\n", InputFormat::csv},
      {"[x],\"a,b\",model\n1,2,3\n", InputFormat::csv},  // a comma in quotes splits no field
      // A header record that names no known column leaves the JSON failure standing: a label
      // alone, JSON with a comment, JSON5 or a Python repr, an array with a leading comma.
      // So does a first line that is no plain CSV header, though it seems to name a column: a
      // line of JSON, whose fields hold quotes inside them or a colon after the name.
      {"[\"model\",\"passed\"]\n[\"a\",true]\n", InputFormat::quarvel},
      {"[\"a,b\",model\nx,y\n", InputFormat::quarvel},
      {"{\"trialId\": \"t1\", \"model\": \"\"}\n{\"trialId\": \"t2\", \"model\": \"gpt-4o\"}\n",
       InputFormat::quarvel},
      {"{model:\n 1, passed: 2}", InputFormat::quarvel},
      {"[openai:gpt-4.1-mini] Say hi to {{name}},[anthropic:claude] Say hi\nhello,hi\n",
       InputFormat::quarvel},
      // A header's shape: the opening bracket closes within the first field, and no field holds
      // another bracket, a single quote or a comment, which a line of JSON, JSON5 or a Python
      // literal does.
      {"[openai:gpt-4.1-mini] Say hi to {{name}},passed\nhello,yes\n", InputFormat::quarvel},
      {"[ // model, passed, cost per trial\n{configId: 'a', passed: true}\n]",
       InputFormat::quarvel},
      {"[['model', 'passed', 'cost_usd'],\n['gpt-4o', True, 0.01],\n]", InputFormat::quarvel},
      {"[1718000000, \"success\", \"gpt-4o\", 0.012]\n[1718000001, \"fail\", \"gpt-4o\", 0.01]\n",
       InputFormat::quarvel},
      {"[[1, \"model\", true, 0.01],\n[", InputFormat::quarvel},
      {"[model],passed,cost_usd // per trial\na,yes,1\n", InputFormat::quarvel},
      {"[\n  model,passed\n]", InputFormat::quarvel},  // the header record is "["
      {"{ 'model': 'a',\n 'passed': true }", InputFormat::quarvel},
      // A no-break space is no JSON white space.
      {"[\xC2\xA0{\"a\":1},\n{}]", InputFormat::quarvel},
      {"[\n  // nightly\n  {\"configId\": \"a\", \"passed\": true}\n]", InputFormat::quarvel},
      // A comment that opens the text is JSON's, though it reads as a header naming columns.
      {"// model, passed, cost_usd\n[{\"configId\": \"a\", \"passed\": true},\n{}]",
       InputFormat::quarvel},
      {"\xEF\xBB\xBF /* model, passed */\n{\"trials\": [],\n\"x\": 1}", InputFormat::quarvel},
      {"/a,model\nb,c\n", InputFormat::csv},
      {"{\n  trials: [{configId: 'a', passed: true}],\n}", InputFormat::quarvel},
      {"[,{\"trialId\": \"t1\", \"costUsd\": 1},\n{\"trialId\": \"t2\"}]", InputFormat::quarvel},
      {"[f,\n1", InputFormat::quarvel},
      {"[model]\npassed", InputFormat::quarvel},         // no comma: refused as JSON
      {"[ ]\n,", InputFormat::quarvel},
      {"[\t\r\n]", InputFormat::quarvel},
      {"[{\n,", InputFormat::quarvel},
      {"[[,\n", InputFormat::quarvel},
      {"[\"a,\n", InputFormat::quarvel},
      {"[-x,\n", InputFormat::quarvel},
      {"[ 0,\n", InputFormat::quarvel},
      {"[9,\n", InputFormat::quarvel},
      {"[-1.5E+3\t,\n2]", InputFormat::quarvel},
      {"[1e400,\n2]", InputFormat::quarvel},  // out of range: the parse refuses it
      {"[0]\n,", InputFormat::quarvel},
      {"[true,\n", InputFormat::quarvel},
      {"[f,\n", InputFormat::quarvel},
      {"[nul,\n", InputFormat::quarvel},
      {"[null\r\n,", InputFormat::quarvel},
      {"[false]x,\ny", InputFormat::quarvel},
      {"[ nul", InputFormat::quarvel},  // cut short
      {"[-", InputFormat::quarvel},
      {"{ }\n,", InputFormat::quarvel},
      {"{\r\n  \"a\": 1,\n", InputFormat::quarvel},
      {"[\n", InputFormat::quarvel},
      {"{", InputFormat::quarvel},
      // Not CSV without both a comma and a line feed.
      {"a,b", InputFormat::quarvel},
      {"a\nb", InputFormat::quarvel},
      {"[1,\n2]", InputFormat::quarvel},
      {"", InputFormat::quarvel},
      {" \n\t", InputFormat::quarvel},
      {"42", InputFormat::quarvel},
      {"null", InputFormat::quarvel},
      {"\"a,\nb\"", InputFormat::csv},
      // Arrays: by the format of their records, each told by its own keys; records of
      // several formats make the array one read by record, which a format of quarvel stands for.
      {"[]", InputFormat::quarvel},
      {R"([0,{"run_type":"llm"}])", InputFormat::quarvel},
      {R"([[{"run_type":"llm"}]])", InputFormat::quarvel},
      {R"(["x"])", InputFormat::quarvel},
      {R"([{"configId":"c"}])", InputFormat::quarvel},
      {R"([{"run_type":null}])", InputFormat::langsmith},
      {R"([{"extra":{"metadata":{"ls_model_name":null}}}])", InputFormat::langsmith},
      {R"([{"extra":{"metadata":[]}}])", InputFormat::quarvel},
      {R"([{"extra":{"ls_model_name":"m"}}])", InputFormat::quarvel},
      {R"([{"experiment_id":null}])", InputFormat::braintrust},
      {R"([{"scores":{"a":1}}])", InputFormat::quarvel},
      {R"([{"scores":{},"metrics":[]}])", InputFormat::braintrust},
      {R"([{"scores":0,"metrics":{}}])", InputFormat::quarvel},
      {R"([{"traceId":"t"}])", InputFormat::quarvel},
      {R"([{"trace_id":"t","attributes":null}])", InputFormat::opentelemetry},
      // A span holds more than the trace and span ids that a log line written inside one
      // carries: its name, attributes, parent, times, status or kind, or a flat attribute.
      {R"([{"traceId":"t","spanId":"s","name":"chat"}])", InputFormat::opentelemetry},
      {R"([{"trace_id":"t","span_id":1,"parent_span_id":2}])", InputFormat::opentelemetry},
      {R"([{"traceId":"t","spanId":"s","endTimeUnixNano":"9"}])", InputFormat::opentelemetry},
      {R"([{"trace_id":"t","span_id":"s","gen_ai.usage.cost":1}])", InputFormat::opentelemetry},
      {R"([{"traceId":"t","spanId":"s"}])", InputFormat::quarvel},
      {R"([{"level":"info","msg":"x","trace_id":"t","span_id":"s"}])", InputFormat::quarvel},
      {R"([{"spanId":"s","attributes":{}}])", InputFormat::quarvel},
      {R"([{"experiment_id":1,"run_type":1}])", InputFormat::langsmith},
      {R"([{"traceId":1,"spanId":1,"experiment_id":1}])", InputFormat::braintrust},
      // The records tools write one a line, each alone in its array: a collector's batch, a
      // DeepEval test result, a promptfoo result, a Braintrust span row by its metrics; a
      // record that is a native trial keeps its reading. A promptfoo result holds more than a
      // prompt and a provider, a span row more than its metrics, as no log line does.
      {R"([{"resourceSpans":[]}])", InputFormat::opentelemetry},
      {R"([{"resourceSpans":{}}])", InputFormat::quarvel},
      {R"([{"name":"t","metrics_data":[]}])", InputFormat::deepeval},
      {R"([{"name":"t","metrics_data":null}])", InputFormat::deepeval},
      {R"([{"metrics_data":[],"passed":true}])", InputFormat::quarvel},
      {R"([{"prompt":{"raw":"p"},"provider":"openai:gpt-4o","testIdx":0}])",
       InputFormat::promptfoo},
      {R"([{"prompt":{"raw":"p"},"provider":"openai:gpt-4o"}])", InputFormat::quarvel},
      {R"([{"level":"debug","msg":"request","provider":"openai","prompt":"v2"}])",
       InputFormat::quarvel},
      {R"([{"prompt":"p","provider":{"id":"x"},"success":true}])", InputFormat::promptfoo},
      {R"([{"prompt":"p","provider":""}])", InputFormat::quarvel},
      {R"([{"prompt":"","provider":"x"}])", InputFormat::quarvel},
      {R"([{"prompt":"p","provider":"x","configId":"c"}])", InputFormat::quarvel},
      {R"([{"metrics":{"start":0,"end":0},"name":"span","metadata":{}}])",
       InputFormat::braintrust},
      {R"([{"metrics":{"prompt_tokens":3},"span_id":"s"}])", InputFormat::braintrust},
      {R"([{"metrics":{"tokens":3},"input":"q"}])", InputFormat::braintrust},
      {R"([{"metrics":{"start":0,"end":0},"name":"span"}])", InputFormat::quarvel},
      {R"([{"event":"usage","metrics":{"prompt_tokens":10,"completion_tokens":5}}])",
       InputFormat::quarvel},
      {R"([{"metrics":{"accuracy":1}}])", InputFormat::quarvel},
      {R"([{"metrics":{"start":0},"config_name":"c"}])", InputFormat::quarvel},
      // Objects: the keys are tested in a fixed order.
      {R"({"results":[],"table":{"body":[]}})", InputFormat::promptfoo},
      {R"({"results":[{"prompt":{},"provider":"x"}]})", InputFormat::promptfoo},
      {R"({"results":[{"prompt":"p","provider":""}]})", InputFormat::quarvel},
      {R"({"results":[{"prompt":"p","provider":""}],"runs":[]})", InputFormat::langsmith},
      {R"({"results":{"results":[{"prompt":"p","provider":"x"}]}})", InputFormat::quarvel},
      {R"({"table":{"body":{}}})", InputFormat::quarvel},
      {R"({"table":[]})", InputFormat::quarvel},
      {R"({"test_results":[]})", InputFormat::deepeval},
      {R"({"test_results":{}})", InputFormat::quarvel},
      {R"({"spans":[],"test_results":[]})", InputFormat::deepeval},
      {R"({"resourceSpans":[]})", InputFormat::opentelemetry},
      {R"({"spans":[]})", InputFormat::opentelemetry},
      {R"({"records":[],"runs":[]})", InputFormat::langsmith},
      {R"({"runs":{}})", InputFormat::quarvel},
      {R"({"records":[]})", InputFormat::braintrust},
      {R"({"trials":[]})", InputFormat::quarvel},
      {R"({})", InputFormat::quarvel},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(to_string(detect_input_format(row.text).format), to_string(row.expected));
    // The fields-only reader leaves a record to the full reader by these keys alone: every
    // record that is another tool's holds one of them.
    Result<JsonValue> array = parse_json(row.text);
    if (!array.ok() || !array->is_array()) continue;
    for (const JsonValue& record : array->elements()) {
      if (record_format(record) == InputFormat::quarvel) continue;
      EXPECT_TRUE(std::ranges::any_of(element_detection_keys(), [&record](std::string_view key) {
        return record.find(key) != nullptr;
      }));
    }
  }
}

// The files promptfoo and DeepEval write themselves, where no rule above decides.
TEST(DetectInputFormat, ToolsOwnFiles) {
  const struct {
    const char* text;
    InputFormat expected;
  } cases[] = {
      {R"({"evalId":"e","results":{"version":3,"results":[]},"config":{}})",
       InputFormat::promptfoo},
      {R"({"results":{"version":2,"table":{"body":[]}}})", InputFormat::promptfoo},
      {R"({"results":{"version":null,"results":[]}})", InputFormat::quarvel},
      {R"({"results":{"version":3,"table":{"body":{}}}})", InputFormat::quarvel},
      {R"({"results":{"version":3,"results":{}}})", InputFormat::quarvel},
      {R"({"testCases":[{"metricsData":[]}]})", InputFormat::deepeval},
      {R"({"testRunData":{"testCases":[{"metricsData":null}]}})", InputFormat::deepeval},
      {R"({"testCases":[{"name":"t"}]})", InputFormat::quarvel},
      {R"({"testRunData":{"testCases":[]}})", InputFormat::quarvel},
      // The earlier rules and native trials keep their files.
      {R"({"results":{"version":3,"results":[]},"runs":[]})", InputFormat::langsmith},
      {R"({"testCases":[{"metricsData":[]}],"records":[]})", InputFormat::braintrust},
      {R"({"results":{"version":3,"results":[]},"trials":[]})", InputFormat::quarvel},
      {R"({"testCases":[{"metricsData":[]}],"trials":[]})", InputFormat::quarvel},
      {R"({"results":{"version":3,"results":[]},"testCases":[{"metricsData":[]}]})",
       InputFormat::promptfoo},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(to_string(detect_input_format(row.text).format), to_string(row.expected));
  }
}

TEST(DetectInputFormat, HandsOverTheDocumentOnlyWhenTheImporterWouldParseTheSame) {
  EXPECT_TRUE(detect_input_format(" \r\n[1]\t").document.has_value());
  EXPECT_TRUE(detect_input_format(R"({"runs":[]})").document.has_value());
  // A no-break space is trimmed for detection but is no JSON white space.
  EXPECT_FALSE(detect_input_format("\xC2\xA0[1]").document.has_value());
  EXPECT_FALSE(detect_input_format("[1]\xE3\x80\x80").document.has_value());
  EXPECT_FALSE(detect_input_format("a,b\n1,2").document.has_value());
}

TEST(ParseEvalText, ReadsTheNativeFormat) {
  const struct {
    const char* text;
    InputFormat format;
    std::vector<std::string> config_ids;
  } cases[] = {
      {"[]", InputFormat::auto_detect, {}},
      {"  []  ", InputFormat::quarvel, {}},
      {R"([{"configId":"a"},{"configId":"b"}])", InputFormat::auto_detect, {"a", "b"}},
      {R"({"name":"run","trials":[{"configId":"a"}]})", InputFormat::auto_detect, {"a"}},
      {R"({"trials":[]})", InputFormat::quarvel, {}},
      // Elements that hold no trial are skipped beside trials.
      {R"([{"configId":"a"},0,"x",null])", InputFormat::auto_detect, {"a"}},
      {R"([0,{"configId":"a"}])", InputFormat::auto_detect, {"a"}},
      // Forcing the native format skips detection.
      {R"([{"run_type":"llm","configId":"a"}])", InputFormat::quarvel, {"a"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    Result<std::vector<EvalTrial>> trials =
        parse_eval_text(row.text, row.format, builtin_rates());
    ASSERT_TRUE(trials.ok()) << trials.error().message;
    std::vector<std::string> ids;
    for (const EvalTrial& trial : *trials) {
      ids.push_back(trial.config_id);
      EXPECT_TRUE(trial.source_object.has_value());
    }
    EXPECT_EQ(ids, row.config_ids);
  }
}

// A native record is a trial when it names its configuration or its outcome; others beside
// trials are skipped and counted, and data of none is refused, saying what its first record
// holds.
TEST(ParseEvalText, NativeRecordsHoldATrialOnlyByTheirConfigurationOrOutcome) {
  const std::string refusal =
      "Unrecognized evaluation trial format: no record holds a trial (a trial names configId, "
      "config_id, configName, config_name or passed); the first record ";
  const struct {
    const char* text;
    std::vector<std::string> configs;  // each trial's configuration and model, "config/model"
    std::uint64_t skipped = 0;
    std::string error = "";  // what follows "the first record " in the refusal
  } cases[] = {
      {R"([{"configId":"a"},{"config_id":"b"},{"configName":"c"},{"config_name":"d"}])",
       {"a/", "b/", "/", "/"}},
      {R"([{"model":"m","passed":true},{"passed":null}])", {"/m", "/"}},
      {R"([{"configId":"a"},{},null,{"level":"info","model":"m"},7,[{"configId":"x"}]])", {"a/"},
       5},
      {R"({"trials":[{"type":"heartbeat"},{"configId":"a","passed":false}]})", {"a/"}, 1},
      {"[{}]", {}, 0, "is {}."},
      {"[null]", {}, 0, "is null."},
      {R"(["x",{"configId":"a"}])", {"a/"}, 1},
      {R"([{"foo":1},{"level":"info"}])", {}, 0, "holds the key \"foo\"."},
      {R"([{"config":"a","success":true,"cost":1}])", {}, 0,
       "holds the keys \"config\", \"success\", \"cost\"."},
      {R"([{"post":[{"id":"r"}]},{"patch":[{"id":"r"}]}])", {}, 0, "holds the key \"post\"."},
      {R"([{"model":"m","taskId":"t","costUsd":1,"trialId":"x","provider":"p","durationMs":2}])",
       {}, 0,
       "holds the keys \"model\", \"taskId\", \"costUsd\", \"trialId\", \"provider\" and 1 "
       "more."},
      {R"([{"error":{"message":"Rate limit","type":"requests"}}])", {}, 0,
       "holds the key \"error\"."},
  };
  for (InputFormat format : {InputFormat::auto_detect, InputFormat::quarvel}) {
    for (const auto& row : cases) {
      SCOPED_TRACE(std::string(row.text) + " as " + std::string(to_string(format)));
      std::uint64_t skipped = 0;
      Result<std::vector<EvalTrial>> trials =
          parse_eval_text(row.text, format, builtin_rates(), &skipped);
      if (!row.error.empty()) {
        ASSERT_FALSE(trials.ok()) << trials->size() << " trials";
        EXPECT_EQ(trials.error().message, refusal + row.error);
        continue;
      }
      ASSERT_TRUE(trials.ok()) << trials.error().message;
      std::vector<std::string> configs;
      for (const EvalTrial& trial : *trials) {
        configs.push_back(std::string(trial.config_id) + "/" + std::string(trial.model));
      }
      EXPECT_EQ(configs, row.configs);
      EXPECT_EQ(skipped, row.skipped);
    }
  }
  EXPECT_EQ(skipped_records_warning(1),
            "Skipped 1 record that holds no trial (no configId, config_id, configName, "
            "config_name or passed).");
  EXPECT_EQ(skipped_records_warning(3),
            "Skipped 3 records that hold no trial (no configId, config_id, configName, "
            "config_name or passed).");
}

TEST(ParseEvalText, RefusesWithTheParsersTexts) {
  EXPECT_EQ(kUnrecognized.size(), 109u);
  const struct {
    const char* text;
    InputFormat format;
    std::string expected;  // exact, or a prefix when it ends with "Invalid JSON: "
  } cases[] = {
      {"{}", InputFormat::auto_detect, std::string(kUnrecognized)},
      {"42", InputFormat::auto_detect, std::string(kUnrecognized)},
      {"null", InputFormat::auto_detect, std::string(kUnrecognized)},
      {R"("text")", InputFormat::quarvel, std::string(kUnrecognized)},
      {R"({"trials":{}})", InputFormat::auto_detect, std::string(kUnrecognized)},
      {R"({"trials":null})", InputFormat::quarvel, std::string(kUnrecognized)},
      {"", InputFormat::auto_detect, "Invalid JSON: "},
      {"   ", InputFormat::auto_detect, "Invalid JSON: "},
      {"a,b", InputFormat::auto_detect, "Invalid JSON: "},
      {"[1] x", InputFormat::auto_detect, "Invalid JSON: "},
      {"a,b\n1,2", InputFormat::quarvel, "Invalid JSON: "},
      // Detected by content after a no-break space, which JSON does not allow.
      {"\xC2\xA0[]", InputFormat::auto_detect, "Invalid JSON: "},
      {"[]\xC2\xA0", InputFormat::quarvel, "Invalid JSON: "},
      // A JSON format with broken JSON reports the parse before the importer runs.
      {"{", InputFormat::promptfoo, "Invalid JSON: "},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    Result<std::vector<EvalTrial>> trials =
        parse_eval_text(row.text, row.format, builtin_rates());
    ASSERT_FALSE(trials.ok());
    const std::string& message = trials.error().message;
    if (row.expected == "Invalid JSON: ") {
      EXPECT_TRUE(message.starts_with(row.expected)) << message;
      EXPECT_NE(message.find(" at line "), std::string::npos) << message;
      EXPECT_NE(message.find(" column "), std::string::npos) << message;
    } else {
      EXPECT_EQ(message, row.expected);
    }
  }
  // The reader's own description follows the prefix unchanged.
  Result<JsonValue> direct = parse_json("");
  ASSERT_FALSE(direct.ok());
  Result<std::vector<EvalTrial>> empty =
      parse_eval_text("", InputFormat::auto_detect, builtin_rates());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "Invalid JSON: " + direct.error().message);
}

// A text that opens with "{" or "[" and does not parse fails with the reader's text and place,
// whether its format is detected or given; when each of its lines holds one JSON value, the
// failure says how such text is read.
TEST(ParseEvalText, BrokenJsonFailsAtItsPlaceAndJsonLinesAreNamed) {
  const std::string lines = "{\"configId\":\"a\"}\n{\"configId\":\"b\"}\n";
  const std::string hint(kJsonLinesHint);
  const struct {
    const char* name;
    std::string text;
    InputFormat format;
    std::string expected;
  } cases[] = {
      {"JSON Lines", lines, InputFormat::auto_detect,
       "Invalid JSON: trailing characters at line 2 column 1" + hint},
      {"JSON Lines read as native", lines, InputFormat::quarvel,
       "Invalid JSON: trailing characters at line 2 column 1" + hint},
      {"JSON Lines read as promptfoo", lines, InputFormat::promptfoo,
       "Invalid JSON: trailing characters at line 2 column 1" + hint},
      {"values of every kind a line, blank lines, CR LF", "\r\n[1]\r\n \t\r\n  \"x\" \r\n{}",
       InputFormat::auto_detect, "Invalid JSON: trailing characters at line 4 column 3" + hint},
      {"a pretty array cut short", "[\n  {\n    \"configId\": \"a\",\n", InputFormat::auto_detect,
       "Invalid JSON: EOF while parsing an object at line 4 column 1"},
      {"an array with one broken element",
       "[\n{\"configId\":\"a\"},\n{\"configId\":\"b\",},\n{\"configId\":\"c\"}\n]",
       InputFormat::auto_detect, "Invalid JSON: trailing comma at line 3 column 17"},
      {"a byte-order mark before JSON", "\xEF\xBB\xBF[1,\n2]", InputFormat::auto_detect,
       "Invalid JSON: expected value at line 1 column 1"},
      // Not JSON Lines: a line that holds no value, or two, and a single line.
      {"objects a line, one cut short", "{\"a\":1}\n{\"a\":\n{\"a\":3}\n",
       InputFormat::auto_detect, "Invalid JSON: trailing characters at line 2 column 1"},
      {"a value, then a line of text", "{\"a\":1}\nb,c\n", InputFormat::auto_detect,
       "Invalid JSON: trailing characters at line 2 column 1"},
      {"two values on a line", "{\"a\":1} {\"a\":2}\n[3]", InputFormat::auto_detect,
       "Invalid JSON: trailing characters at line 1 column 9"},
      {"a no-break space before the values", "\xC2\xA0{\"a\":1}\n{\"a\":2}",
       InputFormat::auto_detect, "Invalid JSON: expected value at line 1 column 1"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Result<std::vector<EvalTrial>> trials = parse_eval_text(row.text, row.format, builtin_rates());
    ASSERT_FALSE(trials.ok()) << trials->size() << " trials";
    EXPECT_EQ(trials.error().message, row.expected);
  }
  // A text that does not open as JSON is CSV as before; CSV read as such takes any text.
  EXPECT_EQ(detect_input_format("a,{\"b\":1}\n[1,2]").format, InputFormat::csv);
  Result<std::vector<EvalTrial>> table = parse_eval_text(
      "[model],passed,cost_usd\ngpt-4o,yes,0.01\nhaiku,no,0.002\n", InputFormat::auto_detect,
      builtin_rates());
  ASSERT_TRUE(table.ok()) << table.error().message;
  ASSERT_EQ(table->size(), 2u);
  EXPECT_EQ((*table)[0].model, "gpt-4o");
  EXPECT_TRUE((*table)[0].passed);
  EXPECT_EQ((*table)[1].cost_usd, 0.002);
  // JSON Lines read as CSV name no column of trials.
  Result<std::vector<EvalTrial>> as_csv = parse_eval_text(lines, InputFormat::csv, builtin_rates());
  ASSERT_FALSE(as_csv.ok()) << as_csv->size() << " trials";
  EXPECT_EQ(as_csv.error().message, kUnknownColumnsRefusal);
}

// Texts that hold no trial are refused, by the parser's own text, whether detected or given as
// CSV: broken JSON keeps its failure and place, a table must name a known column, and a NUL byte
// is no part of any text of trials (the refusal tells the line and column, in characters, of the
// first). Tables of known columns and native arrays read as before.
TEST(ParseEvalText, TextsThatHoldNoTrialAreRefused) {
  using namespace std::string_literals;
  const std::string table = "model,passed,cost_usd\r\ngpt-4o,yes,0.01\r\n";
  const std::string document = "[{\"configId\":\"gpt-4o\",\"passed\":true},\n{\"configId\":\"b\"}]";
  const std::string unknown(kUnknownColumnsRefusal);
  // The first NUL byte's place; UTF-16 text has its first after its first character.
  const auto nul = [](std::size_t line, std::size_t column) {
    return nul_byte_refusal_text({.line = line, .column = column});
  };
  const std::string wide = nul(1, 2);
  EXPECT_EQ(nul(2000001, 17),
            "the text holds a NUL byte at line 2000001 column 17, which JSON and CSV text never "
            "do: it is likely UTF-16 or UTF-32 without a byte-order mark, or a binary file; save "
            "it as UTF-8");
  const struct {
    const char* name;
    std::string text;
    InputFormat format;
    std::string error;         // the whole failure text; empty when trials are expected
    std::vector<std::string> config_ids;
  } cases[] = {
      {"JSON with a comment",
       "[\n  // nightly\n  {\"configId\": \"gpt-4o\", \"passed\": true, \"costUsd\": 0.01}\n]",
       InputFormat::auto_detect, "Invalid JSON: expected value at line 2 column 3", {}},
      {"JSON5", "{\n  trials: [{configId: 'gpt-4o', passed: true}],\n}", InputFormat::auto_detect,
       "Invalid JSON: key must be a string at line 2 column 3", {}},
      {"a Python repr", "[{'configId': 'gpt-4o',\n  'passed': True}]", InputFormat::auto_detect,
       "Invalid JSON: key must be a string at line 1 column 3", {}},
      {"an array with a leading comma",
       "[,{\"trialId\": \"t1\", \"costUsd\": 1},\n{\"trialId\": \"t2\", \"costUsd\": 2}]",
       InputFormat::auto_detect, "Invalid JSON: expected value at line 1 column 2", {}},
      // Broken JSON whose first line, read as a header, would name a known column.
      {"JSON with a comment on its first line",
       "[ // model, passed, cost per trial\n  {configId: 'a', passed: true, costUsd: 1},\n"
       "  {configId: 'b', passed: false, costUsd: 1}\n]\n",
       InputFormat::auto_detect, "Invalid JSON: expected value at line 1 column 3", {}},
      {"a Python literal of rows",
       "[['model', 'passed', 'cost_usd'],\n ['gpt-4o', True, 0.01],\n ['haiku', False, 0.002]]\n",
       InputFormat::auto_detect, "Invalid JSON: expected value at line 1 column 3", {}},
      {"JSON Lines of arrays",
       "[1718000000, \"success\", \"gpt-4o\", 0.012]\n[1718000001, \"fail\", \"gpt-4o\", 0.01]\n",
       InputFormat::auto_detect,
       "Invalid JSON: trailing characters at line 2 column 1" + std::string(kJsonLinesHint), {}},
      {"an array of arrays cut short", "[[1, \"model\", true, 0.01],\n[", InputFormat::auto_detect,
       "Invalid JSON: EOF while parsing a list at line 2 column 2", {}},
      {"a label header with a template", "[openai:gpt-4o] Say hi to {{name}},passed\nhello,yes\n",
       InputFormat::auto_detect, "Invalid JSON: expected value at line 1 column 2", {}},
      {"JSON Lines, an empty value first",
       "{\"trialId\": \"t1\", \"model\": \"\"}\n{\"trialId\": \"t2\", \"model\": \"gpt-4o\"}\n",
       InputFormat::auto_detect,
       "Invalid JSON: trailing characters at line 2 column 1" + std::string(kJsonLinesHint), {}},
      {"JSON Lines, a wide value first",
       "{\"configId\": \"\xE9\x80\x9A\xE4\xB9\x89\", \"passed\": true}\n{\"configId\": \"b\"}\n",
       InputFormat::auto_detect,
       "Invalid JSON: trailing characters at line 2 column 1" + std::string(kJsonLinesHint), {}},
      {"a trailing comma after an empty prompt",
       "[{\"trialId\": \"t1\", \"prompt\": \"\", \"passed\": true},\n{\"trialId\": \"t2\"},\n]\n",
       InputFormat::auto_detect, "Invalid JSON: trailing comma at line 3 column 1", {}},
      {"a comment after an empty prompt version",
       "[{\"trialId\": \"t1\", \"promptVersion\": \"\"},\n// c\n{\"trialId\": \"t2\"}]\n",
       InputFormat::auto_detect, "Invalid JSON: expected value at line 2 column 1", {}},
      {"a trailing comma after an empty object",
       "[{\"trialId\": \"t1\", \"metadata\": {}, \"model\": \"a\"},\n{\"trialId\": \"t2\"},\n]\n",
       InputFormat::auto_detect, "Invalid JSON: trailing comma at line 3 column 1", {}},
      {"a trailing comma in a nested object",
       "{\"config\": {\n \"threshold\": 0.5,\n},\n\"trials\": [{\"trialId\": \"t1\"}]}\n",
       InputFormat::auto_detect, "Invalid JSON: trailing comma at line 3 column 1", {}},
      {"an HTML error page",
       "<html>\n<head><title>502 Bad Gateway</title></head>\n<body>Sorry, try again.</body>\n"
       "</html>\n",
       InputFormat::auto_detect, unknown, {}},
      {"an HTML error page without a comma", "<html>\n<head><title>502</title></head>\n</html>\n",
       InputFormat::auto_detect, "Invalid JSON: expected value at line 1 column 1", {}},
      {"a Python traceback",
       "Traceback (most recent call last):\n  File \"run.py\", line 3, in <module>\n    main()\n"
       "KeyError: 'model'\n",
       InputFormat::auto_detect, unknown, {}},
      {"a table separated by semicolons", "model;passed;cost_usd\ngpt-4o;yes;0,01\n",
       InputFormat::auto_detect, unknown, {}},
      {"a table of unknown columns given as CSV", "body,language\nHello,French\n", InputFormat::csv,
       unknown, {}},
      {"a JSON document given as CSV", document, InputFormat::csv, unknown, {}},
      {"UTF-16 without a mark: an array", utf16_le(document), InputFormat::auto_detect, wide, {}},
      {"UTF-16 without a mark: a table", utf16_le(table), InputFormat::auto_detect, wide, {}},
      {"UTF-16 without a mark: a table given as CSV", utf16_le(table), InputFormat::csv, wide, {}},
      {"UTF-16 without a mark: an array given as native", utf16_le(document),
       InputFormat::quarvel, wide, {}},
      {"UTF-16 without a mark: given as promptfoo", utf16_le(document), InputFormat::promptfoo,
       wide, {}},
      // Three characters before the "[": a UTF-8 mark, and the bytes FF FE that are none.
      {"UTF-16 after a UTF-8 mark and its own", "\xEF\xBB\xBF\xFF\xFE" + utf16_le(document),
       InputFormat::auto_detect, nul(1, 5), {}},
      {"a NUL byte in a table of known columns", "model,passed\na\0,yes\n"s,
       InputFormat::auto_detect, nul(2, 2), {}},
      {"a NUL byte in a table given as CSV", "model,passed\r\na,yes\r\n\xC3\xA9\0,no\n"s,
       InputFormat::csv, nul(3, 2), {}},
      {"a NUL byte in a string of JSON", "[{\"configId\":\n\"\xE2\x82\xAC\0\"}]"s,
       InputFormat::auto_detect, nul(2, 3), {}},
      {"a NUL byte after JSON", "[]\0"s, InputFormat::auto_detect, nul(1, 3), {}},
      {"a NUL byte after JSON given as promptfoo", "{}\n\0\0"s, InputFormat::promptfoo,
       nul(2, 1), {}},
      // Read as before.
      {"a table of known columns", table, InputFormat::auto_detect, "", {"gpt-4o"}},
      {"a bracketed model header", "[model],passed,cost_usd\ngpt-4o,yes,0.01\n",
       InputFormat::auto_detect, "", {"gpt-4o"}},
      {"a braced model header", "{model},passed,cost_usd\ngpt-4o,yes,0.01\n",
       InputFormat::auto_detect, "", {"gpt-4o"}},
      {"a label header beside a passed column",
       "[openai:gpt-4.1-mini] Tell me a joke,passed\nhello,yes\n", InputFormat::auto_detect, "",
       {"model"}},
      {"a bracketed model header with a name", "[model] name,passed,cost_usd\ngpt-4o,yes,0.01\n",
       InputFormat::auto_detect, "", {"gpt-4o"}},
      {"a header [1]", "[1],config_id\nx,a\n", InputFormat::auto_detect, "", {"a"}},
      {"a header [true]", "[true],model\nx,a\n", InputFormat::auto_detect, "", {"a"}},
      {"a header []", "[],model\nx,a\n", InputFormat::auto_detect, "", {"a"}},
      {"a header {}", "{},model\nx,a\n", InputFormat::auto_detect, "", {"a"}},
      {"one known column of many", "body,language,model\nHello,French,a\n", InputFormat::csv, "",
       {"a"}},
      {"a header alone", "body,language\n", InputFormat::csv, "", {}},
      {"a header and blank records", "body,language\n\n\"\"\n  \n", InputFormat::csv, "", {}},
      {"a native array of values that are no objects", "[1,\n2]", InputFormat::auto_detect,
       "Unrecognized evaluation trial format: no record holds a trial (a trial names configId, "
       "config_id, configName, config_name or passed); the first record is a number.",
       {}},
      {"a native array, an object first", document, InputFormat::auto_detect, "", {"gpt-4o", "b"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Result<std::vector<EvalTrial>> trials = parse_eval_text(row.text, row.format, builtin_rates());
    if (!row.error.empty()) {
      ASSERT_FALSE(trials.ok()) << trials->size() << " trials";
      EXPECT_EQ(trials.error().message, row.error);
      continue;
    }
    ASSERT_TRUE(trials.ok()) << trials.error().message;
    std::vector<std::string> ids;
    for (const EvalTrial& trial : *trials) ids.push_back(trial.config_id);
    EXPECT_EQ(ids, row.config_ids);
  }
}

// A forced or detected format reaches its own importer, and importers take an empty or
// foreign document without failing (the CSV row holds one data line).
TEST(ParseEvalText, DispatchesToTheImporterOfTheFormat) {
  const struct {
    const char* text;
    InputFormat format;
    const char* name;
    std::size_t trials;
  } cases[] = {
      {"model,b\n1,2\n", InputFormat::auto_detect, "csv", 1},
      {"", InputFormat::csv, "csv", 0},
      {R"({"table":{"body":[]}})", InputFormat::auto_detect, "promptfoo", 0},
      {R"({"runs":[]})", InputFormat::auto_detect, "langsmith", 0},
      {R"({"records":[]})", InputFormat::auto_detect, "braintrust", 0},
      {R"({"test_results":[]})", InputFormat::auto_detect, "deepeval", 0},
      {R"({"spans":[]})", InputFormat::auto_detect, "opentelemetry", 0},
      {"{}", InputFormat::promptfoo, "promptfoo", 0},
      {"{}", InputFormat::langsmith, "langsmith", 0},
      {"{}", InputFormat::braintrust, "braintrust", 0},
      {"{}", InputFormat::deepeval, "deepeval", 0},
      {"{}", InputFormat::opentelemetry, "opentelemetry", 0},
      // Each importer reads one record from its own list and nothing from another's, so a
      // format handed to the wrong importer shows.
      {R"({"results":[{}]})", InputFormat::promptfoo, "promptfoo", 1},
      {R"({"results":[{}]})", InputFormat::langsmith, "langsmith", 0},
      {R"({"runs":[{}]})", InputFormat::langsmith, "langsmith", 1},
      {R"({"runs":[{}]})", InputFormat::braintrust, "braintrust", 0},
      {R"({"records":[{}]})", InputFormat::braintrust, "braintrust", 1},
      {R"({"records":[{}]})", InputFormat::deepeval, "deepeval", 0},
      {R"({"test_results":[{}]})", InputFormat::deepeval, "deepeval", 1},
      {R"({"test_results":[{}]})", InputFormat::opentelemetry, "opentelemetry", 0},
      {R"({"spans":[{}]})", InputFormat::opentelemetry, "opentelemetry", 1},
      {R"({"spans":[{}]})", InputFormat::promptfoo, "promptfoo", 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.name) + ": " + row.text);
    Result<std::vector<EvalTrial>> trials =
        parse_eval_text(row.text, row.format, builtin_rates());
    ASSERT_TRUE(trials.ok()) << trials.error().message;
    EXPECT_EQ(trials->size(), row.trials);
  }
}

// Whether a tool's completion count already holds its reasoning tokens: promptfoo's, LangSmith's
// and Braintrust's do (the provider's output count, of which reasoning is a part); the native
// form and CSV count them apart, and OpenTelemetry spans and DeepEval results give no reasoning
// count at all.
TEST(ParseEvalText, SaysWhetherTheCompletionCountHoldsTheReasoningTokens) {
  const struct {
    const char* text;
    InputFormat format;
    bool inside;
  } cases[] = {
      {R"({"results":[{"response":{"tokenUsage":{"prompt":37,"completion":245,
           "completionDetails":{"reasoning":192}}}}]})",
       InputFormat::promptfoo, true},
      {R"([{"tokenUsage":{"prompt":37,"completion":245,"reasoning":192}}])",
       InputFormat::promptfoo, true},
      {R"({"runs":[{"prompt_tokens":37,"completion_tokens":245,"reasoning_tokens":192}]})",
       InputFormat::langsmith, true},
      {R"({"records":[{"metrics":{"prompt_tokens":37,"completion_tokens":245,
           "reasoning_tokens":192}}]})",
       InputFormat::braintrust, true},
      {R"([{"configId":"c","promptTokens":37,"completionTokens":53,"reasoningTokens":192}])",
       InputFormat::quarvel, false},
      {"model,prompt_tokens,completion_tokens,reasoning_tokens\nm,37,53,192\n", InputFormat::csv,
       false},
      {R"({"spans":[{"model":"gpt-5","gen_ai.usage.input_tokens":37,
           "gen_ai.usage.output_tokens":245}]})",
       InputFormat::opentelemetry, false},
      {R"({"test_results":[{"name":"t"}]})", InputFormat::deepeval, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    Result<std::vector<EvalTrial>> trials =
        parse_eval_text(row.text, row.format, builtin_rates());
    ASSERT_TRUE(trials.ok()) << trials.error().message;
    ASSERT_EQ(trials->size(), 1u);
    EXPECT_EQ((*trials)[0].reasoning_in_completion, row.inside);
  }
}

}  // namespace
}  // namespace quarvel
