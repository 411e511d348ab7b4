/*
 * Writes UTC instants as RFC 3339 text and reads date-times back as milliseconds since the epoch.
 * Formatting splits seconds into whole days by floor division and turns the day count into a civil
 * date. Reading walks the text with a Cursor into Fields, checks them, and converts them with
 * days_from_civil, either subtracting a written offset or asking the local time zone when none is
 * written. parse_timestamp tries strict RFC 3339 first, then looser forms with an offset, a
 * trailing "Z", a bare date read as UTC midnight, and last zoneless date-times read as local time.
 */
#include "common/time_text.h"

#include <charconv>
#include <ctime>
#include <limits>
#include <span>
#include <vector>

#include "common/number_text.h"

namespace quarvel {
namespace {

using i128 = __int128;

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12, day 1-31).
i128 days_from_civil(i128 year, int month, int day) {
  // Years are counted from March, so a leap day falls at the end of one; 2024-02-29 becomes year
  // 2023, shifted month 11, day of year (1685/5) + 28 = 365.
  year -= month <= 2 ? 1 : 0;
  // Floors toward negative infinity so year_of_era stays within 0..399: year -1 gives era (-1 -
  // 399) / 400 = -1.
  const i128 era = (year >= 0 ? year : year - 399) / 400;
  const i128 year_of_era = year - era * 400;
  const int shifted_month = month > 2 ? month - 3 : month + 9;
  const i128 day_of_year = (153 * shifted_month + 2) / 5 + day - 1;
  const i128 day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era has 146097 days, and subtracting 719468 makes 1970-01-01 day 0: it lands on era 4, year
  // of era 369, day of year 306, which gives 584388 + 135080 = 719468.
  return era * 146097 + day_of_era - 719468;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

// The inverse of days_from_civil; day 0 gives era 4, day of era 135080, year of era 369, day of
// year 306, month 1, day 1, year 1970.
CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  // Subtracting the day counts of the 4-, 100- and 400-year leap rules before dividing by 365
  // gives the March-based year within the era.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  // January and February belong to the March-based year before, so the calendar year is one more.
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool is_leap_year(i128 year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int days_in_month(i128 year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month must be 1 to 12, because it indexes the table directly.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// The sign goes before the zeros and width counts digits only, so -5 with width 4 gives "-0005".
void append_padded(std::string& out, std::int64_t value, int width) {
  if (value < 0) {
    out += '-';
    value = -value;
  }
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  for (int length = static_cast<int>(end - buf); length < width; ++length) out += '0';
  out.append(buf, end);
}

// Rounds toward negative infinity, so floor_div(-1, 86400) is -1 and one second before the epoch
// falls on 1969-12-31.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void append_date(std::string& out, std::int64_t seconds) {
  const CivilDate date = civil_from_days(floor_div(seconds, kSecondsPerDay));
  append_padded(out, date.year, 4);
  out += '-';
  append_padded(out, date.month, 2);
  out += '-';
  append_padded(out, date.day, 2);
}

timespec now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

// ---------------------------------------------------------------------------------------------
// Reading

struct Fields {
  // The year is 128 bits wide, so that day and second counts for any year that fits in 64 bits
  // cannot overflow.
  i128 year = 0;
  // Parts that a pattern does not name keep these start values, so "%Y-%m-%d" alone reads as
  // midnight.
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int64_t nanoseconds = 0;
  // Empty when no zone was written; utc_milliseconds then treats the reading as UTC.
  std::optional<int> offset_seconds;  // east of UTC
};

// Reads forward over the text; a failed read may leave the position moved, and only read_offset
// puts it back.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool peek_digit() const { return pos_ < text_.size() && is_digit(text_[pos_]); }
  bool take(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }
  bool take(std::string_view s) {
    if (text_.substr(pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }
  // The new position is what trim leaves of the remaining text, counted back from the end.
  void skip_white_space() { pos_ = text_.size() - trim_white_space_start(text_.substr(pos_)).size(); }
  std::size_t position() const { return pos_; }
  void reset(std::size_t pos) { pos_ = pos; }

  // Between `min` and `max` digits, as many as there are.
  std::optional<std::int64_t> digits(int min, int max) {
    std::int64_t value = 0;
    int count = 0;
    while (count < max && peek_digit()) {
      // Checked before multiplying, so that an overlong run of digits fails instead of
      // overflowing.
      if (value > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return std::nullopt;
      value = value * 10 + (text_[pos_++] - '0');
      ++count;
    }
    // Too few digits fails, though those digits were consumed.
    if (count < min) return std::nullopt;
    return value;
  }

  // "." and one or more digits; the first nine give the nanoseconds, the rest are passed over.
  std::optional<std::int64_t> fraction() {
    if (!take('.')) return std::nullopt;
    std::int64_t nanoseconds = 0;
    int count = 0;
    // ".5" gives 5 and then 500000000 after scaling, while ".1234567891" keeps 123456789.
    for (; peek_digit(); ++count, ++pos_) {
      if (count < 9) nanoseconds = nanoseconds * 10 + (text_[pos_] - '0');
    }
    if (count == 0) return std::nullopt;
    for (; count < 9; ++count) nanoseconds *= 10;
    return nanoseconds;
  }

  // "+", "-" or U+2212 MINUS SIGN: +1 or -1.
  std::optional<int> offset_sign() {
    if (take('+')) return 1;
    // U+2212 is three bytes in UTF-8, so it is matched as a string.
    if (take('-') || take("\u2212")) return -1;
    return std::nullopt;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// "+05:30" gives 19800 and "-01:00" gives -3600; an hour above 23 or a minute above 59 gives
// nothing.
std::optional<int> offset_from(int sign, std::int64_t hours, std::int64_t minutes) {
  if (hours > 23 || minutes > 59) return std::nullopt;
  return sign * static_cast<int>(hours * 3600 + minutes * 60);
}

bool valid_fields(const Fields& f) {
  // The month is checked before days_in_month is called, which keeps its table index in range; a
  // second of 60 is allowed for a leap second.
  return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= days_in_month(f.year, f.month) &&
         f.hour <= 23 && f.minute <= 59 && f.second <= 60;
}

// A date with fixed widths, "YYYY-MM-DD", into the fields' year, month and day (not checked).
bool read_date(Cursor& c, Fields& f) {
  // Fixed widths make "2027-2-01" fail here.
  std::optional<std::int64_t> year = c.digits(4, 4);
  if (!year || !c.take('-')) return false;
  std::optional<std::int64_t> month = c.digits(2, 2);
  if (!month || !c.take('-')) return false;
  std::optional<std::int64_t> day = c.digits(2, 2);
  if (!day) return false;
  f.year = *year;
  f.month = static_cast<int>(*month);
  f.day = static_cast<int>(*day);
  return true;
}

// RFC 3339: fixed widths, "T", "t" or a space between date and time, seconds required, a
// fraction of any length, and "Z", "z" or an offset with a colon.
std::optional<Fields> read_rfc3339(std::string_view text) {
  Cursor c(text);
  Fields f;
  if (!read_date(c, f) || !(c.take('T') || c.take('t') || c.take(' '))) return std::nullopt;
  std::optional<std::int64_t> hour = c.digits(2, 2);
  if (!hour || !c.take(':')) return std::nullopt;
  std::optional<std::int64_t> minute = c.digits(2, 2);
  if (!minute || !c.take(':')) return std::nullopt;
  std::optional<std::int64_t> second = c.digits(2, 2);
  if (!second) return std::nullopt;
  if (c.peek('.')) {
    std::optional<std::int64_t> nanoseconds = c.fraction();
    if (!nanoseconds) return std::nullopt;
    f.nanoseconds = *nanoseconds;
  }
  // A zone is required, so a zoneless text fails here and is left to the looser patterns of
  // parse_timestamp.
  if (c.take('Z') || c.take('z')) {
    f.offset_seconds = 0;
  } else {
    std::optional<int> sign = c.offset_sign();
    if (!sign) return std::nullopt;
    std::optional<std::int64_t> hours = c.digits(2, 2);
    if (!hours || !c.take(':')) return std::nullopt;
    std::optional<std::int64_t> minutes = c.digits(2, 2);
    if (!minutes) return std::nullopt;
    f.offset_seconds = offset_from(*sign, *hours, *minutes);
    if (!f.offset_seconds) return std::nullopt;
  }
  // Trailing text fails the whole read; the time fields are stored only after a full match.
  if (!c.at_end()) return std::nullopt;
  f.hour = static_cast<int>(*hour);
  f.minute = static_cast<int>(*minute);
  f.second = static_cast<int>(*second);
  if (!valid_fields(f)) return std::nullopt;
  return f;
}

// An offset: a sign, two hour digits, any run of colons and white space, two minute digits
// (optional when `minutes_optional`, which also admits "Z" and "z").
std::optional<int> read_offset(Cursor& c, bool minutes_optional) {
  // "Z" counts only for %#z.
  if (minutes_optional && (c.take('Z') || c.take('z'))) return 0;
  std::optional<int> sign = c.offset_sign();
  if (!sign) return std::nullopt;
  std::optional<std::int64_t> hours = c.digits(2, 2);
  if (!hours) return std::nullopt;
  const std::size_t after_hours = c.position();
  // Takes any mix of white space and colons and stops after a pass that moves nothing, so "+05 :
  // 30" reads as 19800.
  for (;;) {
    const std::size_t before = c.position();
    c.skip_white_space();
    c.take(':');
    if (c.position() == before) break;
  }
  std::optional<std::int64_t> minutes = c.digits(2, 2);
  if (!minutes) {
    if (!minutes_optional) return std::nullopt;
    // Without minutes the position goes back to just after the hours, so any separators that were
    // skipped are not consumed.
    c.reset(after_hours);
    minutes = 0;
  }
  return offset_from(*sign, *hours, *minutes);
}

// A strftime-style pattern: %Y, %m, %d, %H, %M, %S (numbers, each after optional white space),
// %.f (an optional fraction), %:z and %#z (offsets); other characters must appear as written.
std::optional<Fields> read_pattern(std::string_view text, std::string_view pattern) {
  Cursor c(text);
  Fields f;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      if (!c.take(pattern[i])) return std::nullopt;
      continue;
    }
    const char directive = pattern[++i];
    if (directive == '.' || directive == ':' || directive == '#') {
      ++i;  // the "f" or "z" that follows
      if (directive == '.') {
        // The fraction is optional: without a "." the nanoseconds stay 0.
        if (c.peek('.')) {
          std::optional<std::int64_t> nanoseconds = c.fraction();
          if (!nanoseconds) return std::nullopt;
          f.nanoseconds = *nanoseconds;
        }
      } else {
        // %#z accepts "Z" and hours alone, while %:z needs the minutes.
        f.offset_seconds = read_offset(c, directive == '#');
        if (!f.offset_seconds) return std::nullopt;
      }
      continue;
    }
    // Only numeric directives allow white space before them.
    c.skip_white_space();
    if (directive == 'Y') {
      std::optional<int> sign;
      if (c.take('+')) {
        sign = 1;
      } else if (c.take('-')) {
        sign = -1;
      }
      // A signed year may have any number of digits ("+12345" or "-0044", which gives -44); an
      // unsigned one has 1 to 4.
      std::optional<std::int64_t> year =
          sign ? c.digits(1, std::numeric_limits<int>::max()) : c.digits(1, 4);
      if (!year) return std::nullopt;
      f.year = static_cast<i128>(*year) * sign.value_or(1);
      continue;
    }
    // One or two digits, so "9" and "09" both read as 9.
    std::optional<std::int64_t> value = c.digits(1, 2);
    if (!value) return std::nullopt;
    const int v = static_cast<int>(*value);
    switch (directive) {
      case 'm': f.month = v; break;
      case 'd': f.day = v; break;
      case 'H': f.hour = v; break;
      case 'M': f.minute = v; break;
      case 'S': f.second = v; break;
      // An unknown directive fails the whole read.
      default: return std::nullopt;
    }
  }
  // Leftover text or an impossible date or time fails the pattern.
  if (!c.at_end() || !valid_fields(f)) return std::nullopt;
  return f;
}

// The first pattern that matches the whole text wins.
std::optional<Fields> read_any(std::string_view text, std::span<const std::string_view> patterns) {
  for (std::string_view pattern : patterns) {
    if (std::optional<Fields> f = read_pattern(text, pattern)) return f;
  }
  return std::nullopt;
}

// Seconds since the epoch of the fields read as a UTC date-time (a second of 60 included).
i128 naive_seconds(const Fields& f) {
  // A second of 60 counts as the first second of the next minute: 23:59:60 equals the next day's
  // 00:00:00.
  return days_from_civil(f.year, f.month, f.day) * kSecondsPerDay + f.hour * 3600 + f.minute * 60 +
         f.second;
}

// Nanoseconds are cut to whole milliseconds before the conversion, so 999999 ns adds nothing.
double to_milliseconds(i128 seconds, std::int64_t nanoseconds) {
  return static_cast<double>(seconds * 1000 + nanoseconds / 1000000);
}

double utc_milliseconds(const Fields& f) {
  // The offset is east of UTC, so 15:05:07+01:00 gives the instant of 14:05:07Z.
  return to_milliseconds(naive_seconds(f) - f.offset_seconds.value_or(0), f.nanoseconds);
}

// The one instant at which the local clock shows the fields, or nothing when a clock change
// skips that reading or shows it twice.
std::optional<double> local_milliseconds(const Fields& f) {
  // A second of 60 is read as second 59 plus one second.
  const int extra = f.second == 60 ? 1 : 0;
  const i128 wall = naive_seconds(f) - extra;
  // Readings more than 2^50 seconds from the epoch are refused before narrowing to time_t.
  const i128 limit = i128{1} << 50;
  if (wall > limit || wall < -limit) return std::nullopt;
  const auto wall_seconds = static_cast<std::time_t>(wall);

  // tm_gmtoff is the local offset in seconds east of UTC at instant t.
  const auto offset_at = [](std::time_t t) -> std::optional<long> {
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return std::nullopt;
    return local.tm_gmtoff;
  };
  // Offsets in force from a day before to a day after cover both sides of a clock change.
  std::vector<std::time_t> instants;
  // Each probe suggests an offset, and its candidate instant is kept only when the zone really has
  // that offset there. Where the clock jumps from +1 to +2 at 02:00 local, the reading 02:30 finds
  // no candidate. Where it falls back, the reading finds two. Either case gives nothing.
  for (std::time_t probe : {wall_seconds - kSecondsPerDay, wall_seconds, wall_seconds + kSecondsPerDay}) {
    std::optional<long> offset = offset_at(probe);
    if (!offset) return std::nullopt;
    const std::time_t candidate = wall_seconds - *offset;
    std::optional<long> actual = offset_at(candidate);
    if (!actual) return std::nullopt;
    if (*actual != *offset) continue;
    bool known = false;
    // Probes with the same offset give the same candidate, which counts once.
    for (std::time_t t : instants) known = known || t == candidate;
    if (!known) instants.push_back(candidate);
  }
  if (instants.size() != 1) return std::nullopt;
  // The leap second taken off before the zone lookup is added back.
  return to_milliseconds(static_cast<i128>(instants[0]) + extra, f.nanoseconds);
}

}  // namespace

std::string format_rfc3339_utc(std::int64_t seconds, std::int64_t nanoseconds) {
  std::string out;
  append_date(out, seconds);
  // Floor division keeps the time of day within 0..86399 for negative seconds, so -1 gives
  // 1969-12-31T23:59:59.
  const std::int64_t of_day = seconds - floor_div(seconds, kSecondsPerDay) * kSecondsPerDay;
  out += 'T';
  append_padded(out, of_day / 3600, 2);
  out += ':';
  append_padded(out, of_day / 60 % 60, 2);
  out += ':';
  append_padded(out, of_day % 60, 2);
  out += '.';
  // Milliseconds are cut, not rounded, and always written as three digits.
  append_padded(out, nanoseconds / 1000000, 3);
  out += 'Z';
  return out;
}

std::string format_date_utc(std::int64_t seconds) {
  std::string out;
  append_date(out, seconds);
  return out;
}

std::string format_now_rfc3339() {
  const timespec ts = now();
  return format_rfc3339_utc(ts.tv_sec, ts.tv_nsec);
}

std::string format_today_date() { return format_date_utc(now().tv_sec); }

// The date must fill the whole text and name a real day.
bool is_calendar_date(std::string_view text) {
  Cursor c(text);
  Fields f;
  return read_date(c, f) && c.at_end() && valid_fields(f);
}

Result<void> check_calendar_date(std::string_view text) {
  if (is_calendar_date(text)) return Result<void>::success();
  return Error{"\"" + std::string(text) + "\" is not a date in the form YYYY-MM-DD"};
}

std::optional<double> parse_timestamp(std::string_view text) {
  // Surrounding white space is removed once for every form.
  text = trim_white_space(text);
  if (std::optional<Fields> f = read_rfc3339(text)) return utc_milliseconds(*f);
  static constexpr std::string_view kWithOffset[] = {"%Y-%m-%dT%H:%M%:z", "%Y-%m-%dT%H:%M%#z"};
  static constexpr std::string_view kZoneless[] = {"%Y-%m-%dT%H:%M", "%Y-%m-%dT%H:%M:%S",
                                                   "%Y-%m-%dT%H:%M:%S%.f"};
  if (std::optional<Fields> f = read_any(text, kWithOffset)) return utc_milliseconds(*f);
  // Only an uppercase trailing "Z" is stripped; the zoneless patterns then read the rest as UTC,
  // so "2025-03-09T14:05Z" is 14:05 UTC.
  if (!text.empty() && text.back() == 'Z') {
    if (std::optional<Fields> f = read_any(text.substr(0, text.size() - 1), kZoneless)) {
      return utc_milliseconds(*f);
    }
  }
  // This looser pattern also accepts one-digit months and days, as in "2025-3-9", read as UTC
  // midnight.
  if (std::optional<Fields> f = read_pattern(text, "%Y-%m-%d")) return utc_milliseconds(*f);
  // Read last, as local time; a reading that a clock change skips or repeats gives nothing, and no
  // other form is tried after it.
  if (std::optional<Fields> f = read_any(text, kZoneless)) return local_milliseconds(*f);
  return std::nullopt;
}

}  // namespace quarvel
