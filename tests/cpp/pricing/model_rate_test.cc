/*
 * Tests reading one model's price record from JSON, writing it back, and validating a whole
 * catalog snapshot. parse_model_rate is lenient: it takes camelCase or snake_case keys, drops
 * values of the wrong type, and fills a missing reasoning rate from the completion rate.
 * serialize_model_rate writes camelCase keys in a fixed order. parse_catalog_snapshot is stricter:
 * it checks the document, then its version, then each row in turn, and reports only the first
 * failure.
 */
#include "pricing/model_rate.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/json_reader.h"
#include "common/json_writer.h"

namespace quarvel {
namespace {

JsonValue json(std::string_view text) {
  Result<JsonValue> value = parse_json(text);
  // A parse failure is recorded as a test failure, but a default JsonValue is still returned, so
  // the test goes on to its own assertions instead of stopping here.
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : JsonValue();
}

std::optional<ModelRate> rate_from(std::string_view text) { return parse_model_rate(json(text)); }

TEST(ParseModelRate, ReadsCamelCaseAndSnakeCaseKeys) {
  const std::optional<ModelRate> camel = rate_from(R"({
    "provider": "openai", "model": "gpt-4o", "aliases": ["gpt-4o-2024-08-06", 7, null],
    "promptUsdPerMillion": 2.5, "completionUsdPerMillion": 10,
    "cachedPromptUsdPerMillion": 1.25, "cacheWritePromptUsdPerMillion": 3.0,
    "reasoningUsdPerMillion": 12, "batchDiscountMultiplier": 0.5,
    "contextWindowTokens": 128000, "lastUpdated": "2026-09-30",
    "effectiveFrom": "2026-01-01", "effectiveUntil": "2026-12-31"})");
  const std::optional<ModelRate> snake = rate_from(R"({
    "provider": "openai", "model": "gpt-4o", "aliases": ["gpt-4o-2024-08-06"],
    "prompt_usd_per_million": 2.5, "completion_usd_per_million": 10,
    "cached_prompt_usd_per_million": 1.25, "cache_write_prompt_usd_per_million": 3.0,
    "reasoning_usd_per_million": 12, "batch_discount_multiplier": 0.5,
    "context_window_tokens": 128000, "last_updated": "2026-09-30",
    "effective_from": "2026-01-01", "effective_until": "2026-12-31"})");
  for (const std::optional<ModelRate>& rate : {camel, snake}) {
    ASSERT_TRUE(rate.has_value());
    EXPECT_EQ(rate->provider, "openai");
    EXPECT_EQ(rate->model, "gpt-4o");
    // The non-text alias entries 7 and null are dropped, which is why both spellings give the same
    // single alias.
    EXPECT_EQ(rate->aliases, std::vector<std::string>{"gpt-4o-2024-08-06"});
    EXPECT_EQ(rate->prompt_usd_per_million, 2.5);
    EXPECT_EQ(rate->completion_usd_per_million, 10);
    EXPECT_EQ(rate->cached_prompt_usd_per_million, 1.25);
    EXPECT_EQ(rate->cache_write_prompt_usd_per_million, 3.0);
    EXPECT_EQ(rate->reasoning_usd_per_million, 12);
    EXPECT_EQ(rate->batch_discount_multiplier, 0.5);
    EXPECT_EQ(rate->context_window_tokens, 128000);
    EXPECT_EQ(rate->last_updated, "2026-09-30");
    EXPECT_EQ(rate->effective_from, "2026-01-01");
    EXPECT_EQ(rate->effective_until, "2026-12-31");
  }
}

TEST(ParseModelRate, GivesNoRateWithoutATextModel) {
  // Anything that is not a JSON object, or an object whose model is missing, null or a number,
  // gives no rate. Only the type is checked, since an empty name below still gives one.
  const char* const kNoRate[] = {
      R"([{"model": "gpt-4o"}])",  // an array
      R"({"model": 5})",
      R"({"model": null})",
      R"({"provider": "openai"})",
      R"("gpt-4o")",
  };
  for (const char* text : kNoRate) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(rate_from(text).has_value());
  }
  const std::optional<ModelRate> empty_name = rate_from(R"({"model": ""})");
  ASSERT_TRUE(empty_name.has_value());
  EXPECT_EQ(empty_name->model, "");
}

