/*
 * Builds the text the program shows on a terminal: paint_text wraps it in a style's ANSI
 * sequences, decide_color settles once per process whether to colour at all, terminal_safe escapes
 * control bytes, and display_width with pad_to_width lines up columns by counting UTF-8 lead
 * bytes.
 */
#include "common/style.h"

#include <cstdlib>

#include "common/file_io.h"
#include "common/utf8.h"

namespace quarvel {

const AnsiStyle kRed{"\x1b[31m", "\x1b[39m", "\x1b[31m"};
const AnsiStyle kGreen{"\x1b[32m", "\x1b[39m", "\x1b[32m"};
const AnsiStyle kYellow{"\x1b[33m", "\x1b[39m", "\x1b[33m"};
const AnsiStyle kBlue{"\x1b[34m", "\x1b[39m", "\x1b[34m"};
const AnsiStyle kMagenta{"\x1b[35m", "\x1b[39m", "\x1b[35m"};
const AnsiStyle kCyan{"\x1b[36m", "\x1b[39m", "\x1b[36m"};
const AnsiStyle kWhite{"\x1b[37m", "\x1b[39m", "\x1b[37m"};
const AnsiStyle kGrey{"\x1b[90m", "\x1b[39m", "\x1b[90m"};
// Each colour reopens with its own open sequence; bold's reopen repeats the close before setting
// bold again, so the inner close still takes effect.
const AnsiStyle kBold{"\x1b[1m", "\x1b[22m", "\x1b[22m\x1b[1m"};

std::string paint_text(const AnsiStyle& style, std::string_view text, bool color) {
  if (!color) return std::string(text);
  std::string out;
  out.reserve(style.open.size() + text.size() + style.close.size());
  out += style.open;
  // Example: paint_text(kRed, "a\x1b[39mb", true) gives "\x1b[31ma\x1b[31mb\x1b[39m", so an inner
  // reset to the default colour no longer ends the red early.
  for (std::size_t pos = 0;;) {
    const std::size_t found = text.find(style.close, pos);
    if (found == std::string_view::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, found - pos);
    out += style.reopen;
    pos = found + style.close.size();
  }
  out += style.close;
  return out;
}

std::string paint_text(const AnsiStyle& style, std::string_view text) {
  return paint_text(style, text, decide_color());
}

bool color_wanted(const char* no_color, std::string_view command_line) {
  if (no_color != nullptr && *no_color != '\0') return false;
  // The arguments are separated by NUL bytes.
  for (std::size_t pos = 0; pos <= command_line.size();) {
    // The test pos <= size also checks a last argument that lacks its NUL; for "a\0b\0" the
    // segments are "a", "b", then an empty one at pos 4, after which pos is 5 and the loop stops.
    std::size_t end = command_line.find('\0', pos);
    if (end == std::string_view::npos) end = command_line.size();
    if (command_line.substr(pos, end - pos) == "--no-color") return false;
    pos = end + 1;
  }
  return true;
}

bool decide_color() {
  // A function-local static: the lambda runs only on the first call, C++ makes that initialisation
  // thread-safe, and a NO_COLOR set later is not seen.
  static const bool color = [] {
    // An unreadable command line holds no "--no-color".
    const Result<std::string> command_line = read_file("/proc/self/cmdline");
    return color_wanted(std::getenv("NO_COLOR"),
                        command_line.ok() ? std::string_view(*command_line) : std::string_view());
  }();
  return color;
}

std::string terminal_safe(std::string_view text, TerminalLineFeeds line_feeds) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto escape = [&out](unsigned char code) {
    out += "\\x";
    out.push_back(kHex[code >> 4]);
    out.push_back(kHex[code & 0x0F]);
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Tab, carriage return and escape are escaped like every byte below 0x20; the line feed is the
    // one exception, and only with kKeep.
    if ((byte < 0x20 || byte == 0x7F) &&
        !(byte == '\n' && line_feeds == TerminalLineFeeds::kKeep)) {
      escape(byte);
      ++i;
      continue;
    }
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    std::size_t subpart = 1;
    const std::size_t length = utf8_sequence_length(text, i, subpart);
    if (length == 0) {
      // Not part of a well-formed character: a byte 0x80 to 0x9F is C1 to an 8-bit terminal.
      if (byte <= 0x9F) {
        escape(byte);
      } else {
        out.push_back(static_cast<char>(byte));
      }
      ++i;
      continue;
    }
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (byte == 0xC2 && second <= 0x9F) {
      escape(second);  // U+0080 to U+009F: the code point is the second byte's value
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (unsigned char byte : text) {
    // Continuation bytes 0x80 to 0xBF add nothing, so "aé" (61 C3 A9) is 2 columns; every byte
    // from 0xF0 up counts 2.
    if (byte < 0x80 || (byte >= 0xC0 && byte <= 0xEF)) {
      width += 1;
    } else if (byte >= 0xF0) {
      width += 2;
    }
  }
  return width;
}

std::string pad_to_width(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t current = display_width(text);
  // Widths are columns, not bytes: "é" padded to 4 gets three spaces and ends up 5 bytes long.
  if (current < width) out.append(width - current, ' ');
  return out;
}

}  // namespace quarvel
