#include "pricing/pricing_text.h"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <charconv>
#include <memory>

namespace quarvel::detail {
namespace {

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

std::string lower_with_icu(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // The root locale ("") gives the default mapping with no language-specific rules.
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
  if (U_FAILURE(status)) return std::string(text);
  std::string out(text.size() * 3 / 2 + 4, '\0');
  const auto length = static_cast<int32_t>(text.size());
  int32_t written = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                         text.data(), length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(written), '\0');
    written = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                   text.data(), length, &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(written));
  return out;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  if (!is_ascii(text)) return lower_with_icu(text);
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool lower_case_equals(std::string_view text, std::string_view lowered) {
  // One pass over the ASCII prefix: each ASCII character lower-cases to one byte in place, so
  // a mismatch there is final. Text with other characters goes through the full mapping.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return lower_with_icu(text) == lowered;
    if (i >= lowered.size() || ascii_lower(text[i]) != lowered[i]) return false;
  }
  return text.size() == lowered.size();
}

std::string integer_text(std::int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;  // 24 bytes always hold a 64-bit integer
  return std::string(buffer, end);
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  // The byte at `cut` starts the first character left out; when it continues a character,
  // that character began inside the prefix and is dropped whole.
  while (cut > 0 && is_continuation_byte(text[cut])) --cut;
  return text.substr(0, cut);
}

}  // namespace quarvel::detail
