// The command-line argument parser: one table per command drives parsing, help and errors.
//
//   constexpr ArgSpec kArgs[] = {
//       {.id = "files", .value_name = "files", .positional = true, .required = true,
//        .multiple = true, .help = "Input files"},
//       {.id = "min_acc", .long_name = "min-acc", .value_name = "number",
//        .kind = ValueKind::kNumber, .help = "Minimum success rate"},
//   };
//   CommandSpec command{.name = "analyze", .about = "...", .args = kArgs};
//   ParseOutcome outcome = parse_command_line(root, "quarvel", tokens, colors);
//
// Rules: options are long (`--name value` or `--name=value`; a short form only where a row
// gives one); a token beginning with "-" is a value only where the row allows hyphen values;
// an option given twice is refused; a default is parsed by the row's value parser as if typed;
// flags are false unless present; abbreviations are never accepted. `-h` prints the short help,
// `--help` and the generated `help` subcommand the long help, `-V`/`--version` the version of a
// command that has one. Nothing here is global: every call is a separate run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/option_values.h"
#include "importers/input_format.h"

namespace quarvel {

enum class ValueKind : std::uint8_t {
  kFlag,         // no value; true when present
  kText,         // any text, unchanged
  kNumber,       // parse_number_arg
  kCount,        // parse_count_arg
  kInteger,      // parse_integer_arg
  kInputFormat,  // parse_input_format
  kBool,         // "true" or "false"
  kEnum,         // one of `choices`
};

struct ArgSpec {
  std::string_view id{};          // the record field the value goes to
  std::string_view long_name{};   // without "--"; empty for a positional
  char short_name = 0;          // without "-"; 0 for none
  std::string_view value_name{};  // shown as <value_name>
  ValueKind kind = ValueKind::kText;
  EnumChoices choices{};                // kEnum only
  std::string_view default_text{};      // used when `has_default`
  bool has_default = false;
  bool positional = false;
  bool required = false;
  bool multiple = false;              // a positional taking one or more values
  bool trailing = false;              // once its first value is seen, every token is a value
  bool allow_hyphen_values = false;
  std::string_view help{};
};

struct CommandSpec {
  std::string_view name{};
  std::span<const std::string_view> hidden_aliases{};
  std::string_view about{};
  std::string_view long_about{};   // shown by the long help below the about text
  std::string_view version{};      // non-empty: -V and --version exist
  std::span<const ArgSpec> args{};
  std::span<const CommandSpec> subcommands{};
  // With subcommands: one is required, and given no arguments at all the command prints its
  // short help as a usage error.
};

// The position of the chosen enumeration value, with the table it came from.
struct EnumValue {
  EnumChoices choices;
  std::size_t index = 0;
};

using ArgValue = std::variant<std::string, std::vector<std::string>, double, std::uint64_t,
                              std::int64_t, InputFormat, bool, EnumValue>;

struct ParsedArg {
  std::string_view id;
  ArgValue value;
};

// A parsed command: its primary name, the values of the given options (and of the defaults),
// and the chosen subcommand, if any (at most one element).
struct ParsedCommand {
  std::string_view name;
  std::vector<ParsedArg> values;
  std::vector<ParsedCommand> subcommand;
};

struct ParseOutcome {
  enum class Kind : std::uint8_t {
    kParsed,   // `parsed` holds the result
    kHelp,     // `text` goes to standard output, exit code 0
    kVersion,  // `text` goes to standard output, exit code 0
    kError,    // `text` goes to standard error, exit code 2
  };
  Kind kind = Kind::kParsed;
  std::string text;
  ParsedCommand parsed;
};

// Whether the parser's own texts are coloured, per stream.
struct ParserColors {
  bool out = false;
  bool err = false;
};

// Colour only for a terminal, and not when NO_COLOR is set or TERM is "dumb".
ParserColors detect_parser_colors();

// `tokens` are the arguments after the program name.
ParseOutcome parse_command_line(const CommandSpec& root, std::string_view program_name,
                                std::span<const std::string> tokens, ParserColors colors);

// A usage error found after parsing: "error: {message}", the usage line of the command at
// `command_path` (names from the root down, e.g. {"baseline", "save"}) and the closing hint.
std::string render_usage_error(const CommandSpec& root, std::string_view program_name,
                               std::span<const std::string_view> command_path,
                               std::string_view message, bool color);

// The final path component of a program path; `fallback` when it is empty or not UTF-8.
std::string program_name_of(std::string_view argv0, std::string_view fallback);

}  // namespace quarvel
