#include "common/time_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "support/scoped_env.h"

namespace quarvel {
namespace {

struct TimestampCase {
  const char* text;
  double expected_ms;
};

// Expected values from Node.js, `Date.UTC(...)` with the same fields.
const TimestampCase kUtcCases[] = {
    // RFC 3339
    {"2025-03-09T14:05:07Z", 1741529107000},
    {"2025-03-09t14:05:07z", 1741529107000},
    {"2025-03-09 14:05:07Z", 1741529107000},
    {"2025-03-09T15:05:07+01:00", 1741529107000},
    {"2025-03-09T09:05:07-05:00", 1741529107000},
    {"2025-03-09T09:05:07\u221205:00", 1741529107000},  // U+2212 MINUS SIGN
    {"2025-03-09T19:35:07+05:30", 1741529107000},
    {"2025-03-09T14:05:07.123Z", 1741529107123},
    {"2025-03-09T15:05:07.123+01:00", 1741529107123},
    {"2025-03-09T14:05:07.1234567891Z", 1741529107123},  // digits past the ninth ignored
    {"2025-03-09T14:05:07.9999Z", 1741529107999},        // cut, not rounded
    {"2016-12-31T23:59:60Z", 1483228800000},              // a leap second: one second later
    {"2017-01-01T00:59:60+01:00", 1483228800000},
    {"1969-12-31T23:59:59.5Z", -500},                     // still counted toward the past
    {"0001-01-01T00:00:00Z", -62135596800000},
    {"2025-03-09T14:05:07+23:59", 1741529107000 - 86340000},
    // no seconds, offset with colon or any run of colons and white space
    {"2025-03-09T14:05+01:00", 1741525500000},
    {"2025-03-09T14:05+0100", 1741525500000},
    {"2025-03-09T14:05+01: :00", 1741525500000},
    {"2025-03-09T14:05+01 00", 1741525500000},
    {"2025-03-09T14:05\u221201:00", 1741532700000},  // U+2212 MINUS SIGN
    // no seconds, offset minutes optional or "Z"
    {"2025-03-09T14:05+01", 1741525500000},
    {"2025-03-09T14:05Z", 1741529100000},
    {"2025-03-09T14:05z", 1741529100000},
    // zone-less forms ending in "Z"
    {"2025-3-9T14:5:7Z", 1741529107000},
    {"2025-03-09T14:05:07.5Z", 1741529107500},
    {"2025-03-09T 14: 05:07Z", 1741529107000},  // white space before numbers
    {"+12345-01-01T00:00Z", 327403382400000},
    // dates
    {"2025-03-09", 1741478400000},
    {"  2025-03-09  ", 1741478400000},
    {"\u3000\t2025-03-09\n", 1741478400000},
    {"2024-02-29", 1709164800000},
    {"-1-01-01", -62198755200000},
    {"+2025-03-09", 1741478400000},
};

TEST(ParseTimestamp, UtcForms) {
  for (const TimestampCase& row : kUtcCases) {
    SCOPED_TRACE(row.text);
    std::optional<double> ms = parse_timestamp(row.text);
    ASSERT_TRUE(ms.has_value());
    EXPECT_EQ(*ms, row.expected_ms);
  }
}

TEST(ParseTimestamp, MatchesNoForm) {
  const char* const cases[] = {
      "",                           // empty
      "yesterday",                  // words
      "2025-02-30",                 // no such day
      "2023-02-29",                 // not a leap year
      "2025-13-01",                 // no such month
      "2025-00-10",                 // no such month
      "2025-03-09T14:05:07+0100",   // seconds with an offset without colon
      "2025-03-09T24:00:00Z",       // hour 24
      "2025-03-09T14:60Z",          // minute 60
      "2025-03-09T14:05:61Z",       // second 61
      "2025-03-09T14:05:07+24:00",  // offset of a whole day
      "2025-03-09T14:05:07+01:60",  // offset minutes 60
      "2025-03-09T14:05:07.Z",      // point without digits
      "2025-03-09T14:05+01:",       // colon without minutes
      "2025-03-09T14:05 +01:00",    // white space before the offset
      "2025-03-09X14:05:07Z",       // other separator
      "2025-03-09T14",              // no minutes
      "20250-03-09",                // five year digits without a sign
      "2025/03/09",                 // other date separator
      "2025-03-09T14:05:07ZZ",      // trailing text
      "2025-03-09T14:05:07 Z",      // white space before the zone
      "+99999999999999999999-01-01",  // year beyond 64 bits
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_timestamp(text).has_value());
  }
}

// Sets TZ for the lifetime of the object and restores the previous value.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) : tz_(std::in_place, "TZ", zone) { tzset(); }
  ~ScopedTimeZone() {
    tz_.reset();
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<testing::ScopedEnv> tz_;
};

struct LocalCase {
  const char* zone;
  const char* text;
  std::optional<double> expected_ms;
};

// The zones are POSIX rules, so that the test needs no time-zone database: Berlin's (UTC+1,
// summer time from the last Sunday of March at 02:00 to the last Sunday of October at 03:00)
// and New York's (UTC-5, summer time from the second Sunday of March to the first Sunday of
// November, at 02:00).
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";

// Expected values from Node.js: `TZ=<zone> node -e 'new Date(y, m, d, H, M, S, ms).getTime()'`
// and Date.UTC for the zoned forms.
const LocalCase kLocalCases[] = {
    {kBerlin, "2025-03-09T14:05", 1741525500000},
    {kBerlin, "2025-03-09T14:05:07.5", 1741525507500},
    {kBerlin, "2025-06-01T14:00:00", 1748779200000},      // summer time
    {kBerlin, "2025-03-30T02:30", std::nullopt},          // skipped by the clock
    {kBerlin, "2025-10-26T02:30", std::nullopt},          // shown twice
    {kBerlin, "2025-10-26T01:30", 1761435000000},         // before the change
    {kBerlin, "2025-10-26T03:30", 1761445800000},         // after it
    {kBerlin, "2025-06-30T23:59:60", 1751320800000},      // a leap second: one second later
    {kNewYork, "2025-03-09T02:30", std::nullopt},         // skipped
    {kNewYork, "2025-03-09T01:30:00", 1741501800000},
    {kNewYork, "2025-03-09T03:30", 1741505400000},
    {"UTC0", "2025-03-09T14:05", 1741529100000},
    {kBerlin, "+999999999-01-01T00:00", std::nullopt},    // beyond the clock's range
    // Zoned forms and dates do not depend on the zone.
    {kBerlin, "2025-03-09T14:05Z", 1741529100000},
    {kBerlin, "2025-03-09T14:05:07.5Z", 1741529107500},
    {kBerlin, "2025-03-09", 1741478400000},
    {kNewYork, "2025-03-09T14:05:07+00:00", 1741529107000},
};

TEST(ParseTimestamp, LocalTimes) {
  for (const LocalCase& row : kLocalCases) {
    SCOPED_TRACE(std::string(row.zone) + " " + row.text);
    ScopedTimeZone zone(row.zone);
    EXPECT_EQ(parse_timestamp(row.text), row.expected_ms);
  }
}

TEST(ParseTimestamp, ZonelessTimesDependOnTheZone) {
  std::optional<double> berlin;
  std::optional<double> new_york;
  {
    ScopedTimeZone zone(kBerlin);
    berlin = parse_timestamp("2025-03-09T14:05");
  }
  {
    ScopedTimeZone zone(kNewYork);
    new_york = parse_timestamp("2025-03-09T14:05");
  }
  ASSERT_TRUE(berlin && new_york);
  EXPECT_EQ(*new_york - *berlin, 5 * 3600 * 1000.0);  // UTC-4 (summer time from that day) against UTC+1
}

struct FormatCase {
  std::int64_t seconds;
  std::int64_t nanoseconds;
  const char* expected;
};

TEST(IsCalendarDate, OnlyRealDaysInTheTenCharacterForm) {
  for (const char* text : {"2027-01-01", "2028-02-29", "2000-02-29", "2026-12-31", "0001-01-01"}) {
    EXPECT_TRUE(is_calendar_date(text)) << text;
  }
  for (const char* text : {
           "",             // empty
           "2027-02-30",   // no such day
           "2027-02-29",   // not a leap year
           "1900-02-29",   // a century that is no leap year
           "2027-04-31",   // April has 30 days
           "2027-13-01",   // no such month
           "2027-00-10",   // no such month
           "2027-01-00",   // no such day
           "2027-1-01",    // a digit short, which would sort after 2027-10-01
           "01/01/2027",   // another form
           "1 Jan 2027",   // words
           "yesterday",    // words
           " 2027-01-01",  // a blank before
           "2027-01-01 ",  // a blank after
           "2027-01-01T00:00:00Z",  // a time
           "+2027-01-01",  // a sign
           "2027-01-0１",  // a full-width digit
       }) {
    EXPECT_FALSE(is_calendar_date(text)) << text;
  }
}

TEST(FormatRfc3339Utc, Layout) {
  const FormatCase cases[] = {
      {0, 0, "1970-01-01T00:00:00.000Z"},
      {1741529107, 250999999, "2025-03-09T14:05:07.250Z"},  // milliseconds cut
      {1741529107, 999999, "2025-03-09T14:05:07.000Z"},
      {-1, 500000000, "1969-12-31T23:59:59.500Z"},
      {1709208000, 0, "2024-02-29T12:00:00.000Z"},
      {253402300799, 999000000, "9999-12-31T23:59:59.999Z"},
      {-30610224000, 0, "1000-01-01T00:00:00.000Z"},
      {-62135596800, 0, "0001-01-01T00:00:00.000Z"},
  };
  for (const FormatCase& row : cases) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(format_rfc3339_utc(row.seconds, row.nanoseconds), row.expected);
    EXPECT_EQ(format_date_utc(row.seconds), std::string(row.expected).substr(0, 10));
  }
}

