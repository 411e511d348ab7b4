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

// Outside text (a name, an error category, a file name, a message) made safe to show on a
// terminal: every control character, which could retitle the window, clear the screen or hide
// lines, is shown escaped as a backslash, "x" and its two hex digits ("\x1b"). Controls are C0
// (U+0000 to U+001F, the line feed and tab too), DEL, C1 (U+0080 to U+009F) and the bytes 0x80
// to 0x9F outside any well-formed character (which 8-bit terminals take for C1). Everything
// else, invalid UTF-8 included, stays byte for byte. For terminal text only: JSON, files and
// Markdown keep the exact text. A message made of several lines on purpose keeps its line feeds
// with TerminalLineFeeds::kKeep.
enum class TerminalLineFeeds { kEscape, kKeep };
std::string terminal_safe(std::string_view text,
                          TerminalLineFeeds line_feeds = TerminalLineFeeds::kEscape);

// The text padded with spaces on the right to `width` columns; never shortened.
std::string pad_to_width(std::string_view text, std::size_t width);
// Columns: 1 per ASCII byte and per lead byte of a 2- or 3-byte character, 2 per lead byte of
// a 4-byte character.
std::size_t display_width(std::string_view text);

}  // namespace quarvel
