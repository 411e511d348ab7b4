// Time stamps: the current instant and today's date in UTC, and reading dates and times.
//
//   format_now_rfc3339()                      // "2025-03-09T14:05:07.250Z"
//   format_today_date()                       // "2025-03-09"
//   parse_timestamp("2025-03-09T15:05:07+01:00")   // milliseconds since the epoch
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarvel {

std::string format_now_rfc3339();
std::string format_today_date();

// Milliseconds since 1970-01-01T00:00:00Z, or nothing when the text matches no accepted form.
// Date-times without a zone are local time.
std::optional<double> parse_timestamp(std::string_view text);

}  // namespace quarvel