TEST(ParseModelRate, APresentCamelCaseKeyHidesTheSnakeCaseKey) {
  // Once the camelCase key exists, its value is used even when it is null, text, false, or a
  // number where text is wanted, and the snake_case key beside it is ignored. Required rates then
  // become NaN, optional ones stay empty and text fields become empty strings.
  const std::optional<ModelRate> rate = rate_from(
      R"({"model": "m", "promptUsdPerMillion": null, "prompt_usd_per_million": 2,
          "completionUsdPerMillion": "4", "completion_usd_per_million": 4,
          "cachedPromptUsdPerMillion": false, "cached_prompt_usd_per_million": 1,
          "lastUpdated": 20260930, "last_updated": "2026-09-30"})");
  ASSERT_TRUE(rate.has_value());
  EXPECT_TRUE(std::isnan(rate->prompt_usd_per_million));
  EXPECT_TRUE(std::isnan(rate->completion_usd_per_million));  // a number in a string is no number
  EXPECT_FALSE(rate->cached_prompt_usd_per_million.has_value());
  EXPECT_EQ(rate->last_updated, "");
  // The completion rate is NaN, so no reasoning rate is derived from it.
  EXPECT_FALSE(rate->reasoning_usd_per_million.has_value());
}

TEST(ParseModelRate, DerivesTheReasoningRateOnlyFromAFiniteCompletionRate) {
  // Objects built in memory can hold numbers no JSON text gives (the Python module's dicts).
  struct Case {
    const char* name;
    std::optional<JsonValue> completion;
    std::optional<JsonValue> reasoning;
    std::optional<double> expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // When the reasoning key is missing or not a number, the completion rate is copied into it, but
  // only if that rate is finite. Zero counts as finite, while an absent completion rate or either
  // infinity leaves the reasoning rate empty.
  const Case cases[] = {
      {"finite completion rate", JsonValue::number(4), std::nullopt, 4},
      {"a zero completion rate is finite", JsonValue::number(0), std::nullopt, 0},
      {"no completion rate", std::nullopt, std::nullopt, std::nullopt},
      {"infinite completion rate", JsonValue::number(inf), std::nullopt, std::nullopt},
      {"negative infinite completion rate", JsonValue::number(-inf), std::nullopt, std::nullopt},
      {"a given reasoning rate wins", JsonValue::number(4), JsonValue::number(9), 9},
      {"a mistyped reasoning rate is no rate", JsonValue::number(4), JsonValue("9"), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsonValue object = JsonValue::object();
    object.set("model", "m");
    if (c.completion) object.set("completionUsdPerMillion", *c.completion);
    if (c.reasoning) object.set("reasoningUsdPerMillion", *c.reasoning);
    const std::optional<ModelRate> rate = parse_model_rate(object);
    ASSERT_TRUE(rate.has_value());
    EXPECT_EQ(rate->reasoning_usd_per_million, c.expected);
  }
}

TEST(SerializeModelRate, WritesAMinimalRowInKeyOrder) {
  const std::optional<ModelRate> rate = rate_from(R"({"model": "m", "completionUsdPerMillion": 4})");
  ASSERT_TRUE(rate.has_value());
  // The record's required keys are written even when the input lacked them: the prompt rate and
  // context window appear as null, and provider and lastUpdated as empty strings. Reasoning is 4
  // because it was derived from the completion rate during parsing. Empty optional fields and an
  // empty alias list are left out.
  EXPECT_EQ(to_json_text(serialize_model_rate(*rate), false),
            R"({"provider":"","model":"m","promptUsdPerMillion":null,"completionUsdPerMillion":4,)"
            R"("reasoningUsdPerMillion":4,"contextWindowTokens":null,"lastUpdated":""})");
}

TEST(SerializeModelRate, WritesEveryPresentFieldInCamelCase) {
  const std::string full =
      R"({"provider":"google","model":"gemini-3.8-flash","aliases":["gemini-flash"],)"
      R"("promptUsdPerMillion":0.75,"completionUsdPerMillion":3.75,)"
      R"("cachedPromptUsdPerMillion":0.075,"cacheWritePromptUsdPerMillion":1,)"
      R"("reasoningUsdPerMillion":3.75,"batchDiscountMultiplier":0.5,)"
      R"("contextWindowTokens":1048576,"lastUpdated":"2026-09-30",)"
      R"("effectiveFrom":"2026-01-01","effectiveUntil":"2026-12-31"})";
  const std::optional<ModelRate> rate = rate_from(full);
  ASSERT_TRUE(rate.has_value());
  // The text survives a parse and a write unchanged, so key order and number formatting, such as 1
  // for a whole value and 0.075, must match the input exactly.
  EXPECT_EQ(to_json_text(serialize_model_rate(*rate), false), full);

  ModelRate infinite = *rate;
  // JSON has no infinity, so an infinite optional rate keeps its key but is written as null.
  infinite.cached_prompt_usd_per_million = std::numeric_limits<double>::infinity();
  const JsonValue written = serialize_model_rate(infinite);
  ASSERT_NE(written.find("cachedPromptUsdPerMillion"), nullptr);
  EXPECT_TRUE(written.find("cachedPromptUsdPerMillion")->is_null());
}

TEST(ParseCatalogSnapshot, ReadsAValidDocument) {
  // Rows pass with a zero prompt rate, an empty provider and a context window of -1 or 0, so those
  // fields are not held to a range.
  Result<CatalogSnapshot> snapshot = parse_catalog_snapshot(json(R"({
    "catalogVersion": "2026-13-45",
    "rates": [
      {"provider": "a", "model": "m1", "promptUsdPerMillion": 0, "completionUsdPerMillion": 1.5,
       "contextWindowTokens": -1, "cachedPromptUsdPerMillion": -3},
      {"provider": "", "model": "m2", "promptUsdPerMillion": 1, "completionUsdPerMillion": 2,
       "contextWindowTokens": 0}
    ]})"));
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().message;
  EXPECT_EQ(snapshot->catalog_version, "2026-13-45");  // digits are not checked as a date
  ASSERT_EQ(snapshot->rates.size(), 2u);
  EXPECT_EQ(snapshot->rates[0].model, "m1");
  EXPECT_EQ(snapshot->rates[0].cached_prompt_usd_per_million, -3);  // optional keys unchecked
  EXPECT_EQ(snapshot->rates[1].model, "m2");
}

TEST(ParseCatalogSnapshot, NamesTheFirstFailedCheck) {
  const std::string valid_row =
      R"({"provider":"a","model":"m","promptUsdPerMillion":1,"completionUsdPerMillion":2,"contextWindowTokens":3})";
  // Each built document has two valid rows before the one under test, so a bad third row is
  // reported as rate #2, a zero-based index.
  auto document = [&](std::string_view version, std::string_view third_row) {
    return R"({"catalogVersion":)" + std::string(version) + R"(,"rates":[)" + valid_row + "," +
           valid_row + "," + std::string(third_row) + "]}";
  };
  const std::string kVersionError =
      "Catalog snapshot has an invalid catalogVersion (expected YYYY-MM-DD).";
  const std::string kRowError = "Catalog snapshot rate #2 is invalid.";
  struct Row {
    std::string reason;
    std::string text;
    std::string message;
  };
  // Checks run in this order: the document must be an object; catalogVersion must be a string of
  // four, two and two digits joined by hyphens; rates must be a non-empty array; then each row is
  // checked. A row needs a provider, a model, a context window, and prompt and completion rates
  // given as numbers under camelCase keys. A negative completion rate is refused, and snake_case
  // keys that parse_model_rate accepts are refused here.
  const Row rows[] = {
      {"an array", "[]", "Catalog snapshot must be an object."},
      {"no version", R"({"rates":[]})", kVersionError},
      {"unpadded month", document(R"("2026-1-12")", valid_row), kVersionError},
      {"slashes", document(R"("2026/10/12")", valid_row), kVersionError},
      {"a letter", document(R"("2026-1O-12")", valid_row), kVersionError},
      {"a number", document("20261012", valid_row), kVersionError},
      {"version checked before rates", R"({"catalogVersion":"x"})", kVersionError},
      {"no rates", R"({"catalogVersion":"2026-10-12"})", "Catalog snapshot contains no rates."},
      {"empty rates", R"({"catalogVersion":"2026-10-12","rates":[]})",
       "Catalog snapshot contains no rates."},
      {"rates not an array", R"({"catalogVersion":"2026-10-12","rates":{}})",
       "Catalog snapshot contains no rates."},
      {"negative completion", document(R"("2026-10-12")",
                                       R"({"provider":"a","model":"m","promptUsdPerMillion":1,"completionUsdPerMillion":-2,"contextWindowTokens":3})"),
       kRowError},
      {"rates under snake_case keys", document(R"("2026-10-12")",
                                               R"({"provider":"a","model":"m","prompt_usd_per_million":1,"completionUsdPerMillion":2,"contextWindowTokens":3})"),
       kRowError},
      {"no provider", document(R"("2026-10-12")",
                               R"({"model":"m","promptUsdPerMillion":1,"completionUsdPerMillion":2,"contextWindowTokens":3})"),
       kRowError},
      {"rate as text", document(R"("2026-10-12")",
                                R"({"provider":"a","model":"m","promptUsdPerMillion":"1","completionUsdPerMillion":2,"contextWindowTokens":3})"),
       kRowError},
      {"no context window", document(R"("2026-10-12")",
                                     R"({"provider":"a","model":"m","promptUsdPerMillion":1,"completionUsdPerMillion":2})"),
       kRowError},
      {"row not an object", document(R"("2026-10-12")", "7"), kRowError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    Result<CatalogSnapshot> snapshot = parse_catalog_snapshot(json(row.text));
    ASSERT_FALSE(snapshot.ok());
    EXPECT_EQ(snapshot.error().message, row.message);
  }
}

}  // namespace
}  // namespace quarvel
