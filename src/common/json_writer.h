// The JSON writer: the bytes ECMAScript's JSON.stringify gives, integers digit for digit.
//
//   std::string out;
//   write_json_text(out, doc, /*pretty=*/true);   // JSON.stringify(doc, null, 2)
//
// The round-trip number form is the second way numbers are written (pruned suites, raw
// early-stop decisions, metadata texts handed to Python): shortest round-trip digits, whole
// doubles keep ".0", exponent form outside 1e-5 <= |x| < 1e16 ("1e16", "1.5e-7").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"
#include "common/result.h"
#include "common/text_stream.h"

namespace quarvel {

enum class JsonNumberForm {
  kEcmaScript,  // Number::toString: 2.0 gives "2"
  kRoundTrip,   // 2.0 gives "2.0", 1e16 gives "1e16"
};

// `x` as a JSON number, or null when it is not finite (NaN, infinity): the key stays, with null.
JsonValue json_number_or_null(double x);
// Sets `key` to json_number_or_null(*x) when `x` holds a value; leaves it unset otherwise.
void set_optional_json_number(JsonValue& object, std::string_view key,
                              const std::optional<double>& x);

// Appends the JSON text of `value`; no leading or trailing line feed. In pretty form, `depth`
// is the nesting level the value stands at: its inner lines get 2 * (depth + 1) spaces.
void write_json_text(std::string& out, const JsonValue& value, bool pretty,
                     JsonNumberForm form = JsonNumberForm::kEcmaScript, std::size_t depth = 0);
std::string to_json_text(const JsonValue& value, bool pretty,
                         JsonNumberForm form = JsonNumberForm::kEcmaScript);

// Appends `text` as a JSON string literal (QuoteJSONString).
void write_json_string(std::string& out, std::string_view text);

// In pretty form: a line feed and two spaces per level of `depth`; in compact form nothing.
void write_json_indent(std::string& out, bool pretty, std::size_t depth);

// Writes one pretty JSON document into a TextStream as it is produced: the bytes
// write_json_text(out, doc, /*pretty=*/true) gives, without the document ever being built whole.
//
//   JsonStreamWriter json(stream);
//   json.begin_object();
//   json.key("allConfigurations");
//   json.begin_array();
//   for (const ModelMetrics& m : all) json.value(serialize_model_metrics(m));
//   json.end_array();
//   json.end_object();
//
// Keys and values must come in an order that makes a document (a key before each value of an
// object, every container ended); the writer does not check it.
class JsonStreamWriter {
 public:
  explicit JsonStreamWriter(TextStream& out) : out_(out) {}

  void begin_object() { begin('{'); }
  void end_object() { end('}'); }
  void begin_array() { begin('['); }
  void end_array() { end(']'); }
  // The key of the object's next member.
  void key(std::string_view name);
  // A whole value, in ECMAScript number form.
  void value(const JsonValue& value);

 private:
  void before_value();
  void begin(char bracket);
  void end(char bracket);

  TextStream& out_;
  std::vector<bool> levels_empty_;  // per open container: nothing written into it yet
  bool after_key_ = false;
};

// Writes `values` as one pretty JSON array (no trailing line feed) to `path`, replacing the
// file through a temporary file and a rename. Failure: "could not write {path}: {reason}", which
// the command line prints as an error; the file is left as it was. The file is one that is read
// back, so a FIFO or a device at `path` is refused ("not a regular file"), never replaced.
Result<void> write_json_file(const std::string& path, const std::vector<JsonValue>& values);

}  // namespace quarvel
