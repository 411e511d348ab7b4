// Base64 decoding (RFC 4648): the URL- and filename-safe alphabet of section 5 for catalog
// feeds, the standard alphabet of section 4 for the built-in verification key.
//
//   Result<std::string> bytes = decode_base64_url("aGk");     // "hi"; "=" padding optional
//   // failure: "invalid Base64 character '+' at position 3"
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace quarvel {

// Every "=" at the end is dropped first; the rest must use "A-Z", "a-z", "0-9", "-", "_".
// Errors name the fault and its 0-based position: a character outside the alphabet, a length
// no byte string encodes to (one character left over), or non-zero unused bits at the end.
Result<std::string> decode_base64_url(std::string_view text);

// The same rules over the standard alphabet ("+" and "/").
Result<std::string> decode_base64_standard(std::string_view text);

}  // namespace quarvel
