// UTF-8 well-formedness: the one set of rules every reader of the system checks text by.
//
//   is_valid_utf8("caf\xC3\xA9")              == true
//   decode_utf8_lossy("a\xFF" "b")            == "a\uFFFD" "b"   // one U+FFFD per maximal subpart
//   utf8_prefix("2024-06-1\xC3\xA9", 10)      == "2024-06-1"     // never cuts a character
//   wide_unicode_refusal("\xFF\xFE{\0")       // "the file is UTF-16 (little-endian) text; ..."
//
// Well-formed is Unicode's definition (chapter 3, table 3-7): no overlong forms, no surrogates,
// nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quarvel {

// The length of the sequence a lead byte starts (1 for ASCII, 2 to 4), or 0 for a byte that
// never leads a well-formed sequence (a continuation byte, C0, C1, F5 to FF).
inline std::size_t utf8_lead_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The length of the well-formed sequence at `text[i]`, or 0 when none starts there. `subpart`
// receives the length of its longest well-formed prefix (the maximal subpart a lossy decoder
// replaces), at least 1.
inline std::size_t utf8_sequence_length(std::string_view text, std::size_t i,
                                        std::size_t& subpart) noexcept {
  const auto lead = static_cast<unsigned char>(text[i]);
  subpart = 1;
  const std::size_t length = utf8_lead_length(lead);
  if (length <= 1) return length;
  unsigned char low = 0x80;  // allowed range of the second byte
  unsigned char high = 0xBF;
  if (lead == 0xE0) low = 0xA0;   // overlong
  if (lead == 0xED) high = 0x9F;  // surrogates
  if (lead == 0xF0) low = 0x90;   // overlong
  if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return 0;
    const auto c = static_cast<unsigned char>(text[i + k]);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return 0;
    subpart = k + 1;
  }
  return length;
}

// The index of the first byte that does not start a well-formed sequence, or the size.
std::size_t first_invalid_utf8(std::string_view text) noexcept;

// Whether `text` is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view text) noexcept;

// Well-formed text is returned unchanged; every maximal subpart of an ill-formed sequence
// becomes one U+FFFD (the practice of the WHATWG Encoding Standard and Unicode chapter 3).
std::string decode_utf8_lossy(std::string&& bytes);

// The UTF-8 byte-order mark (U+FEFF) that some editors put at the start of a file.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// `text` without a byte-order mark at its very start.
inline std::string_view without_byte_order_mark(std::string_view text) noexcept {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

// A text that opens with the byte-order mark of UTF-16 or UTF-32 (little- or big-endian) is in
// that encoding, never UTF-8: its bytes read as UTF-8 would be garbage that may even hold the
// commas and line feeds of a made-up table. For such a start, the refusal that names the
// encoding and asks for UTF-8: "the file is UTF-16 (little-endian) text; save it as UTF-8".
// Nothing for any other start. UTF-32's marks are looked for first, as the little-endian one
// (FF FE 00 00) opens with UTF-16's (FF FE). One UTF-8 mark before the wide one is looked past
// (EF BB BF FF FE: a UTF-8 mark put before UTF-16 text). The first four bytes of a text
// suffice (kWideByteOrderMarkBytes), or seven when it opens with a UTF-8 mark
// (kWideUnicodeStartBytes decides for any text; wide_unicode_start_bytes says which).
inline constexpr std::size_t kWideByteOrderMarkBytes = 4;
inline constexpr std::size_t kWideUnicodeStartBytes =
    kByteOrderMark.size() + kWideByteOrderMarkBytes;
std::optional<Error> wide_unicode_refusal(std::string_view start);
// How many bytes of a text that opens with `start` wide_unicode_refusal needs to decide: after a
// UTF-8 mark, UTF-16's FF FE may still turn out to open UTF-32's FF FE 00 00.
inline std::size_t wide_unicode_start_bytes(std::string_view start) noexcept {
  return start.starts_with(kByteOrderMark) ? kWideUnicodeStartBytes : kWideByteOrderMarkBytes;
}

// The first `max_bytes` bytes of `text`, shortened further so that no character is cut.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept;

}  // namespace quarvel
