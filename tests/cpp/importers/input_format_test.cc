/*
 * Checks that parse_input_format maps each exact format name, plus the alias "otel", to its
 * InputFormat, and that to_string gives back the full name rather than the alias.
 */
#include "importers/input_format.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace quarvel {
namespace {

TEST(ParseInputFormat, AcceptsExactNamesOnly) {
  const std::pair<const char*, InputFormat> accepted[] = {
      {"auto", InputFormat::auto_detect},     {"promptfoo", InputFormat::promptfoo},
      {"langsmith", InputFormat::langsmith},  {"braintrust", InputFormat::braintrust},
      {"deepeval", InputFormat::deepeval},    {"csv", InputFormat::csv},
      {"quarvel", InputFormat::quarvel},      {"opentelemetry", InputFormat::opentelemetry},
      {"otel", InputFormat::opentelemetry},
  };
  for (const auto& [name, format] : accepted) {
    SCOPED_TRACE(name);
    Result<InputFormat> parsed = parse_input_format(name);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(*parsed, format);
  }
  EXPECT_EQ(to_string(InputFormat::opentelemetry), "opentelemetry");
  EXPECT_EQ(to_string(InputFormat::auto_detect), "auto");

  // There is no trimming and no case folding, and unlisted names are rejected too, so each of
  // these fails; the message quotes the name exactly as given and lists the accepted names without
  // the alias.
  for (const char* name : {"OTEL", " csv", "csv ", "json", "", "Auto", "native"}) {
    SCOPED_TRACE(name);
    Result<InputFormat> parsed = parse_input_format(name);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message,
              std::string("Unknown format \"") + name +
                  "\". Use one of: auto, promptfoo, langsmith, braintrust, deepeval, csv, "
                  "quarvel, opentelemetry.");
  }
}

}  // namespace
}  // namespace quarvel
