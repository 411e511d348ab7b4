#include "common/json_reader.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "common/interrupt_poll.h"
#include "common/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarvel {
namespace {

static_assert(std::endian::native == std::endian::little, "the string scanner reads words little-endian");

using Access = detail::JsonValueAccess;

// Values parsed but not yet placed in their array or object, innermost last. An object's
// members sit here as key, value, key, value... until its closing brace, so every container is
// allocated once, at its final size.
class ValueStack {
 public:
  ValueStack() = default;
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;
  ~ValueStack() {
    for (std::size_t i = 0; i < size_; ++i) data_[i].~JsonValue();
    std::free(data_);
  }

  std::size_t size() const noexcept { return size_; }
  JsonValue* at(std::size_t index) noexcept { return data_ + index; }

  // Values are made in place: new (stack.slot()) JsonValue(...), then commit().
  void* slot() {
    if (size_ == capacity_) grow();
    return data_ + size_;
  }
  void commit() noexcept { ++size_; }

  void push(JsonValue&& value) {
    new (slot()) JsonValue(std::move(value));
    commit();
  }

  // After the values from `size` on were taken over by a container (their cells are raw memory).
  void drop_moved(std::size_t size) noexcept { size_ = size; }

  JsonValue take_last() noexcept {
    --size_;
    JsonValue v(std::move(data_[size_]));
    data_[size_].~JsonValue();
    return v;
  }

 private:
  void grow() {
    std::size_t capacity = capacity_ < 64 ? 64 : capacity_ * 2;
    // Values hold no pointers into themselves, so moving them by their bytes is safe.
    void* grown = std::realloc(static_cast<void*>(data_), capacity * sizeof(JsonValue));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<JsonValue*>(grown);
    capacity_ = capacity;
  }

  JsonValue* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Marks (high bit of the byte) the bytes of `w` that end the plain run of a string: a quotation
// mark, a backslash, a control character or a non-ASCII byte. Bytes above the first marked one
// may be marked wrongly; only the lowest mark is used.
inline std::uint64_t special_bytes(std::uint64_t w) noexcept {
  std::uint64_t quote = w ^ (kOnes * '"');
  std::uint64_t backslash = w ^ (kOnes * '\\');
  std::uint64_t has_quote = (quote - kOnes) & ~quote;
  std::uint64_t has_backslash = (backslash - kOnes) & ~backslash;
  std::uint64_t below_space = w - kOnes * 0x20;
  return (has_quote | has_backslash | below_space | w) & kHighBits;
}

#if defined(__SSE2__)
// The special_bytes of 16 bytes at once, as a bit per byte.
inline unsigned special_bytes_16(const char* p) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  // A signed comparison: control characters and every byte of 0x80 or more.
  const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), low)));
}
#endif

