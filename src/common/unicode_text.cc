/*
 * Decodes UTF-8, looks up each code point's category and flags in two-level tables, and maps text
 * to lower or upper case. record_of selects a block from the high bits of a code point and a small
 * record index from the low bits. map_case copies pure ASCII with a shifted letter range.
 * Otherwise it decodes each character and copies ill-formed bytes unchanged. It takes special
 * casings from a sorted table, chooses the final sigma from the neighbouring letters, and
 * otherwise adds the record's case delta.
 */
#include "common/unicode_text.h"

#include <algorithm>

#include "common/internal/unicode_text_tables.h"
#include "common/utf8.h"

namespace quarvel {
namespace {

using detail::kUnicodeBlockShift;
using detail::UnicodeRecord;

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;

const UnicodeRecord& record_of(char32_t c) {
  static constexpr UnicodeRecord kBeyondUnicode{0, 0, 0, 0};  // Cn, no properties
  if (c > kMaxCodePoint) return kBeyondUnicode;
  constexpr char32_t kBlockSize = char32_t{1} << kUnicodeBlockShift;
  // The high bits pick a block and the low kUnicodeBlockShift bits pick the entry within it.
  const std::size_t block = detail::kUnicodeBlockTable[c >> kUnicodeBlockShift];
  const std::uint8_t record = detail::kUnicodeBlocks[block * kBlockSize + (c & (kBlockSize - 1))];
  return detail::kUnicodeRecords[record];
}

bool has_flag(char32_t c, std::uint8_t flag) { return (record_of(c).flags & flag) != 0; }

// One UTF-8 character: its lead byte fixes the length and the range of the second byte; every
// later byte is 80..BF (Unicode's table of well-formed byte sequences).
void append_utf8(std::string& out, char32_t c) {
  // U+00E9 takes two bytes: the last gets 0x80 | 0x29 = A9, and the lead gets C0 | 3 = C3, giving
  // C3 A9.
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  char bytes[4];
  int count = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  for (int k = count - 1; k > 0; --k) {
    bytes[k] = static_cast<char>(0x80 | (c & 0x3F));
    c >>= 6;
  }
  static constexpr unsigned char kLeadMarks[] = {0, 0, 0xC0, 0xE0, 0xF0};
  bytes[0] = static_cast<char>(kLeadMarks[count] | c);
  out.append(bytes, static_cast<std::size_t>(count));
}

// The well-formed character that ends exactly at text[end], or kNotUtf8 when the bytes before
// `end` do not end with one. `start` moves to the character's first byte.
char32_t previous_code_point(std::string_view text, std::size_t end, std::size_t& start) {
  // Steps back over at most three continuation bytes to a possible lead byte, then decodes forward
  // from it.
  std::size_t lead = end;
  do {
    --lead;
  } while (lead > 0 && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80);
  std::size_t at = lead;
  // Cutting the text at `end` keeps the decode from reading past it, and the decode must end
  // exactly there.
  const char32_t c = next_code_point(text.substr(0, end), at);
  if (c == kNotUtf8 || at != end) return kNotUtf8;
  start = lead;
  return c;
}

// Whether a cased letter follows (direction +1, from `at`) or precedes (-1, before `at`),
// passing over case-ignorable characters; ill-formed bytes end the search. A character that is
// both cased and case-ignorable is passed over, as ICU's context iterator does it.
bool cased_letter_beside(std::string_view text, std::size_t at, int direction) {
  // Reaching either edge of the text means no cased letter beside it.
  while (direction > 0 ? at < text.size() : at > 0) {
    const char32_t c =
        direction > 0 ? next_code_point(text, at) : previous_code_point(text, at, at);
    if (c == kNotUtf8) return false;
    const std::uint8_t flags = record_of(c).flags;
    if ((flags & detail::kCaseIgnorable) != 0) continue;
    return (flags & detail::kCased) != 0;
  }
  return false;
}

// Binary search, so the table must be sorted by code point.
const detail::UnicodeSpecialCasing* special_casing(char32_t c) {
  const detail::UnicodeSpecialCasing* begin = detail::kUnicodeSpecialCasings;
  const detail::UnicodeSpecialCasing* end = begin + detail::kUnicodeSpecialCasingCount;
  const auto* found = std::lower_bound(
      begin, end, c, [](const detail::UnicodeSpecialCasing& row, char32_t key) {
        return row.code_point < key;
      });
  return found != end && found->code_point == c ? found : nullptr;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string map_ascii(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out) {
    if (c >= from && c <= static_cast<char>(from + 25)) c = static_cast<char>(c - from + to);
  }
  return out;
}

enum class CaseTarget { kLower, kUpper };

std::string map_case(std::string_view text, CaseTarget target) {
  const bool lower = target == CaseTarget::kLower;
  // ASCII needs no tables: only the 26 letters shift.
  if (is_ascii(text)) return lower ? map_ascii(text, 'A', 'a') : map_ascii(text, 'a', 'A');
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    const char32_t c = next_code_point(text, at);
    // `at` has already moved past the ill-formed bytes, which are copied as they are.
    if (c == kNotUtf8) {
      out.append(text.substr(start, at - start));
      continue;
    }
    const UnicodeRecord& record = record_of(c);
    if ((record.flags & detail::kSpecialCasing) != 0) {
      const detail::UnicodeSpecialCasing* special = special_casing(c);
      // A zero marks an unused slot of the mapping.
      for (char32_t mapped : lower ? special->lower : special->upper) {
        if (mapped != 0) append_utf8(out, mapped);
      }
    } else if (lower && c == kCapitalSigma && cased_letter_beside(text, start, -1) &&
               !cased_letter_beside(text, at, +1)) {
      append_utf8(out, kFinalSigma);
    } else {
      const std::int32_t delta = lower ? record.lower_delta : record.upper_delta;
      append_utf8(out, static_cast<char32_t>(static_cast<std::int32_t>(c) + delta));
    }
  }
  return out;
}

}  // namespace

