// Number text as ECMAScript reads and writes it, independent of the process locale.
//
//   format_fixed(1.005, 2)        == "1.00"    // Number.prototype.toFixed, on the exact double
//   format_js_number(1e21)        == "1e+21"   // Number::toString
//   parse_float_prefix(" 12.5kg") == 12.5      // parseFloat
//   parse_int_prefix("42px")      == 42        // parseInt(text, 10)
//   parse_decimal("+.5")          == 0.5       // a whole decimal literal, or nothing
//   integer_text(-42)             == "-42"
//
// White space is the set with the Unicode White_Space property (U+0009-U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel {

// `digits` from 0 to 100 (a count outside is taken as the nearer limit).
std::string format_fixed(double x, int digits);
std::string format_js_number(double x);
void append_js_number(std::string& out, double x);
// Decimal digits with a leading "-" when negative.
std::string integer_text(std::int64_t value);

// Shortest round-trip digits; whole values keep ".0"; exponent form (no "+") when |x| >= 1e16
// or |x| < 1e-5; non-finite values give "null".
void append_round_trip_number(std::string& out, double x);

double parse_float_prefix(std::string_view text);  // NaN when there is no number
double parse_int_prefix(std::string_view text);    // NaN when there is no number
std::optional<double> parse_decimal(std::string_view text);

// White space (as above) removed from both ends, or from the start only.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);

}  // namespace quarvel
