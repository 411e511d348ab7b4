// Names of the input formats.
#include "importers/input_format.h"

#include <string>

namespace quarvel {
namespace {

struct FormatName {
  InputFormat format;
  std::string_view name;
};

// The first row of a format holds its canonical name; later rows are aliases.
constexpr FormatName kFormatNames[] = {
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
  for (const FormatName& row : kFormatNames) {
    if (row.format == format) return row.name;
  }
  return "auto";
}

Result<InputFormat> parse_input_format(std::string_view text) {
  for (const FormatName& row : kFormatNames) {
    if (row.name == text) return row.format;
  }
  std::string message = "Unknown format \"";
  message += text;
  message +=
      "\". Use one of: auto, promptfoo, langsmith, braintrust, deepeval, csv, quarvel, "
      "opentelemetry.";
  return Error{std::move(message)};
}

}  // namespace quarvel
