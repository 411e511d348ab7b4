// The operations the importers share.
#include "importers/internal/import_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "common/json_reader.h"

namespace quarvel {
namespace {

// The last argument is the fallback. Matching is case-sensitive, so "GPT-4" falls back. "o1-mini"
// and "gemini-pro" count only when their flag is set, and "gpt-claude" goes to openai.
TEST(ImportHelpers, InferProvider) {
  const struct {
    const char* model;
    bool o_series;
    bool gemini;
    const char* expected;
  } cases[] = {
      {"gpt-4o", false, false, "openai"},
      {"GPT-4", false, false, "custom"},
      {"o1-mini", false, false, "custom"},
      {"o1-mini", true, false, "openai"},
      {"o3", true, true, "openai"},
      {"claude-3-haiku", false, false, "anthropic"},
      {"gemini-pro", false, false, "custom"},
      {"gemini-pro", false, true, "google"},
      {"gpt-claude", false, false, "openai"},
      {"", true, true, "custom"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.model);
    EXPECT_EQ(infer_provider(row.model, row.o_series, row.gemini, "custom"), row.expected);
  }
  // Even with both flags set, a name that no rule matches returns the given fallback unchanged.
  EXPECT_EQ(infer_provider("llama", true, true, "unknown"), "unknown");
}

TEST(ImportHelpers, SplitProviderModel) {
  using Pair = std::pair<std::string_view, std::string_view>;
  // The provider is the text before the first colon, and the model is only the next field, so
  // "openai:chat:gpt-4o" gives "chat". With no colon, the provider is "promptfoo".
  const std::pair<const char*, Pair> cases[] = {
      {"openai:gpt-4o", {"openai", "gpt-4o"}},
      {"openai:chat:gpt-4o", {"openai", "chat"}},
      {"gpt-4o", {"promptfoo", "gpt-4o"}},
      {"openai:", {"openai", ""}},
      {":m", {"", "m"}},
      {"", {"promptfoo", ""}},
  };
  for (const auto& [id, expected] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(split_provider_model(id), expected);
  }
}

TEST(ImportHelpers, TextOrDefaultAndValueToCount) {
  auto value = [](const char* text) { return std::move(parse_json(text)).value(); };
  // Falsy JSON values (0, the empty string, false and null) give the default. Other values take
  // their JavaScript-style text, so an object reads "[object Object]" and [1,2] reads "1,2".
  const std::pair<const char*, const char*> texts[] = {
      {"0", "dflt"}, {R"("")", "dflt"}, {"false", "dflt"}, {"null", "dflt"},
      {"7", "7"},    {"{}", "[object Object]"}, {R"("id")", "id"}, {"[1,2]", "1,2"},
  };
  for (const auto& [input, expected] : texts) {
    SCOPED_TRACE(input);
    JsonValue v = value(input);
    EXPECT_EQ(text_or_default(&v, "dflt"), expected);
  }
  EXPECT_EQ(text_or_default(nullptr, "dflt"), "dflt");

  // A string counts only when its trimmed text is wholly a number, exponents and "inf" included.
  // Booleans give 1 or 0, and arrays, objects, null and empty text give no count.
  const std::pair<const char*, std::optional<double>> counts[] = {
      {R"(" 12 ")", 12.0},     {R"("12 tokens")", std::nullopt}, {"true", 1.0},
      {"false", 0.0},          {"[1]", std::nullopt},           {"{}", std::nullopt},
      {"null", std::nullopt},  {"-3.5", -3.5},                  {R"("1e3")", 1000.0},
      {R"("")", std::nullopt}, {R"("inf")", std::numeric_limits<double>::infinity()},
  };
  for (const auto& [input, expected] : counts) {
    SCOPED_TRACE(input);
    JsonValue v = value(input);
    EXPECT_EQ(value_to_count(&v), expected);
  }
  // NaN never equals itself, so this case is checked with isnan outside the table.
  JsonValue nan_text("nan");
  std::optional<double> nan = value_to_count(&nan_text);
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
  EXPECT_EQ(value_to_count(nullptr), std::nullopt);
}

// Halves round toward positive infinity. For example, 0.0005 s is 0.5 ms and gives 1, while
// -0.0015 s is -1.5 ms and gives -1.
TEST(ImportHelpers, SecondsToMsRoundsLikeMathRound) {
  // Expected values from Node: Math.round(s * 1000).
  const std::pair<double, double> cases[] = {
      {0.0125, 13}, {0.0004, 0}, {2, 2000}, {0.0005, 1}, {-0.0005, 0}, {-0.0015, -1},
      {129.05503574100112, 129055}, {0.0024999, 2},
  };
  for (const auto& [seconds, expected] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(seconds_to_ms(seconds), expected);
  }
  // NaN and infinity pass through unchanged.
  EXPECT_TRUE(std::isnan(seconds_to_ms(std::nan(""))));
  EXPECT_EQ(seconds_to_ms(std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace quarvel
