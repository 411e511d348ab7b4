// Operations the importers share.
#include "importers/internal/import_helpers.h"

#include <cmath>

#include "common/number_text.h"
#include "trials/trial.h"

namespace quarvel {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

// Matches substrings in this order: "gpt", or "o1"/"o3" when with_o_series is set, gives openai;
// then "claude" gives anthropic; then "gemini", only with with_gemini, gives google. So "o3-mini"
// without with_o_series falls to default_provider.
std::string infer_provider(std::string_view model, bool with_o_series, bool with_gemini,
                           std::string_view default_provider) {
  bool o_series = with_o_series && (contains(model, "o1") || contains(model, "o3"));
  if (contains(model, "gpt") || o_series) {
    return "openai";
  }
  if (contains(model, "claude")) return "anthropic";
  if (with_gemini && contains(model, "gemini")) return "google";
  return std::string(default_provider);
}

// No colon gives {"promptfoo", whole id}. Otherwise the model stops at the next colon:
// "openai:gpt-4o" gives {"openai", "gpt-4o"}, and "openai:chat:gpt-4o" gives {"openai", "chat"}.
std::pair<std::string_view, std::string_view> split_provider_model(std::string_view provider_id) {
  std::size_t first = provider_id.find(':');
  if (first == std::string_view::npos) return {"promptfoo", provider_id};
  std::string_view rest = provider_id.substr(first + 1);
  return {provider_id.substr(0, first), rest.substr(0, rest.find(':'))};
}

// A missing or falsy value gives the default.
SharedText text_or_default(const JsonValue* value, std::string_view default_text) {
  if (is_truthy(value)) return *value_to_shared_text(value);
  return SharedText(default_text);
}

std::optional<double> value_to_count(const JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  switch (value->type()) {
    case JsonType::kUnsigned:
    case JsonType::kSigned:
    case JsonType::kDouble:
      return value->as_double();
    case JsonType::kString:
      // Surrounding white space is trimmed first, so " 12 " counts as 12.
      return parse_decimal(trim_white_space(value->as_string()));
    case JsonType::kBool:
      return value->as_bool() ? 1.0 : 0.0;
    case JsonType::kNull:
    case JsonType::kArray:
    case JsonType::kObject:
      return std::nullopt;
  }
  return std::nullopt;
}

double seconds_to_ms(double seconds) {
  double x = seconds * 1000;
  double whole = std::floor(x);
  // Rounds halves upward: 1.2345 s is 1234.5 and gives 1235 ms.
  return x - whole >= 0.5 ? whole + 1 : whole;
}

double seconds_or_ms(double value) {
  constexpr double kLargestSeconds = 100;
  // Above 100 the value is taken as milliseconds already: 150 stays 150, while 100 gives 100000.
  return value > kLargestSeconds ? value : seconds_to_ms(value);
}

}  // namespace quarvel
