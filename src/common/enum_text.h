// Text forms of enumerations: one table of {value, "TEXT"} rows read in both directions, so
// to_string and parse cannot drift apart.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace quarvel::detail {

template <class E>
struct EnumName {
  E value;
  std::string_view text;
};

template <class E>
std::string_view enum_text(std::span<const EnumName<E>> table, E value) {
  for (const EnumName<E>& row : table) {
    if (row.value == value) return row.text;
  }
  return {};
}

template <class E>
std::optional<E> enum_value(std::span<const EnumName<E>> table, std::string_view text) {
  for (const EnumName<E>& row : table) {
    if (row.text == text) return row.value;
  }
  return std::nullopt;
}

}  // namespace quarvel::detail
