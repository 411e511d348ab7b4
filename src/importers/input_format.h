// The input formats an evaluation text can be read in, and their names.
//
//   Result<InputFormat> f = parse_input_format("otel");   // InputFormat::opentelemetry
//   to_string(InputFormat::auto_detect)                    // "auto"
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace quarvel {

// In the order the names are listed to users. `auto` is a C++ keyword, hence `auto_detect`.
enum class InputFormat : std::uint8_t {
  auto_detect,    // "auto": detect the format from the content
  promptfoo,      // "promptfoo"
  langsmith,      // "langsmith"
  braintrust,     // "braintrust"
  deepeval,       // "deepeval"
  csv,            // "csv"
  quarvel,        // "quarvel": the native trial JSON
  opentelemetry,  // "opentelemetry", also "otel"
};

// The canonical name ("auto", "promptfoo", ..., "opentelemetry").
std::string_view to_string(InputFormat format);

// Exact, case-sensitive, untrimmed. Failure:
// "Unknown format "{text}". Use one of: auto, promptfoo, langsmith, braintrust, deepeval, csv,
// quarvel, opentelemetry."
Result<InputFormat> parse_input_format(std::string_view text);

}  // namespace quarvel
