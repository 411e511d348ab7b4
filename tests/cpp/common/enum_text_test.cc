/*
 * Checks that one name table serves both directions: enum_value finds the value for an exact text,
 * including an alias row, and enum_text gives the first row's text for a value.
 */
#include "common/enum_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarvel {
namespace {

// unnamed has no row in the table, so it checks that enum_text gives empty text for it.
enum class Shade : std::uint8_t { light, dark, unnamed };

constexpr EnumName<Shade> kShadeNames[] = {
    {Shade::light, "light"},
    {Shade::dark, "dark"},
    {Shade::dark, "dim"},  // an alias: parses to dark, never written
};

TEST(EnumText, ReadsOneTableBothWays) {
  struct Case {
    std::string_view text;
    std::optional<Shade> value;
  };
  const Case cases[] = {
      {"light", Shade::light}, {"dark", Shade::dark}, {"dim", Shade::dark},
      {"Dark", std::nullopt},  // case-sensitive
      {" dark", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(enum_value<Shade>(kShadeNames, c.text), c.value);
  }
  EXPECT_EQ(enum_text<Shade>(kShadeNames, Shade::light), "light");
  EXPECT_EQ(enum_text<Shade>(kShadeNames, Shade::dark), "dark");  // the first row, not the alias
  EXPECT_EQ(enum_text<Shade>(kShadeNames, Shade::unnamed), "");
}

}  // namespace
}  // namespace quarvel
