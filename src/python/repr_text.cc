// Repr value styles. Number text comes from std::to_chars only (locale-independent); the
// character classes from common/unicode_text.h.
#include "python/repr_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "common/unicode_text.h"

namespace quarvel::py {
namespace {

bool is_escaped_code_point(char32_t c) {
  if (c == 0x20) return false;
  switch (unicode_category(c)) {
    case UnicodeCategory::Cc:
    case UnicodeCategory::Cf:
    case UnicodeCategory::Cs:
    case UnicodeCategory::Co:
    case UnicodeCategory::Cn:
    case UnicodeCategory::Zl:
    case UnicodeCategory::Zp:
    case UnicodeCategory::Zs:
      return true;
    default:
      return is_grapheme_extend(c);
  }
}

void append_code_point_escape(std::string& out, std::uint32_t c) {
  char digits[8];
  auto result = std::to_chars(digits, digits + sizeof digits, c, 16);
  out += "\\u{";
  out.append(digits, result.ptr);
  out += '}';
}

// The non-finite forms shared by every number style; false for a finite value.
bool append_non_finite(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
  } else {
    return false;
  }
  return true;
}

// The shortest digits that read back as `value` (finite), laid out without an exponent: the
// digits, then zeros up to the decimal point, or "0." and zeros before them. to_chars in fixed
// form is not enough: above 2^53 it prefers the exact integer (2^60 as 1152921504606846976)
// over the shortest digits padded with zeros (1152921504606847000).
void append_positional(std::string& out, double value) {
  char buffer[32];  // "-1.2345678901234567e-308" at most
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  if (!mantissa.empty() && mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // The decimal point stands after `integer_digits` digits of `digits`.
  const long integer_digits = static_cast<long>(exponent) + 1;
  const long count = static_cast<long>(digits.size());
  if (integer_digits <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-integer_digits), '0');
    out += digits;
  } else if (integer_digits >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(integer_digits - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(integer_digits));
    out += '.';
    out.append(digits, static_cast<std::size_t>(integer_digits), std::string::npos);
  }
}

}  // namespace

void append_quoted_text(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i);
    if (c == kNotUtf8) {  // not UTF-8: shown as the replacement character's escape
      append_code_point_escape(out, 0xFFFD);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (is_escaped_code_point(c)) {
      append_code_point_escape(out, static_cast<std::uint32_t>(c));
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
}

void append_plain_number(std::string& out, double value) {
  if (append_non_finite(out, value)) return;
  append_positional(out, value);
}

void append_fixed_number(std::string& out, double value, int decimals) {
  if (append_non_finite(out, value)) return;
  // Up to 309 integer digits, a sign, a point and the decimals; a negative count means none.
  const int wanted = decimals < 0 ? 0 : decimals;
  std::string buffer(static_cast<std::size_t>(wanted) + 320, '\0');
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, wanted);
  out.append(buffer.data(), result.ptr);
}

void append_inner_number(std::string& out, double value) {
  if (append_non_finite(out, value)) return;
  const double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude >= 1e16 || magnitude < 1e-4)) {
    // "1.5e-05" from to_chars becomes "1.5e-5"; "1e+16" becomes "1e16".
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::scientific);
    const std::string text(buffer, result.ptr);
    const std::size_t e = text.find('e');
    out.append(text, 0, e + 1);
    std::size_t at = e + 1;
    if (text[at] == '+') {
      ++at;
    } else if (text[at] == '-') {
      out += '-';
      ++at;
    }
    while (at + 1 < text.size() && text[at] == '0') ++at;
    out.append(text, at, std::string::npos);
    return;
  }
  const std::size_t start = out.size();
  append_positional(out, value);
  if (out.find('.', start) == std::string::npos) out += ".0";
}

void append_quoted_or_none(std::string& out, const std::string* text) {
  if (text != nullptr) {
    append_quoted_text(out, *text);
  } else {
    out += "None";
  }
}

void append_flag(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_optional_number(std::string& out, const std::optional<double>& value) {
  append_optional(out, value, [](std::string& o, const double& v) { append_inner_number(o, v); });
}

void append_optional_text(std::string& out, const std::optional<std::string>& value) {
  append_optional(out, value, [](std::string& o, const std::string& v) { append_quoted_text(o, v); });
}

void append_optional_flag(std::string& out, const std::optional<bool>& value) {
  append_optional(out, value, [](std::string& o, const bool& v) { append_flag(o, v); });
}

}  // namespace quarvel::py
