// Help, usage and error texts of the argument parser.
#include <algorithm>
#include <string>

#include "cli/arg_text.h"

namespace quarvel::detail {
namespace {

// The reset closes every styled span, so a style never spreads into the text that follows it.
constexpr std::string_view kReset = "\x1b[0m";
// Shared by the built-in help subcommand and by the "help" entry that every Commands section ends
// with.
constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

// With color on, the text is wrapped in the opening escape and the reset; with color off it comes
// back unchanged, so plain output contains no escapes at all.
std::string styled(bool color, std::string_view open, std::string_view text) {
  if (!color) return std::string(text);
  std::string out;
  out.reserve(open.size() + text.size() + kReset.size());
  out += open;
  out += text;
  out += kReset;
  return out;
}

// The argument table of the built-in `help` subcommand, a list positional naming a subcommand
// path; its help and usage texts are rendered from these rows.
constexpr ArgSpec kHelpArgs[] = {
    {.id = "command", .value_name = "COMMAND", .positional = true, .multiple = true,
     .help = "Print help for the subcommand(s)"},
};
constexpr CommandSpec kHelpCommand{.name = "help", .about = kHelpAbout, .args = kHelpArgs};

// Bool options take their choices from kBoolChoices and enum options from their own table; every
// other kind has none, which makes both notes below come out empty.
EnumChoices value_choices(const ArgSpec& arg) {
  if (arg.kind == ValueKind::kBool) return kBoolChoices;
  if (arg.kind == ValueKind::kEnum) return arg.choices;
  return {};
}

// "[default: x]", or empty.
std::string default_note(const ArgSpec& arg) {
  // A flag never shows a default: it is false unless given.
  if (!arg.has_default || arg.kind == ValueKind::kFlag) return "";
  return "[default: " + std::string(arg.default_text) + "]";
}

// "[possible values: a, b]", or empty.
std::string possible_values_note(const ArgSpec& arg) {
  const EnumChoices choices = value_choices(arg);
  if (choices.empty()) return "";
  std::string out = "[possible values: ";
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) out += ", ";
    out += choices[i].name;
  }
  out += ']';
  return out;
}

// The notes after an entry's help in the short form, each after a blank.
std::string short_extras(const ArgSpec& arg) {
  std::string out;
  // The default note comes first, then the possible values; an empty note is skipped so no stray
  // blank is added, e.g. a number defaulted to "0.9" gives " [default: 0.9]".
  for (const std::string& note : {default_note(arg), possible_values_note(arg)}) {
    if (note.empty()) continue;
    out += ' ';
    out += note;
  }
  return out;
}

// One help entry. `left` keeps the unstyled text because escape bytes would count in size() and
// throw off column alignment.
struct Entry {
  std::string left;       // unstyled, for alignment
  std::string left_text;  // as shown
  std::string help;
  std::string long_extras;  // long form: paragraphs after the help
};

// The indent of help text and extra paragraphs in the long form.
constexpr std::string_view kLongIndent = "          ";

// The paragraphs after an entry's help in the long form: the default, then the possible values,
// listed one per line with their help texts when they have any.
std::string long_extras(const ArgSpec& arg) {
  std::string out;
  auto paragraph = [&out](std::string_view text) {
    out += "\n\n";
    out += kLongIndent;
    out += text;
  };
  if (const std::string note = default_note(arg); !note.empty()) paragraph(note);
  const EnumChoices choices = value_choices(arg);
  // When any choice has help text, the choices go one per line with their help; otherwise they
  // stay on the single bracketed line.
  const bool any_help = std::any_of(choices.begin(), choices.end(),
                                    [](const EnumChoice& c) { return !c.help.empty(); });
  if (!any_help) {
    if (const std::string note = possible_values_note(arg); !note.empty()) paragraph(note);
    return out;
  }
  // The width of the longest choice name, so every help text starts at the same column: with names
  // "a" and "bbb", "a:" is followed by three spaces and "bbb:" by one.
  std::size_t width = 0;
  for (const EnumChoice& c : choices) width = std::max(width, c.name.size());
  paragraph("Possible values:");
  for (const EnumChoice& c : choices) {
    out += '\n';
    out += kLongIndent;
    out += "- ";
    out += c.name;
    if (!c.help.empty()) {
      out += ':';
      out.append(width - c.name.size() + 1, ' ');
      out += c.help;
    }
  }
  return out;
}

