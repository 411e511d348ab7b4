#include "common/number_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace quarvel {
namespace {

using u128 = unsigned __int128;

// x == mantissa × 2^exponent for a finite non-negative x.
struct BinaryParts {
  std::uint64_t mantissa;
  int exponent;
};

BinaryParts binary_parts(double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const int biased = static_cast<int>(bits >> 52);
  if (biased == 0) return {fraction, -1074};  // zero and subnormals
  return {fraction | (std::uint64_t{1} << 52), biased - 1075};
}

// ---------------------------------------------------------------------------------------------
// Shortest round-trip digits

// x == 0.d1d2...dk × 10^point, with d1 != 0 and dk != 0 (k = count).
struct ShortestDigits {
  std::array<char, 20> digits{};
  int count = 0;
  int point = 0;
};

// Positive finite x. std::to_chars' shortest form gives the fewest digits that read back as x
// and, among those, the nearest to x; exact ties go to the even digit.
ShortestDigits shortest_digits(double x) {
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  ShortestDigits d;
  const char* p = buf;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  // p is at 'e'; the exponent has a sign and two or three digits.
  ++p;
  const bool negative = *p++ == '-';
  int exponent = 0;
  for (; p != end; ++p) exponent = exponent * 10 + (*p - '0');
  d.point = (negative ? -exponent : exponent) + 1;
  return d;
}

std::uint64_t digits_value(const ShortestDigits& d) {
  std::uint64_t v = 0;
  for (int i = 0; i < d.count; ++i) v = v * 10 + static_cast<std::uint64_t>(d.digits[i] - '0');
  return v;
}

// Number::toString takes, of two shortest digit strings equally near x, the larger one; the
// standard library takes the even one. A tie needs x to be exactly s + 1/2 units of the last
// digit, which is decided here with integers only: x = odd × 2^(e-1) where 10^e is the unit of
// the last digit, and odd × 5^-e == 2s + 1.
void prefer_larger_on_tie(ShortestDigits& d, double x) {
  if ((d.digits[d.count - 1] - '0') % 2 != 0) return;
  // The last digit counts 10^e (e = unit_exponent). For e >= 0, x = (2s + 1) × 10^e / 2 has
  // 2^(e-1) as its largest power-of-two factor, so doubles near x are at most 2^(e-1) apart and
  // a text reads back as x only within 2^(e-2) of it, nearer than s + 1 at 10^e / 2.
  const int unit_exponent = d.point - d.count;
  if (unit_exponent >= 0) return;
  const BinaryParts parts = binary_parts(x);
  const int zeros = std::countr_zero(parts.mantissa);
  const std::uint64_t odd = parts.mantissa >> zeros;
  if (parts.exponent + zeros != unit_exponent - 1) return;
  std::uint64_t twice_plus_one = 2 * digits_value(d) + 1;
  u128 product = odd;
  for (int i = 0; i < -unit_exponent; ++i) {
    product *= 5;
    if (product > twice_plus_one) return;
  }
  if (product != twice_plus_one) return;
  // x lies exactly halfway between s and s + 1; the last digit is even, so no carry.
  ShortestDigits larger = d;
  ++larger.digits[larger.count - 1];
  char text[48];
  char* p = text;
  *p++ = larger.digits[0];
  *p++ = '.';
  for (int i = 1; i < larger.count; ++i) *p++ = larger.digits[i];
  *p++ = 'e';
  p = std::to_chars(p, text + sizeof text, larger.point - 1).ptr;
  double back = 0;
  std::from_chars(text, p, back);
  if (back == x) d = larger;
}

void append_digits(std::string& out, const ShortestDigits& d, int from, int to) {
  out.append(d.digits.data() + from, static_cast<std::size_t>(to - from));
}

void append_int(std::string& out, int value) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

// Where the digits of a positive x go: plain digits while the decimal point lies within
// (min_point, max_point] of the first digit, else one digit, a point, the rest and an exponent.
struct Layout {
  int max_point;
  int min_point;
  bool exponent_plus;          // "e+21" rather than "e21"
  std::string_view whole_tail;  // after a whole number in plain digits
};

constexpr Layout kEcmaScriptLayout{21, -6, true, ""};  // Number::toString
constexpr Layout kRoundTripLayout{16, -5, false, ".0"};

void append_laid_out(std::string& out, const ShortestDigits& d, const Layout& layout) {
  const int k = d.count;
  const int n = d.point;
  if (k <= n && n <= layout.max_point) {
    append_digits(out, d, 0, k);
    out.append(static_cast<std::size_t>(n - k), '0');
    out += layout.whole_tail;
  } else if (0 < n && n <= layout.max_point) {
    append_digits(out, d, 0, n);
    out += '.';
    append_digits(out, d, n, k);
  } else if (layout.min_point < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    append_digits(out, d, 0, k);
  } else {
    append_digits(out, d, 0, 1);
    if (k > 1) {
      out += '.';
      append_digits(out, d, 1, k);
    }
    out += 'e';
    if (layout.exponent_plus && n - 1 >= 0) out += '+';
    append_int(out, n - 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Exact decimal expansion for format_fixed

void append_u128(std::string& out, u128 value) {
  char buf[40];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  out.append(p, buf + sizeof buf);
}

// Appends the first `count` decimals of fraction / 2^shift (fraction < 2^shift, shift >= 1).
void append_fraction_digits(std::string& out, std::uint64_t fraction, int shift, int count) {
  if (shift <= 124) {
    // fraction * 10 < 2^(shift + 4) <= 2^128: exact in 128 bits.
    u128 f = fraction;
    const u128 mask = (u128{1} << shift) - 1;
    for (int i = 0; i < count; ++i) {
      if (f == 0) {
        out.append(static_cast<std::size_t>(count - i), '0');
        return;
      }
      f *= 10;
      out += static_cast<char>('0' + static_cast<int>(f >> shift));
      f &= mask;
    }
    return;
  }
  // Wide fractions (tiny numbers): base 2^32 words holding fraction / 2^(32 * words); each
  // multiplication by 10^9 carries the next nine decimals out of the top word.
  constexpr int kMaxWords = (1074 + 31) / 32 + 1;
  std::array<std::uint32_t, kMaxWords> words{};
  const int word_count = (shift + 31) / 32;
  const int align = word_count * 32 - shift;
  u128 aligned = static_cast<u128>(fraction) << align;  // < 2^85
  for (int i = 0; i < 3 && aligned != 0; ++i) {
    words[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(aligned);
    aligned >>= 32;
  }
  int low = 0;
  int produced = 0;
  while (produced < count) {
    while (low < word_count && words[static_cast<std::size_t>(low)] == 0) ++low;
    if (low == word_count) {
      out.append(static_cast<std::size_t>(count - produced), '0');
      return;
    }
    std::uint64_t carry = 0;
    for (int i = low; i < word_count; ++i) {
      std::uint64_t v = std::uint64_t{words[static_cast<std::size_t>(i)]} * 1000000000u + carry;
      words[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(v);
      carry = v >> 32;
    }
    char chunk[9];
    for (int i = 8; i >= 0; --i) {
      chunk[i] = static_cast<char>('0' + carry % 10);
      carry /= 10;
    }
    const int take = std::min(9, count - produced);
    out.append(chunk, static_cast<std::size_t>(take));
    produced += take;
  }
}

// Positive or zero x below 1e21: exact integer digits, then `digits` decimals rounded half up
// on the exact value.
void append_fixed_exact(std::string& out, double x, int digits) {
  const auto [mantissa, exponent] = binary_parts(x);

  std::string text;  // integer digits followed by digits + 1 decimals
  u128 whole = 0;
  std::uint64_t fraction = 0;
  int shift = 0;
  if (exponent >= 0) {
    whole = static_cast<u128>(mantissa) << exponent;  // x < 1e21 < 2^70
  } else {
    shift = -exponent;
    whole = shift >= 64 ? 0 : mantissa >> shift;
    fraction = shift >= 64 ? mantissa : mantissa & ((std::uint64_t{1} << shift) - 1);
  }
  append_u128(text, whole);
  if (fraction == 0) {
    text.append(static_cast<std::size_t>(digits + 1), '0');
  } else {
    append_fraction_digits(text, fraction, shift, digits + 1);
  }
  const bool round_up = text.back() >= '5';
  text.pop_back();
  if (round_up) {
    std::size_t i = text.size();
    while (i > 0 && text[i - 1] == '9') text[--i] = '0';
    if (i == 0) {
      text.insert(text.begin(), '1');
    } else {
      ++text[i - 1];
    }
  }
  const std::size_t int_end = text.size() - static_cast<std::size_t>(digits);
  out.append(text, 0, int_end);
  if (digits > 0) {
    out += '.';
    out.append(text, int_end, std::string::npos);
  }
}

// ---------------------------------------------------------------------------------------------
// White space

// Byte length of the white-space character that starts text[pos], or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  unsigned c0 = byte(pos);
  if ((c0 >= 0x09 && c0 <= 0x0D) || c0 == 0x20) return 1;
  if (c0 == 0xC2) {
    unsigned c1 = byte(pos + 1);
    return c1 == 0x85 || c1 == 0xA0 ? 2 : 0;
  }
  unsigned c1 = byte(pos + 1);
  unsigned c2 = byte(pos + 2);
  if (c0 == 0xE1) return c1 == 0x9A && c2 == 0x80 ? 3 : 0;  // U+1680
  if (c0 == 0xE2) {
    if (c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
      return 3;  // U+2000-U+200A, U+2028, U+2029, U+202F
    }
    return c1 == 0x81 && c2 == 0x9F ? 3 : 0;  // U+205F
  }
  if (c0 == 0xE3) return c1 == 0x80 && c2 == 0x80 ? 3 : 0;  // U+3000
  return 0;
}

// Byte length of the white-space character that ends text[0, end), or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
    if (white_space_at(text, end - length) == length) return length;
  }
  return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void append_js_number(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  if (x == 0) {
    out += '0';
    return;
  }
  if (x < 0) {
    out += '-';
    x = -x;
  }
  if (std::isinf(x)) {
    out += "Infinity";
    return;
  }
  ShortestDigits d = shortest_digits(x);
  prefer_larger_on_tie(d, x);
  append_laid_out(out, d, kEcmaScriptLayout);
}

std::string format_js_number(double x) {
  std::string out;
  append_js_number(out, x);
  return out;
}

std::string integer_text(std::int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;  // 24 bytes always hold a 64-bit integer
  return std::string(buffer, end);
}

void append_round_trip_number(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  if (std::signbit(x)) {
    out += '-';
    x = -x;
  }
  if (x == 0) {
    out += "0.0";
    return;
  }
  append_laid_out(out, shortest_digits(x), kRoundTripLayout);
}

std::string format_fixed(double x, int digits) {
  digits = std::clamp(digits, 0, 100);
  std::string out;
  if (std::isnan(x)) return "NaN";
  if (std::fabs(x) >= 1e21) {
    append_js_number(out, x);
    return out;
  }
  if (x < 0) {
    out += '-';
    x = -x;
  }
  append_fixed_exact(out, x + 0.0, digits);  // + 0.0 turns -0 into 0
  return out;
}

std::optional<double> parse_decimal(std::string_view text) {
  const std::size_t sign_length = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  const bool negative = sign_length == 1 && text[0] == '-';
  std::size_t pos = sign_length;
  std::string_view body = text.substr(pos);
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Significand: digits with at most one point, at least one digit in all.
  bool seen_nonzero = false;
  bool seen_point = false;
  std::size_t digit_count = 0;
  std::int64_t integer_digits = 0;
  std::int64_t fraction_zeros = 0;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (is_digit(c)) {
      ++digit_count;
      if (!seen_point) {
        if (seen_nonzero || c != '0') ++integer_digits;
      } else if (!seen_nonzero && c == '0') {
        ++fraction_zeros;
      }
      if (c != '0') seen_nonzero = true;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (digit_count == 0) return std::nullopt;
  // The significand lies in [10^(leading_position - 1), 10^leading_position).
  const std::int64_t leading_position = integer_digits > 0 ? integer_digits : -fraction_zeros;
  std::int64_t exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool exponent_negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      exponent_negative = text[pos] == '-';
      ++pos;
    }
    std::size_t exponent_start = pos;
    for (; pos < text.size() && is_digit(text[pos]); ++pos) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[pos] - '0');
    }
    if (pos == exponent_start) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (pos != text.size()) return std::nullopt;

  // from_chars reads the unsigned literal; it takes no "+".
  std::string_view literal = text.substr(sign_length);
  double value = 0;
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value,
                                   std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // The value is left unset: beyond the largest double, or below half the smallest.
    value = seen_nonzero && leading_position + exponent > 0 ? std::numeric_limits<double>::infinity()
                                                            : 0.0;
  } else if (ec != std::errc() || end != literal.data() + literal.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

double parse_float_prefix(std::string_view text) {
  text = trim_white_space_start(text);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  if (text.substr(pos, 8) == "Infinity") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  std::size_t end = pos;       // just past the last digit accepted
  std::size_t scan = pos;
  bool any_digit = false;
  for (; scan < text.size() && is_digit(text[scan]); ++scan) any_digit = true;
  if (any_digit) end = scan;
  if (scan < text.size() && text[scan] == '.') {
    ++scan;
    for (; scan < text.size() && is_digit(text[scan]); ++scan) {
      any_digit = true;
      end = scan + 1;
    }
  }
  if (!any_digit) return std::numeric_limits<double>::quiet_NaN();
  if (scan < text.size() && (text[scan] == 'e' || text[scan] == 'E')) {
    std::size_t e = scan + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    if (e < text.size() && is_digit(text[e])) {
      while (e < text.size() && is_digit(text[e])) ++e;
      end = e;
    }
  }
  // A trailing point (as in "5.") is dropped from the literal; "5." would read the same.
  return *parse_decimal(text.substr(0, end));
}

double parse_int_prefix(std::string_view text) {
  text = trim_white_space_start(text);
  std::size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  if (pos == start) return std::numeric_limits<double>::quiet_NaN();
  return *parse_decimal(text.substr(0, pos));
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t pos = 0;
  while (std::size_t length = white_space_at(text, pos)) pos += length;
  return text.substr(pos);
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_white_space_start(text);
  std::size_t end = text.size();
  while (std::size_t length = white_space_before(text, end)) end -= length;
  return text.substr(0, end);
}

}  // namespace quarvel
