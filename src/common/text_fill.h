// Message templates: each "{}" of a pattern takes the next value, left to right.
//
//   fill_text("Upgrade {} to {}", {"a", "b"})   // "Upgrade a to b"
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quarvel {

// Placeholders beyond the given values stay as "{}"; extra values are ignored.
std::string fill_text(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace quarvel
