// The typed option values: ECMAScript number prefixes, counts, signed integers, enumerations.
#include "cli/option_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace quarvel {
namespace {

// One text and the double it must parse to.
struct NumberCase {
  std::string_view text;
  double expected;
};

// Expected values are parseFloat(text) in Node.
TEST(ParseNumberArg, ReadsTheLongestNumericPrefix) {
  const double inf = std::numeric_limits<double>::infinity();
  // Leading whitespace is skipped and trailing text is ignored. "1e" reads as 1 because an
  // exponent without digits is not part of the prefix. "0x10" reads as 0, since the prefix stops
  // after the 0. "Infinity" is accepted only with exactly that spelling.
  const NumberCase cases[] = {
      {"0.3x", 0.3},   {"0.5abc", 0.5},   {"1e", 1},        {"1e5", 100000},
      {"-3", -3},      {"  42", 42},      {"+.5", 0.5},     {"Infinity", inf},
      {"-Infinity", -inf}, {"1.2.3", 1.2}, {"5e-1x", 0.5},   {"\t\n7", 7},
      {"0x10", 0},     {"-0", -0.0},
  };
  for (const NumberCase& row : cases) {
    SCOPED_TRACE(row.text);
    Result<double> r = parse_number_arg(row.text);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, row.expected);
    // EXPECT_EQ holds -0.0 equal to 0.0, so the sign is checked separately, which matters only for
    // the "-0" row.
    EXPECT_EQ(std::signbit(*r), std::signbit(row.expected));
  }
}

TEST(ParseNumberArg, RefusesTextWithoutANumber) {
  // "inf", "infinity" and "NaN" are refused, while "Infinity" is accepted. ".", "-" and "e5" have
  // no digit where one is needed.
  for (std::string_view text : {"abc", ".", "", "inf", "NaN", "-", "e5", "infinity"}) {
    SCOPED_TRACE(text);
    Result<double> r = parse_number_arg(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "\"" + std::string(text) + "\" is not a number");
  }
}

struct CountCase {
  std::string_view text;
  std::uint64_t expected;
};

// A fraction is cut toward zero ("2.7" gives 2). A value too large saturates at
// 9223372036854775807, the largest signed 64-bit value, even though the result type is unsigned.
TEST(ParseCountArg, TruncatesAndSaturates) {
  const CountCase cases[] = {
      {"12abc", 12}, {"1.9", 1}, {"2.7", 2}, {"-0", 0}, {"0x10", 0}, {" 7", 7}, {"+3", 3},
      {"99999999999999999999", 9223372036854775807ULL},
      {"9223372036854775807", 9223372036854775807ULL},
  };
  for (const CountCase& row : cases) {
    SCOPED_TRACE(row.text);
    Result<std::uint64_t> r = parse_count_arg(row.text);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, row.expected);
  }
}

struct RefusalCase {
  std::string_view text;
  std::string_view message;
};

// A leading digit is needed: ".5" is refused, while "1.9" is cut to 1. Any negative value, however
// large, gets the non-negative message rather than the not-an-integer one.
TEST(ParseCountArg, RefusesNonNumbersAndNegatives) {
  const RefusalCase cases[] = {
      {"abc", "\"abc\" is not an integer"},
      {"", "\"\" is not an integer"},
      {".5", "\".5\" is not an integer"},
      {"-1", "\"-1\" must be a non-negative integer"},
      {"-99999999999999999999", "\"-99999999999999999999\" must be a non-negative integer"},
  };
  for (const RefusalCase& row : cases) {
    SCOPED_TRACE(row.text);
    Result<std::uint64_t> r = parse_count_arg(row.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, row.message);
  }
}

// Cut toward zero, so "-1.9" gives -1. Values out of range saturate at INT64_MAX or INT64_MIN,
// with no error.
TEST(ParseIntegerArg, AcceptsNegativesAndSaturatesBothWays) {
  struct Case {
    std::string_view text;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"-5", -5}, {"128000", 128000}, {"-1.9", -1}, {"99999999999999999999", INT64_MAX},
      {"-99999999999999999999", INT64_MIN},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    Result<std::int64_t> r = parse_integer_arg(row.text);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, row.expected);
  }
  Result<std::int64_t> refused = parse_integer_arg("x1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "\"x1\" is not an integer");
}

