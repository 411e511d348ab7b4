// Rows of the command tables, each built from the argument-record field it fills.
//
//   constexpr ArgSpec kRows[] = {
//       positional(QUARVEL_FIELD(AnalyzeArgs, files), "files", "Input files"),
//       defaulted(option(QUARVEL_FIELD(GateArgs, min_acc), "min-acc", "number", "..."), "0.9"),
//       flag(QUARVEL_FIELD(AnalyzeArgs, json), "json", "Output JSON"),
//   };
//   static_assert(rows_fit_fields(kRoot));
//
// QUARVEL_FIELD names the field once: its name becomes the row's identifier, and the field's
// type decides the value kind (double: number, std::uint64_t: count, std::int64_t: signed
// integer, InputFormat, an enumeration with its choices, std::string: text, a list of texts: a
// positional list, bool: a flag, or with `option` a "true"/"false" value) and whether the option
// may be absent (only an std::optional field is). `non_negative`, `positive`, `probability` and
// `date_value` narrow a number or a text to the values that option takes. `rows_fit_fields`
// checks the tables against these rules while compiling, so a table that breaks one does not
// build; reading a command refuses a row bound to another record than the command's. Private to
// cli/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cli/arg_parser.h"

namespace quarvel::detail {

// The value kind of a field type, with its choices for an enumeration. A type without an
// overload here cannot be filled from the command line.
struct FieldType {
  ValueKind kind;
  EnumChoices choices{};
};
constexpr FieldType field_type(std::type_identity<std::string>) { return {ValueKind::kText}; }
constexpr FieldType field_type(std::type_identity<std::vector<std::string>>) {
  return {ValueKind::kText};
}
constexpr FieldType field_type(std::type_identity<double>) { return {ValueKind::kNumber}; }
constexpr FieldType field_type(std::type_identity<std::uint64_t>) { return {ValueKind::kCount}; }
constexpr FieldType field_type(std::type_identity<std::int64_t>) { return {ValueKind::kInteger}; }
constexpr FieldType field_type(std::type_identity<InputFormat>) {
  return {ValueKind::kInputFormat};
}
constexpr FieldType field_type(std::type_identity<bool>) { return {ValueKind::kFlag}; }
constexpr FieldType field_type(std::type_identity<GatingMode>) {
  return {ValueKind::kEnum, kGatingModeChoices};
}
constexpr FieldType field_type(std::type_identity<PrCommentMode>) {
  return {ValueKind::kEnum, kPrCommentModeChoices};
}
constexpr FieldType field_type(std::type_identity<BaselineStrategy>) {
  return {ValueKind::kEnum, kBaselineStrategyChoices};
}
constexpr FieldType field_type(std::type_identity<BaselineSource>) {
  return {ValueKind::kEnum, kBaselineSourceChoices};
}

template <class T>
struct FieldValue {
  using type = T;
  static constexpr FieldShape shape = FieldShape::kValue;
};
template <class T>
struct FieldValue<std::optional<T>> {
  using type = T;
  static constexpr FieldShape shape = FieldShape::kOptional;
};
template <>
struct FieldValue<std::vector<std::string>> {
  using type = std::vector<std::string>;
  static constexpr FieldShape shape = FieldShape::kList;
};

// Moves a parsed value into a field; false when the value does not have the field's type (an
// enumeration is stored as a position in its own table of choices).
template <class T>
bool store_value(T& field, ArgValue& value) {
  constexpr FieldType info = field_type(std::type_identity<T>{});
  if constexpr (info.kind == ValueKind::kEnum) {
    const EnumValue* chosen = std::get_if<EnumValue>(&value);
    if (chosen == nullptr || chosen->choices.data() != info.choices.data() ||
        chosen->index >= info.choices.size()) {
      return false;
    }
    field = static_cast<T>(chosen->index);
  } else {
    T* typed = std::get_if<T>(&value);
    if (typed == nullptr) return false;
    field = std::move(*typed);
  }
  return true;
}
template <class T>
bool store_value(std::optional<T>& field, ArgValue& value) {
  T inner{};
  if (!store_value(inner, value)) return false;
  field = std::move(inner);
  return true;
}

template <class Pointer>
struct MemberPointer;
template <class Record, class Field>
struct MemberPointer<Field Record::*> {
  using record = Record;
};

// The field reached from a record through a member, or a member of a member.
template <auto Member, auto... Inner, class Record>
auto& reach(Record& record) {
  if constexpr (sizeof...(Inner) == 0) return record.*Member;
  else return reach<Inner...>(record.*Member);
}

template <class T>
bool equal_value(const void* a, const void* b) {
  return *static_cast<const T*>(a) == *static_cast<const T*>(b);
}
template <class T>
bool store_into(void* field, ArgValue& value) {
  return store_value(*static_cast<T*>(field), value);
}

// One table of operations per field type, shared by every field of that type.
template <class T>
inline constexpr FieldOps kFieldOps{&store_into<T>, &equal_value<T>};

template <auto Member, auto... Inner>
struct BoundField {
  using Record = typename MemberPointer<decltype(Member)>::record;
  using Field =
      std::remove_reference_t<decltype(reach<Member, Inner...>(std::declval<Record&>()))>;

