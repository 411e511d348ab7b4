// The value styles of the classes' reprs. Plain C++: no interpreter needed.
//
//   std::string out = "TrialStep(step=";
//   append_quoted_text(out, "plan\t\"a\"");   // "plan\t\"a\""
//   append_plain_number(out, 1e-7);            // 0.0000001
//   append_optional_flag(out, false);          // Some(false)
//   append_text_map(out, assignments);         // {"plan": "gpt-4o", "act": "mini"}
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarvel::py {

// Between double quotes; " and \ escaped; tab, CR, LF and NUL as \t \r \n \0; other control,
// format, surrogate, private-use, unassigned and separator characters (the space excepted)
// and combining marks (Grapheme_Extend) as \u{hex}; everything else as it is.
void append_quoted_text(std::string& out, std::string_view text);

// Shortest digits that read back as the same double, never in exponent form; a whole value
// has no decimal point; inf, -inf, NaN.
void append_plain_number(std::string& out, double value);

// Exactly `decimals` digits after the point, the exact binary value rounded to the nearest
// (ties to even); inf, -inf, NaN.
void append_fixed_number(std::string& out, double value, int decimals);

// A number inside Some(...): at least one decimal (12.0), exponent form ("1e16", "1.5e-5")
// when the magnitude is at least 1e16 or below 1e-4 and not zero.
void append_inner_number(std::string& out, double value);

// A quoted text, or the word None when there is no text (a null pointer).
void append_quoted_or_none(std::string& out, const std::string* text);

// The lower-case words true and false (the repr of EvalTrial writes True and False itself).
void append_flag(std::string& out, bool value);

// "{"key": "value", ...}" in the entries' iteration order; "{}" when empty. `Map` is any range
// of pairs of texts (a vector of pairs, an unordered map).
template <class Map>
void append_text_map(std::string& out, const Map& entries) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : entries) {
    if (!first) out += ", ";
    first = false;
    append_quoted_text(out, key);
    out += ": ";
    append_quoted_text(out, value);
  }
  out += '}';
}

// "None", or "Some(" + what `append_inner(out, *value)` writes + ")".
template <class T, class AppendInner>
void append_optional(std::string& out, const std::optional<T>& value, AppendInner append_inner) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  append_inner(out, *value);
  out += ')';
}

// "None" or "Some(...)" around the inner forms.
void append_optional_number(std::string& out, const std::optional<double>& value);
void append_optional_text(std::string& out, const std::optional<std::string>& value);
void append_optional_flag(std::string& out, const std::optional<bool>& value);

}  // namespace quarvel::py
