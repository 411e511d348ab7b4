// The trial record: lenient reading, writing back over the source object, fresh writing.
#include "trials/trial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <optional>
#include <string>
#include <utility>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "support/same_trial.h"

// GCC 12 warns about members left out of designated initializers, which is how these tests
// build records on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quarvel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Parses text the test itself wrote. A parse failure is recorded as a test failure naming the
// text, and an empty JsonValue is returned so that the test can go on.
JsonValue json(std::string_view text) {
  Result<JsonValue> value = parse_json(text);
  EXPECT_TRUE(value.ok()) << text << ": " << (value.ok() ? "" : value.error().message);
  return value.ok() ? std::move(value).value() : JsonValue();
}

// Compact form, without spaces or line breaks, so expected strings can be compared exactly.
std::string compact(const JsonValue& value) { return to_json_text(value, false); }

// Reads an object's text straight into a record; nothing when the reader refuses it.
std::optional<EvalTrial> read_text(std::string_view text, const TrialTextOptions& options = {}) {
  // The reader gets the shared bytes besides the view, so the trial can keep pieces of the text
  // after this function returns; whole->source_object.text() below depends on that.
  TrialTextReader reader(options);
  auto bytes = std::make_shared<const std::string>(text);
  std::size_t pos = 0;
  EvalTrial trial;
  // On success, pos ends just past the object.
  if (!reader.read(*bytes, pos, 1, bytes, trial)) return std::nullopt;
  // Anything but white space after the object, as in "{} x", makes the whole read count as
  // refused, so only a text holding exactly one object is taken.
  if (skip_json_white_space(*bytes, pos) != bytes->size()) return std::nullopt;
  return trial;
}

// parse_trial of the text's value. Every test reading a trial this way also checks that reading
// the text straight into a record gives the same trial (or, for a value that is no object, that
// the text reader leaves it to parse_trial).
EvalTrial read(std::string_view text) {
  // For bad text, json() records a failure and parse_trial then reads the empty value that came
  // back.
  JsonValue value = json(text);
  EvalTrial trial = parse_trial(value);
  std::optional<EvalTrial> fast = read_text(text);
  // The text reader takes only objects. For "[1,2]", "42" and the like it must refuse, leaving the
  // value to parse_trial.
  EXPECT_EQ(fast.has_value(), value.is_object()) << text;
  if (fast) {
    // same_trial names the first field that differs.
    EXPECT_TRUE(testing::same_trial(*fast, trial)) << text;
  }
  return trial;
}

// Text fields: expected values follow ECMAScript String() (checked in Node with String(v)).
struct TextCase {
  const char* input;
  // Gets one text field as an optional, so fields held as optional SharedText and plain
  // std::string fields fit one table; nullopt in `expected` means the field is absent.
  std::function<std::optional<std::string>(const EvalTrial&)> field;
  std::optional<std::string> expected;
};

// Turns an optional SharedText into an optional std::string so that EXPECT_EQ can compare it with
// the table.
std::optional<std::string> text_of(const std::optional<SharedText>& text) {
  if (!text) return std::nullopt;
  return text->str();
}

auto trial_id = [](const EvalTrial& t) { return text_of(t.trial_id); };
auto task_id = [](const EvalTrial& t) { return text_of(t.task_id); };
// These fields are plain strings: wrapped in an optional they never read as nullopt, and a missing
// key gives "".
auto config_id = [](const EvalTrial& t) { return std::optional<std::string>(t.config_id); };
auto config_name = [](const EvalTrial& t) { return std::optional<std::string>(t.config_name); };
auto model = [](const EvalTrial& t) { return std::optional<std::string>(t.model); };
auto provider = [](const EvalTrial& t) { return std::optional<std::string>(t.provider); };
auto prompt_version = [](const EvalTrial& t) { return text_of(t.prompt_version); };
auto error_category = [](const EvalTrial& t) { return text_of(t.error_category); };
auto error_message = [](const EvalTrial& t) { return text_of(t.error_message); };