// Rates, throughputs and utilizations are read as prefixes as every number is, then held to a
// finite range.
TEST(RangedNumberArgs, ReadPrefixesAndRefuseWhatIsOutOfRange) {
  struct Case {
    std::string_view text;
    double non_negative;  // NaN: refused, with `non_negative_refusal`
    double positive;      // NaN: refused, with `positive_refusal`
    std::string_view non_negative_refusal;
    std::string_view positive_refusal;
  };
  // NaN marks a refusal because no accepted value in these cases is NaN.
  const double refused = std::numeric_limits<double>::quiet_NaN();
  // "0" and "-0" pass the non-negative parser and fail the positive one. A negative value fails
  // both, with a different message for each. An infinity, typed or from overflow, is refused as
  // not finite by both, before any range check.
  const Case cases[] = {
      {"2.5abc", 2.5, 2.5, "", ""},
      {"1e-300", 1e-300, 1e-300, "", ""},
      {"0", 0, refused, "", "\"0\" must be a positive number"},
      {"-0", -0.0, refused, "", "\"-0\" must be a positive number"},
      {"-3", refused, refused, "\"-3\" must be a non-negative number",
       "\"-3\" must be a positive number"},
      {"1e309", refused, refused, "\"1e309\" is not a finite number",
       "\"1e309\" is not a finite number"},
      {"Infinity", refused, refused, "\"Infinity\" is not a finite number",
       "\"Infinity\" is not a finite number"},
      {"-Infinity", refused, refused, "\"-Infinity\" is not a finite number",
       "\"-Infinity\" is not a finite number"},
      {"abc", refused, refused, "\"abc\" is not a number", "\"abc\" is not a number"},
  };
  // An ASSERT inside the lambda returns only from the lambda, so the check of the positive parser
  // still runs after the non-negative one fails.
  const auto check = [](const Result<double>& got, double expected, std::string_view refusal) {
    if (std::isnan(expected)) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message, refusal);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(*got, expected);
    }
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    check(parse_non_negative_number_arg(row.text), row.non_negative, row.non_negative_refusal);
    check(parse_positive_number_arg(row.text), row.positive, row.positive_refusal);
  }
}

// A test's level lies strictly between 0 and 1: at or past either end every threshold is one
// that the slightest evidence passes.
TEST(RangedNumberArgs, AProbabilityLiesBetween0And1) {
  // Prefixes apply here as well ("0.999x" gives 0.999), and a value as small as 1e-300 lies inside
  // the range.
  for (auto [text, value] : {std::pair{"0.05", 0.05}, std::pair{"0.999x", 0.999},
                             std::pair{"1e-300", 1e-300}}) {
    SCOPED_TRACE(text);
    Result<double> got = parse_probability_arg(text);
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(*got, value);
  }
  // Both ends are excluded, "-0" included, and infinities get the same range message instead of
  // the not-finite one the other ranged parsers give.
  for (std::string_view text : {"0", "-0", "1", "-0.05", "1e308", "Infinity", "-Infinity"}) {
    SCOPED_TRACE(text);
    Result<double> got = parse_probability_arg(text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message,
              "\"" + std::string(text) + "\" must be greater than 0 and less than 1");
  }
  // Text with no number at all gets the number message, not the range message.
  Result<double> nothing = parse_probability_arg("abc");
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().message, "\"abc\" is not a number");
}

TEST(ParseDateArg, KeepsADayAsTypedAndRefusesAnythingElse) {
  // A leap day is accepted and returned as the same string, not rewritten.
  Result<std::string> day = parse_date_arg("2028-02-29");
  ASSERT_TRUE(day.ok()) << day.error().message;
  EXPECT_EQ(*day, "2028-02-29");
  // A day that does not exist, a time part, a leading blank and empty text are all refused with
  // one message.
  for (std::string_view text : {"01/01/2027", "1 Jan 2027", "yesterday", "", "2027-02-30",
                                "2026-12-31T10:00", " 2027-01-01"}) {
    SCOPED_TRACE(text);
    Result<std::string> r = parse_date_arg(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "\"" + std::string(text) + "\" is not a date in the form YYYY-MM-DD");
  }
}

TEST(ValueEnumerations, NamesRoundTripAndMatchExactly) {
  for (GatingMode m : {GatingMode::hard, GatingMode::informational, GatingMode::off}) {
    // find_choice returns a position, which must equal the enumerator's value, so the choices
    // table has to list the modes in enumeration order.
    EXPECT_EQ(find_choice(kGatingModeChoices, to_string(m)), static_cast<std::size_t>(m));
  }
  for (PrCommentMode m : {PrCommentMode::auto_detect, PrCommentMode::always, PrCommentMode::never}) {
    EXPECT_EQ(parse_pr_comment_mode(to_string(m)), m);
  }
  for (BaselineStrategy s :
       {BaselineStrategy::merge_queue, BaselineStrategy::post_merge, BaselineStrategy::promote_pr}) {
    EXPECT_EQ(parse_baseline_strategy(to_string(s)), s);
  }
  // The option's choices are listed by position; the names come from the baselines layer.
  for (std::size_t i = 0; i < std::size(kBaselineStrategyChoices); ++i) {
    // Casting the index to the enumeration ties each row of the table to the enumerator at that
    // position.
    EXPECT_EQ(kBaselineStrategyChoices[i].name, to_string(static_cast<BaselineStrategy>(i)));
  }
  for (BaselineSource s : {BaselineSource::none, BaselineSource::file, BaselineSource::auto_detect}) {
    EXPECT_EQ(parse_baseline_source(to_string(s)), s);
  }
  // Names are not the enumerators' spellings: a hyphen replaces the underscore, and auto_detect is
  // "auto".
  EXPECT_EQ(to_string(BaselineStrategy::merge_queue), "merge-queue");
  EXPECT_EQ(to_string(PrCommentMode::auto_detect), "auto");
  // Matching is exact: case, surrounding blanks and empty text all fail.
  for (std::string_view refused : {"Hard", " hard", "hard ", "HARD", ""}) {
    EXPECT_FALSE(find_choice(kGatingModeChoices, refused)) << refused;
  }
  EXPECT_FALSE(parse_baseline_strategy("merge_queue"));
}

}  // namespace
}  // namespace quarvel
