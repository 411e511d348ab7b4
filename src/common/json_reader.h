// The JSON reader: one whole document into a JsonValue.
//
//   Result<JsonValue> doc = parse_json(text);
//   // failure: "expected `,` or `]` at line 3 column 7"
//
// White space is space, tab, LF and CR only; nothing may follow the value. Invalid UTF-8 is
// refused; a surrogate escape without its partner ("\ud83d" alone) reads as U+FFFD. An integer literal that fits 64 bits stays an integer;
// every other number is the correctly rounded double, and one beyond the double range is
// "number out of range". Nesting deeper than 128 is "recursion limit exceeded".
#pragma once

#include <string_view>

#include "common/json_value.h"
#include "common/result.h"

namespace quarvel {

inline constexpr int kMaxJsonNestingDepth = 128;

// Error message form: "{description} at line {L} column {C}", both 1-based.
Result<JsonValue> parse_json(std::string_view text);

}  // namespace quarvel