// Worked cases: "taskId":"" is falsy, so "task_id":"t1" is taken; but "trialId":"" is present and
// not null, so it wins over "trial_id":"x". Numbers print as JavaScript does, so 9007199254740993,
// which no double holds, reads as 9007199254740992. Arrays join their elements with commas and
// print null as nothing, so [1,[2,null]] gives "1,2,".
TEST(ParseTrial, ReadsTextFieldsLeniently) {
  const TextCase cases[] = {
      // The task id takes the first truthy key.
      {R"({"taskId":"","task_id":"t1"})", task_id, "t1"},
      {R"({"taskId":0,"task_id":"t1"})", task_id, "t1"},
      {R"({"taskId":false,"task_id":"t1"})", task_id, "t1"},
      {R"({"taskId":5})", task_id, "5"},
      {R"({"taskId":""})", task_id, std::nullopt},
      {R"({"taskId":"","task_id":""})", task_id, std::nullopt},
      // Other ids take the first key that is present and not null.
      {R"({"trialId":""})", trial_id, ""},
      {R"({"trialId":"","trial_id":"x"})", trial_id, ""},
      {R"({"trialId":null,"trial_id":7})", trial_id, "7"},
      {R"({"trial_id":false})", trial_id, "false"},
      {R"({"trialId":1e21})", trial_id, "1e+21"},
      {R"({"trialId":2.50})", trial_id, "2.5"},
      {R"({"trialId":-0.0})", trial_id, "0"},
      {R"({"trialId":0.0000001})", trial_id, "1e-7"},
      {R"({"trialId":9007199254740993})", trial_id, "9007199254740992"},
      {R"({"trialId":-9007199254740993})", trial_id, "-9007199254740992"},
      {R"({"trialId":18446744073709551615})", trial_id, "18446744073709552000"},
      {R"({"trialId":[1,[2,null]]})", trial_id, "1,2,"},
      {R"({"trialId":[]})", trial_id, ""},
      {R"({"trialId":[[],[[]]]})", trial_id, ","},
      {R"({"trialId":[{"a":1},true]})", trial_id, "[object Object],true"},
      {R"({"trialId":{}})", trial_id, "[object Object]"},
      {R"({"configId":null,"config_id":"c"})", config_id, "c"},
      {R"({"configId":"a","config_id":"c"})", config_id, "a"},
      {R"({})", config_id, ""},
      {R"({"configName":null})", config_name, ""},
      {R"({"config_name":3})", config_name, "3"},
      {R"({"model":3})", model, "3"},
      {R"({"model":null})", model, ""},
      {R"({"provider":"openai"})", provider, "openai"},
      {R"({"prompt_version":"v2"})", prompt_version, "v2"},
      {R"({"promptVersion":null})", prompt_version, std::nullopt},
      {R"({"errorMessage":null,"error_message":"boom"})", error_message, "boom"},
      // The error category: "errorCategory" whenever that key exists, and only a truthy value.
      {R"({"errorCategory":"","error_category":"timeout"})", error_category, std::nullopt},
      {R"({"errorCategory":null,"error_category":"timeout"})", error_category, std::nullopt},
      {R"({"errorCategory":0})", error_category, std::nullopt},
      {R"({"errorCategory":404})", error_category, "404"},
      {R"({"error_category":"timeout"})", error_category, "timeout"},
      // Keys are exact and case-sensitive.
      {R"({"TrialId":"x","trialid":"y"})", trial_id, std::nullopt},
  };
  // SCOPED_TRACE puts the input on every failure in this row.
  for (const TextCase& row : cases) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(row.field(read(row.input)), row.expected);
  }
}

// Worked cases: "costUsd":null is present, so "cost_usd" is not consulted and the cost is 0.
// Strings are trimmed and then read as decimals: "0x10", "1 000" and "nan" give 0, while
// "Infinity", "inf" and an overflowing "1e400" give infinity. true gives 1, and arrays and objects
// give 0.
TEST(ParseTrial, ReadsCostByTheCostRule) {
  const struct {
    const char* input;
    double expected;
  } cases[] = {
      {R"({"costUsd":0.5})", 0.5},
      {R"({"cost_usd":0.5})", 0.5},
      {R"({"costUsd":null,"cost_usd":0.5})", 0},  // snake_case only when the key is missing
      {R"({"costUsd":" 0.25 "})", 0.25},
      {"{\"costUsd\":\"\xC2\xA0" "0.25\xE2\x80\x83\"}", 0.25},  // Unicode white space trimmed
      {R"({"costUsd":"abc"})", 0},
      {R"({"costUsd":"0x10"})", 0},
      {R"({"costUsd":"1 000"})", 0},
      {R"({"costUsd":""})", 0},
      {R"({"costUsd":"nan"})", 0},
      {R"({"costUsd":"Infinity"})", kInf},
      {R"({"costUsd":"inf"})", kInf},
      {R"({"costUsd":"1e400"})", kInf},
      {R"({"costUsd":"-1e400"})", -kInf},
      {R"({"costUsd":"+.5"})", 0.5},
      {R"({"costUsd":true})", 1},
      {R"({"costUsd":false})", 0},
      {R"({"costUsd":[1]})", 0},
      {R"({"costUsd":{"v":1}})", 0},
      {R"({"costUsd":12})", 12},
      {R"({"costUsd":-3})", -3},
      {R"({})", 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.input);
    // Exact comparison of doubles; no row expects NaN, which would never compare equal.
    EXPECT_EQ(read(row.input).cost_usd, row.expected);
  }
}

