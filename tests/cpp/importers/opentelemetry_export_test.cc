// OpenTelemetry traces: spans grouped into trials, model spans as steps, unpriced steps priced
// from the built-in catalog. Expected values are worked out by hand from the importer's rules
// and the built-in catalog's rows (gpt-4o: 2.5 / 10 USD per million, cached 1.25).
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "common/time_text.h"
#include "import_test_support.h"
#include "importers/internal/export_readers.h"
#include "pricing/pricing_catalog.h"

namespace quarvel {
namespace {

using testing::expect_field_cases;
using testing::expect_trial_fields;
using testing::FieldCase;
using testing::import_trials;
using testing::same_json;

JsonValue json(std::string_view text) {
  Result<JsonValue> value = parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : JsonValue();
}

TEST(OtelAttribute, ReadsDirectOtlpAndMapForms) {
  const struct {
    const char* span;
    const char* name;
    const char* expected;  // nullptr: no attribute
  } cases[] = {
      {R"({"model":"a","attributes":{"model":"b"}})", "model", R"("a")"},
      {R"({"attributes":{"model":"b"}})", "model", R"("b")"},
      {R"({"model":"a","attributes":[{"key":"model","value":{"stringValue":"b"}}]})", "model",
       R"("a")"},
      {R"({"attributes":{"model":null}})", "model", "null"},
      {R"({"attributes":{}})", "model", nullptr},
      {R"({"attributes":"model"})", "model", nullptr},
      {R"("model")", "model", nullptr},
      // OTLP entries: the typed value unwrapped.
      {R"({"attributes":[{"key":"k","value":{"stringValue":"s","intValue":1}}]})", "k", R"("s")"},
      {R"({"attributes":[{"key":"k","value":{"intValue":"1200"}}]})", "k", "1200"},
      {R"({"attributes":[{"key":"k","value":{"intValue":"+12"}}]})", "k", "12"},
      {R"({"attributes":[{"key":"k","value":{"intValue":"-0012"}}]})", "k", "-12"},
      {R"({"attributes":[{"key":"k","value":{"intValue":-5}}]})", "k", "-5"},
      {R"({"attributes":[{"key":"k","value":{"intValue":"-9223372036854775808"}}]})", "k",
       "-9223372036854775808"},
      // Integers that do not fit, or texts that are not whole integers, fall through.
      {R"({"attributes":[{"key":"k","value":{"intValue":"9223372036854775808","doubleValue":1.5}}]})",
       "k", "1.5"},
      {R"({"attributes":[{"key":"k","value":{"intValue":9223372036854775808}}]})", "k",
       R"({"intValue":9223372036854775808})"},
      {R"({"attributes":[{"key":"k","value":{"intValue":"1.5"}}]})", "k", R"({"intValue":"1.5"})"},
      {R"({"attributes":[{"key":"k","value":{"intValue":"+-1"}}]})", "k", R"({"intValue":"+-1"})"},
      {R"({"attributes":[{"key":"k","value":{"intValue":2.0,"boolValue":true}}]})", "k", "true"},
      {R"({"attributes":[{"key":"k","value":{"doubleValue":"0.5"}}]})", "k", R"({"doubleValue":"0.5"})"},
      {R"({"attributes":[{"key":"k","value":7}]})", "k", "7"},
      // The first entry whose key matches and that has a value.
      {R"({"attributes":[5,{"key":1,"value":1},{"key":"k"},{"key":"k","value":{"stringValue":"b"}},
                         {"key":"k","value":{"stringValue":"c"}}]})",
       "k", R"("b")"},
      {R"({"attributes":[{"key":"K","value":{"stringValue":"b"}}]})", "k", nullptr},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.span) + " " + row.name);
    std::optional<JsonValue> value = read_otel_attribute(json(row.span), row.name);
    if (row.expected == nullptr) {
      EXPECT_FALSE(value.has_value());
    } else {
      ASSERT_TRUE(value.has_value());
      EXPECT_TRUE(same_json(*value, json(row.expected))) << testing::json_text(*value);
    }
  }
}

