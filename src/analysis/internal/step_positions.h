// Insertion-ordered grouping by name for the step analyses: a name maps to its position in a
// list that the caller keeps in first-appearance order. Lookups by string_view allocate nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quarvel::detail {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

using PositionByName = std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>>;

// The position recorded for `name` and false; or `next`, now recorded for it, and true.
inline std::pair<std::size_t, bool> find_or_add(PositionByName& positions, std::string_view name,
                                                std::size_t next) {
  if (auto it = positions.find(name); it != positions.end()) return {it->second, false};
  positions.emplace(std::string(name), next);
  return {next, true};
}

}  // namespace quarvel::detail