// Any non-empty string is truthy, "false" and "0" included. -0 is falsy like 0, and empty arrays
// and objects are truthy.
TEST(IsTruthy, FollowsEcmaScript) {
  const struct {
    const char* input;
    bool expected;
  } cases[] = {
      {R"("false")", true}, {R"("0")", true},  {R"("")", false}, {"0", false},
      {"0.0", false},       {"-0.0", false},   {"-0", false},    {"false", false},
      {"null", false},      {"[]", true},      {"{}", true},     {"1", true},
      {"-1", true},         {"1e-300", true},  {"true", true},   {R"(" ")", true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.input);
    JsonValue value = json(row.input);
    EXPECT_EQ(is_truthy(&value), row.expected);
    // The trial's outcome is the truthiness of "passed".
    JsonValue trial = JsonValue::object();
    // Puts each row's value under "passed", so the outcome is checked against is_truthy for every
    // row.
    trial.set("passed", value);
    EXPECT_EQ(parse_trial(trial).passed, row.expected);
  }
  // JSON text has no NaN, so the value is built directly.
  JsonValue nan = JsonValue::number(kNaN);
  EXPECT_FALSE(is_truthy(&nan));
  // A null pointer stands for an absent key: it is falsy and has no text.
  EXPECT_FALSE(is_truthy(nullptr));
  EXPECT_EQ(value_to_text(nullptr), std::nullopt);
  EXPECT_EQ(value_to_text(&nan), "NaN");
}

// Worked cases: a string in "durationMs" falls through to "duration_ms":95, but a number there
// (120) wins. true is not a number either. Token counts are read only from their camelCase keys,
// and numeric strings are not taken.
TEST(ParseTrial, TakesDurationsAndTokensFromNumbersOnly) {
  const struct {
    const char* input;
    std::optional<double> duration;
    std::optional<double> prompt_tokens;
  } cases[] = {
      {R"({"durationMs":"120","duration_ms":95})", 95, std::nullopt},
      {R"({"durationMs":"120"})", std::nullopt, std::nullopt},
      {R"({"durationMs":null,"duration_ms":95})", 95, std::nullopt},
      {R"({"durationMs":120,"duration_ms":95})", 120, std::nullopt},
      {R"({"durationMs":true})", std::nullopt, std::nullopt},
      {R"({"promptTokens":"120"})", std::nullopt, std::nullopt},
      {R"({"prompt_tokens":120})", std::nullopt, std::nullopt},  // no snake_case key
      {R"({"promptTokens":120})", std::nullopt, 120},
      {R"({"promptTokens":1.5e3})", std::nullopt, 1500},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.input);
    EvalTrial trial = read(row.input);
    EXPECT_EQ(trial.duration_ms, row.duration);
    EXPECT_EQ(trial.prompt_tokens, row.prompt_tokens);
  }
  // The remaining token counts, each read from its camelCase key.
  EvalTrial all = read(
      R"({"completionTokens":1,"cachedTokens":2,"cacheWriteTokens":3,"reasoningTokens":4})");
  EXPECT_EQ(all.completion_tokens, 1);
  EXPECT_EQ(all.cached_tokens, 2);
  EXPECT_EQ(all.cache_write_tokens, 3);
  EXPECT_EQ(all.reasoning_tokens, 4);
}

// Any value that is not an object reads as {}: empty texts, cost 0, not passed, and no optional
// field. The source object is an empty object, so writing back adds only the cost.
TEST(ParseTrial, ReadsAValueThatIsNoObjectAsAnEmptyObject) {
  for (const char* input : {"[1,2]", "42", R"("text")", "null", "true", "{}"}) {
    SCOPED_TRACE(input);
    EvalTrial trial = read(input);
    EXPECT_EQ(trial.config_id, "");
    EXPECT_EQ(trial.config_name, "");
    EXPECT_EQ(trial.model, "");
    EXPECT_EQ(trial.provider, "");
    EXPECT_EQ(trial.cost_usd, 0);
    EXPECT_FALSE(trial.passed);
    // One check covers every optional field: any field that is present fails it.
    EXPECT_FALSE(trial.trial_id || trial.task_id || trial.prompt_version || trial.error_category ||
                 trial.error_message || trial.duration_ms || trial.prompt_tokens ||
                 trial.completion_tokens || trial.cached_tokens || trial.cache_write_tokens ||
                 trial.reasoning_tokens || trial.metadata || trial.steps);
    ASSERT_TRUE(trial.source_object.has_value());
    EXPECT_EQ(compact(trial.source_object.object()), "{}");
    EXPECT_EQ(compact(serialize_trial(trial)), R"({"costUsd":0})");
    // The moving overload reads the same.
    EvalTrial moved = parse_trial(json(input));
    EXPECT_EQ(compact(moved.source_object.object()), "{}");
  }
}

