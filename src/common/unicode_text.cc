#include "common/unicode_text.h"

#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <limits>

namespace quarvel {
namespace {

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

using Utf8CaseMapping = int32_t (*)(const char* locale, uint32_t options, const char* src,
                                    int32_t src_length, char* dest, int32_t dest_capacity,
                                    icu::Edits* edits, UErrorCode& status);

// One ICU mapping in the root locale (""), which has no language-specific rules. The first
// attempt guesses the size; an overflow reports the exact size for the second.
std::string map_with_icu(std::string_view text, Utf8CaseMapping mapping) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 3)) {
    return std::string(text);  // beyond ICU's 32-bit lengths; no caller has such a text
  }
  const auto length = static_cast<int32_t>(text.size());
  std::string out(text.size() + text.size() / 2 + 8, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = mapping("", 0, text.data(), length, out.data(),
                            static_cast<int32_t>(out.size()), nullptr, status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(written), '\0');
    written = mapping("", 0, text.data(), length, out.data(), static_cast<int32_t>(out.size()),
                      nullptr, status);
  }
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  if (!is_ascii(text)) return map_with_icu(text, &icu::CaseMap::utf8ToLower);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

std::string to_upper_unicode(std::string_view text) {
  if (!is_ascii(text)) return map_with_icu(text, &icu::CaseMap::utf8ToUpper);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return out;
}

std::int32_t next_code_point(std::string_view text, std::size_t& index) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(index);
  if (lead < 0x80) {
    ++index;
    return lead;
  }
  // The length of the sequence and the range its second byte must lie in (Unicode table 3-7).
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  std::int32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++index;
    return -1;
  }
  if (text.size() - index < length) {
    ++index;
    return -1;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char c = byte(index + k);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) {
      ++index;
      return -1;
    }
    value = (value << 6) | (c & 0x3F);
  }
  index += length;
  return value;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size();) {
    length += next_code_point(text, i) > 0xFFFF ? 2 : 1;
  }
  return length;
}

bool is_alphabetic_or_number(std::int32_t code_point) {
  if (code_point < 0) return false;
  if (code_point < 0x80) {
    const auto c = static_cast<char>(code_point);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  const auto c = static_cast<UChar32>(code_point);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0 || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

}  // namespace quarvel
