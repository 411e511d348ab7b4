/*
 * Fills each "{}" in one pass, reserving room for the pattern plus all values, then copying each
 * stretch of the pattern followed by the next value.
 */
#include "common/text_fill.h"

namespace quarvel {

std::string fill_text(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  std::size_t reserve = pattern.size();
  for (std::string_view v : values) reserve += v.size();
  out.reserve(reserve);
  const std::string_view* next = values.begin();
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    std::size_t hole = pattern.find("{}", pos);
    // Once the values are used up, the rest is copied as written: "{}-{}" with {"x"} gives "x-{}".
    if (hole == std::string_view::npos || next == values.end()) {
      out.append(pattern.substr(pos));
      break;
    }
    out.append(pattern.substr(pos, hole - pos));
    out.append(*next++);
    pos = hole + 2;
  }
  return out;
}

}  // namespace quarvel
