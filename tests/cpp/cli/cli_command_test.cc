// The command table against the argument records, walked generically so that every subcommand,
// present and future, is covered: defaults agree with the records, every option reaches its own
// field and no other.
#include "cli/cli_command.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli/cli_args.h"

namespace quarvel {
namespace {

struct Leaf {
  std::vector<std::string> path;  // subcommand names from the root down
  const CommandSpec* spec = nullptr;
};

void collect_leaves(const CommandSpec& command, std::vector<std::string> path,
                    std::vector<Leaf>& out) {
  if (command.subcommands.empty()) {
    out.push_back({path, &command});
    return;
  }
  for (const CommandSpec& sub : command.subcommands) {
    std::vector<std::string> sub_path = path;
    sub_path.emplace_back(sub.name);
    collect_leaves(sub, sub_path, out);
  }
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// A value every value parser of the row accepts; `changed` picks one that differs from both
// the row's default and the unchanged pick.
std::string sample_value(const ArgSpec& row, bool changed) {
  switch (row.kind) {
    case ValueKind::kFlag:
      return "";
    case ValueKind::kText:
      return changed ? "zz" : "x";
    case ValueKind::kNumber:
    case ValueKind::kNonNegativeNumber:
    case ValueKind::kPositiveNumber:
      return changed ? "7.5" : "1";
    case ValueKind::kProbability:
      return changed ? "0.5" : "0.25";
    case ValueKind::kDate:
      return changed ? "2027-02-28" : "2026-01-01";
    case ValueKind::kCount:
      return changed ? "7" : "1";
    case ValueKind::kInteger:
      return changed ? "-7" : "1";
    case ValueKind::kInputFormat:
      return changed ? "langsmith" : "csv";
    case ValueKind::kBool:
      return row.default_text == "true" ? "false" : "true";
    case ValueKind::kEnum: {
      const std::string_view last = row.choices.back().name;
      return std::string(changed && row.default_text != last ? last : row.choices.front().name);
    }
  }
  return "";
}

std::string option_token(const ArgSpec& row, bool changed) {
  std::string token = "--" + std::string(row.long_name);
  if (row.kind != ValueKind::kFlag) token += "=" + sample_value(row, changed);
  return token;
}

// The shortest command line for a subcommand: its path and its required arguments. With
// `changed`, the option `changed` is given (or replaced) with a value of its own.
std::vector<std::string> command_line(const Leaf& leaf, const ArgSpec* changed = nullptr) {
  std::vector<std::string> tokens = leaf.path;
  for (const ArgSpec& row : leaf.spec->args) {
    if (row.positional && row.required) tokens.emplace_back("x");
  }
  for (const ArgSpec& row : leaf.spec->args) {
    if (&row == changed) tokens.push_back(option_token(row, true));
    else if (!row.positional && row.required) tokens.push_back(option_token(row, false));
  }
  return tokens;
}

CliCommand read_command(const std::vector<std::string>& tokens) {
  ParseOutcome outcome = parse_command_line(build_cli_command(), "quarvel", tokens, ParserColors{});
  EXPECT_EQ(outcome.kind, ParseOutcome::Kind::kParsed) << outcome.text;
  Result<CliCommand> command = read_subcommand_args(std::move(outcome.parsed));
  if (!command.ok()) {
    ADD_FAILURE() << command.error().message;
    return AnalyzeArgs{};
  }
  return std::move(*command);
}

// Calls `check(record, fresh, type)` with the record a command was read into, a
// default-constructed record of the same type, and that type.
template <class Check>
void with_record(const CliCommand& command, Check check) {
  auto visit_record = [&check](const auto& record) {
    using Record = std::decay_t<decltype(record)>;
    const Record fresh{};
    check(static_cast<const void*>(&record), static_cast<const void*>(&fresh),
          record_type_of<Record>());
  };
  std::visit(
      [&](const auto& record) {
        if constexpr (std::is_same_v<std::decay_t<decltype(record)>, BaselineArgs>) {
          std::visit(visit_record, record.command);
        } else {
          visit_record(record);
        }
      },
      command);
}

std::vector<Leaf> all_leaves() {
  std::vector<Leaf> leaves;
  collect_leaves(build_cli_command(), {}, leaves);
  return leaves;
}

TEST(CommandTable, RecordDefaultsAreTheTableDefaults) {
  for (const Leaf& leaf : all_leaves()) {
    SCOPED_TRACE(joined(leaf.path));
    with_record(read_command(command_line(leaf)),
                [&](const void* record, const void* fresh, RecordType type) {
                  EXPECT_EQ(type, leaf.spec->record);
                  for (const ArgSpec& row : leaf.spec->args) {
                    EXPECT_EQ(row.field.record, type) << row.id;
                    if (!row.has_default) continue;
                    EXPECT_TRUE(field_equal(row.field, record, fresh))
                        << "--" << row.long_name << ": the record's default is not \""
                        << row.default_text << "\"";
                  }
                });
  }
}

TEST(CommandTable, EveryOptionFillsItsOwnFieldAndNoOther) {
  for (const Leaf& leaf : all_leaves()) {
    const CliCommand plain = read_command(command_line(leaf));
    for (const ArgSpec& changed : leaf.spec->args) {
      if (changed.positional) continue;
      SCOPED_TRACE(joined(command_line(leaf, &changed)));
      const CliCommand given = read_command(command_line(leaf, &changed));
      with_record(plain, [&](const void* before, const void*, RecordType) {
        with_record(given, [&](const void* after, const void*, RecordType) {
          for (const ArgSpec& row : leaf.spec->args) {
            EXPECT_EQ(field_equal(row.field, before, after), &row != &changed) << row.id;
          }
        });
      });
    }
  }
}

}  // namespace
}  // namespace quarvel
