#include "pricing/internal/pricing_text.h"

#include "common/unicode_text.h"

namespace quarvel::detail {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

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

}  // namespace quarvel::detail