TEST(ParseTrial, KeepsMetadataAsGivenNullIncluded) {
  // A missing key leaves metadata absent, unlike the "null" row below, which keeps null as a
  // value.
  EXPECT_FALSE(read(R"({})").metadata.has_value());
  const char* kinds[] = {"null", "0", R"("x")", "[1,{}]", R"({"k":[1,2]})"};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    EvalTrial trial = read(std::string(R"({"metadata":)") + kind + "}");
    ASSERT_TRUE(trial.metadata.has_value());
    EXPECT_EQ(compact(*trial.metadata), kind);
    // Dropping the source makes serialize_trial write a fresh object: the fields it always writes,
    // then metadata as given.
    trial.source_object.reset();
    EXPECT_EQ(compact(serialize_trial(trial)),
              std::string(R"({"configId":"","configName":"","model":"","provider":"",)"
                          R"("costUsd":0,"passed":false,"metadata":)") + kind + "}");
  }
}

// Worked cases: a step needs a truthy "step" member (0, "" and null drop it), and 2 becomes "2".
// Values that are not objects drop out. "passed" is taken only from a boolean, so "yes" and 1
// leave the default. Model 0 and provider "" read as empty. The cost comes only from "costUsd" and
// follows the cost rule. Durations and tokens are taken only from numbers.
TEST(ParseStep, ReadsOrDropsSteps) {
  const struct {
    const char* input;
    std::optional<TrialStep> expected;
  } cases[] = {
      {R"({"model":"m"})", std::nullopt},
      {R"({"step":""})", std::nullopt},
      {R"({"step":0})", std::nullopt},
      {R"({"step":null})", std::nullopt},
      {R"("plan")", std::nullopt},
      {R"(["plan"])", std::nullopt},
      {R"({"step":2})", TrialStep{.step = "2"}},
      {R"({"step":"plan","passed":"yes"})", TrialStep{.step = "plan"}},
      {R"({"step":"plan","passed":1})", TrialStep{.step = "plan"}},
      {R"({"step":"plan","passed":false})", TrialStep{.step = "plan", .passed = false}},
      {R"({"step":"s","model":0,"provider":""})", TrialStep{.step = "s"}},
      {R"({"step":"s","model":"m","provider":"p"})",
       TrialStep{.step = "s", .model = "m", .provider = "p"}},
      {R"({"step":"s","costUsd":" 0.5"})", TrialStep{.step = "s", .cost_usd = 0.5}},
      {R"({"step":"s","cost_usd":0.5})", TrialStep{.step = "s"}},
      {R"({"step":"s","durationMs":"3","promptTokens":"4","completionTokens":"5"})",
       TrialStep{.step = "s"}},
      {R"({"step":"s","durationMs":3,"promptTokens":4,"completionTokens":5})",
       TrialStep{.step = "s", .duration_ms = 3, .prompt_tokens = 4, .completion_tokens = 5}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.input);
    // Comparing optionals compares the TrialStep values inside with ==.
    EXPECT_EQ(parse_step(json(row.input)), row.expected);
  }
}

TEST(ParseTrial, ReadsStepsOnlyFromAnArray) {
  EvalTrial empty = read(R"({"steps":[]})");
  ASSERT_TRUE(empty.steps.has_value());
  EXPECT_TRUE(empty.steps->empty());

  // Elements that parse_step drops are left out and the order of the rest is kept, so 4 elements
  // give 2 steps.
  EvalTrial some = read(R"({"steps":[{"step":"a"},{"nostep":1},7,{"step":"b"}]})");
  ASSERT_TRUE(some.steps.has_value());
  ASSERT_EQ(some.steps->size(), 2u);
  EXPECT_EQ((*some.steps)[0].step, "a");
  EXPECT_EQ((*some.steps)[1].step, "b");

  // When "steps" is not an array, the record's steps stay absent and the source's member is
  // written back as it stood, with costUsd appended.
  const struct {
    const char* input;
    const char* written;
  } untouched[] = {
      {R"({"steps":{"step":"a"}})", R"({"steps":{"step":"a"},"costUsd":0})"},
      {R"({"steps":"a"})", R"({"steps":"a","costUsd":0})"},
      {R"({"steps":null})", R"({"steps":null,"costUsd":0})"},
  };
  for (const auto& row : untouched) {
    SCOPED_TRACE(row.input);
    EvalTrial trial = read(row.input);
    EXPECT_FALSE(trial.steps.has_value());
    EXPECT_EQ(compact(serialize_trial(trial)), row.written);
  }
}

