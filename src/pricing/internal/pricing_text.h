// Small text helpers of the pricing layer: comparing names under Unicode lower-casing.
//
//   lower_case_equals("Gemini-Flash", "gemini-flash")   // no allocation for ASCII text
//
// Lower-casing is common/unicode_text.h's to_lower_unicode: Unicode's default full mapping,
// independent of any locale, so "İ" becomes "i̇" and a final "Σ" becomes "ς".
#pragma once

#include <string_view>

namespace quarvel::detail {

// True when to_lower_unicode(text) == lowered.
bool lower_case_equals(std::string_view text, std::string_view lowered);

}  // namespace quarvel::detail
