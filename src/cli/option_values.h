// Typed option values of the command line: the numeric value parsers and the value enumerations.
//
//   Result<double> x = parse_number_arg("0.3x");          // 0.3, as parseFloat reads it
//   Result<std::uint64_t> n = parse_count_arg("=-1");     // refused: not an integer
//   Result<std::string> d = parse_date_arg("2027-02-30");  // refused: no such day
//   std::optional<PrCommentMode> m = parse_pr_comment_mode("never");
//
// A refusal carries the text the argument parser shows after "invalid value '...' for '...': ".
// The enumerations list their names (and help texts) in one table each, which the parser reads
// for matching, help and error listings, and to_string reads for the other direction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "baselines/baseline_strategy.h"
#include "ci/gating_mode.h"
#include "common/result.h"

namespace quarvel {

// parseFloat of the text; NaN is refused with "\"{text}\" is not a number". Infinities and
// negative values pass; ranges are the handlers' business.
Result<double> parse_number_arg(std::string_view text);
// parseInt of the text truncated to a signed 64-bit integer (saturating); refused with
// "\"{text}\" is not an integer", or "\"{text}\" must be a non-negative integer" below zero.
Result<std::uint64_t> parse_count_arg(std::string_view text);
// As parse_count_arg without the sign check.
Result<std::int64_t> parse_integer_arg(std::string_view text);
// parse_number_arg for an amount that must be finite and not below zero (a rate in USD), or
// finite and above zero (a throughput, a utilization): refused with "\"{text}\" is not a finite
// number", "\"{text}\" must be a non-negative number" or "\"{text}\" must be a positive number".
// The number is read as a prefix all the same: "2.5abc" gives 2.5.
Result<double> parse_non_negative_number_arg(std::string_view text);
Result<double> parse_positive_number_arg(std::string_view text);
// parse_number_arg for a probability that a test takes as its level (watch's --alpha): refused
// with "\"{text}\" must be greater than 0 and less than 1" outside that range.
Result<double> parse_probability_arg(std::string_view text);
// A day as "YYYY-MM-DD", kept as typed; anything else is refused by check_calendar_date
// (common/time_text.h).
Result<std::string> parse_date_arg(std::string_view text);

// One value of an enumeration: its name as typed, and its help text shown by the long help
// (empty when the value has none).
struct EnumChoice {
  std::string_view name;
  std::string_view help;
};

// The values of one enumeration, in listing order; a value's position is its enumerator.
using EnumChoices = std::span<const EnumChoice>;

// GatingMode (ci/gating_mode.h) and BaselineStrategy (baselines/baseline_strategy.h) are listed here in
// their enumerators' order.
enum class PrCommentMode : std::uint8_t { auto_detect, always, never };             // "auto", ...
enum class BaselineSource : std::uint8_t { none, file, auto_detect };               // ..., "auto"

inline constexpr EnumChoice kGatingModeChoices[] = {
    {"hard", "Hard gatekeeper: exit 1 on regression or unmet thresholds (default)"},
    {"informational", "Informational / advisory: run all comparisons and reports, but always exit 0"},
    {"off", "Off: bypass gating evaluations entirely"},
};
inline constexpr EnumChoice kPrCommentModeChoices[] = {{"auto", ""}, {"always", ""}, {"never", ""}};
// In the order of BaselineStrategy (baselines/baseline_strategy.h), which names the values.
inline constexpr EnumChoice kBaselineStrategyChoices[] = {
    {"merge-queue", ""}, {"post-merge", ""}, {"promote-pr", ""}};
inline constexpr EnumChoice kBaselineSourceChoices[] = {{"none", ""}, {"file", ""}, {"auto", ""}};
// The values of a boolean option, in listing order; position 0 is true.
inline constexpr EnumChoice kBoolChoices[] = {{"true", ""}, {"false", ""}};

std::string_view to_string(PrCommentMode value);
std::string_view to_string(BaselineSource value);

// Exact, case-sensitive matching of the names (the gating mode's lenient reading of the
// environment and configuration files is parse_gating_mode in ci/gating_mode.h).
std::optional<PrCommentMode> parse_pr_comment_mode(std::string_view text);
std::optional<BaselineSource> parse_baseline_source(std::string_view text);

// The position of the first name equal to `text`, or nothing.
std::optional<std::size_t> find_choice(EnumChoices choices, std::string_view text);

}  // namespace quarvel