// Formatting and reading back are inverse over years 1000 to 9999, leap days included.
TEST(FormatRfc3339Utc, ReadsBack) {
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<std::int64_t> seconds(-30610224000, 253402300799);
  std::uniform_int_distribution<std::int64_t> nanoseconds(0, 999999999);
  for (int i = 0; i < 20000; ++i) {
    const std::int64_t s = seconds(rng);
    const std::int64_t ns = nanoseconds(rng);
    const std::string text = format_rfc3339_utc(s, ns);
    ASSERT_EQ(text.size(), 24u) << text;
    ASSERT_EQ(parse_timestamp(text), static_cast<double>(s * 1000 + ns / 1000000)) << text;
  }
}

std::int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The UTC date of an instant in milliseconds, from the C library.
std::string utc_date(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm fields{};
  gmtime_r(&seconds, &fields);
  const auto two = [](int v) { return std::to_string(v).insert(0, v < 10 ? 1 : 0, '0'); };
  return std::to_string(fields.tm_year + 1900) + "-" + two(fields.tm_mon + 1) + "-" +
         two(fields.tm_mday);
}

// In UTC+14 and UTC-12 the local date differs from the UTC date at every hour of the day in at
// least one of the two, so a stamp taken in local time cannot pass both.
TEST(FormatNow, IsTheCurrentInstantInUtc) {
  for (const char* zone : {"UTC0", "XXX-14", "YYY+12"}) {
    SCOPED_TRACE(zone);
    ScopedTimeZone scoped(zone);
    const std::int64_t before = now_ms();
    const std::string date = format_today_date();
    const std::string now = format_now_rfc3339();
    const std::int64_t after = now_ms();

    ASSERT_EQ(now.size(), 24u);
    EXPECT_EQ(now[10], 'T');
    EXPECT_EQ(now.back(), 'Z');
    std::optional<double> ms = parse_timestamp(now);
    ASSERT_TRUE(ms.has_value()) << now;
    EXPECT_GE(*ms, static_cast<double>(before)) << now;
    EXPECT_LE(*ms, static_cast<double>(after)) << now;
    EXPECT_TRUE(date == utc_date(before) || date == utc_date(after)) << date;
    EXPECT_TRUE(now.substr(0, 10) == utc_date(before) || now.substr(0, 10) == utc_date(after))
        << now;
  }
}

}  // namespace
}  // namespace quarvel
