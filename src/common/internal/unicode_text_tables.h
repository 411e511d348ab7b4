// The character tables behind common/unicode_text.h, generated into unicode_text_tables.cc by
// scripts/gen_unicode_tables.py. A code point c finds its record as
//
//   kUnicodeRecords[kUnicodeBlocks[kUnicodeBlockTable[c >> kUnicodeBlockShift] * kBlockSize
//                                  + (c & (kBlockSize - 1))]]
//
// and, when the record has kSpecialCasing, its full case mappings in kUnicodeSpecialCasings
// (sorted by code point).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarvel::detail {

inline constexpr int kUnicodeBlockShift = 7;

// Record flags: the binary properties of the same names, and whether the code point has a
// full case mapping of its own (then the deltas are 0 and the special list holds it).
inline constexpr std::uint8_t kAlphabetic = 1;
inline constexpr std::uint8_t kCased = 2;
inline constexpr std::uint8_t kCaseIgnorable = 4;
inline constexpr std::uint8_t kGraphemeExtend = 8;
inline constexpr std::uint8_t kSpecialCasing = 16;

struct UnicodeRecord {
  std::int32_t lower_delta;  // simple lower-case mapping: c + lower_delta
  std::int32_t upper_delta;
  std::uint8_t category;     // UnicodeCategory
  std::uint8_t flags;
};

// A full mapping of up to three code points; unused places are 0.
struct UnicodeSpecialCasing {
  char32_t code_point;
  char32_t lower[3];
  char32_t upper[3];
};

extern const char kUnicodeVersion[];  // the data's Unicode version, such as "15.0.0"
extern const std::uint16_t kUnicodeBlockTable[];
extern const std::uint8_t kUnicodeBlocks[];
extern const UnicodeRecord kUnicodeRecords[];
extern const UnicodeSpecialCasing kUnicodeSpecialCasings[];
extern const std::size_t kUnicodeSpecialCasingCount;

}  // namespace quarvel::detail
