// SharedText: an immutable text that copies cheaply, for the texts millions of records repeat
// (configuration ids, names, models, providers).
//
//   SharedText model = "aurora-large-2025-01";   // from any text
//   SharedText same = model;                     // shares the heap block of the first
//   std::string_view view = model;               // implicit, like a std::string
//   if (model == "aurora-large-2025-01") ...     // against texts of every kind
//
// Up to 15 bytes live inside the value; a longer text is one heap block shared by every copy,
// counted atomically (a JSON string value's own block: a text read from JSON shares it). A
// default text is empty. Views into a text last while the text does, as with std::string.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json_value.h"

namespace quarvel {

class SharedText {
 public:
  SharedText() noexcept = default;
  SharedText(std::string_view text) : value_(text) {}
  SharedText(const std::string& text) : value_(std::string_view(text)) {}
  SharedText(const char* text) : value_(std::string_view(text)) {}
  // The text of a JSON string value, sharing its block.
  static SharedText of_json_string(const JsonValue& string) {
    SharedText text;
    text.value_ = string;
    return text;
  }
  static SharedText of_json_string(JsonValue&& string) noexcept {
    SharedText text;
    text.value_ = std::move(string);
    return text;
  }

  std::string_view view() const noexcept { return detail::JsonValueAccess::text_or_empty(value_); }
  operator std::string_view() const noexcept { return view(); }
  operator std::string() const { return std::string(view()); }
  std::string str() const { return std::string(view()); }

  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return view().empty(); }
  char operator[](std::size_t i) const noexcept { return view()[i]; }
  auto begin() const noexcept { return view().begin(); }
  auto end() const noexcept { return view().end(); }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) noexcept {
    return a.view() == b;
  }
  friend bool operator==(const SharedText& a, const char* b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }

 private:
  JsonValue value_;  // null (the empty text) or a string
};

inline std::string operator+(const std::string& a, const SharedText& b) {
  std::string out = a;
  out += b.view();
  return out;
}
inline std::string operator+(const SharedText& a, const std::string& b) {
  std::string out(a.view());
  out += b;
  return out;
}
inline std::string operator+(const char* a, const SharedText& b) { return std::string(a) + b; }
inline std::string operator+(const SharedText& a, const char* b) { return a + std::string(b); }

}  // namespace quarvel

template <>
struct std::hash<quarvel::SharedText> {
  std::size_t operator()(const quarvel::SharedText& text) const noexcept {
    return std::hash<std::string_view>{}(text.view());
  }
};