UnicodeCategory unicode_category(char32_t c) {
  return static_cast<UnicodeCategory>(record_of(c).category);
}

bool is_alphabetic(char32_t c) { return has_flag(c, detail::kAlphabetic); }

bool is_grapheme_extend(char32_t c) { return has_flag(c, detail::kGraphemeExtend); }

// An ill-formed sequence advances by the subpart that utf8_sequence_length reports, so each one
// yields a single kNotUtf8.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  std::size_t subpart = 1;
  const std::size_t length = utf8_sequence_length(text, at, subpart);
  if (length == 0) {
    at += subpart;  // the maximal subpart ends before the byte that does not fit
    return kNotUtf8;
  }
  const auto lead = static_cast<unsigned char>(text[at]);
  if (length == 1) {
    ++at;
    return lead;
  }
  // 0x7F >> length keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four.
  char32_t c = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  }
  at += length;
  return c;
}

// Code points above U+FFFF take a surrogate pair and each ill-formed subpart counts as one unit,
// so "a😀" gives 3.
std::size_t utf16_length(std::string_view text) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    length += c != kNotUtf8 && c > 0xFFFF ? 2 : 1;
  }
  return length;
}

bool is_alphabetic_or_number(char32_t c) {
  // ASCII is answered without any table lookup.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (is_alphabetic(c)) return true;
  // Digits, letter numbers and other numbers all count as numbers.
  const UnicodeCategory category = unicode_category(c);
  return category == UnicodeCategory::Nd || category == UnicodeCategory::Nl ||
         category == UnicodeCategory::No;
}

std::string to_lower_unicode(std::string_view text) { return map_case(text, CaseTarget::kLower); }

std::string to_upper_unicode(std::string_view text) { return map_case(text, CaseTarget::kUpper); }

}  // namespace quarvel
