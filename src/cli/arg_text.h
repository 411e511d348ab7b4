// The argument parser's own texts: help, usage, version and error renderings. Private to cli/.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arg_parser.h"

namespace quarvel::detail {

// The commands from the root down to the one concerned.
using CommandPath = std::vector<const CommandSpec*>;

// The parser's own styling, used only when its stream is a terminal.
struct ParserStyle {
  bool color = false;
  std::string error_label() const;                  // "error:"
  std::string heading(std::string_view text) const;  // "Usage:", "Options:", ...
  std::string literal(std::string_view text) const;  // option and command names
  std::string invalid(std::string_view text) const;  // the refused token
  std::string valid(std::string_view text) const;    // a suggestion
};

// The generated `help` subcommand, as a command of its own (for `help help`).
const CommandSpec& help_command_spec();

// "quarvel analyze [OPTIONS] <files>..."
std::string usage_line(std::string_view program, const CommandPath& path, const ParserStyle& style);

// "--min-pass <number>", "-o, --out <path>" (with `with_short`), "<files>...", "[command]...".
std::string arg_display(const ArgSpec& arg, bool with_short = false);

std::string render_help(std::string_view program, const CommandPath& path, bool long_form,
                        const ParserStyle& style);

// "error: {headline}", then `detail` lines as given, then the tip (when not empty), the usage
// line of the command (when `with_usage`) and the closing hint.
std::string render_error(std::string_view program, const CommandPath& path,
                         std::string_view headline, std::string_view detail,
                         std::string_view tip, bool with_usage, const ParserStyle& style);

// The closest candidate by Jaro similarity above 0.7, or empty.
std::string_view closest_name(std::string_view text, std::span<const std::string_view> candidates);

}  // namespace quarvel::detail
