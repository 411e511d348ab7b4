// Texts made by the compiler: the binding tables' names, docstrings and error prefixes are put
// together from the pieces of one description, with no work at run time.
//
//   static constexpr std::array<std::string_view, 2> kParts{"compare_paired", "()"};
//   joined<kParts>.c_str();                       // "compare_paired()", in static storage
//
//   template <FixedString Form> void f();         // a string literal as a template argument
//   f<"Interval(estimate={})">();
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace quarvel::py {

// N characters and a terminating NUL.
template <std::size_t N>
struct StaticText {
  char chars[N + 1] = {};

  constexpr const char* c_str() const { return chars; }
  constexpr std::string_view view() const { return {chars, N}; }
};

// A string literal usable as a template argument.
template <std::size_t N>
struct FixedString {
  char chars[N] = {};

  constexpr FixedString(const char (&text)[N]) { std::copy_n(text, N, chars); }  // NOLINT
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

namespace detail {

// string_view::find for the compiler's own evaluation: an index loop, since some compilers
// cannot compare the library's pointer results there (GCC 12 with the sanitizers).
constexpr std::size_t find_text(std::string_view text, std::string_view what,
                                std::size_t from = 0) {
  for (std::size_t at = from; at + what.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < what.size() && same; ++i) same = text[at + i] == what[i];
    if (same) return at;
  }
  return std::string_view::npos;
}

template <std::size_t K>
constexpr std::size_t joined_size(const std::array<std::string_view, K>& parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  return size;
}

template <std::size_t N, std::size_t K>
constexpr StaticText<N> join(const std::array<std::string_view, K>& parts) {
  StaticText<N> text;
  std::size_t at = 0;
  for (std::string_view part : parts) {
    for (char c : part) text.chars[at++] = c;
  }
  return text;
}

}  // namespace detail

// The concatenation of `Parts` (a constexpr array of string views with static storage).
template <const auto& Parts>
inline constexpr auto joined = detail::join<detail::joined_size(Parts)>(Parts);

// What follows the last '.' of `name`, or all of it: "add_trial" of "ParetoOptimizer.add_trial".
// The result ends where `name` ends, so it stays NUL-terminated.
constexpr const char* after_last_dot(const char* name) {
  const char* after = name;
  for (const char* at = name; *at != '\0'; ++at) {
    if (*at == '.') after = at + 1;
  }
  return after;
}

}  // namespace quarvel::py