TEST(OtelTraces, OtlpAgentTrace) {
  const char* text = R"({"resourceSpans":[7,{"scopeSpans":{}},{"resource":{},"scopeSpans":[null,{"spans":[
      {"traceId":"t1","spanId":"root","parentSpanId":"","name":"agent",
       "startTimeUnixNano":"1000","endTimeUnixNano":"250001000","status":{"code":1}},
      {"traceId":"t1","spanId":"s1","parentSpanId":"root","name":"plan",
       "attributes":[{"key":"gen_ai.request.model","value":{"stringValue":"gpt-4o"}},
                     {"key":"gen_ai.system","value":{"stringValue":"openai"}},
                     {"key":"gen_ai.usage.input_tokens","value":{"intValue":"1200"}},
                     {"key":"gen_ai.usage.output_tokens","value":{"intValue":300}},
                     {"key":"gen_ai.usage.cost","value":{"doubleValue":0.002}}],
       "startTimeUnixNano":0,"endTimeUnixNano":100000000},
      {"traceId":"t1","spanId":"s2","parentSpanId":"root",
       "attributes":[{"key":"gen_ai.response.model","value":{"stringValue":"claude-3-5-sonnet"}},
                     {"key":"gen_ai.operation.name","value":{"stringValue":"chat"}}],
       "status":{"code":"STATUS_CODE_ERROR"}}]}]}]})";
  std::vector<EvalTrial> trials = import_trials(text, InputFormat::auto_detect);
  ASSERT_EQ(trials.size(), 1u);
  expect_trial_fields(trials[0], R"({"trialId":"root","taskId":"t1","configId":"agent",
      "configName":"agent","model":"gpt-4o","provider":"openai","costUsd":0.002,"passed":true,
      "durationMs":250,"promptTokens":1200,"completionTokens":300,"cachedTokens":null,
      "promptVersion":null,"metadata":null,"steps":[
        {"step":"plan","model":"gpt-4o","provider":"openai","costUsd":0.002,"durationMs":100,
         "promptTokens":1200,"completionTokens":300,"passed":true},
        {"step":"chat","model":"claude-3-5-sonnet","provider":"anthropic","costUsd":0,
         "passed":false}]})");
}

// The importer prices with the rates it is handed, asks for them only when a span needs
// pricing, and prices nothing without them.
int acme_source_calls = 0;
std::span<const ModelRate> acme_rates() {
  ++acme_source_calls;
  static const std::vector<ModelRate> rates = [] {
    ModelRate rate;
    rate.provider = "acme";
    rate.model = "acme-large";
    rate.prompt_usd_per_million = 4;
    rate.completion_usd_per_million = 8;
    return std::vector<ModelRate>{rate};
  }();
  return rates;
}

TEST(OtelTraces, PricesWithTheRatesItIsHanded) {
  const char* priced = R"({"spans":[
      {"traceId":"t","spanId":"a","attributes":{"gen_ai.request.model":"acme-large",
        "gen_ai.system":"acme","gen_ai.usage.prompt_tokens":1000,"gen_ai.usage.completion_tokens":500}},
      {"traceId":"t","spanId":"b","parentSpanId":"a","attributes":{"gen_ai.request.model":"acme-large",
        "gen_ai.system":"acme","gen_ai.usage.prompt_tokens":1000,"gen_ai.usage.completion_tokens":500}}]})";
  const char* carries_its_cost = R"({"spans":[{"traceId":"t","attributes":{
      "gen_ai.request.model":"acme-large","gen_ai.usage.prompt_tokens":1000,"gen_ai.usage.cost":1}}]})";
  const struct {
    const char* name;
    const char* text;
    SpanRateSource source;
    double cost;  // of the one trial
    int calls;    // of the source
  } cases[] = {
      {"handed rates, asked for once", priced, &acme_rates, 0.016, 1},
      {"the built-in catalog has no such model", priced, &embedded_catalog_rates, 0, 0},
      {"no rates", priced, nullptr, 0, 0},
      {"no span needs pricing", carries_its_cost, &acme_rates, 1, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    acme_source_calls = 0;
    Result<std::vector<EvalTrial>> trials =
        parse_opentelemetry_export(json(row.text), row.source);
    ASSERT_TRUE(trials.ok());
    ASSERT_EQ(trials->size(), 1u);
    EXPECT_DOUBLE_EQ((*trials)[0].cost_usd, row.cost);
    EXPECT_EQ(acme_source_calls, row.calls);
  }
}

