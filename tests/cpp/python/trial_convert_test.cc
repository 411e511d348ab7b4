// Trials between Python objects and core records, and the count rules, inside an embedded
// interpreter.
#include <Python.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "embedded_python.h"
#include "python/class_builder.h"
#include "python/hold.h"
#include "python/py_ref.h"
#include "python/trial_convert.h"
#include "python/trial_types.h"
#include "python/trial_values.h"

namespace quarvel::py {
namespace {

using testing::eval;
using testing::must_eval;
using testing::take_error;

// Writes the compact JSON text that the expectations use, or "<absent>" for an empty optional.
std::string json_of(const std::optional<JsonValue>& value) {
  return value ? to_json_text(*value, false) : "<absent>";
}

// A TrialSource tests true only when it holds a document.
std::string json_of(const TrialSource& source) {
  return source ? to_json_text(source.object(), false) : "<absent>";
}

// Copies every EvalTrial attribute into the record. Counts become doubles, so 2**53 + 1 rounds, -7
// stays negative and True gives 1.0. None leaves an optional count empty. Metadata keeps its key
// order. An EvalTrial never yields a source object.
TEST(ExtractTrial, CopiesAnEvalTrialObject) {
  PyRef trial = must_eval(
      "EvalTrial('c1', 'Config 1', 'gpt-4o', 0.5, True, provider='openai', prompt_version='v1', "
      "trial_id='t1', error_category='e', error_message='m', duration_ms=12.5, "
      "prompt_tokens=2**53 + 1, completion_tokens=-7, cached_tokens=0, cache_write_tokens=None, "
      "reasoning_tokens=True, metadata={'b': [1, 2.0], 'a': None}, task_id='task', "
      "steps=[TrialStep('plan', 'm', 0.25, provider='p', duration_ms=1, prompt_tokens=3, "
      "completion_tokens=4, passed=False), TrialStep('act', '', 0)])");
  ASSERT_TRUE(trial);
  std::optional<EvalTrial> record = extract_trial(trial.get());
  ASSERT_TRUE(record) << take_error();
  EXPECT_EQ(record->config_id, "c1");
  EXPECT_EQ(record->config_name, "Config 1");
  EXPECT_EQ(record->model, "gpt-4o");
  EXPECT_EQ(record->provider, "openai");
  EXPECT_EQ(record->prompt_version, "v1");
  EXPECT_EQ(record->trial_id, "t1");
  EXPECT_EQ(record->task_id, "task");
  EXPECT_EQ(record->error_category, "e");
  EXPECT_EQ(record->error_message, "m");
  EXPECT_EQ(record->cost_usd, 0.5);
  EXPECT_TRUE(record->passed);
  EXPECT_EQ(record->duration_ms, 12.5);
  EXPECT_EQ(record->prompt_tokens, 9007199254740992.0);  // 2^53 + 1 to the nearest double
  EXPECT_EQ(record->completion_tokens, -7.0);
  EXPECT_EQ(record->cached_tokens, 0.0);
  EXPECT_FALSE(record->cache_write_tokens);
  EXPECT_EQ(record->reasoning_tokens, 1.0);
  // Key order is kept (b before a), and 2.0 comes out as 2 in the record's JSON text.
  EXPECT_EQ(json_of(record->metadata), R"({"b":[1,2],"a":null})");
  EXPECT_FALSE(record->source_object);
  ASSERT_TRUE(record->steps);
  ASSERT_EQ(record->steps->size(), 2u);
  const TrialStep& plan = (*record->steps)[0];
  EXPECT_EQ(plan.step, "plan");
  EXPECT_EQ(plan.provider, "p");
  EXPECT_EQ(plan.duration_ms, 1.0);
  EXPECT_EQ(plan.prompt_tokens, 3.0);
  EXPECT_EQ(plan.completion_tokens, 4.0);
  EXPECT_EQ(plan.passed, false);
  const TrialStep& act = (*record->steps)[1];
  // The second step was given only its three required arguments, so its optional fields stay
  // empty.
  EXPECT_EQ(act.model, "");
  EXPECT_FALSE(act.provider);
  EXPECT_FALSE(act.passed);
}

// The json module writes NaN and Infinity, which are not JSON, and a lone surrogate as its
// escape, which reads back as U+FFFD: a trial is not made with them, as a trial dict holding them
// is refused, rather than losing or changing its metadata on every way in.
TEST(ExtractTrial, MetadataThatIsNotJsonIsRefusedWhereTheTrialIsMade) {
  // Four kinds of metadata, NaN, infinity nested in a list, and lone surrogates inside a text, are
  // all refused when EvalTrial is constructed. The ValueError carries a JSON position.
  for (const char* metadata : {"float('nan')", "{'x': [float('inf')]}", "{'out': 'cut \\ud83d'}",
                               "['\\udc00']"}) {
    SCOPED_TRACE(metadata);
    EXPECT_FALSE(eval(std::string("EvalTrial('c', 'n', 'm', 1, True, metadata=") + metadata +
                      ")"));
    const std::string error = take_error();
    EXPECT_TRUE(error.starts_with("ValueError: Invalid metadata: ")) << error;
    EXPECT_NE(error.find(" at line 1 column "), std::string::npos) << error;
  }
  // A text that reaches the record's conversion otherwise is still dropped there, not refused,
  // and a lone surrogate escape still reads as U+FFFD there.
  TrialValue value;
  // to_record drops metadata it cannot parse instead of failing, leaving the optional empty.
  value.metadata = "{\"x\": NaN}";
  EXPECT_FALSE(to_record(value).metadata);
  value.metadata = "{\"out\": \"cut \\ud83d\"}";
  // A lone surrogate escape in the stored text reads back as U+FFFD, whose UTF-8 bytes are EF BF
  // BD.
  EXPECT_EQ(json_of(to_record(value).metadata), "{\"out\":\"cut \xEF\xBF\xBD\"}");
}

// One refused input: the expression and the expected error, compared in full or by prefix
// depending on the test.
struct RefusedInput {
  const char* expression;
  const char* error;  // type name, ": ", text; or its beginning
};

// What `convert` raises for the value of `expression`, which it refuses.
template <class Convert>
std::string refusal_of(const char* expression, const Convert& convert) {
  PyRef input = must_eval(expression);
  if (!input) return "<no input>";  // must_eval has failed the test
  EXPECT_FALSE(convert(input.get()));
  return take_error();
}

// An entry that cannot be taken is named by its key and value, not by a place in the text that
// json.dumps wrote.
TEST(ExtractTrial, ADictHoldingALoneSurrogateIsRefusedByItsEntry) {
  // The error names the entry by its key and its repr, so a surrogate in a nested list points to
  // the metadata key.
  const RefusedInput cases[] = {
      {"{'configId': 'c\\ud800'}",
       "ValueError: Invalid trial dict: the entry 'configId': 'c\\ud800' cannot be taken (lone "
       "surrogate escape)"},
      {"{'configId': 'c', 'metadata': ['\\udfff']}",
       "ValueError: Invalid trial dict: the entry 'metadata': ['\\udfff'] cannot be taken (lone "
       "surrogate escape)"},
  };
  for (const RefusedInput& row : cases) {
    SCOPED_TRACE(row.expression);
    EXPECT_EQ(refusal_of(row.expression, extract_trial), row.error);
  }
  // A long entry is cut after 97 bytes of its repr.
  PyRef long_entry = must_eval("{'passed': True, 'metadata': {'x' * 200: '\\udfff'}}");
  EXPECT_FALSE(extract_trial(long_entry.get()));
  EXPECT_EQ(take_error(), "ValueError: Invalid trial dict: the entry 'metadata': {'" +
                              std::string(95, 'x') +
                              "... cannot be taken (lone surrogate escape)");
}

// A dict's NaN and infinite floats are the numbers they are, as an EvalTrial's: a NaN cost is
// not read as 0, as the text "NaN" of a file is.
TEST(ExtractTrial, ADictsNonFiniteFloatsAreTheNumbersTheyAre) {
  // Float NaN and infinities in a dict are kept as numbers. The step without a "step" key is left
  // out, so four entries give three steps, while the text "NaN" reads as 0.
  PyRef input = must_eval(
      "{'configId': 'c', 'costUsd': float('nan'), 'durationMs': float('inf'),"
      " 'promptTokens': float('nan'), 'extra': float('-inf'),"
      " 'steps': [{'step': 'a', 'costUsd': float('nan')}, {'model': 'no step'},"
      "           {'step': 'b', 'costUsd': float('-inf')}, {'step': 'c', 'costUsd': 'NaN'}]}");
  ASSERT_TRUE(input);
  std::optional<EvalTrial> record = extract_trial(input.get());
  ASSERT_TRUE(record) << take_error();
  EXPECT_TRUE(std::isnan(record->cost_usd));
  EXPECT_EQ(record->duration_ms, std::numeric_limits<double>::infinity());
  ASSERT_TRUE(record->prompt_tokens);
  EXPECT_TRUE(std::isnan(*record->prompt_tokens));
  ASSERT_TRUE(record->steps);
  ASSERT_EQ(record->steps->size(), 3u);
  EXPECT_EQ((*record->steps)[0].step, "a");
  EXPECT_TRUE(std::isnan((*record->steps)[0].cost_usd));
  EXPECT_EQ((*record->steps)[1].cost_usd, -std::numeric_limits<double>::infinity());
  EXPECT_EQ((*record->steps)[2].cost_usd, 0.0);  // a text, read as a file's text is

  // The snake_case cost stands only where "costUsd" is missing; a text "NaN" reads as 0.
  struct CostCase {
    const char* dict;
    bool nan;
  };
  // "costUsd" wins whenever it is present, NaN included. "cost_usd" is read only when "costUsd" is
  // missing.
  const CostCase costs[] = {
      {"{'config_id': 'c', 'cost_usd': float('nan')}", true},
      {"{'configId': 'c', 'costUsd': float('nan'), 'cost_usd': 1}", true},
      {"{'configId': 'c', 'costUsd': 'NaN'}", false},
      {"{'configId': 'c', 'costUsd': 2, 'cost_usd': float('nan')}", false},
  };
  for (const CostCase& row : costs) {
    SCOPED_TRACE(row.dict);
    PyRef given = must_eval(row.dict);
    std::optional<EvalTrial> read = extract_trial(given.get());
    ASSERT_TRUE(read) << take_error();
    EXPECT_EQ(std::isnan(read->cost_usd), row.nan);
  }
}

// Both spellings give the same record. Text numbers such as "0.25" are parsed, passed is taken by
// truthiness, and unknown keys are kept only in the source document.
TEST(ExtractTrial, ReadsADictThroughTheTrialJsonForm) {
  PyRef camel = must_eval(
      "{'configId': 'c1', 'configName': 'n', 'model': 'm', 'costUsd': '0.25', 'passed': 'false',"
      " 'promptTokens': 12, 'unknownKey': [1], 'steps': [{'step': 'a', 'costUsd': 1}]}");
  PyRef snake = must_eval(
      "{'config_id': 'c1', 'config_name': 'n', 'model': 'm', 'cost_usd': 0.25, 'passed': 1,"
      " 'promptTokens': 12, 'steps': [{'step': 'a', 'costUsd': 1}]}");
  std::optional<EvalTrial> a = extract_trial(camel.get());
  std::optional<EvalTrial> b = extract_trial(snake.get());
  ASSERT_TRUE(a && b) << take_error();
  for (const EvalTrial* record : {&*a, &*b}) {
    EXPECT_EQ(record->config_id, "c1");
    EXPECT_EQ(record->config_name, "n");
    EXPECT_EQ(record->cost_usd, 0.25);
    EXPECT_TRUE(record->passed);  // truthiness: the text "false" is truthy
    EXPECT_EQ(record->prompt_tokens, 12.0);
    ASSERT_TRUE(record->steps);
    EXPECT_EQ((*record->steps)[0].step, "a");
    EXPECT_EQ(record->provider, "");  // no default from the Python class
  }
  // Each record keeps its own document, unknown keys and all.
  EXPECT_EQ(json_of(a->source_object),
            R"({"configId":"c1","configName":"n","model":"m","costUsd":"0.25","passed":"false",)"
            R"("promptTokens":12,"unknownKey":[1],"steps":[{"step":"a","costUsd":1}]})");
  // The snake_case dict keeps its own document too; its first 16 characters are enough to show
  // that.
  EXPECT_EQ(json_of(b->source_object).substr(0, 16), R"({"config_id":"c1)");

  // A dict subclass is accepted like a dict.
  PyRef subclass = must_eval("type('D', (dict,), {})(configId='x')");
  std::optional<EvalTrial> c = extract_trial(subclass.get());
  ASSERT_TRUE(c) << take_error();
  EXPECT_EQ(c->config_id, "x");
}

// Anything other than an EvalTrial or a dict gets the generic ValueError. A dict naming none of
// the five trial keys is refused with its keys listed. Entries holding non-finite metadata,
// out-of-range numbers or unserialisable values are refused by key, with a TypeError from
// json.dumps kept as TypeError.
TEST(ExtractTrial, RefusedInputs) {
  const RefusedInput cases[] = {
      {"5", "ValueError: Expected EvalTrial instance or trial dict"},
      {"None", "ValueError: Expected EvalTrial instance or trial dict"},
      {"'configId'", "ValueError: Expected EvalTrial instance or trial dict"},
      {"[('configId', 'c')]", "ValueError: Expected EvalTrial instance or trial dict"},
      {"TrialStep('s', 'm', 1)", "ValueError: Expected EvalTrial instance or trial dict"},
      {"{}",
       "ValueError: Invalid trial dict: no trial (a trial names configId, config_id, configName, "
       "config_name or passed); the dict is {}."},
      {"{'costUsd': float('nan')}",
       "ValueError: Invalid trial dict: no trial (a trial names configId, config_id, configName, "
       "config_name or passed); the dict holds the key \"costUsd\"."},
      {"{'config': 'a', 'success': True, 'cost': 3}",
       "ValueError: Invalid trial dict: no trial (a trial names configId, config_id, configName, "
       "config_name or passed); the dict holds the keys \"config\", \"success\", \"cost\"."},
      {"{'configId': 'c', 'metadata': {'deep': [float('-inf')]}}",
       "ValueError: Invalid trial dict: the entry 'metadata': {'deep': [-inf]} cannot be taken "
       "(metadata cannot hold NaN or infinity)"},
      {"{'passed': False, 'metadata': float('nan')}",
       "ValueError: Invalid trial dict: the entry 'metadata': nan cannot be taken (metadata "
       "cannot hold NaN or infinity)"},
      {"{'configId': 'c', 'promptTokens': 10 ** 400}",
       "ValueError: Invalid trial dict: the entry 'promptTokens': 1000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000... cannot be taken "
       "(number out of range)"},
      // What json.dumps refuses is named by its entry, its exception's type kept.
      {"{'steps': [TrialStep('s', 'm', 1)]}",
       "TypeError: Invalid trial dict: the entry 'steps': [TrialStep(step=\"s\", model=\"m\", "
       "cost_usd=1, passed=None)] cannot be taken (Object of type TrialStep is not JSON "
       "serializable)"},
      {"{'configId': 'c', 'tags': {1, 2}}",
       "TypeError: Invalid trial dict: the entry 'tags': {1, 2} cannot be taken (Object of type "
       "set is not JSON serializable)"},
  };
  for (const RefusedInput& row : cases) {
    SCOPED_TRACE(row.expression);
    const std::string error = refusal_of(row.expression, extract_trial);
    // Prefixes are compared because some messages go on past the listed text. Errors named by
    // entry must carry no JSON position.
    EXPECT_EQ(error.substr(0, std::string(row.error).size()), row.error) << error;
    EXPECT_EQ(error.find(" at line "), std::string::npos) << error;
  }
}

// Under an exclusive hold the object is refused with the generic ValueError, not a hold error. A
// share held elsewhere still lets the copy be read.
TEST(ExtractTrial, AnEvalTrialUnderAnExclusiveHoldIsRefused) {
  PyRef trial = must_eval("EvalTrial('c', 'n', 'm', 1, True)");
  ASSERT_TRUE(trial);
  HoldCounter& hold = box_of<TrialValue>(trial.get())->hold;
  ASSERT_TRUE(hold.try_exclusive());
  EXPECT_FALSE(extract_trial(trial.get()));
  EXPECT_EQ(take_error(), "ValueError: Expected EvalTrial instance or trial dict");
  hold.release_exclusive();
  EXPECT_TRUE(extract_trial(trial.get()));
  // A shared hold elsewhere does not stop a copy.
  ASSERT_TRUE(hold.try_share());
  EXPECT_TRUE(extract_trial(trial.get()));
  hold.unshare();
}

// A comparison never answers from an operand it cannot read: the interpreter would fall back to
// identity and call two equal trials unequal.
TEST(Comparison, AnOperandUnderAnExclusiveHoldGivesNoAnswer) {
  PyRef left = must_eval("EvalTrial('c', 'n', 'm', 1, True)");
  PyRef right = must_eval("EvalTrial('c', 'n', 'm', 1, True)");
  ASSERT_TRUE(left && right);
  for (PyObject* held : {left.get(), right.get()}) {
    HoldCounter& hold = box_of<TrialValue>(held)->hold;
    ASSERT_TRUE(hold.try_exclusive());
    for (const char* comparison : {"a == b", "a != b"}) {
      SCOPED_TRACE(comparison);
      EXPECT_FALSE(eval(comparison, {{"a", left.get()}, {"b", right.get()}}));
      EXPECT_EQ(take_error(), "RuntimeError: Already mutably borrowed");
    }
    hold.release_exclusive();
  }
  PyRef equal = must_eval("a == b", {{"a", left.get()}, {"b", right.get()}});
  EXPECT_EQ(equal.get(), Py_True);
}

// Any iterable works: a list, a tuple, a generator or an iterator. EvalTrials and dicts may be
// mixed, and order is kept. An empty list gives an empty vector, not an absent result.
TEST(ExtractTrials, TakesAnyIterableInOrder) {
  const char* iterables[] = {
      "[EvalTrial('a', 'n', 'm', 1, True), {'configId': 'b'}, EvalTrial('c', 'n', 'm', 1, True)]",
      "(EvalTrial('a', 'n', 'm', 1, True), {'configId': 'b'}, {'config_id': 'c'})",
      "(t for t in [{'configId': 'a'}, {'configId': 'b'}, {'configId': 'c'}])",
      "iter([{'configId': 'a'}, EvalTrial('b', 'n', 'm', 1, True), {'configId': 'c'}])",
  };
  for (const char* expression : iterables) {
    SCOPED_TRACE(expression);
    PyRef input = must_eval(expression);
    std::optional<std::vector<EvalTrial>> records = extract_trials(input.get());
    ASSERT_TRUE(records) << take_error();
    ASSERT_EQ(records->size(), 3u);
    EXPECT_EQ((*records)[0].config_id, "a");
    EXPECT_EQ((*records)[1].config_id, "b");
    EXPECT_EQ((*records)[2].config_id, "c");
  }
  PyRef empty = must_eval("[]");
  std::optional<std::vector<EvalTrial>> none = extract_trials(empty.get());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Each element's error passes through unchanged. A dict is iterated by its keys, so its str key is
// refused. The list fails at 3. A non-iterable's TypeError and an exception raised inside map are
// reported as they were raised.
TEST(ExtractTrials, FailuresPassUnchanged) {
  const RefusedInput cases[] = {
      {"'ab'", "ValueError: Expected EvalTrial instance or trial dict"},
      {"{'configId': 'c'}", "ValueError: Expected EvalTrial instance or trial dict"},  // its keys
      {"[{'configId': 'a'}, 3, {'configId': float('nan')}]",
       "ValueError: Expected EvalTrial instance or trial dict"},
      {"5", "TypeError: 'int' object is not iterable"},
      {"map(lambda x: {'configId': str(1 // x)}, [1, 0])",
       "ZeroDivisionError: integer division or modulo by zero"},
  };
  for (const RefusedInput& row : cases) {
    SCOPED_TRACE(row.expression);
    EXPECT_EQ(refusal_of(row.expression, extract_trials), row.error);
  }
}

// Reads attribute `name` of `object` as its repr text.
std::string attribute_repr(PyObject* object, const char* name) {
  PyRef value(PyObject_GetAttrString(object, name));
  if (!value) return "<error " + take_error() + ">";
  PyRef text(PyObject_Repr(value.get()));
  return PyUnicode_AsUTF8AndSize(text.get(), nullptr);
}

// Counts cross to Python truncated toward zero and saturated at the int64 limits, and NaN becomes
// 0. Metadata becomes a dict whose 2.0 stays a float. The second record, with nothing optional
// set, shows None for metadata, steps and counts.
TEST(ConvertRecordsToTrials, BuildsNewObjectsByTheCountAndMetadataRules) {
  Result<JsonValue> metadata = parse_json(R"({"b": 2.0, "a": [1, null, "é"], "big": 1e16})");
  ASSERT_TRUE(metadata.ok());
  Result<JsonValue> source = parse_json(R"({"configId": "x", "keep": true})");
  ASSERT_TRUE(source.ok());
  std::vector<EvalTrial> records(2);
  records[0].config_id = "x";
  records[0].provider = "";
  records[0].cost_usd = 0.1;
  records[0].passed = true;
  records[0].prompt_tokens = 12.9;
  records[0].completion_tokens = 1e30;
  records[0].cached_tokens = -3.7;
  records[0].cache_write_tokens = std::nan("");
  records[0].reasoning_tokens = -1e300;
  records[0].metadata = *metadata;
  records[0].source_object = TrialSource(*source);
  TrialStep step;
  step.step = "s";
  step.model = "m";
  step.prompt_tokens = 2.5;
  records[0].steps = std::vector<TrialStep>{step};
  records[1].config_id = "y";

  PyRef list(convert_records_to_trials(records));
  ASSERT_TRUE(list) << take_error();
  ASSERT_EQ(PyList_Size(list.get()), 2);
  PyObject* first = PyList_GetItem(list.get(), 0);
  EXPECT_EQ(attribute_repr(first, "provider"), "''");
  EXPECT_EQ(attribute_repr(first, "prompt_tokens"), "12");
  EXPECT_EQ(attribute_repr(first, "completion_tokens"), "9223372036854775807");
  EXPECT_EQ(attribute_repr(first, "cached_tokens"), "-3");
  EXPECT_EQ(attribute_repr(first, "cache_write_tokens"), "0");
  EXPECT_EQ(attribute_repr(first, "reasoning_tokens"), "-9223372036854775808");
  EXPECT_EQ(attribute_repr(first, "metadata"), "{'b': 2.0, 'a': [1, None, 'é'], 'big': 1e+16}");
  EXPECT_EQ(attribute_repr(first, "steps"),
            "[TrialStep(step=\"s\", model=\"m\", cost_usd=0, passed=None)]");
  // The box stores metadata as compact JSON text, which keeps 2.0 and writes 1e16 in exponent
  // form.
  EXPECT_EQ(box_of<TrialValue>(first)->value.metadata,
            R"({"b":2.0,"a":[1,null,"é"],"big":1e16})");
  PyObject* second = PyList_GetItem(list.get(), 1);
  EXPECT_EQ(attribute_repr(second, "metadata"), "None");
  EXPECT_EQ(attribute_repr(second, "steps"), "None");
  EXPECT_EQ(attribute_repr(second, "prompt_tokens"), "None");

  // Back to a record: no source object, counts as doubles again.
  std::optional<EvalTrial> again = extract_trial(first);
  ASSERT_TRUE(again) << take_error();
  EXPECT_FALSE(again->source_object);
  EXPECT_EQ(again->prompt_tokens, 12.0);
  EXPECT_EQ(json_of(again->metadata), R"({"b":2,"a":[1,null,"é"],"big":10000000000000000})");
}

// Equality compares the stored metadata text, so the compact text made by
// convert_records_to_trials differs from the constructor's. Setting the attribute to its own value
// re-spells it through the setter, after which the two trials are equal.
TEST(ConvertRecordsToTrials, CompactMetadataDiffersFromTheConstructorsSpelling) {
  Result<JsonValue> metadata = parse_json(R"({"a": 1})");
  std::vector<EvalTrial> records(1);
  records[0].config_id = "c";
  records[0].config_name = "n";
  records[0].model = "m";
  records[0].provider = "custom";
  records[0].cost_usd = 1;
  records[0].passed = true;
  records[0].metadata = *metadata;
  PyRef list(convert_records_to_trials(records));
  PyRef built = must_eval("EvalTrial('c', 'n', 'm', 1, True, metadata={'a': 1})");
  ASSERT_TRUE(list && built);
  PyObject* converted = PyList_GetItem(list.get(), 0);
  EXPECT_EQ(PyObject_RichCompareBool(converted, built.get(), Py_EQ), 0);
  PyRef value(PyObject_GetAttrString(converted, "metadata"));
  ASSERT_EQ(PyObject_SetAttrString(converted, "metadata", value.get()), 0);
  EXPECT_EQ(PyObject_RichCompareBool(converted, built.get(), Py_EQ), 1);
}

// count_from_double truncates toward zero, saturates at the int64 limits for large values and
// infinities, and maps NaN to 0. count_to_double rounds to nearest. 9007199254740995 lies halfway
// between 9007199254740994 and 9007199254740996, and goes to the even one, 9007199254740996. kMax
// becomes 2^63.
TEST(Counts, CrossTheBoundaryByTheirRules) {
  struct Row {
    double core;
    std::int64_t python;
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const Row to_python[] = {
      {12.9, 12}, {-3.7, -3}, {-0.5, 0}, {1e30, kMax}, {9223372036854775808.0, kMax},
      {-9223372036854775808.0, kMin}, {-1e19, kMin}, {INFINITY, kMax}, {-INFINITY, kMin},
      {std::nan(""), 0}, {9007199254740993.0, 9007199254740992},
  };
  for (const Row& row : to_python) {
    SCOPED_TRACE(row.core);
    EXPECT_EQ(count_from_double(row.core), row.python);
  }
  EXPECT_EQ(count_to_double(std::int64_t{9007199254740993}), 9007199254740992.0);
  EXPECT_EQ(count_to_double(std::int64_t{9007199254740995}), 9007199254740996.0);  // ties to even
  EXPECT_EQ(count_to_double(kMax), 9223372036854775808.0);
  // An empty optional stays empty in both directions.
  EXPECT_FALSE(count_from_double(std::optional<double>()));
  EXPECT_FALSE(count_to_double(std::optional<std::int64_t>()));
}

// Copying and moving a record give equal values. Steps convert one by one with counts truncated,
// so 7.5 becomes 7 and -2.5 becomes -2, and metadata becomes compact text. A copy leaves the
// record untouched, while the move empties the long step texts, which shows they were taken over.
TEST(FromRecord, TakingARecordOverGivesTheValueACopyGives) {
  EvalTrial record;
  record.config_id = "config-with-a-long-name";
  record.model = "model-with-a-long-name";
  record.provider = "acme";
  record.cost_usd = 0.25;
  record.prompt_tokens = 12.9;
  record.metadata = std::move(parse_json(R"({"run":"nightly","n":1.5})")).value();
  TrialStep plan{.step = "plan-with-a-long-step-name", .model = "step-model-with-a-long-name",
                 .provider = "step-provider-long-name", .cost_usd = 0.125, .duration_ms = 40,
                 .prompt_tokens = 7.5, .completion_tokens = -2.5, .passed = false};
  TrialStep answer;
  answer.step = "answer";
  answer.model = "m";
  record.steps = std::vector<TrialStep>{plan, answer};

  const TrialValue copied = from_record(record);
  ASSERT_TRUE(copied.steps);
  ASSERT_EQ(copied.steps->size(), 2u);
  EXPECT_EQ((*copied.steps)[0], from_record(plan));
  EXPECT_EQ((*copied.steps)[0].prompt_tokens, 7);
  EXPECT_EQ((*copied.steps)[0].completion_tokens, -2);
  EXPECT_EQ(copied.prompt_tokens, 12);
  EXPECT_EQ(copied.metadata, R"({"run":"nightly","n":1.5})");
  EXPECT_EQ(*record.steps, (std::vector<TrialStep>{plan, answer}));  // left as it was

  TrialStep moved_step = plan;
  EXPECT_EQ(from_record(std::move(moved_step)), (*copied.steps)[0]);
  const TrialValue taken = from_record(std::move(record));
  EXPECT_EQ(taken, copied);
  // The step texts were taken over, not copied.
  EXPECT_TRUE((*record.steps)[0].step.empty());    // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE((*record.steps)[0].model.empty());   // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace quarvel::py