// Writing back over the source object: only "costUsd" and "steps" may change.
TEST(SerializeTrial, WritesOverTheSourceObject) {
  // Worked cases: "0.50", true, false and " 2 " stay as written when the cost is unchanged, while
  // null, "abc", "nan" and [1] are replaced by 0. A changed cost is written in place, keeping
  // member order. With only "cost_usd", "costUsd" is appended and "cost_usd" left alone. NaN and
  // infinite costs are written as null.
  const struct {
    const char* input;
    std::function<void(EvalTrial&)> change;
    const char* expected;
  } cases[] = {
      {R"({"costUsd":"0.50"})", nullptr, R"({"costUsd":"0.50"})"},
      {R"({"a":1,"costUsd":"0.50","b":2})", [](EvalTrial& t) { t.cost_usd = 0.6; },
       R"({"a":1,"costUsd":0.6,"b":2})"},
      {R"({"cost_usd":1})", nullptr, R"({"cost_usd":1,"costUsd":1})"},
      {R"({"cost_usd":1})", [](EvalTrial& t) { t.cost_usd = 2; },
       R"({"cost_usd":1,"costUsd":2})"},
      {R"({"costUsd":null,"x":1})", nullptr, R"({"costUsd":0,"x":1})"},
      {R"({"costUsd":"abc","x":1})", nullptr, R"({"costUsd":0,"x":1})"},
      {R"({"costUsd":"nan"})", nullptr, R"({"costUsd":0})"},
      {R"({"costUsd":true})", nullptr, R"({"costUsd":true})"},
      {R"({"costUsd":false})", nullptr, R"({"costUsd":false})"},
      {R"({"costUsd":" 2 "})", nullptr, R"({"costUsd":" 2 "})"},
      {R"({"costUsd":[1]})", nullptr, R"({"costUsd":0})"},
      {R"({"costUsd":5})", [](EvalTrial& t) { t.cost_usd = kNaN; }, R"({"costUsd":null})"},
      {R"({"costUsd":5})", [](EvalTrial& t) { t.cost_usd = kInf; }, R"({"costUsd":null})"},
      {R"({"costUsd":"Infinity"})", nullptr, R"({"costUsd":"Infinity"})"},
      // Fields other than the cost and the steps are not consulted.
      {R"({"model":"a","passed":0,"metadata":null})",
       [](EvalTrial& t) {
         // None of these changes appear in the output, since those members are written from the
         // source as they stand.
         t.model = "b";
         t.passed = true;
         t.metadata.reset();
         t.duration_ms = 5;
       },
       R"({"model":"a","passed":0,"metadata":null,"costUsd":0})"},
      // Steps: set when present (in place), untouched when absent.
      {R"({"steps":[],"z":0})", nullptr, R"({"steps":[],"z":0,"costUsd":0})"},
      {R"({"steps":[{"step":"a","extra":1},{"nostep":1}],"costUsd":0})", nullptr,
       R"({"steps":[{"step":"a","model":"","costUsd":0}],"costUsd":0})"},
      {R"({"steps":"keep"})", [](EvalTrial& t) { t.steps.emplace(); },
       R"({"steps":[],"costUsd":0})"},
      {R"({"x":1})",
       [](EvalTrial& t) {
         // Steps absent from the source are appended after costUsd; the infinite cost and the NaN
         // token count are written as null.
         t.steps = std::vector<TrialStep>{{.step = "s", .model = "m", .provider = "p",
                                           .cost_usd = kInf, .duration_ms = 1.5,
                                           .prompt_tokens = 2, .completion_tokens = kNaN,
                                           .passed = true}};
       },
       R"({"x":1,"costUsd":0,"steps":[{"step":"s","model":"m","provider":"p","costUsd":null,)"
       R"("durationMs":1.5,"promptTokens":2,"completionTokens":null,"passed":true}]})"},
  };
  // Each row runs twice, once with the source as a parsed value and once with it kept as text, and
  // both must write the same text.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.input);
    EvalTrial trial = read(row.input);
    if (row.change) row.change(trial);
    EXPECT_EQ(compact(serialize_trial(trial)), row.expected);
    // A source kept as the object's text is written over the same way.
    std::optional<EvalTrial> from_text = read_text(row.input);
    ASSERT_TRUE(from_text.has_value());
    if (row.change) row.change(*from_text);
    EXPECT_EQ(compact(serialize_trial(*from_text)), row.expected);
  }
}

