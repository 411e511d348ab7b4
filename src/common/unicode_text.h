// Unicode character data and case mapping of UTF-8 text, independent of any locale.
//
//   to_lower_unicode("Cost (USD)")   == "cost (usd)"
//   to_lower_unicode("\u212A")       == "k"        // KELVIN SIGN
//   to_lower_unicode("\u0130")       == "i\u0307"  // full mapping: one character becomes two
//   to_upper_unicode("stra\u00DFe")  == "STRASSE"
//   unicode_category(U'\u2028')      == UnicodeCategory::Zl
//
// The mappings are Unicode's default full case mappings (the ones ECMAScript's toLowerCase and
// toUpperCase apply): no language-specific rules, and the result may be longer than the input.
// The one context-dependent rule is the final sigma (U+03A3 lowers to U+03C2 at the end of a
// word). ASCII text takes a fast path. Bytes that are not well-formed UTF-8 are kept as they
// are and end the context the final sigma looks at.
//
// The data is one pinned Unicode version (see scripts/gen_unicode_tables.py); code points it
// has not assigned are Cn with no properties and map to themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarvel {

// The general category, numbered as ICU's UCharCategory numbers it.
enum class UnicodeCategory : std::uint8_t {
  Cn, Lu, Ll, Lt, Lm, Lo, Mn, Me, Mc, Nd, Nl, No, Zs, Zl, Zp,
  Cc, Cf, Co, Cs, Pd, Ps, Pe, Pc, Po, Sm, Sc, Sk, So, Pi, Pf,
};

// Beyond U+10FFFF: Cn and no property.
UnicodeCategory unicode_category(char32_t c);
bool is_alphabetic(char32_t c);       // the Alphabetic property
bool is_grapheme_extend(char32_t c);  // the Grapheme_Extend property

// What next_code_point gives for bytes that are not well-formed UTF-8.
inline constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// The character starting at text[at] (at < text.size()), moving `at` past it. An ill-formed
// sequence gives kNotUtf8 and moves `at` past its maximal subpart (Unicode's "maximal subpart
// of an ill-formed subsequence", at least one byte), so that each such part counts as one
// replacement character.
char32_t next_code_point(std::string_view text, std::size_t& at);

std::string to_lower_unicode(std::string_view text);
std::string to_upper_unicode(std::string_view text);

// The length of UTF-8 text in UTF-16 code units, as ECMAScript's String length counts it (a
// character beyond U+FFFF counts 2); an ill-formed part counts 1.
std::size_t utf16_length(std::string_view text);

// Whether the code point has the Alphabetic property or a Number category (Nd, Nl, No).
bool is_alphabetic_or_number(char32_t c);

}  // namespace quarvel