// Each row is imported as a one-span trace through {"spans": [...]}; checks the trial.
TEST(OtelTraces, SpanRules) {
  const FieldCase cases[] = {
      // Pricing of steps without a cost, from the built-in catalog.
      {R"({"attributes":{"gen_ai.request.model":"gpt-4o","gen_ai.usage.prompt_tokens":1000,
                         "gen_ai.usage.completion_tokens":500}})",
       R"({"provider":"openai","costUsd":0.0075})"},
      {R"({"attributes":{"gen_ai.request.model":"gpt-4o","gen_ai.usage.prompt_tokens":1000,
                         "gen_ai.usage.cached_tokens":400,"gen_ai.usage.completion_tokens":500}})",
       R"({"costUsd":0.007})"},
      {R"({"attributes":{"gen_ai.request.model":" GPT-4o ","gen_ai.system":"OpenAI",
                         "gen_ai.usage.completion_tokens":500,"gen_ai.usage.cost":0}})",
       R"({"provider":"OpenAI","costUsd":0.005})"},
      {R"({"attributes":{"gen_ai.request.model":"gpt-4o","gen_ai.usage.prompt_tokens":"1000",
                         "gen_ai.usage.completion_tokens":500}})",
       R"({"promptTokens":0,"costUsd":0.005})"},
      {R"({"attributes":{"gen_ai.request.model":"gpt-4o","gen_ai.usage.prompt_tokens":1000,
                         "gen_ai.usage.cost":0.002}})",
       R"({"costUsd":0.002})"},
      {R"({"attributes":{"gen_ai.request.model":"gpt-4o","gen_ai.usage.prompt_tokens":1000,
                         "gen_ai.usage.cost":"0.5","cost_usd":0.003}})",
       R"({"costUsd":0.003})"},
      {R"({"attributes":{"gen_ai.request.model":"gpt-4o","gen_ai.provider":"azure",
                         "gen_ai.usage.prompt_tokens":1000}})",
       R"({"provider":"azure","costUsd":0})"},
      {R"({"attributes":{"gen_ai.request.model":"mistral-large-2","gen_ai.usage.prompt_tokens":1000,
                         "gen_ai.usage.completion_tokens":500}})",
       R"({"provider":"unknown","costUsd":0})"},
      {R"({"attributes":{"model":"o3-mini"}})", R"({"provider":"openai","model":"o3-mini"})"},
      {R"({"attributes":{"model":"gemini-pro"}})", R"({"provider":"google"})"},
      // Models: texts or numbers, the first of three names.
      {R"({"attributes":{"gen_ai.request.model":true,"gen_ai.response.model":4}})",
       R"({"model":"4","configId":"4"})"},
      {R"({"attributes":{"model":2.0}})", R"({"model":"2.0"})"},
      // An empty model still makes a step: no trial model, but its inferred provider.
      {R"({"attributes":{"model":""}})",
       R"({"model":"compound","provider":"unknown","configId":"otel-pipeline"})"},
      {R"({"name":"x","attributes":{"gen_ai.request.model":null}})",
       R"({"model":"compound","provider":"custom","costUsd":0,"promptTokens":0,
           "completionTokens":0,"steps":null,"configId":"x"})"},
      // Outcomes: error codes fail; a status text counts on the root only.
      {R"({"status":{"code":2}})", R"({"passed":false})"},
      {R"({"status":{"code":2.0}})", R"({"passed":false})"},
      {R"({"status":{"code":1,"message":"ERROR"}})", R"({"passed":true})"},
      {R"({"status":{"code":"error"}})", R"({"passed":true})"},
      {R"({"status":"error"})", R"({"passed":false})"},
      {R"({"status":"Error"})", R"({"passed":false})"},
      {R"({"status":"ERROR!"})", R"({"passed":true})"},
      {R"({"status":["ERROR"]})", R"({"passed":true})"},
      // Durations from nanosecond times.
      {R"({"startTimeUnixNano":"1000","endTimeUnixNano":250001000})", R"({"durationMs":250})"},
      {R"({"start_time":1e3,"end_time":"2.5e8"})", R"({"durationMs":249.999})"},
      {R"({"startTimeUnixNano":"2024-01-01T00:00:00Z","start_time":"0","endTimeUnixNano":5e6})",
       R"({"durationMs":5})"},
      {R"({"startTimeUnixNano":"2024-01-01T00:00:00Z","endTimeUnixNano":5e6})",
       R"({"durationMs":null})"},
      {R"({"startTimeUnixNano":10,"endTimeUnixNano":5})", R"({"durationMs":null})"},
      {R"({"startTimeUnixNano":5,"endTimeUnixNano":5})", R"({"durationMs":0})"},
      // Times that read as NaN or infinity measure nothing; the snake_case time is tried next.
      {R"({"startTimeUnixNano":"nan","endTimeUnixNano":5})", R"({"durationMs":null})"},
      {R"({"startTimeUnixNano":0,"endTimeUnixNano":"NaN"})", R"({"durationMs":null})"},
      {R"({"startTimeUnixNano":"-inf","endTimeUnixNano":"Infinity"})", R"({"durationMs":null})"},
      {R"({"startTimeUnixNano":"inf","endTimeUnixNano":"inf"})", R"({"durationMs":null})"},
      {R"({"startTimeUnixNano":"inf","start_time":"1e6","endTimeUnixNano":"1e400"})",
       R"({"durationMs":null})"},
      {R"({"startTimeUnixNano":"inf","start_time":"1e6","endTimeUnixNano":3e6})",
       R"({"durationMs":2})"},
      // Large epoch times are subtracted as doubles: 1700000000250000000 rounds to
      // 1700000000249999872 (doubles near 1.7e18 are 256 apart).
      {R"({"startTimeUnixNano":1700000000000000000,"endTimeUnixNano":"1700000000250000000"})",
       R"({"durationMs":249.999872})"},
      // Configuration text: the root's name, else "service.name", else the first step's
      // model, else "otel-pipeline" (the trial's model is "compound" then).
      {R"({"name":"","attributes":{"service.name":7,"model":"m"}})", R"({"configId":"7"})"},
      {R"({"attributes":{"service.name":"","model":"m"}})", R"({"configId":""})"},
      {R"({"attributes":{"service.name":true,"model":"m"}})", R"({"configId":"m"})"},
      {R"({"name":5,"attributes":{"service.name":"svc"}})", R"({"configId":"5"})"},
      {R"({})", R"({"configId":"otel-pipeline","configName":"otel-pipeline","model":"compound",
                    "passed":true})"},
      {R"({"attributes":{"model":"m"}})", R"({"configId":"m","configName":"m","model":"m"})"},
  };
  expect_field_cases(cases, R"({"spans":[)", "]}", InputFormat::opentelemetry);
}

