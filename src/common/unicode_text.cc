#include "common/unicode_text.h"

#include <unicode/casemap.h>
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

}  // namespace quarvel
