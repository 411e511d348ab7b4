#include "common/result.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

// A context is placed before the message; a multi-line message stays multi-line only while no
// line feed comes with the context (a path or a name holding one is outside text).
TEST(ErrorContext, PrefixesTheMessageAndKeepsMultiLineWithoutANewLineFeed) {
  struct Case {
    const char* name;
    Error error;
    const char* context;
    const char* message;
    bool multi_line;
  };
  const Case cases[] = {
      {"one line", Error{"bad"}, "file.json", "file.json: bad", false},
      {"multi-line", Error{"one\ntwo", true}, "Could not push", "Could not push: one\ntwo", true},
      {"a context with a line feed", Error{"one\ntwo", true}, "odd\nname", "odd\nname: one\ntwo",
       false},
      {"a line feed in a one-line message", Error{"a\nb"}, "title", "title: a\nb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Error with = c.error.with_context(c.context);
    EXPECT_EQ(with.message, c.message);
    EXPECT_EQ(with.multi_line, c.multi_line);
  }
}

}  // namespace
}  // namespace quarvel
