// Terminal styling: ANSI colours and bold, and the once-per-process colour decision.
//
//   std::string line = paint_text(kRed, "Error: " + message);
//   std::string cell = pad_to_width(name, 20);   // 4-byte UTF-8 characters count 2 columns
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarvel {

struct AnsiStyle {
  std::string_view open;
  std::string_view close;
  std::string_view reopen;  // replaces every `close` found inside the painted text
};

extern const AnsiStyle kRed;
extern const AnsiStyle kGreen;
extern const AnsiStyle kYellow;
extern const AnsiStyle kBlue;
extern const AnsiStyle kMagenta;
extern const AnsiStyle kCyan;
extern const AnsiStyle kWhite;
extern const AnsiStyle kGrey;
extern const AnsiStyle kBold;

// The text wrapped in the style when colour output is on, else the text unchanged.
std::string paint_text(const AnsiStyle& style, std::string_view text);
// The same with the colour decision given: every `close` inside the text becomes `reopen`.
std::string paint_text(const AnsiStyle& style, std::string_view text, bool color);

// Colour is on unless NO_COLOR is non-empty or "--no-color" is among the process's own
// arguments. Decided once per process, on first use; thread-safe.
bool decide_color();
// The rule behind decide_color: `no_color` is NO_COLOR's value (null when unset) and
// `command_line` the process's arguments, each ended by a NUL byte as /proc/self/cmdline has them.
bool color_wanted(const char* no_color, std::string_view command_line);

// The text padded with spaces on the right to `width` columns; never shortened.
std::string pad_to_width(std::string_view text, std::size_t width);
// Columns: 1 per ASCII byte and per lead byte of a 2- or 3-byte character, 2 per lead byte of
// a 4-byte character.
std::size_t display_width(std::string_view text);

}  // namespace quarvel