TEST(OtelTraces, StepRules) {
  const struct {
    const char* span;
    const char* expected_step;
  } cases[] = {
      {R"({"name":"n","attributes":{"model":"m","step":3,"gen_ai.operation.name":"op"}})",
       R"({"step":"3","model":"m","provider":"unknown","costUsd":0,"passed":true})"},
      {R"({"name":"n","attributes":{"model":"m","step":null,"gen_ai.operation.name":"op"}})",
       R"({"step":"op","model":"m","provider":"unknown","costUsd":0,"passed":true})"},
      {R"({"name":"n","attributes":{"model":"m"}})",
       R"({"step":"n","model":"m","provider":"unknown","costUsd":0,"passed":true})"},
      // A status text fails the trial of this root span, but not its step.
      {R"({"name":"n","model":"m","status":"error"})",
       R"({"step":"n","model":"m","provider":"unknown","costUsd":0,"passed":true})"},
      {R"({"name":0,"model":"m","status":{"code":"STATUS_CODE_ERROR"}})",
       R"({"step":"step","model":"m","provider":"unknown","costUsd":0,"passed":false})"},
      {R"({"model":"m","provider":"p","gen_ai.usage.input_tokens":3,
           "gen_ai.usage.completion_tokens":4,"startTimeUnixNano":0,"endTimeUnixNano":2e6})",
       R"({"step":"step","model":"m","provider":"p","costUsd":0,"durationMs":2,
           "promptTokens":3,"completionTokens":4,"passed":true})"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.span);
    std::vector<EvalTrial> trials =
        import_trials(std::string("[") + row.span + "]", InputFormat::opentelemetry);
    ASSERT_EQ(trials.size(), 1u);
    ASSERT_TRUE(trials[0].steps.has_value());
    ASSERT_EQ(trials[0].steps->size(), 1u);
    EXPECT_TRUE(same_json(serialize_step(trials[0].steps->front()), json(row.expected_step)))
        << testing::json_text(serialize_step(trials[0].steps->front()));
  }
}

