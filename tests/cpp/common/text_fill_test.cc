#include "common/text_fill.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace quarvel {
namespace {

TEST(FillText, EachPlaceholderTakesTheNextValue) {
  EXPECT_EQ(fill_text("Upgrade {} to {}", {"a", "b"}), "Upgrade a to b");
  EXPECT_EQ(fill_text("{}{}", {"x", "y"}), "xy");
  EXPECT_EQ(fill_text("no placeholder", {"unused"}), "no placeholder");
  EXPECT_EQ(fill_text("{} and {} and {}", {"one"}), "one and {} and {}");  // too few values
  EXPECT_EQ(fill_text("{}", {"a", "b"}), "a");                             // too many values
  EXPECT_EQ(fill_text("{}", {"{}"}), "{}");  // a value is never read as a pattern
  EXPECT_EQ(fill_text("", {}), "");
  EXPECT_EQ(fill_text("{ }{", {"v"}), "{ }{");
}

}  // namespace
}  // namespace quarvel
