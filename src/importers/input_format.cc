// Names of the input formats.
#include "importers/input_format.h"

#include <optional>
#include <string>

#include "common/enum_text.h"

namespace quarvel {
namespace {

// The first row of a format holds its canonical name; later rows are aliases.
constexpr EnumName<InputFormat> kFormatNames[] = {
    {InputFormat::auto_detect, "auto"},
    {InputFormat::promptfoo, "promptfoo"},
    {InputFormat::langsmith, "langsmith"},
    {InputFormat::braintrust, "braintrust"},
    {InputFormat::deepeval, "deepeval"},
    {InputFormat::csv, "csv"},
    {InputFormat::quarvel, "quarvel"},
    {InputFormat::opentelemetry, "opentelemetry"},
    {InputFormat::opentelemetry, "otel"},
};

}  // namespace

std::string_view to_string(InputFormat format) {
  return enum_text<InputFormat>(kFormatNames, format);
}

Result<InputFormat> parse_input_format(std::string_view text) {
  if (std::optional<InputFormat> format = enum_value<InputFormat>(kFormatNames, text)) {
    return *format;
  }
  std::string message = "Unknown format \"";
  message += text;
  message +=
      "\". Use one of: auto, promptfoo, langsmith, braintrust, deepeval, csv, quarvel, "
      "opentelemetry.";
  return Error{std::move(message)};
}

}  // namespace quarvel
