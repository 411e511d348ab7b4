// Small text helpers of the pricing layer: comparing names under Unicode lower-casing, and
// cutting UTF-8 text without splitting a character.
//
//   lower_case_equals("Gemini-Flash", "gemini-flash")   // no allocation for ASCII text
//   utf8_prefix("2024-06-10T12:00:00Z", 10)             == "2024-06-10"
//
// Lower-casing is common/unicode_text.h's to_lower_unicode: Unicode's default full mapping,
// independent of any locale, so "İ" becomes "i̇" and a final "Σ" becomes "ς".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarvel::detail {

// True when to_lower_unicode(text) == lowered.
bool lower_case_equals(std::string_view text, std::string_view lowered);

// The first `max_bytes` bytes of `text`, shortened further so that no UTF-8 character is cut.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace quarvel::detail
