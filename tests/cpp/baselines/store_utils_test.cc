#include "baselines/store_utils.h"

#include <gtest/gtest.h>

#include <string_view>

#include "support/colour_off.h"

namespace quarvel {
namespace {

// A failure line shows git's own lines as lines; every other control character, and a line feed
// of any other text (or of a text given without its error), is escaped.
TEST(FormatFailure, KeepsOnlyTheLineFeedsOfAMultiLineError) {
  struct Case {
    const char* name;
    Error error;
    const char* line;       // format_failure of the error
    const char* text_line;  // format_failure of its message alone
  };
  const Case cases[] = {
      {"git's lines", Error{"remote: no\nremote: \x1b[31mred\x07\r\nTo origin", true},
       "T: remote: no\nremote: \\x1b[31mred\\x07\\x0d\nTo origin",
       "T: remote: no\\x0aremote: \\x1b[31mred\\x07\\x0d\\x0aTo origin"},
      {"a name with a line feed", Error{"Unknown commit \"a\nb\"."},
       "T: Unknown commit \"a\\x0ab\".", "T: Unknown commit \"a\\x0ab\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_failure("T", c.error), c.line);
    EXPECT_EQ(format_failure("T", std::string_view(c.error.message)), c.text_line);
  }
}

}  // namespace
}  // namespace quarvel