TEST(SerializeTrial, WritesAFreshObjectWithoutSource) {
  // A bare record writes its plain-string fields, the cost and the outcome; optional fields appear
  // only when present.
  EvalTrial bare;
  EXPECT_EQ(compact(serialize_trial(bare)),
            R"({"configId":"","configName":"","model":"","provider":"","costUsd":0,)"
            R"("passed":false})");

  // Every field is set: the infinite duration is written as null, an empty JsonValue as metadata
  // null, and empty steps as [].
  EvalTrial full{.trial_id = "r1", .task_id = "t1", .config_id = "c", .config_name = "C",
                 .model = "m", .provider = "p", .prompt_version = "v1", .cost_usd = 0.25,
                 .passed = true, .error_category = "timeout", .error_message = "slow",
                 .duration_ms = kInf, .prompt_tokens = 10, .completion_tokens = 20,
                 .cached_tokens = 1, .cache_write_tokens = 2, .reasoning_tokens = 3,
                 .metadata = JsonValue(), .steps = std::vector<TrialStep>{}};
  EXPECT_EQ(compact(serialize_trial(full)),
            R"({"trialId":"r1","taskId":"t1","configId":"c","configName":"C","model":"m",)"
            R"("provider":"p","promptVersion":"v1","costUsd":0.25,"passed":true,)"
            R"("errorCategory":"timeout","errorMessage":"slow","durationMs":null,)"
            R"("promptTokens":10,"completionTokens":20,"cachedTokens":1,"cacheWriteTokens":2,)"
            R"("reasoningTokens":3,"metadata":null,"steps":[]})");
}

// The trial JSON form counts reasoning tokens apart from the completion tokens; a trial whose
// completion count holds them (as promptfoo counts them) is written without them, so that it
// reads back to the same cost when repriced.
TEST(SerializeTrial, WritesTheCompletionCountApartFromReasoning) {
  struct Case {
    const char* name;
    std::optional<double> completion;
    std::optional<double> reasoning;
    // Whether the completion count holds the reasoning tokens; only then are they taken out when
    // writing.
    bool inside;
    const char* tokens;
  };
  // Worked cases: 245 counted inside with 192 reasoning gives 245 - 192 = 53. 100 - 192 would be
  // negative, so 0 is written. A missing or NaN reasoning count takes nothing away.
  const Case cases[] = {
      {"counted apart", 245, 192, false, R"("completionTokens":245,"reasoningTokens":192)"},
      {"counted inside", 245, 192, true, R"("completionTokens":53,"reasoningTokens":192)"},
      {"more reasoning than completion", 100, 192, true,
       R"("completionTokens":0,"reasoningTokens":192)"},
      {"no reasoning count", 245, std::nullopt, true, R"("completionTokens":245)"},
      {"a NaN reasoning count", 245, kNaN, true,
       R"("completionTokens":245,"reasoningTokens":null)"},
      {"no completion count", std::nullopt, 192, true, R"("reasoningTokens":192)"},
      // No number of tokens to take the reasoning tokens from: written as it stands.
      {"a NaN completion count", kNaN, 192, true,
       R"("completionTokens":null,"reasoningTokens":192)"},
      {"a negative completion count", -5, 192, true,
       R"("completionTokens":-5,"reasoningTokens":192)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EvalTrial trial{.completion_tokens = c.completion, .reasoning_tokens = c.reasoning,
                    .reasoning_in_completion = c.inside};
    EXPECT_EQ(compact(serialize_trial(trial)),
              std::string(R"({"configId":"","configName":"","model":"","provider":"",)") +
                  R"("costUsd":0,"passed":false,)" + c.tokens + "}");
    // The written form counts the two apart, so it reads back with the flag off.
    EXPECT_FALSE(parse_trial(serialize_trial(trial)).reasoning_in_completion);
  }
}

TEST(SerializeTrial, RoundTripsAWholeTrialUnchanged) {
  const char* text =
      R"({"trialId":"r1","taskId":"t1","configId":"c","configName":"C","model":"m",)"
      R"("provider":"p","promptVersion":"v1","costUsd":0.1,"passed":true,"durationMs":12,)"
      R"("unknownKey":{"nested":[1,2]},"promptTokens":10,"metadata":{"k":"v"},)"
      R"("steps":[{"step":"a","model":"m","costUsd":0.05,"passed":false}],"tail":"x"})";
  // Unknown members, nested values and member order survive, and the cost 0.1 is written back as
  // it was read.
  EXPECT_EQ(compact(serialize_trial(read(text))), text);
}

TEST(ParseTrial, MovesTheObjectIntoTheSource) {
  // A long text lives outside the value: moving it into the source keeps that storage.
  std::string long_text(200, 'x');
  JsonValue value = JsonValue::object();
  value.set("configId", "c");
  value.set("payload", JsonValue(long_text));
  // Address of the long string's characters, kept to see whether moving into the source carries
  // that storage over.
  const char* storage = std::as_const(value).find("payload")->as_string().data();
  // std::as_const picks the overload that copies the value.
  EvalTrial copied = parse_trial(std::as_const(value));
  // The copy behaves as a copy: changing the value it was read from leaves it alone.
  value.set("configId", "changed");
  EXPECT_EQ(copied.source_object.object().find("configId")->as_string(), "c");
  value.set("configId", "c");
  EvalTrial moved = parse_trial(std::move(value));
  // The same address shows the move took over the string's storage instead of copying it.
  EXPECT_EQ(moved.source_object.object().find("payload")->as_string().data(), storage);
  EXPECT_EQ(moved.config_id, "c");
  EXPECT_EQ(moved.source_object.object().find("payload")->as_string(), long_text);
}

