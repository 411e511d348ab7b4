// Time stamps: the current instant and today's date in UTC, and reading dates and times.
//
//   format_now_rfc3339()                      // "2025-03-09T14:05:07.250Z"
//   format_today_date()                       // "2025-03-09"
//   parse_timestamp("2025-03-09T15:05:07+01:00")   // milliseconds since the epoch
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quarvel {

std::string format_now_rfc3339();
std::string format_today_date();

// The instant `seconds` + `nanoseconds` / 10^9 after the epoch (nanoseconds from 0 to
// 999999999) in the form of format_now_rfc3339; the milliseconds are cut, not rounded.
std::string format_rfc3339_utc(std::int64_t seconds, std::int64_t nanoseconds);
// The UTC date of the instant `seconds` after the epoch, as "%Y-%m-%d".
std::string format_date_utc(std::int64_t seconds);

// Whether `text` is a day written as "YYYY-MM-DD": exactly four, two and two ASCII digits
// joined by "-", naming a month 01 to 12 and a day of that month in the proleptic Gregorian
// calendar (2028-02-29 is one, 2027-02-30 and 2027-2-01 are not). Dates in this form compare as
// texts in the order of the days they name.
bool is_calendar_date(std::string_view text);
// is_calendar_date as a check of a date the user gave; refused with "\"{text}\" is not a date in
// the form YYYY-MM-DD".
Result<void> check_calendar_date(std::string_view text);

// Milliseconds since 1970-01-01T00:00:00Z, or nothing when the text matches no accepted form.
// Date-times without a zone are local time.
std::optional<double> parse_timestamp(std::string_view text);

}  // namespace quarvel
