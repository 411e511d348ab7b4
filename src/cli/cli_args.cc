// Reading the parser's result into the argument records, through the fields the table rows name.
#include "cli/cli_args.h"

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "cli/cli_command.h"

namespace quarvel {
namespace {

template <class T>
constexpr bool kIsVariant = false;
template <class... Ts>
constexpr bool kIsVariant<std::variant<Ts...>> = true;

// A record that holds the chosen subcommand of its own command (`BaselineArgs`).
template <class Record>
concept CarriesSubcommand = requires { requires kIsVariant<decltype(Record::command)>; };

// The definitions and the records disagree: a defect, not bad input.
Error table_defect(std::string_view what) {
  assert(false && "argument definition and record disagree");
  return Error{"internal error: " + std::string(what)};
}

ArgValue* find_value(ParsedCommand& parsed, std::string_view id) {
  for (ParsedArg& arg : parsed.values) {
    if (arg.id == id) return &arg.value;
  }
  return nullptr;
}

// Moves each row's value into its field of `record`, in the order of the rows. A field that is
// neither optional, a list nor a flag must have a value.
Result<void> fill_fields(const CommandSpec& spec, ParsedCommand& parsed, void* record) {
  for (const ArgSpec& row : spec.args) {
    ArgValue* value = find_value(parsed, row.id);
    if (value == nullptr) {
      if (row.field.shape == FieldShape::kValue && row.kind != ValueKind::kFlag) {
        return Error{"the following required argument was not provided: " + std::string(row.id)};
      }
      continue;
    }
    if (row.field.record != spec.record || row.field.ops == nullptr ||
        !store_field(row.field, record, *value)) {
      return table_defect("the value of `" + std::string(row.id) +
                          "` does not have the type its record expects");
    }
  }
  return Result<void>::success();
}

template <class Variant>
Result<Variant> read_chosen(const CommandSpec& spec, ParsedCommand& parsed);

template <class Record, class Variant>
Result<Variant> read_record(const CommandSpec& spec, ParsedCommand& parsed) {
  if constexpr (CarriesSubcommand<Record>) {
    using Command = decltype(Record::command);
    Result<Command> command = read_chosen<Command>(spec, parsed);
    if (!command.ok()) return command.error();
    return Variant(Record{std::move(*command)});
  } else {
    Record record;
    if (Result<void> filled = fill_fields(spec, parsed, &record); !filled.ok()) {
      return filled.error();
    }
    return Variant(std::move(record));
  }
}

// The alternative of `Variant` whose record type the command names, read from `parsed`.
template <class Variant, std::size_t... I>
Result<Variant> read_alternative(const CommandSpec& spec, ParsedCommand& parsed,
                                 std::index_sequence<I...>) {
  using Reader = Result<Variant> (*)(const CommandSpec&, ParsedCommand&);
  constexpr RecordType kTypes[] = {record_type_of<std::variant_alternative_t<I, Variant>>()...};
  constexpr Reader kReaders[] = {&read_record<std::variant_alternative_t<I, Variant>, Variant>...};
  for (std::size_t i = 0; i < sizeof...(I); ++i) {
    if (kTypes[i] == spec.record) return kReaders[i](spec, parsed);
  }
  return table_defect("the subcommand '" + std::string(spec.name) + "' has no argument record");
}

// The subcommand chosen under `spec`, by its primary name.
template <class Variant>
Result<Variant> read_chosen(const CommandSpec& spec, ParsedCommand& parsed) {
  if (parsed.subcommand.empty()) {
    return Error{"a subcommand is required but one was not provided"};
  }
  ParsedCommand& chosen = parsed.subcommand.front();
  for (const CommandSpec& sub : spec.subcommands) {
    if (sub.name == chosen.name) {
      return read_alternative<Variant>(sub, chosen,
                                       std::make_index_sequence<std::variant_size_v<Variant>>{});
    }
  }
  return Error{"the subcommand '" + std::string(chosen.name) + "' wasn't recognized"};
}

}  // namespace

Result<CliCommand> read_subcommand_args(ParsedCommand parsed) {
  const CommandSpec root = build_cli_command();
  return read_chosen<CliCommand>(root, parsed);
}

}  // namespace quarvel
