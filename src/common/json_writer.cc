/*
 * Turns a JsonValue into JSON text. The private write_value walks the value by type and is the
 * single formatter behind write_json_text, to_json_text, write_json_file and
 * JsonStreamWriter::value. Scalars are written directly, doubles go through one of two number
 * forms, and strings go through write_json_string. Containers put a comma between items and call
 * write_json_indent before each item and before the closing bracket, so compact and pretty output
 * differ only in line feeds, spaces and the space after a colon. JsonStreamWriter writes the same
 * pretty bytes piece by piece, keeping one "nothing written yet" flag per open container and one
 * flag for a key that still waits for its value.
 */
#include "common/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "common/file_io.h"
#include "common/number_text.h"

namespace quarvel {
namespace {

// For each byte: 0 when it is written as it is, else the letter of its short escape, or 'u' for
// the six-character form.
constexpr auto kEscapes = [] {
  struct Table {
    char letter[256] = {};
  } table;
  // Every control byte first gets the six-character form; the pairs below then overwrite five of
  // them with short escapes, so this loop must run first. Bytes from 0x80 up stay 0, so UTF-8
  // passes through unescaped.
  for (int c = 0; c < 0x20; ++c) table.letter[c] = 'u';
  const char pairs[][2] = {{'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'},
                           {'\t', 't'}, {'"', '"'},  {'\\', '\\'}};
  for (const auto& [byte, letter] : pairs) table.letter[static_cast<unsigned char>(byte)] = letter;
  return table;
}();

template <class Integer>
void append_integer(std::string& out, Integer value) {
  // A 64-bit integer needs at most 20 digits plus a sign, so to_chars always fits and its result
  // is not checked.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void write_value(std::string& out, const JsonValue& value, bool pretty, std::size_t depth,
                 JsonNumberForm form) {
  switch (value.type()) {
    case JsonType::kNull:
      out += "null";
      return;
    case JsonType::kBool:
      out += value.as_bool() ? "true" : "false";
      return;
    case JsonType::kUnsigned:
      append_integer(out, value.as_unsigned());
      return;
    case JsonType::kSigned:
      append_integer(out, value.as_signed());
      return;
    case JsonType::kDouble: {
      double x = value.as_double();
      // In both number forms NaN and infinities become null, so the key is kept.
      if (!std::isfinite(x)) {
        out += "null";
      } else if (form == JsonNumberForm::kEcmaScript) {
        append_js_number(out, x);
      } else {
        append_round_trip_number(out, x);
      }
      return;
    }
    case JsonType::kString:
      write_json_string(out, value.as_string());
      return;
    case JsonType::kArray: {
      auto items = value.elements();
      // An empty container is written without any line break inside, even in pretty form.
      if (items.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(',');
        // Pretty [1,2] at depth 0 traces to "[\n  1,\n  2\n]": each item sits at depth + 1, and
        // the closing bracket goes back to depth.
        write_json_indent(out, pretty, depth + 1);
        write_value(out, items[i], pretty, depth + 1, form);
      }
      write_json_indent(out, pretty, depth);
      out.push_back(']');
      return;
    }
    case JsonType::kObject: {
      std::size_t n = value.size();
      if (n == 0) {
        out += "{}";
        return;
      }
      out.push_back('{');
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out.push_back(',');
        write_json_indent(out, pretty, depth + 1);
        write_json_string(out, value.key_at(i));
        out.push_back(':');
        if (pretty) out.push_back(' ');
        write_value(out, value.value_at(i), pretty, depth + 1, form);
      }
      write_json_indent(out, pretty, depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

JsonValue json_number_or_null(double x) {
  return std::isfinite(x) ? JsonValue::number(x) : JsonValue();
}

void set_optional_json_number(JsonValue& object, std::string_view key,
                              const std::optional<double>& x) {
  if (x) object.set(key, json_number_or_null(*x));
}

void write_json_text(std::string& out, const JsonValue& value, bool pretty, JsonNumberForm form,
                     std::size_t depth) {
  write_value(out, value, pretty, depth, form);
}

std::string to_json_text(const JsonValue& value, bool pretty, JsonNumberForm form) {
  std::string out;
  write_value(out, value, pretty, 0, form);
  return out;
}

void write_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Plain bytes are appended in bulk. For "a\nb", "a" goes out when the line feed is met, the line
  // feed becomes \n, and "b" is appended after the loop.
  std::size_t run = 0;  // start of the bytes not yet appended
  for (std::size_t i = 0; i < text.size(); ++i) {
    char letter = kEscapes.letter[static_cast<unsigned char>(text[i])];
    if (letter == 0) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    out.push_back('\\');
    out.push_back(letter);
    if (letter == 'u') {
      unsigned c = static_cast<unsigned char>(text[i]);
      out += "00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void write_json_indent(std::string& out, bool pretty, std::size_t depth) {
  if (!pretty) return;
  out.push_back('\n');
  out.append(2 * depth, ' ');
}

void JsonStreamWriter::before_value() {
  // key() has already written the comma, the indent and ": ", so the value that follows adds
  // nothing before itself.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_empty_.empty()) return;  // the document itself
  if (!levels_empty_.back()) out_.buffer().push_back(',');
  levels_empty_.back() = false;
  // The indent depth is the count of open containers, which matches write_value's depth + 1 for
  // items.
  write_json_indent(out_.buffer(), true, levels_empty_.size());
}

void JsonStreamWriter::key(std::string_view name) {
  std::string& out = out_.buffer();
  // key() does the separator work that before_value would otherwise do, then sets after_key_ so
  // that the member's value skips it.
  if (!levels_empty_.back()) out.push_back(',');
  levels_empty_.back() = false;
  write_json_indent(out, true, levels_empty_.size());
  write_json_string(out, name);
  out += ": ";
  after_key_ = true;
}

void JsonStreamWriter::value(const JsonValue& value) {
  before_value();
  // Passing the open-level count as the depth lines up a nested value's inner lines with the
  // stream's own.
  write_value(out_.buffer(), value, true, levels_empty_.size(), JsonNumberForm::kEcmaScript);
  out_.flush_if_full();
}

void JsonStreamWriter::begin(char bracket) {
  before_value();
  out_.buffer().push_back(bracket);
  levels_empty_.push_back(true);
}

void JsonStreamWriter::end(char bracket) {
  const bool empty = levels_empty_.back();
  levels_empty_.pop_back();
  // Only a container that got something puts its closing bracket on a new line, giving the same
  // "{}" or "[]" that write_value writes.
  if (!empty) write_json_indent(out_.buffer(), true, levels_empty_.size());
  out_.buffer().push_back(bracket);
  out_.flush_if_full();
}

Result<void> write_json_file(const std::string& path, const std::vector<JsonValue>& values) {
  std::string text;
  // This builds the same text as write_value would for an array at depth 0, without wrapping the
  // vector in a JsonValue.
  if (values.empty()) {
    text = "[]";
  } else {
    text.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) text.push_back(',');
      write_json_indent(text, true, 1);
      write_value(text, values[i], true, 1, JsonNumberForm::kEcmaScript);
    }
    write_json_indent(text, true, 0);
    text.push_back(']');
  }
  Result<void> written = write_file_atomic(path, text, {.target = WriteTarget::kRegularFile});
  if (!written.ok()) return written.error().with_context("could not write " + path);
  return written;
}

}  // namespace quarvel