  static void* locate(void* record) {
    return &reach<Member, Inner...>(*static_cast<Record*>(record));
  }
};

// A record field as a row names it.
struct FieldRef {
  std::string_view id;
  FieldType type;
  FieldBinding binding;
};

template <auto Member, auto... Inner>
consteval FieldRef bind_field(std::string_view id) {
  using Bound = BoundField<Member, Inner...>;
  using Value = FieldValue<typename Bound::Field>;
  return {id, field_type(std::type_identity<typename Value::type>{}),
          {record_type_of<typename Bound::Record>(), Value::shape, &Bound::locate,
           &kFieldOps<typename Bound::Field>}};
}

// Called only while compiling a table that breaks a rule; not being constexpr, it stops the
// build, and the compiler's message shows the rule.
inline void table_rule_broken(const char* rule) { (void)rule; }

// Builders of rows. A positional is required; a list positional takes one or more values.
consteval ArgSpec positional(FieldRef field, std::string_view value_name, std::string_view help) {
  return {.id = field.id, .value_name = value_name, .kind = field.type.kind, .positional = true,
          .required = true, .multiple = field.binding.shape == FieldShape::kList, .help = help,
          .field = field.binding};
}
// A list positional that may be left out and, once begun, takes every later token as it is.
consteval ArgSpec trailing_words(FieldRef field, std::string_view value_name,
                                 std::string_view help) {
  if (field.binding.shape != FieldShape::kList) table_rule_broken("trailing words fill a list");
  return {.id = field.id, .value_name = value_name, .kind = field.type.kind, .positional = true,
          .multiple = true, .trailing = true, .allow_hyphen_values = true, .help = help,
          .field = field.binding};
}
consteval ArgSpec flag(FieldRef field, std::string_view long_name, std::string_view help) {
  if (field.type.kind != ValueKind::kFlag) table_rule_broken("a flag fills a bool field");
  return {.id = field.id, .long_name = long_name, .kind = ValueKind::kFlag, .help = help,
          .field = field.binding};
}
// An option with a value; on a bool field the value is "true" or "false".
consteval ArgSpec option(FieldRef field, std::string_view long_name, std::string_view value_name,
                         std::string_view help) {
  const ValueKind kind = field.type.kind == ValueKind::kFlag ? ValueKind::kBool : field.type.kind;
  return {.id = field.id, .long_name = long_name, .value_name = value_name, .kind = kind,
          .choices = field.type.choices, .help = help, .field = field.binding};
}
// A number option narrowed to the values of `range`, one of the ranged number kinds.
consteval ArgSpec number_in(ArgSpec arg, ValueKind range) {
  if (arg.kind != ValueKind::kNumber) table_rule_broken("a range narrows a number option");
  arg.kind = range;
  return arg;
}
// A number option whose value must be finite and at least zero, or above zero, or between 0
// and 1 (both excluded).
consteval ArgSpec non_negative(ArgSpec arg) {
  return number_in(arg, ValueKind::kNonNegativeNumber);
}
consteval ArgSpec positive(ArgSpec arg) { return number_in(arg, ValueKind::kPositiveNumber); }
consteval ArgSpec probability(ArgSpec arg) { return number_in(arg, ValueKind::kProbability); }
// A text option whose value must be a date, "YYYY-MM-DD".
consteval ArgSpec date_value(ArgSpec arg) {
  if (arg.kind != ValueKind::kText) table_rule_broken("a date is kept as text");
  arg.kind = ValueKind::kDate;
  return arg;
}
consteval ArgSpec defaulted(ArgSpec arg, std::string_view default_text) {
  arg.default_text = default_text;
  arg.has_default = true;
  return arg;
}
consteval ArgSpec required(ArgSpec arg) {
  arg.required = true;
  return arg;
}
consteval ArgSpec with_short(ArgSpec arg, char short_name) {
  arg.short_name = short_name;
  return arg;
}
consteval ArgSpec with_hyphen_values(ArgSpec arg) {
  arg.allow_hyphen_values = true;
  return arg;
}

// `own` followed by `more`, as one table.
template <std::size_t N, std::size_t M>
consteval std::array<ArgSpec, N + M> join_rows(const std::array<ArgSpec, N>& own,
                                               const std::array<ArgSpec, M>& more) {
  std::array<ArgSpec, N + M> rows{};
  for (std::size_t i = 0; i < N; ++i) rows[i] = own[i];
  for (std::size_t i = 0; i < M; ++i) rows[N + i] = more[i];
  return rows;
}

// The rules every row keeps with its field (see the top of this file). That the rows of a
// command fill that command's record is checked when they are read instead: it compares
// addresses, which a build with -fno-delete-null-pointer-checks (as UBSan's) cannot compare
// while compiling.
consteval bool row_fits_field(const ArgSpec& row) {
  const FieldShape shape = row.field.shape;
  if (row.has_default && row.required) table_rule_broken("a required option has no default");
  if (shape == FieldShape::kOptional && (row.has_default || row.required)) {
    table_rule_broken("an optional field is absent unless given: no default, not required");
  }
  if (shape == FieldShape::kValue && row.kind != ValueKind::kFlag && !row.has_default &&
      !row.required) {
    table_rule_broken("a field that is not optional needs a default or must be required");
  }
  if (row.kind == ValueKind::kFlag && (row.has_default || row.required)) {
    table_rule_broken("a flag is false unless given");
  }
  if ((shape == FieldShape::kList) != (row.positional && row.multiple)) {
    table_rule_broken("a list is a positional taking several values, and only a list is");
  }
  if (row.positional != row.long_name.empty()) {
    table_rule_broken("an option has a long name and a positional none");
  }
  if (row.id.empty() || row.long_name == "help" || row.long_name == "version" ||
      row.short_name == 'h' || row.short_name == 'V') {
    table_rule_broken("names of the parser's own");
  }
  return true;
}

consteval bool rows_fit_fields(const CommandSpec& command) {
  if (!command.subcommands.empty() && !command.args.empty()) {
    table_rule_broken("a command with subcommands has no options of its own");
  }
  bool list_seen = false;
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    const ArgSpec& row = command.args[i];
    row_fits_field(row);
    if (row.positional && list_seen) table_rule_broken("a positional list is the last positional");
    if (row.positional && row.multiple) list_seen = true;
    for (std::size_t j = 0; j < i; ++j) {
      const ArgSpec& other = command.args[j];
      if (other.id == row.id || (!row.positional && other.long_name == row.long_name) ||
          (row.short_name != 0 && other.short_name == row.short_name)) {
        table_rule_broken("two rows with one name");
      }
    }
  }
  for (const CommandSpec& sub : command.subcommands) rows_fit_fields(sub);
  return true;
}

}  // namespace quarvel::detail

// The field `member` of `Record`, for a row of a command table; its name is the identifier.
#define QUARVEL_FIELD(Record, member) \
  ::quarvel::detail::bind_field<&Record::member>(#member)
// The field `member` of the record held in `Record::outer`.
#define QUARVEL_NESTED_FIELD(Record, outer, member) \
  ::quarvel::detail::bind_field<&Record::outer, &decltype(Record::outer)::member>(#member)