TEST(CloneTrial, CopiesEveryPartIndependently) {
  EvalTrial original = read(
      R"({"configId":"c","metadata":{"k":[1]},"steps":[{"step":"a"}],"x":1})");
  // clone_trial copies metadata, steps and the source object, so changing the copy below must
  // leave every part of the original as it was.
  EvalTrial copy = clone_trial(original);
  copy.metadata->set("k", JsonValue("changed"));
  (*copy.steps)[0].step = "b";
  copy.config_id = "d";
  EXPECT_EQ(compact(*original.metadata), R"({"k":[1]})");
  EXPECT_EQ((*original.steps)[0].step, "a");
  EXPECT_EQ(compact(original.source_object.object()),
            R"({"configId":"c","metadata":{"k":[1]},"steps":[{"step":"a"}],"x":1})");
  EXPECT_EQ(original.config_id, "c");
}

// ---- Reading trials straight from text ----

TEST(TrialTextReader, LeavesObjectsWithRefusedKeysAndOtherValuesToTheFullReader) {
  constexpr std::string_view kRefused[] = {"run_type", "traceId"};
  const TrialTextOptions options{.refused_keys = kRefused};
  EXPECT_TRUE(read_text(R"({"configId":"c","runType":1})", options).has_value());
  EXPECT_FALSE(read_text(R"({"configId":"c","run_type":null})", options).has_value());
  EXPECT_FALSE(read_text(R"({"metadata":{},"\u0074raceId":1})", options).has_value());
  // Only members of the trial object count, not those of its values.
  EXPECT_TRUE(read_text(R"({"metadata":{"run_type":1}})", options).has_value());
  // Values that are not objects, a trailing comma, a leading zero and an unfinished object are all
  // refused.
  for (const char* text : {"[]", "1", "null", R"("x")", R"({"a":1,})", R"({"a":01})", "{"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_text(text, options).has_value());
  }
}

// A sound object refused only for holding no trial is told apart, and passed over, so that the
// caller can skip it; one that also holds a key of other records, a refused key, or no sound
// object at all, is not.
TEST(TrialTextReader, TellsAnObjectRefusedForHoldingNoTrial) {
  // Worked cases: an object with "configId" and "metrics" is read as a trial; one with only
  // "metrics" holds a key of other records and is not flagged; a nested "configId" does not count
  // as the object's own.
  constexpr std::string_view kRefused[] = {"run_type"};
  constexpr std::string_view kOtherRecords[] = {"metrics"};
  const TrialTextOptions options{
      .refused_keys = kRefused, .refuse_no_trial = true, .other_record_keys = kOtherRecords};
  const struct {
    const char* text;
    bool read;
    bool held_no_trial;
  } cases[] = {
      {R"({"configId":"c","metrics":{}})", true, false},
      {R"({"type":"heartbeat","ts":1})", false, true},
      {R"(  {})", false, true},
      {R"({"level":"info","meta":{"configId":"c"}})", false, true},  // not a member of its own
      {R"({"event":"usage","metrics":{"prompt_tokens":1}})", false, false},
      {R"({"run_type":"llm"})", false, false},
      {R"({"type":"heartbeat",})", false, false},
  };
  // One reader serves every row, so held_no_trial() reflects the row just read.
  TrialTextReader reader(options);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    // A comma follows each object, so the reader has to stop at the object's end; pos is checked
    // against that end.
    auto bytes = std::make_shared<const std::string>(std::string(row.text) + ",");
    std::size_t pos = 0;
    EvalTrial trial;
    EXPECT_EQ(reader.read(*bytes, pos, 1, bytes, trial), row.read);
    EXPECT_EQ(reader.held_no_trial(), row.held_no_trial);
    if (row.read || row.held_no_trial) {
      EXPECT_EQ(pos, std::string_view(row.text).size());  // just past the object
    }
  }
}

TEST(TrialTextReader, KeepsTheSourceAndMetadataOnlyWhenAsked) {
  const char* text = R"({"configId":"c","costUsd":"0.50","metadata":{"k":1},"x":[1]})";
  // With default options the source is kept as the object's exact text and the metadata is kept.
  std::optional<EvalTrial> whole = read_text(text);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->source_object.text(), text);
  EXPECT_EQ(compact(*whole->metadata), R"({"k":1})");

  // Without source or metadata the other fields are still read, the cost by the cost rule.
  std::optional<EvalTrial> lean = read_text(text, {.keep_source = false, .keep_metadata = false});
  ASSERT_TRUE(lean.has_value());
  EXPECT_FALSE(lean->source_object.has_value());
  EXPECT_FALSE(lean->metadata.has_value());
  EXPECT_EQ(lean->config_id, "c");
  EXPECT_EQ(lean->cost_usd, 0.5);
}