TEST(OtelTraces, GroupingAndRoots) {
  const char* text = R"([
      {"trace_id":"b","span_id":"b-child","parent_span_id":"b-root","model":"m2",
       "gen_ai.usage.prompt_tokens":5},
      {"traceId":"a","spanId":"a1","parentSpanId":"x","name":"first"},
      {"traceId":"a","spanId":"a2","parentSpanId":"y","name":"second"},
      {"trace_id":"b","span_id":"b-root","parent_span_id":null,"name":"b-agent",
       "status":{"code":2},"model":"m1","gen_ai.usage.prompt_tokens":7},
      {"name":"lonely"},
      {"traceId":0,"trace_id":"","spanId":"","span_id":0,"parentSpanId":[],"parent_span_id":"p",
       "name":"c"},
      {"traceId":"d","parentSpanId":0,"parent_span_id":"p","name":"d-child"},
      {"traceId":"d","parentSpanId":"","parent_span_id":"p","name":"d-root"}])";
  // Named: in auto, the records without what every span holds are no spans.
  std::vector<EvalTrial> trials = import_trials(text, InputFormat::opentelemetry);
  ASSERT_EQ(trials.size(), 5u);
  // Traces in order of first appearance; the root is the first span without a parent, and is a
  // step too when it names a model. The trial takes the first step's model.
  expect_trial_fields(trials[0], R"({"taskId":"b","trialId":"b-root","configId":"b-agent",
      "model":"m2","passed":false,"promptTokens":12,"completionTokens":0})");
  ASSERT_TRUE(trials[0].steps.has_value());
  EXPECT_EQ(trials[0].steps->size(), 2u);
  EXPECT_EQ(trials[0].steps->at(0).passed, std::optional<bool>(true));
  EXPECT_EQ(trials[0].steps->at(1).passed, std::optional<bool>(false));
  // Every span has a parent: the first span is the root.
  expect_trial_fields(trials[1], R"({"taskId":"a","trialId":"a1","configId":"first"})");
  // Spans without trace ids are traces of their own, keyed by their position.
  expect_trial_fields(trials[2], R"({"taskId":"trace_4","trialId":"otel-trace_4",
                                     "configId":"lonely"})");
  // A truthy parent id with an empty text is no parent, and hides the snake_case one.
  expect_trial_fields(trials[3], R"({"taskId":"trace_5","trialId":"otel-trace_5","configId":"c"})");
  expect_trial_fields(trials[4], R"({"taskId":"d","configId":"d-child"})");
}

TEST(OtelTraces, ShapesOfTheExport) {
  const struct {
    const char* text;
    std::size_t count;
  } cases[] = {
      {R"({"resourceSpans":[],"spans":[{"traceId":"t"}]})", 0},
      {R"({"resourceSpans":{},"spans":[{"traceId":"t"},{"traceId":"u"}]})", 2},
      {R"({"resourceSpans":[{"scopeSpans":[{"spans":[1,"x",null]}]}]})", 3},
      {R"({"spans":{}})", 0},
      {R"({"data":[{"spans":[{}]}]})", 0},
      {"[]", 0},
      {"42", 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(import_trials(row.text, InputFormat::opentelemetry).size(), row.count);
  }
  // Span elements that are not objects still make traces, with every default.
  std::vector<EvalTrial> trials = import_trials("[1]", InputFormat::opentelemetry);
  ASSERT_EQ(trials.size(), 1u);
  expect_trial_fields(trials[0], R"({"trialId":"otel-trace_0","taskId":"trace_0",
      "configId":"otel-pipeline","model":"compound","provider":"custom","passed":true,
      "durationMs":null,"steps":null})");
}

// Dated catalog rows: today's UTC date chooses between gemini-3.8-flash's two rows
// (0.75 / 3.75 until 2026-12-31, 1.5 / 7.5 from 2027-01-01).
TEST(OtelTraces, TodayChoosesDatedRate) {
  const double expected = format_today_date() <= "2026-12-31" ? 0.002625 : 0.00525;
  std::vector<EvalTrial> trials = import_trials(
      R"([{"traceId":"t","spanId":"s","attributes":{"gen_ai.request.model":"gemini-flash",
          "gen_ai.system":"google","gen_ai.usage.prompt_tokens":1000,
          "gen_ai.usage.completion_tokens":500}}])",
      InputFormat::auto_detect);
  ASSERT_EQ(trials.size(), 1u);
  EXPECT_EQ(trials[0].cost_usd, expected);
}

}  // namespace
}  // namespace quarvel
