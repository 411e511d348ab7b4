// Whole numbers in the classes' reprs: counts and positions as decimal digits (std::to_chars,
// locale-independent), an optional position as None or Some(n).
//
//   append_count(out, 12);                       // 12
//   append_optional_position(out, std::nullopt); // None
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "python/repr_text.h"

namespace quarvel::py {

inline void append_count(std::string& out, std::uint64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

inline void append_optional_position(std::string& out, const std::optional<std::uint64_t>& value) {
  append_optional(out, value, append_count);
}

}  // namespace quarvel::py
