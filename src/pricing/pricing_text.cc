#include "pricing/internal/pricing_text.h"

#include "common/unicode_text.h"

namespace quarvel::detail {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

bool lower_case_equals(std::string_view text, std::string_view lowered) {
  // One pass over the ASCII prefix: each ASCII character lower-cases to one byte in place, so
  // a mismatch there is final. Text with other characters goes through the full mapping.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return to_lower_unicode(text) == lowered;
    if (i >= lowered.size() || ascii_lower(text[i]) != lowered[i]) return false;
  }
  return text.size() == lowered.size();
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
