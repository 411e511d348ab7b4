#include "pricing/internal/pricing_text.h"

#include <gtest/gtest.h>

#include "common/unicode_text.h"

namespace quarvel::detail {
namespace {

// Names are compared under the lower-casing that prepares the look-up keys.
TEST(LowerCaseEquals, AppliesTheDefaultFullMapping) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Expected values: Node's "...".toLowerCase().
  const Case cases[] = {
      {"GPT-4o", "gpt-4o"},
      {"already-lower 1.5", "already-lower 1.5"},
      {"ÉCLAIR", "éclair"},
      {"İ", "i\xCC\x87"},         // dotted capital I: "i" and a combining dot above
      {"ΟΔΟΣ", "οδος"},           // a final sigma becomes "ς"
      {"ΣΑ", "σα"},               // a sigma elsewhere stays "σ"
      {"STRASSE Straße", "strasse straße"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(to_lower_unicode(c.input), c.expected);
    EXPECT_TRUE(lower_case_equals(c.input, c.expected));
  }
  EXPECT_FALSE(lower_case_equals("GPT-4o", "gpt-4"));
  EXPECT_FALSE(lower_case_equals("gpt-4", "gpt-4o"));
  EXPECT_FALSE(lower_case_equals("ÉCLAIR", "eclair"));
  // Mixed text: the ASCII prefix is compared in place, the rest through the full mapping.
  EXPECT_TRUE(lower_case_equals("Gemini-ÉCLAIR", "gemini-éclair"));
  EXPECT_FALSE(lower_case_equals("Gemini-ÉCLAIR", "gemini-eclair"));
  EXPECT_FALSE(lower_case_equals("Gemxni-ÉCLAIR", "gemini-éclair"));
  EXPECT_FALSE(lower_case_equals("Gemini-ÉCLAIR", "gemini-"));
}

}  // namespace
}  // namespace quarvel::detail