TEST(TrialTextReader, SharesTheTextsTrialsRepeat) {
  TrialTextReader reader({});
  // The same object twice, a line break apart; the second read starts where the first ended and
  // passes over the line break.
  auto bytes = std::make_shared<const std::string>(
      R"({"configName":"a configuration name longer than a few bytes","trialId":"a trial id longer than fifteen bytes"})"
      "\n"
      R"({"configName":"a configuration name longer than a few bytes","trialId":"a trial id longer than fifteen bytes"})");
  EvalTrial first;
  EvalTrial second;
  std::size_t pos = 0;
  ASSERT_TRUE(reader.read(*bytes, pos, 1, bytes, first));
  ASSERT_TRUE(reader.read(*bytes, pos, 1, bytes, second));
  // Both records point at one storage for the configuration name.
  EXPECT_EQ(first.config_name.data(), second.config_name.data());
  EXPECT_EQ(first.trial_id, second.trial_id);
  EXPECT_NE(first.trial_id->data(), second.trial_id->data());  // ids are not looked up
}

// Seeded trial objects whose members take values of every kind, in every spelling JSON allows:
// reading the text straight into a record gives what parse_trial gives.
TEST(TrialTextReader, ReadsRandomTrialsAsParseTrialDoes) {
  constexpr const char* kKeys[] = {
      "trialId", "trial_id", "taskId", "task_id", "configId", "config_id", "configName",
      "config_name", "model", "provider", "promptVersion", "prompt_version", "costUsd",
      "cost_usd", "passed", "errorCategory", "error_category", "errorMessage", "error_message",
      "durationMs", "duration_ms", "promptTokens", "completionTokens", "cachedTokens",
      "cacheWriteTokens", "reasoningTokens", "metadata", "steps", "other", "c\\u006fstUsd"};
  // Spellings include "1e400x", which makes the whole text invalid, integers past what a double
  // holds exactly, escapes, raw UTF-8 and a surrogate pair.
  constexpr const char* kScalars[] = {
      "null", "true", "false", "0", "-0", "1", "2.50", "-1.5e3", "1e21", "1E-7", "1e400x",
      "18446744073709551616", "9007199254740993", R"("")", R"("0")", R"(" 0.25 ")",
      R"("abc")", R"("Infinity")", R"("a long text that is shared between trials")",
      R"("esc\"aped\u00e9\n")", "\"caf\xC3\xA9\"", R"("\ud83d\ude00")"};
  // A fixed seed builds the same 3000 texts on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  auto scalar = [&] { return std::string(kScalars[rng() % std::size(kScalars)]); };
  // Past depth 2 a value is always a scalar; otherwise one time in six it is an array, one in six
  // an object, and else a scalar. Objects use "step" and "model" keys so that some steps parse.
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    switch (depth > 2 ? 0 : rng() % 6) {
      case 4: {
        std::string out = "[";
        // Zero to two elements, with a comma between them and none after the last.
        for (unsigned i = rng() % 3; i > 0; --i) out += value(depth + 1) + (i > 1 ? "," : "");
        return out + "]";
      }
      case 5: {
        std::string out = "{";
        for (unsigned i = rng() % 3; i > 0; --i) {
          out += std::string("\"") + (rng() % 2 ? "step" : "model") + "\":" + value(depth + 1) +
                 (i > 1 ? "," : "");
        }
        return out + "}";
      }
      default:
        return scalar();
    }
  };
  int read_count = 0;
  for (int round = 0; round < 3000; ++round) {
    // One text in four starts with white space, the colon is spaced one time in three, and "} "
    // ends each text, so skipping white space is exercised.
    std::string text = rng() % 4 == 0 ? " {\n" : "{";
    // Zero to seven members, whose keys may repeat.
    for (unsigned i = rng() % 8; i > 0; --i) {
      text += std::string("\"") + kKeys[rng() % std::size(kKeys)] + "\"" + (rng() % 3 ? ":" : " : ") +
              value(0) + (i > 1 ? "," : "");
    }
    text += "} ";
    SCOPED_TRACE(text);
    Result<JsonValue> parsed = parse_json(text);
    std::optional<EvalTrial> fast = read_text(text);
    // Both readers must agree on which texts are valid.
    ASSERT_EQ(fast.has_value(), parsed.ok());
    if (!fast) continue;
    ++read_count;
    ASSERT_TRUE(testing::same_trial(*fast, parse_trial(*parsed)));
  }
  // Makes sure most texts were valid, so that the field comparison ran often enough to mean
  // something.
  EXPECT_GT(read_count, 1000);
}

}  // namespace
}  // namespace quarvel
