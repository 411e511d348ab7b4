// libFuzzer target for the JSON reader: any input either fails with a positioned message or
// gives a value that the writer turns into text the reader reads back as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/json_reader.h"
#include "common/json_value.h"
#include "common/json_writer.h"

namespace {

using quarvel::JsonType;
using quarvel::JsonValue;

[[noreturn]] void fault(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "... at line L column C" with L and C of at least 1.
bool has_position(std::string_view message) {
  std::size_t at = message.rfind(" at line ");
  if (at == std::string_view::npos) return false;
  std::string_view rest = message.substr(at + 9);
  std::size_t column = rest.find(" column ");
  if (column == std::string_view::npos) return false;
  std::string_view line = rest.substr(0, column);
  std::string_view col = rest.substr(column + 8);
  return is_digits(line) && is_digits(col) && line[0] != '0' && col[0] != '0';
}

// Equal up to the number form: in ECMAScript form a whole double is written as an integer.
bool same_numbers(const JsonValue& a, const JsonValue& b) {
  if (a.is_number() && b.is_number()) {
    if (a.type() != JsonType::kDouble && b.type() != JsonType::kDouble) return a == b;
    return a.as_double() == b.as_double();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_numbers(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a.key_at(i) != b.key_at(i) || !same_numbers(a.value_at(i), b.value_at(i))) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  quarvel::Result<JsonValue> doc = quarvel::parse_json(text);
  if (!doc.ok()) {
    if (!has_position(doc.error().message)) fault("error without a position", doc.error().message);
    return 0;
  }
  JsonValue copy = *doc;
  if (!(copy == *doc)) fault("copy differs", text);

  for (bool pretty : {false, true}) {
    std::string exact = quarvel::to_json_text(*doc, pretty, quarvel::JsonNumberForm::kRoundTrip);
    quarvel::Result<JsonValue> back = quarvel::parse_json(exact);
    if (!back.ok()) fault("written text does not read back", exact);
    if (!(*back == *doc)) fault("round trip changed the value", exact);

    std::string ecma = quarvel::to_json_text(*doc, pretty);
    quarvel::Result<JsonValue> again = quarvel::parse_json(ecma);
    if (!again.ok()) fault("written text does not read back", ecma);
    if (!same_numbers(*again, *doc)) fault("round trip changed the value", ecma);
    if (quarvel::to_json_text(*again, pretty) != ecma) fault("second writing differs", ecma);
  }
  return 0;
}
