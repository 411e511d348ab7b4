/*
 * Converts option text into typed values. Every numeric parser starts from a prefix reader, treats
 * NaN as no number, and adds range checks on top, and each refusal quotes the text. The
 * enumeration helpers map names to enumerators by their position in the choice tables, so table
 * order and enumerator order must agree.
 */
#include "cli/option_values.h"

#include <cmath>
#include <string>

#include "common/number_text.h"
#include "common/time_text.h"

namespace quarvel {
namespace {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

// x truncated toward zero into a signed 64-bit integer, saturating at both ends.
std::int64_t saturating_trunc(double x) {
  // 2^63 is exactly representable as a double while INT64_MAX is not, so the bounds use it. For
  // example, 9.3e18 saturates to INT64_MAX, and -2^63 itself still converts exactly.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (x >= kTwoTo63) return INT64_MAX;
  if (x < -kTwoTo63) return INT64_MIN;
  // The checks above keep the conversion inside the int64 range, where it is defined. Here -3.7
  // becomes -3.
  return static_cast<std::int64_t>(std::trunc(x));
}

// parseInt of the text, truncated; nothing when the text holds no digit.
std::optional<std::int64_t> read_integer(std::string_view text) {
  const double x = parse_int_prefix(text);
  // NaN from parse_int_prefix means that no integer was read.
  if (std::isnan(x)) return std::nullopt;
  return saturating_trunc(x);
}

// parse_number_arg of a value that must be finite; nothing beyond that is checked here.
Result<double> parse_finite_number_arg(std::string_view text) {
  Result<double> x = parse_number_arg(text);
  // An infinity passes parse_number_arg, so it is refused here before the callers' sign checks
  // could accept it.
  if (x.ok() && !std::isfinite(*x)) return Error{quoted(text) + " is not a finite number"};
  return x;
}

template <class E>
std::optional<E> parse_choice(EnumChoices choices, std::string_view text) {
  const std::optional<std::size_t> index = find_choice(choices, text);
  if (!index) return std::nullopt;
  // The cast depends on table position i being enumerator i.
  return static_cast<E>(*index);
}

}  // namespace

Result<double> parse_number_arg(std::string_view text) {
  const double x = parse_float_prefix(text);
  if (std::isnan(x)) return Error{quoted(text) + " is not a number"};
  return x;
}

Result<std::uint64_t> parse_count_arg(std::string_view text) {
  const std::optional<std::int64_t> n = read_integer(text);
  if (!n) return Error{quoted(text) + " is not an integer"};
  // Because read_integer saturates, "99999999999999999999" gives INT64_MAX and passes. Any
  // negative value is refused before the cast to unsigned.
  if (*n < 0) return Error{quoted(text) + " must be a non-negative integer"};
  return static_cast<std::uint64_t>(*n);
}

Result<std::int64_t> parse_integer_arg(std::string_view text) {
  const std::optional<std::int64_t> n = read_integer(text);
  if (!n) return Error{quoted(text) + " is not an integer"};
  return *n;
}

Result<double> parse_non_negative_number_arg(std::string_view text) {
  Result<double> x = parse_finite_number_arg(text);
  if (x.ok() && *x < 0) return Error{quoted(text) + " must be a non-negative number"};
  return x;
}

Result<double> parse_positive_number_arg(std::string_view text) {
  Result<double> x = parse_finite_number_arg(text);
  if (x.ok() && *x <= 0) return Error{quoted(text) + " must be a positive number"};
  return x;
}

Result<double> parse_probability_arg(std::string_view text) {
  Result<double> x = parse_number_arg(text);
  // The negated test refuses both bounds and the infinities that parse_number_arg lets through.
  // 0.05 passes, while 0, 1 and inf are refused.
  if (x.ok() && !(*x > 0 && *x < 1)) {
    return Error{quoted(text) + " must be greater than 0 and less than 1"};
  }
  return x;
}

Result<std::string> parse_date_arg(std::string_view text) {
  // The error from check_calendar_date is passed on unchanged. On success the text is kept exactly
  // as typed.
  if (Result<void> date = check_calendar_date(text); !date.ok()) return date.error();
  return std::string(text);
}

std::string_view to_string(PrCommentMode value) {
  // Indexing by the enumerator's value needs the table to list every enumerator in order.
  return kPrCommentModeChoices[static_cast<std::size_t>(value)].name;
}
std::string_view to_string(BaselineSource value) {
  return kBaselineSourceChoices[static_cast<std::size_t>(value)].name;
}

std::optional<PrCommentMode> parse_pr_comment_mode(std::string_view text) {
  return parse_choice<PrCommentMode>(kPrCommentModeChoices, text);
}
std::optional<BaselineSource> parse_baseline_source(std::string_view text) {
  return parse_choice<BaselineSource>(kBaselineSourceChoices, text);
}

std::optional<std::size_t> find_choice(EnumChoices choices, std::string_view text) {
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // Matching is exact and case-sensitive, and the first equal name wins.
    if (choices[i].name == text) return i;
  }
  return std::nullopt;
}

}  // namespace quarvel
