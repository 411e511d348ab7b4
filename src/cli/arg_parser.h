// The command-line argument parser: one table per command drives parsing, help and errors.
//
//   constexpr ArgSpec kArgs[] = {   // rows built from record fields: see cli/arg_field.h
//       positional(QUARVEL_FIELD(AnalyzeArgs, files), "files", "Input files"),
//       option(QUARVEL_FIELD(AnalyzeArgs, min_acc), "min-acc", "number", "Minimum success rate"),
//   };
//   CommandSpec command{.name = "analyze", .about = "...",
//                       .record = record_type_of<AnalyzeArgs>(), .args = kArgs};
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
  kNonNegativeNumber,  // parse_non_negative_number_arg, into a double field
  kPositiveNumber,     // parse_positive_number_arg, into a double field
  kProbability,        // parse_probability_arg, into a double field
  kDate,               // parse_date_arg, into a text field
  kCount,        // parse_count_arg
  kInteger,      // parse_integer_arg
  kInputFormat,  // parse_input_format
  kBool,         // "true" or "false"
  kEnum,         // one of `choices`
};

// The position of the chosen enumeration value, with the table it came from.
struct EnumValue {
  EnumChoices choices;
  std::size_t index = 0;
};

using ArgValue = std::variant<std::string, std::vector<std::string>, double, std::uint64_t,
                              std::int64_t, InputFormat, bool, EnumValue>;

// What a record field holds: one value (given, or its default), an optional value (absent
// unless given) or a list (empty unless given).
enum class FieldShape : std::uint8_t { kValue, kOptional, kList };

// Identifies the argument record a command fills: the address of a constant of its own per type.
using RecordType = const void*;
namespace detail {
template <class Record>
inline constexpr char kRecordTypeTag = 0;
}  // namespace detail
template <class Record>
constexpr RecordType record_type_of() {
  return &detail::kRecordTypeTag<Record>;
}

// What can be done with a field of one C++ type, given the field's address.
struct FieldOps {
  // Moves `value` into the field; false when the value is not of the field's type.
  bool (*store)(void* field, ArgValue& value) = nullptr;
  bool (*equal)(const void* a, const void* b) = nullptr;
};

// The record field an argument fills, with its type erased (built by cli/arg_field.h).
struct FieldBinding {
  RecordType record = nullptr;  // the record type the field belongs to
  FieldShape shape = FieldShape::kValue;
  void* (*locate)(void* record) = nullptr;  // the field inside a record of that type
  const FieldOps* ops = nullptr;            // the operations of the field's type
};

// Moves `value` into the field of `*record`; false when the value is not of the field's type.
inline bool store_field(const FieldBinding& field, void* record, ArgValue& value) {
  return field.ops->store(field.locate(record), value);
}
// Whether two records of the field's record type hold equal values in the field (so a record's
// own defaults can be checked against the table's).
inline bool field_equal(const FieldBinding& field, const void* a, const void* b) {
  return field.ops->equal(field.locate(const_cast<void*>(a)), field.locate(const_cast<void*>(b)));
}

struct ArgSpec {
  std::string_view id{};          // the name of the record field the value goes to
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
  FieldBinding field{};
};

struct CommandSpec {
  std::string_view name{};
  std::span<const std::string_view> hidden_aliases{};
  std::string_view about{};
  std::string_view long_about{};   // shown by the long help below the about text
  std::string_view version{};      // non-empty: -V and --version exist
  RecordType record = nullptr;     // the argument record it is read into; none for the root
  std::span<const ArgSpec> args{};
  std::span<const CommandSpec> subcommands{};
  // With subcommands: one is required, and given no arguments at all the command prints its
  // short help as a usage error.
};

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