// The left column of an argument's entry: names styled, value names plain.
std::string entry_left(const ArgSpec& arg, const ParserStyle& style) {
  // A positional shows only its value name in brackets, never styled.
  if (arg.positional) return "  " + arg_display(arg);
  // Options without a short name start with six spaces, the width of "  -x, ", so every long name
  // starts at the same column.
  std::string out = arg.short_name != 0 ? "  " : "      ";
  if (arg.short_name != 0) {
    out += style.literal(std::string{'-', arg.short_name});
    out += ", ";
  }
  out += style.literal("--" + std::string(arg.long_name));
  if (arg.kind != ValueKind::kFlag) {
    out += " <";
    out += arg.value_name;
    out += '>';
  }
  return out;
}

void append_section(std::string& out, std::string_view title, const std::vector<Entry>& entries,
                    bool long_form, const ParserStyle& style) {
  // An empty section prints neither its heading nor the blank line before it.
  if (entries.empty()) return;
  out += '\n';
  out += style.heading(title);
  out += '\n';
  // Long form: each entry's left column on its own line, its help and extras indented below, and a
  // blank line between entries but not after the last.
  if (long_form) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      out += e.left_text;
      if (!e.help.empty()) {
        out += '\n';
        out += kLongIndent;
        out += e.help;
      }
      out += e.long_extras;
      out += '\n';
      if (i + 1 < entries.size()) out += '\n';
    }
    return;
  }
  // Short form: help starts two spaces past the widest unstyled left column, so left columns of
  // width 10 and 14 get 6 and 2 spaces. An entry with no help prints its left column alone.
  std::size_t width = 0;
  for (const Entry& e : entries) width = std::max(width, e.left.size());
  for (const Entry& e : entries) {
    out += e.left_text;
    if (!e.help.empty()) {
      out.append(width - e.left.size() + 2, ' ');
      out += e.help;
    }
    out += '\n';
  }
}

}  // namespace

// Each role has its own escape; all of them collapse to plain text when color is off.
std::string ParserStyle::error_label() const { return styled(color, "\x1b[1m\x1b[31m", "error:"); }
std::string ParserStyle::heading(std::string_view text) const {
  return styled(color, "\x1b[1m\x1b[4m", text);
}
std::string ParserStyle::literal(std::string_view text) const {
  return styled(color, "\x1b[1m", text);
}
std::string ParserStyle::invalid(std::string_view text) const {
  return styled(color, "\x1b[33m", text);
}
std::string ParserStyle::valid(std::string_view text) const {
  return styled(color, "\x1b[32m", text);
}

const CommandSpec& help_command_spec() { return kHelpCommand; }

// Positionals: required in angle brackets, optional in square brackets, a list with "..." after
// (e.g. "<FILES>..."). Options: the short name only when asked for, then the long name, then the
// value name unless it is a flag.
std::string arg_display(const ArgSpec& arg, bool with_short) {
  std::string out;
  if (arg.positional) {
    const bool bracket = !arg.required;
    out += bracket ? '[' : '<';
    out += arg.value_name;
    out += bracket ? ']' : '>';
    if (arg.multiple) out += "...";
    return out;
  }
  if (with_short && arg.short_name != 0) {
    out += '-';
    out += arg.short_name;
    out += ", ";
  }
  out += "--";
  out += arg.long_name;
  if (arg.kind != ValueKind::kFlag) {
    out += " <";
    out += arg.value_name;
    out += '>';
  }
  return out;
}

// The command names, then for a command with subcommands only "<COMMAND>"; otherwise "[OPTIONS]"
// if any option is not required, then the required options, then the positionals in table order.
std::string usage_line(std::string_view program, const CommandPath& path, const ParserStyle& style) {
  std::string names(program);
  // The loop starts at 1 because `program` stands in for the root command's own name.
  for (std::size_t i = 1; i < path.size(); ++i) {
    names += ' ';
    names += path[i]->name;
  }
  std::string out = style.literal(names);
  const CommandSpec& command = *path.back();
  if (!command.subcommands.empty()) {
    out += " <COMMAND>";
    return out;
  }
  bool optional_options = false;
  for (const ArgSpec& arg : command.args) {
    if (!arg.positional && !arg.required) optional_options = true;
  }
  if (optional_options) out += " [OPTIONS]";
  for (const ArgSpec& arg : command.args) {
    if (!arg.positional && arg.required) {
      out += ' ';
      out += arg_display(arg);
    }
  }
  for (const ArgSpec& arg : command.args) {
    if (arg.positional) {
      out += ' ';
      out += arg_display(arg);
    }
  }
  return out;
}