inline bool is_white_space(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool is_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The unit of a "\\uXXXX" escape of a trailing surrogate (DC00 to DFFF) starting at `p`, else
// nothing; reads nothing at or beyond `end`.
std::optional<std::uint32_t> trailing_surrogate_escape(const char* p, const char* end) noexcept {
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return std::nullopt;
  std::uint32_t unit = 0;
  for (int i = 2; i < 6; ++i) {
    const int digit = hex_digit(p[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<std::uint32_t>(digit);
  }
  if (unit < 0xDC00 || unit > 0xDFFF) return std::nullopt;
  return unit;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// The common short decimals (costs, durations, scores) without the general conversion: when the
// significant digits form an integer m <= 2^53 and the decimal exponent e lies within +-22, both
// m and 10^|e| are exact doubles and one multiplication or division rounds correctly. False
// leaves the case to from_chars.
bool exact_decimal(std::uint64_t m, int exponent, double& value) noexcept {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (m == 0) {
    value = 0.0;
    return true;
  }
  if (exponent < -22 || exponent > 22) return false;
  double x = static_cast<double>(m);
  value = exponent < 0 ? x / kPowers[-exponent] : x * kPowers[exponent];
  return true;
}

// The reader. Building, it keeps every value it reads; skipping (kBuild false), it checks the
// text by the very same code and keeps nothing: the fields-only reading below skips the values
// it does not want that way, so the two readers accept and refuse exactly the same texts.
template <bool kBuild>
class Parser {
 public:
  explicit Parser(std::string_view text, std::size_t pos = 0,
                  LoneSurrogates lone_surrogates = LoneSurrogates::kReplace,
                  NonFiniteWords non_finite_words = NonFiniteWords::kRefuse) noexcept
      : begin_(text.data()),
        p_(text.data() + pos),
        end_(text.data() + text.size()),
        lone_surrogates_(lone_surrogates),
        non_finite_words_(non_finite_words) {}

  Result<JsonValue> run() {
    if (std::optional<JsonFault> fault = find_fault()) {
      if (interrupted_) return interrupted_error();
      return Error{json_failure_text(fault->description, json_text_place(text(), fault->offset))};
    }
    return stack_.take_last();
  }
  // The refusal of the text as a document, or nothing when it parses.
  std::optional<JsonFault> find_fault() {
    if (parse_document()) return std::nullopt;
    return JsonFault{error_, offset(error_at_)};
  }

  // One value, white space before it skipped, inside `enclosing` open arrays and objects.
  bool parse_value(int enclosing);
  // The string at the quotation mark: the source's own bytes when it holds no escape, else
  // (`decoded` set) its decoded text in the scratch buffer, valid until the next string.
  bool read_string(std::string_view& text, bool& decoded) {
    decoded = false;
    const char* open = p_;
#if defined(__SSE2__)
    // Most strings are short and plain: their closing quotation mark is the first special byte
    // of the next 16.
    if (end_ - open > 16) {
      const unsigned marks = special_bytes_16(open + 1);
      if (marks != 0) {
        const char* close = open + 1 + std::countr_zero(marks);
        if (*close == '"') {
          text = std::string_view(open + 1, static_cast<std::size_t>(close - open - 1));
          p_ = close + 1;
          return true;
        }
      }
    }
#endif
    return read_string_on(open, open + 1, text, decoded);
  }
  // The number at its first character, in the form the reader keeps it. With `check_only`
  // the number may be left unset: it is only checked, and converted only when its range is
  // in doubt.
  bool read_number(JsonValue& number, bool check_only = false);
  bool read_literal(const char* word, std::size_t length);

  std::size_t position() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
  const char* cursor() const noexcept { return p_; }
  bool at_end() const noexcept { return p_ == end_; }
  char peek() const noexcept { return *p_; }
  void advance() noexcept { ++p_; }
  void skip_white_space() noexcept {
    while (p_ < end_ && is_white_space(*p_)) ++p_;
  }
  bool fail_here(const char* description) noexcept { return fail(p_, description); }
  // Whether the last failure was met at the end of the text: a longer text might have read.
  bool failed_at_end() const noexcept { return error_at_ == end_; }

 private:
  bool fail(const char* at, const char* description) noexcept {
    error_at_ = at;
    error_ = description;
    return false;
  }

  std::string_view text() const noexcept {
    return std::string_view(begin_, static_cast<std::size_t>(end_ - begin_));
  }
  std::size_t offset(const char* at) const noexcept {
    return static_cast<std::size_t>(at - begin_);
  }

  bool parse_document();
  bool parse_literal(const char* word, std::size_t length, JsonValue value);
  bool parse_number();
  // NaN, Infinity or -Infinity at the cursor, as the double it names.
  bool parse_non_finite_word();
  bool parse_string();
  bool parse_escaped_string(const char* open, const char* run_start);
  // read_string from `p`, inside the string that opens at `open`, on.
  bool read_string_on(const char* open, const char* p, std::string_view& text, bool& decoded);
  bool check_utf8(const char*& p) noexcept;
  // Where a value read goes: onto the stack when building, nowhere when skipping.
  void push(JsonValue&& value) {
    if constexpr (kBuild) stack_.push(std::move(value));
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  const LoneSurrogates lone_surrogates_;
  const NonFiniteWords non_finite_words_;
  const char* error_at_ = nullptr;
  const char* error_ = "";
  ValueStack stack_;
  std::string scratch_;
  // A large text is given up on an interrupt of the thread's command, between two values.
  InterruptPoll poll_{4096};
  bool interrupted_ = false;
};

template <bool kBuild>
bool Parser<kBuild>::parse_document() {
  if (!parse_value(0)) return false;
  skip_white_space();
  if (p_ != end_) return fail(p_, "trailing characters");
  return true;
}

template <bool kBuild>
bool Parser<kBuild>::parse_value(const int enclosing) {
  struct Frame {
    std::size_t start;
    bool object;
  };
  Frame frames[kMaxJsonNestingDepth];
  int depth = enclosing;  // open arrays and objects, those around the value included
  auto top = [&]() -> Frame& { return frames[depth - enclosing - 1]; };
  auto open = [&](bool object) {
    std::size_t start = 0;
    if constexpr (kBuild) start = stack_.size();
    frames[depth - enclosing] = Frame{start, object};
    ++depth;
  };

value:
  if (poll_.interrupted()) {
    interrupted_ = true;
    return fail(p_, "Interrupted system call");
  }
  skip_white_space();
  if (p_ == end_) {
    if (depth == enclosing) return fail(p_, "EOF while parsing a value");
    return fail(p_, top().object ? "EOF while parsing an object" : "EOF while parsing a list");
  }
  switch (*p_) {
    case '{':
      if (depth == kMaxJsonNestingDepth) return fail(p_, "recursion limit exceeded");
      ++p_;
      skip_white_space();
      if (p_ < end_ && *p_ == '}') {
        ++p_;
        push(JsonValue::object());
        goto after_value;
      }
      open(true);
      goto key;
    case '[':
      if (depth == kMaxJsonNestingDepth) return fail(p_, "recursion limit exceeded");
      ++p_;
      skip_white_space();
      if (p_ < end_ && *p_ == ']') {
        ++p_;
        push(JsonValue::array());
        goto after_value;
      }
      open(false);
      goto value;
    case '"':
      if (!parse_string()) return false;
      goto after_value;
    case 't':
      if (!parse_literal("true", 4, JsonValue::boolean(true))) return false;
      goto after_value;
    case 'f':
      if (!parse_literal("false", 5, JsonValue::boolean(false))) return false;
      goto after_value;
    case 'n':
      if (!parse_literal("null", 4, JsonValue())) return false;
      goto after_value;
    case 'N':
    case 'I':
      if (non_finite_words_ == NonFiniteWords::kRefuse) return fail(p_, "expected value");
      if (!parse_non_finite_word()) return false;
      goto after_value;
    default:
      if (*p_ == '-' && non_finite_words_ == NonFiniteWords::kRead && end_ - p_ > 1 &&
          p_[1] == 'I') {
        if (!parse_non_finite_word()) return false;
        goto after_value;
      }
      if (*p_ == '-' || is_digit(*p_)) {
        if (!parse_number()) return false;
        goto after_value;
      }
      return fail(p_, "expected value");
  }

key:  // white space skipped; a member's key or the end of input is next
  if (p_ == end_) return fail(p_, "EOF while parsing an object");
  if (*p_ != '"') return fail(p_, "key must be a string");
  if (!parse_string()) return false;
  skip_white_space();
  if (p_ == end_) return fail(p_, "EOF while parsing an object");
  if (*p_ != ':') return fail(p_, "expected `:`");
  ++p_;
  goto value;

after_value:
  if (depth == enclosing) return true;
  skip_white_space();
  {
    Frame& frame = top();
    if (p_ == end_) return fail(p_, frame.object ? "EOF while parsing an object" : "EOF while parsing a list");
    if (*p_ == ',') {
      ++p_;
      skip_white_space();
      if (p_ < end_ && *p_ == (frame.object ? '}' : ']')) return fail(p_, "trailing comma");
      if (frame.object) goto key;
      goto value;
    }
    if (frame.object) {
      if (*p_ != '}') return fail(p_, "expected `,` or `}`");
    } else {
      if (*p_ != ']') return fail(p_, "expected `,` or `]`");
    }
    ++p_;
    if constexpr (kBuild) {
      JsonValue container =
          frame.object
              ? Access::object_from(stack_.at(frame.start), (stack_.size() - frame.start) / 2)
              : Access::array_from(stack_.at(frame.start), stack_.size() - frame.start);
      stack_.drop_moved(frame.start);
      stack_.push(std::move(container));
    }
    --depth;
  }
  goto after_value;
}

template <bool kBuild>
bool Parser<kBuild>::read_literal(const char* word, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (p_ + i == end_) return fail(p_ + i, "EOF while parsing a value");
    if (p_[i] != word[i]) return fail(p_ + i, "expected value");
  }
  p_ += length;
  return true;
}

template <bool kBuild>
bool Parser<kBuild>::parse_literal(const char* word, std::size_t length, JsonValue value) {
  if (!read_literal(word, length)) return false;
  push(std::move(value));
  return true;
}

template <bool kBuild>
bool Parser<kBuild>::parse_non_finite_word() {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  switch (*p_) {
    case 'N':
      return parse_literal("NaN", 3, JsonValue::number(std::numeric_limits<double>::quiet_NaN()));
    case 'I':
      return parse_literal("Infinity", 8, JsonValue::number(kInfinity));
    default:
      return parse_literal("-Infinity", 9, JsonValue::number(-kInfinity));
  }
}

template <bool kBuild>
bool Parser<kBuild>::parse_number() {
  JsonValue number;
  if (!read_number(number, !kBuild)) return false;
  push(std::move(number));
  return true;
}

// A number with no exponent and at most this many digits before its point is within the
// double range.
constexpr std::size_t kMaxDigitsInRange = 308;

template <bool kBuild>
bool Parser<kBuild>::read_number(JsonValue& number, bool check_only) {
  const char* start = p_;
  const char* p = p_;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  if (p == end_) return fail(p, "EOF while parsing a value");
  const char* digits = p;
  std::uint64_t magnitude = 0;
  if (*p == '0') {
    ++p;
    if (p < end_ && is_digit(*p)) return fail(p, "invalid number");
  } else if (is_digit(*p)) {
    while (p < end_ && is_digit(*p)) {
      magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');  // wraps past 19 digits
      ++p;
    }
  } else {
    return fail(p, "invalid number");
  }
  const char* digits_end = p;
  // The shortcut of exact_decimal, worked out on the way: the significant digits as an integer
  // while there are at most 15 of them (leading zeros skipped) and the power of ten they take.
  std::size_t digit_count = static_cast<std::size_t>(digits_end - digits);
  const bool zero_lead = *digits == '0';  // "0", the only integer part that starts with 0
  std::uint64_t significand = zero_lead ? 0 : magnitude;
  std::size_t significant = zero_lead ? 0 : digit_count;
  int scale = 0;
  bool integer = true;
  if (p < end_ && *p == '.') {
    ++p;
    if (p == end_ || !is_digit(*p)) return fail(p, "invalid number");
    while (p < end_ && is_digit(*p)) {
      const unsigned digit = static_cast<unsigned>(*p - '0');
      if (significand != 0 || digit != 0) {
        if (++significant <= 15) significand = significand * 10 + digit;
      }
      if (significant <= 15) --scale;
      ++p;
    }
    integer = false;
  }
  bool exponent_small = true;  // every digit read while it stayed within 1000
  const bool has_exponent = p < end_ && (*p == 'e' || *p == 'E');
  if (has_exponent) {
    ++p;
    bool exponent_negative = false;
    if (p < end_ && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
    if (p == end_ || !is_digit(*p)) return fail(p, "invalid number");
    int e = 0;
    while (p < end_ && is_digit(*p)) {
      if (e > 1000) {
        exponent_small = false;
      } else {
        e = e * 10 + (*p - '0');
      }
      ++p;
    }
    scale += exponent_negative ? -e : e;
    integer = false;
  }
  p_ = p;
  // Without an exponent only an integer part of more than 308 digits is out of range (and
  // nothing underflows): the check needs no conversion.
  if (check_only && !has_exponent && digit_count <= kMaxDigitsInRange) return true;

  if (integer && digit_count == 20) {  // may or may not fit: recount with overflow checks
    magnitude = 0;
    for (const char* q = digits; q < digits_end; ++q) {
      if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
          __builtin_add_overflow(magnitude, static_cast<unsigned>(*q - '0'), &magnitude)) {
        integer = false;
        break;
      }
    }
  } else if (digit_count > 20) {
    integer = false;
  }
  if (integer) {
    if (!negative) {
      number = JsonValue::unsigned_integer(magnitude);
      return true;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (magnitude <= kMinMagnitude) {
      // -0 is the integer 0; -2^63 is the smallest signed 64-bit integer.
      number = JsonValue::signed_integer(static_cast<std::int64_t>(0 - magnitude));
      return true;
    }
  }

  double value = 0.0;
  if (significant <= 15 && exponent_small && exact_decimal(significand, scale, value)) {
    number = JsonValue::number(negative ? -value : value);
    return true;
  }
  auto [end, ec] = std::from_chars(start, p, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value unset both for overflow and for an underflow to zero; the
    // decimal exponent of the first significant digit tells which.
    long long exponent = 0;
    const char* e = digits_end;
    while (e < p && *e != 'e' && *e != 'E') ++e;
    if (e < p) {
      const char* q = e + 1;
      bool exponent_negative = false;
      if (*q == '+' || *q == '-') exponent_negative = *q++ == '-';
      for (; q < p; ++q) {
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (*q - '0');
      }
      if (exponent_negative) exponent = -exponent;
    }
    // Position of the first non-zero digit relative to the decimal point.
    long long lead = 0;
    const char* q = digits;
    while (q < digits_end && *q == '0') ++q;
    if (q < digits_end) {
      lead = digits_end - q;
    } else if (digits_end < e && *digits_end == '.') {
      const char* f = digits_end + 1;
      while (f < e && *f == '0') {
        ++f;
        --lead;
      }
    }
    if (lead + exponent > 0) return fail(start, "number out of range");
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || end != p) {
    return fail(start, "invalid number");
  }
  number = JsonValue::number(value);
  return true;
}

// Checks the UTF-8 sequence at `p` (a byte of 0x80 or more) and moves past it.
template <bool kBuild>
bool Parser<kBuild>::check_utf8(const char*& p) noexcept {
  const std::string_view rest(p, static_cast<std::size_t>(end_ - p));
  std::size_t subpart = 0;
  if (const std::size_t length = utf8_sequence_length(rest, 0, subpart); length != 0) {
    p += length;
    return true;
  }
  // A sequence sound up to the end of the text was cut short by it.
  if (subpart == rest.size() && utf8_lead_length(static_cast<unsigned char>(*p)) > subpart) {
    return fail(p + subpart, "EOF while parsing a string");
  }
  return fail(p, "invalid UTF-8");
}

template <bool kBuild>
bool Parser<kBuild>::read_string_on(const char* open, const char* p, std::string_view& text,
                                    bool& decoded) {
  for (;;) {
#if defined(__SSE2__)
    while (p + 16 <= end_) {
      const unsigned marks = special_bytes_16(p);
      if (marks != 0) {
        p += std::countr_zero(marks);
        goto found;
      }
      p += 16;
    }
#endif
    while (p + 8 <= end_) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      std::uint64_t marks = special_bytes(word);
      if (marks != 0) {
        p += std::countr_zero(marks) / 8;
        break;
      }
      p += 8;
    }
#if defined(__SSE2__)
  found:
#endif
    if (p == end_) return fail(p, "EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') break;
    if (c == '\\') {
      if (!parse_escaped_string(open, p)) return false;
      text = scratch_;
      decoded = true;
      return true;
    }
    if (c < 0x20) return fail(p, "control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      if (!check_utf8(p)) return false;
    } else {
      ++p;
    }
  }
  text = std::string_view(open + 1, static_cast<std::size_t>(p - open - 1));
  p_ = p + 1;
  return true;
}

template <bool kBuild>
bool Parser<kBuild>::parse_string() {
  std::string_view text;
  bool decoded = false;
  if (!read_string(text, decoded)) return false;
  if constexpr (kBuild) {
    if (!decoded && text.size() <= 15 && end_ - text.data() >= 16) {
      new (stack_.slot()) JsonValue(Access::short_string_from_padded(text.data(), text.size()));
    } else {
      new (stack_.slot()) JsonValue(text);
    }
    stack_.commit();
  }
  return true;
}

// The slow path, from the first backslash on: the text is decoded into the scratch buffer.
template <bool kBuild>
bool Parser<kBuild>::parse_escaped_string(const char* open, const char* p) {
  scratch_.assign(open + 1, p);
  for (;;) {
    if (p == end_) return fail(p, "EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') break;
    if (c < 0x20) return fail(p, "control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      const char* from = p;
      if (!check_utf8(p)) return false;
      scratch_.append(from, p);
      continue;
    }
    if (c != '\\') {
      scratch_.push_back(static_cast<char>(c));
      ++p;
      continue;
    }
    ++p;
    if (p == end_) return fail(p, "EOF while parsing a string");
    switch (*p) {
      case '"': scratch_.push_back('"'); break;
      case '\\': scratch_.push_back('\\'); break;
      case '/': scratch_.push_back('/'); break;
      case 'b': scratch_.push_back('\b'); break;
      case 'f': scratch_.push_back('\f'); break;
      case 'n': scratch_.push_back('\n'); break;
      case 'r': scratch_.push_back('\r'); break;
      case 't': scratch_.push_back('\t'); break;
      case 'u': {
        auto read_hex4 = [&](const char* q, std::uint32_t& unit) -> bool {
          unit = 0;
          for (int i = 0; i < 4; ++i) {
            if (q + i == end_) return fail(q + i, "EOF while parsing a string");
            int d = hex_digit(q[i]);
            if (d < 0) return fail(q + i, "invalid escape");
            unit = unit * 16 + static_cast<std::uint32_t>(d);
          }
          return true;
        };
        std::uint32_t unit;
        if (!read_hex4(p + 1, unit)) return false;
        p += 5;
        // A surrogate escape pairs only with the trailing one right after it. A lone one (half
        // an emoji cut by a truncation, as JSON.stringify writes it) reads as U+FFFD, as the
        // JSON readers of the ecosystem read it, rather than sinking the whole document.
        if (unit >= 0xD800 && unit <= 0xDFFF) {
          const std::optional<std::uint32_t> low = trailing_surrogate_escape(p, end_);
          if (unit <= 0xDBFF && low) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (*low - 0xDC00);
            p += 6;
          } else if (lone_surrogates_ == LoneSurrogates::kRefuse) {
            return fail(p - 6, "lone surrogate escape");
          } else {
            unit = 0xFFFD;
          }
        }
        append_utf8(scratch_, unit);
        continue;
      }
      default:
        return fail(p, "invalid escape");
    }
    ++p;
  }
  p_ = p + 1;
  return true;
}

}  // namespace

Result<JsonValue> parse_json(std::string_view text, LoneSurrogates lone_surrogates,
                             NonFiniteWords non_finite_words) {
  Parser<true> parser(text, 0, lone_surrogates, non_finite_words);
  return parser.run();
}

std::optional<JsonFault> find_json_fault(std::string_view text, LoneSurrogates lone_surrogates,
                                         NonFiniteWords non_finite_words) {
  Parser<true> parser(text, 0, lone_surrogates, non_finite_words);
  return parser.find_fault();
}

JsonTextPlace json_text_place(std::string_view text, std::size_t offset) {
  JsonTextPlace place;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++place.line;
      line_start = i + 1;
    }
  }
  for (std::size_t i = line_start; i < offset; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++place.column;
  }
  return place;
}

std::string json_failure_text(std::string_view description, JsonTextPlace place) {
  std::string text(description);
  text += " at line ";
  text += std::to_string(place.line);
  text += " column ";
  text += std::to_string(place.column);
  return text;
}

std::size_t skip_json_white_space(std::string_view text, std::size_t pos) noexcept {
  while (pos < text.size() && is_white_space(text[pos])) ++pos;
  return pos;
}

bool skip_json_value(std::string_view text, std::size_t& pos, int enclosing) {
  Parser<false> parser(text, pos);
  if (!parser.parse_value(enclosing)) return false;
  pos = parser.position();
  return true;
}

// ---- Reading only some members of an object ----

namespace {

// The value at the parser's position (white space skipped) into `field`; a string that needed
// decoding is kept in `scratch`.
bool read_field(Parser<false>& parser, int enclosing, JsonField& field, std::string& scratch) {
  field.present = true;
  field.boolean = false;
  field.number = JsonValue();
  field.text = {};
  const char first = parser.peek();
  switch (first) {
    case '"': {
      field.type = JsonType::kString;
      bool decoded = false;
      if (!parser.read_string(field.text, decoded)) return false;
      if (decoded) {
        scratch.assign(field.text);
        field.text = scratch;
      }
      return true;
    }
    case 't':
    case 'f':
      field.type = JsonType::kBool;
      field.boolean = first == 't';
      return first == 't' ? parser.read_literal("true", 4) : parser.read_literal("false", 5);
    case 'n':
      field.type = JsonType::kNull;
      return parser.read_literal("null", 4);
    case '{':
    case '[': {
      field.type = first == '{' ? JsonType::kObject : JsonType::kArray;
      const char* start = parser.cursor();
      if (!parser.parse_value(enclosing)) return false;
      field.text = std::string_view(start, static_cast<std::size_t>(parser.cursor() - start));
      return true;
    }
    default:
      if (first != '-' && !is_digit(first)) return false;
      if (!parser.read_number(field.number)) return false;
      field.type = field.number.type();
      return true;
  }
}

}  // namespace

JsonFieldReader::JsonFieldReader(std::size_t field_count, Classifier classify,
                                 const void* context)
    : fields_(field_count), scratch_(field_count), classify_(classify), context_(context) {}

bool JsonFieldReader::read_object(std::string_view text, std::size_t& pos, int enclosing) {
  for (JsonField& field : fields_) field.present = false;
  cut_short_ = false;
  Parser<false> parser(text, pos);
  // A refusal because the text ended where more was due, or one of the parser's.
  auto ended = [&] {
    cut_short_ = true;
    return false;
  };
  auto failed = [&] {
    cut_short_ = parser.failed_at_end();
    return false;
  };
  parser.skip_white_space();
  if (parser.at_end()) return ended();
  if (parser.peek() != '{') return false;
  if (enclosing >= kMaxJsonNestingDepth) return false;
  parser.advance();
  parser.skip_white_space();
  if (!parser.at_end() && parser.peek() == '}') {
    parser.advance();
    pos = parser.position();
    return true;
  }
  for (;;) {
    // White space skipped: a key is next.
    if (parser.at_end()) return ended();
    if (parser.peek() != '"') return false;
    std::string_view key;
    bool decoded = false;
    if (!parser.read_string(key, decoded)) return failed();
    const std::size_t index = classify_(key, context_);
    parser.skip_white_space();
    if (parser.at_end()) return ended();
    if (parser.peek() != ':') return false;
    parser.advance();
    parser.skip_white_space();
    if (parser.at_end()) return ended();
    if (index < fields_.size()) {
      if (!read_field(parser, enclosing + 1, fields_[index], scratch_[index])) return failed();
    } else if (!parser.parse_value(enclosing + 1)) {
      return failed();
    }
    parser.skip_white_space();
    if (parser.at_end()) return ended();
    if (parser.peek() == '}') break;
    if (parser.peek() != ',') return false;
    parser.advance();
    parser.skip_white_space();  // a trailing comma is refused as a key that is not a string
  }
  parser.advance();
  pos = parser.position();
  return true;
}

}  // namespace quarvel
