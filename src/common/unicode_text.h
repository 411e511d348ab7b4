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

#include <string>
#include <string_view>

namespace quarvel {

std::string to_lower_unicode(std::string_view text);
std::string to_upper_unicode(std::string_view text);

}  // namespace quarvel
