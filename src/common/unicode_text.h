// Unicode case mapping of UTF-8 text, independent of any locale.
//
//   to_lower_unicode("Cost (USD)")   == "cost (usd)"
//   to_lower_unicode("\u212A")       == "k"        // KELVIN SIGN
//   to_lower_unicode("\u0130")       == "i\u0307"  // full mapping: one character becomes two
//   to_upper_unicode("stra\u00DFe")  == "STRASSE"
//
// The mappings are Unicode's default full case mappings (the ones ECMAScript's toLowerCase and
// toUpperCase apply): no language-specific rules, and the result may be longer than the input.
// ASCII text takes a fast path; other text goes through ICU. Bytes that are not well-formed
// UTF-8 are kept as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarvel {

std::string to_lower_unicode(std::string_view text);
std::string to_upper_unicode(std::string_view text);

// The code point that starts at `index` of UTF-8 text, moving `index` past it; -1 for a byte
// that does not start a well-formed sequence (overlong forms and surrogates included), moving
// `index` one byte on. `index` must be below text.size().
std::int32_t next_code_point(std::string_view text, std::size_t& index);

// The length of UTF-8 text in UTF-16 code units, as ECMAScript's String length counts it (a
// character beyond U+FFFF counts 2); an ill-formed byte counts 1.
std::size_t utf16_length(std::string_view text);

// Whether the code point has the Alphabetic property or a Number category (Nd, Nl, No).
bool is_alphabetic_or_number(std::int32_t code_point);

}  // namespace quarvel
