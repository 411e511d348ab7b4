// Text forms of enumerations: one table of {value, "TEXT"} rows read in both directions, so
// to_string and parse cannot drift apart.
//
//   constexpr EnumName<Verdict> kVerdictNames[] = {{Verdict::BETTER, "BETTER"}, ...};
//   enum_text<Verdict>(kVerdictNames, Verdict::BETTER)   // "BETTER"
//   enum_value<Verdict>(kVerdictNames, "BETTER")         // Verdict::BETTER
//
// A value may have several rows: the first is its text, the later ones are aliases that parse
// to it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace quarvel {

template <class E>
struct EnumName {
  E value;
  std::string_view text;
};

// The text of the value's first row; empty when no row has the value.
template <class E>
std::string_view enum_text(std::span<const EnumName<E>> table, E value) {
  for (const EnumName<E>& row : table) {
    if (row.value == value) return row.text;
  }
  return {};
}

// The value of the first row with exactly this text (case-sensitive); nothing when none has it.
template <class E>
std::optional<E> enum_value(std::span<const EnumName<E>> table, std::string_view text) {
  for (const EnumName<E>& row : table) {
    if (row.text == text) return row.value;
  }
  return std::nullopt;
}

}  // namespace quarvel