// The help text runs: about, long about (long form only), usage, then the Commands, Arguments and
// Options sections, each left out when empty.
std::string render_help(std::string_view program, const CommandPath& path, bool long_form,
                        const ParserStyle& style) {
  const CommandSpec& command = *path.back();
  std::string out;
  if (!command.about.empty()) {
    out += command.about;
    out += '\n';
  }
  if (long_form && !command.long_about.empty()) {
    out += '\n';
    out += command.long_about;
    out += '\n';
  }
  // The blank line separates any about text from the usage line; with neither, the usage line
  // comes first.
  if (!out.empty()) out += '\n';
  out += style.heading("Usage:");
  out += ' ';
  out += usage_line(program, path, style);
  out += '\n';

  std::vector<Entry> commands;
  for (const CommandSpec& sub : command.subcommands) {
    commands.push_back({"  " + std::string(sub.name), "  " + style.literal(sub.name),
                        std::string(sub.about), ""});
  }
  // Every command with subcommands lists "help" last, matching the help subcommand the parser
  // accepts at that level.
  if (!command.subcommands.empty()) {
    commands.push_back({"  help", "  " + style.literal("help"), std::string(kHelpAbout), ""});
  }
  append_section(out, "Commands:", commands, false, style);

  std::vector<Entry> positionals;
  std::vector<Entry> options;
  for (const ArgSpec& arg : command.args) {
    // The first left column uses a default-constructed ParserStyle and serves only for widths; the
    // second is what gets printed.
    Entry entry{entry_left(arg, ParserStyle{}), entry_left(arg, style), std::string(arg.help),
                long_extras(arg)};
    if (!long_form) {
      entry.help += short_extras(arg);
      // short_extras begins with a blank, which would indent the note when the help itself is
      // empty, so it is dropped.
      if (!entry.help.empty() && entry.help.front() == ' ') entry.help.erase(0, 1);
    }
    (arg.positional ? positionals : options).push_back(std::move(entry));
  }
  // -h/--help is added to every command's options, and each form's text points to the other.
  options.push_back({"  -h, --help", "  " + style.literal("-h") + ", " + style.literal("--help"),
                     long_form ? "Print help (see a summary with '-h')"
                               : "Print help (see more with '--help')",
                     ""});
  // -V/--version appears only where the command has a version string, the same condition under
  // which the parser accepts it.
  if (!command.version.empty()) {
    options.push_back({"  -V, --version",
                       "  " + style.literal("-V") + ", " + style.literal("--version"),
                       "Print version", ""});
  }
  append_section(out, "Arguments:", positionals, long_form, style);
  append_section(out, "Options:", options, long_form, style);
  return out;
}

// Error text: the label and headline, an optional detail, a blank line, an optional tip, the usage
// line when asked for, then the pointer to --help.
std::string render_error(std::string_view program, const CommandPath& path,
                         std::string_view headline, std::string_view detail,
                         std::string_view tip, bool with_usage, const ParserStyle& style) {
  std::string out = style.error_label();
  out += ' ';
  out += headline;
  out += '\n';
  if (!detail.empty()) {
    out += detail;
    out += '\n';
  }
  out += '\n';
  if (!tip.empty()) {
    out += "  ";
    out += style.valid("tip:");
    out += ' ';
    out += tip;
    out += "\n\n";
  }
  if (with_usage) {
    out += style.heading("Usage:");
    out += ' ';
    out += usage_line(program, path, style);
    out += "\n\n";
  }
  out += "For more information, try '";
  out += style.literal("--help");
  out += "'.\n";
  return out;
}

namespace {

// Jaro similarity in [0, 1]. Characters match when equal and within `window` positions of each
// other, each character of b used once; transpositions count matched pairs that appear in a
// different order. "hepl" against "help": 4 matches, 2 transpositions, (1 + 1 + 3/4) / 3 ≈ 0.92.
double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // window = longest length / 2 - 1, clamped at zero when that half is zero; for lengths up to 3
  // only characters in the same position match.
  const std::size_t window = std::max(a.size(), b.size()) / 2 > 0
                                 ? std::max(a.size(), b.size()) / 2 - 1
                                 : 0;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    const std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

}  // namespace

// Returns the candidate with the highest score strictly above 0.7, the earliest one on ties, or an
// empty view when none passes; an empty result means no tip is shown.
std::string_view closest_name(std::string_view text, std::span<const std::string_view> candidates) {
  std::string_view best;
  double best_score = 0.7;
  for (std::string_view candidate : candidates) {
    const double score = jaro(text, candidate);
    if (score > best_score) {
      best_score = score;
      best = candidate;
    }
  }
  return best;
}

}  // namespace quarvel::detail
