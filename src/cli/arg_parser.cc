// Parsing the argument list against the command tables.
#include "cli/arg_parser.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "cli/arg_text.h"
#include "common/utf8.h"

namespace quarvel {
namespace {

using detail::CommandPath;
using detail::ParserStyle;

// A hyphen followed by anything counts: "-" alone is a value, while "-5" looks like an option
// unless its row allows hyphen values.
bool looks_like_option(std::string_view token) { return token.size() > 1 && token[0] == '-'; }

// A refusal of a value parser; an empty message means "not one of the possible values".
struct ValueRefusal {
  std::string message;
};

// A value parser's result as the parser keeps it.
template <class T>
std::variant<ArgValue, ValueRefusal> parsed_value(Result<T> r) {
  // A refusal keeps the value parser's own message, which invalid_value shows after the headline.
  if (!r.ok()) return ValueRefusal{r.error().message};
  return ArgValue(std::move(*r));
}

// Converts text to the value its row's kind asks for. A flag is true whatever the text; a bool is
// true for the first of kBoolChoices and false for any other choice; an enum keeps its table and
// position so store_value can check both.
std::variant<ArgValue, ValueRefusal> parse_value(const ArgSpec& arg, std::string_view text) {
  switch (arg.kind) {
    case ValueKind::kFlag:
      return ArgValue(true);
    case ValueKind::kText:
      return ArgValue(std::string(text));
    case ValueKind::kNumber:
      return parsed_value(parse_number_arg(text));
    case ValueKind::kNonNegativeNumber:
      return parsed_value(parse_non_negative_number_arg(text));
    case ValueKind::kPositiveNumber:
      return parsed_value(parse_positive_number_arg(text));
    case ValueKind::kProbability:
      return parsed_value(parse_probability_arg(text));
    case ValueKind::kDate:
      return parsed_value(parse_date_arg(text));
    case ValueKind::kCount:
      return parsed_value(parse_count_arg(text));
    case ValueKind::kInteger:
      return parsed_value(parse_integer_arg(text));
    case ValueKind::kInputFormat:
      return parsed_value(parse_input_format(text));
    case ValueKind::kBool: {
      std::optional<std::size_t> index = find_choice(EnumChoices(kBoolChoices), text);
      if (!index) return ValueRefusal{};
      return ArgValue(*index == 0);
    }
    case ValueKind::kEnum: {
      std::optional<std::size_t> index = find_choice(arg.choices, text);
      if (!index) return ValueRefusal{};
      return ArgValue(EnumValue{arg.choices, *index});
    }
  }
  // Any kind that none of the cases above handles is refused with this message.
  return ValueRefusal{"unsupported value kind"};
}

// Reads the tokens once, left to right, entering a subcommand when its name appears. path_ holds
// the commands entered so far and next_ the next token to read; every method shares both. Each
// level writes its values into its own ParsedCommand.
class Parser {
 public:
  Parser(const CommandSpec& root, std::string_view program, std::span<const std::string> tokens,
         ParserColors colors)
      : program_(program), tokens_(tokens), colors_(colors) {
    path_.push_back(&root);
  }

  // Every token is checked first, so invalid UTF-8 anywhere fails before any help, version or
  // parsing happens.
  ParseOutcome run() {
    for (const std::string& token : tokens_) {
      if (!is_valid_utf8(token)) {
        return error("invalid UTF-8 was detected in one or more arguments", "", "", true);
      }
    }
    ParseOutcome outcome;
    outcome.parsed.name = path_.front()->name;
    // parse_level returns an outcome only when it stops early; otherwise the outcome built here
    // carries the filled command tree.
    std::optional<ParseOutcome> stop = parse_level(outcome.parsed);
    if (stop) return std::move(*stop);
    return outcome;
  }

 private:
  const CommandSpec& command() const { return *path_.back(); }
  ParserStyle err_style() const { return ParserStyle{colors_.err}; }

  ParseOutcome error(std::string_view headline, std::string_view detail, std::string_view tip,
                     bool with_usage) const {
    // Errors are rendered with standard error's colors and help with standard output's.
    return {ParseOutcome::Kind::kError,
            detail::render_error(program_, path_, headline, detail, tip, with_usage, err_style()),
            {}};
  }
  ParseOutcome help(bool long_form) const {
    return {ParseOutcome::Kind::kHelp,
            detail::render_help(program_, path_, long_form, ParserStyle{colors_.out}), {}};
  }

  // Suggestions are offered only for long options: the name before '=' with its "--" removed is
  // scored against the long names, help and version included, so "--jsno=1" scores "jsno".
  ParseOutcome unexpected_argument(std::string_view token,
                                   std::span<const std::string_view> candidates) const {
    std::string tip;
    std::string_view name = token.substr(0, token.find('='));
    if (name.starts_with("--")) {
      std::string_view close = detail::closest_name(name.substr(2), candidates);
      if (!close.empty()) {
        tip = "a similar argument exists: '" + err_style().valid("--" + std::string(close)) + "'";
      }
    }
    return error("unexpected argument '" + err_style().invalid(token) + "' found", "", tip, true);
  }

  // With a message from the value parser, the error is one line giving that reason; with an empty
  // message (bool or enum) the possible values are listed and the closest one is offered as a tip.
  ParseOutcome invalid_value(const ArgSpec& arg, std::string_view text,
                             const ValueRefusal& refusal) const {
    const ParserStyle style = err_style();
    std::string headline = "invalid value '" + style.invalid(text) + "' for '" +
                           style.literal(detail::arg_display(arg)) + "'";
    if (!refusal.message.empty()) return error(headline + ": " + refusal.message, "", "", false);
    EnumChoices choices = arg.kind == ValueKind::kBool ? EnumChoices(kBoolChoices) : arg.choices;
    std::string listing = "  [possible values: ";
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < choices.size(); ++i) {
      if (i > 0) listing += ", ";
      listing += style.valid(choices[i].name);
      names.push_back(choices[i].name);
    }
    listing += ']';
    std::string tip;
    std::string_view close = detail::closest_name(text, names);
    if (!close.empty()) tip = "a similar value exists: '" + style.valid(close) + "'";
    return error(headline, listing, tip, false);
  }

  // Parses the tokens from `next_` for the command at the end of `path_` into `out`; returns an
  // outcome when parsing stops with help, version or an error.
  std::optional<ParseOutcome> parse_level(ParsedCommand& out) {
    const CommandSpec& spec = command();
    // A command with subcommands given no further tokens prints its short help, but as an error
    // outcome, so the run counts as a usage error.
    if (!spec.subcommands.empty() && next_ == tokens_.size()) {
      // Given no arguments at all, the short help is shown as a usage error.
      return ParseOutcome{ParseOutcome::Kind::kError,
                          detail::render_help(program_, path_, false, err_style()), {}};
    }
    // seen[i] marks row i as given: it refuses repeats, chooses positional slots, and tells finish
    // which rows still need a default.
    std::vector<bool> seen(spec.args.size(), false);
    std::vector<std::string_view> option_names;
    for (const ArgSpec& arg : spec.args) {
      if (!arg.positional) option_names.push_back(arg.long_name);
    }
    // help and version count as candidates for suggestions because the parser accepts them itself.
    option_names.push_back("help");
    if (!spec.version.empty()) option_names.push_back("version");

    bool only_positionals = false;
    std::optional<std::size_t> trailing;  // the trailing positional, once it has begun
    while (next_ < tokens_.size()) {
      const std::string& token = tokens_[next_];
      // Once a trailing positional has begun, every later token, even "--" or "-x", is taken as
      // one of its words.
      if (trailing) {
        append_positional(out, *trailing, token);
        ++next_;
        continue;
      }
      // The first "--" switches to positionals only; any later "--" is then taken as a value.
      if (!only_positionals && token == "--") {
        only_positionals = true;
        ++next_;
        continue;
      }
      if (!only_positionals && token.starts_with("--")) {
        const std::size_t eq = token.find('=');
        // The name runs from after "--" up to the first '=': in "--min-acc=0.9" eq is 9, so
        // substr(2, 7) gives "min-acc" and the inline value is "0.9". Without '=', the name is the
        // rest of the token.
        const std::string_view name =
            std::string_view(token).substr(2, eq == std::string::npos ? eq : eq - 2);
        std::optional<std::string_view> inline_value;
        if (eq != std::string::npos) inline_value = std::string_view(token).substr(eq + 1);
        // With an inline value, "--help=x" or "--version=x" is looked up like any other option.
        if (!inline_value && name == "help") return help(true);
        if (!inline_value && name == "version" && !spec.version.empty()) return version();
        std::optional<std::size_t> index;
        // A later row with the same long name would win, which rows_fit_fields rules out.
        for (std::size_t i = 0; i < spec.args.size(); ++i) {
          if (!spec.args[i].positional && spec.args[i].long_name == name) index = i;
        }
        if (!index) return unexpected_argument(token, option_names);
        if (std::optional<ParseOutcome> stop = take_option(out, seen, *index, inline_value, false)) {
          return stop;
        }
        continue;
      }
      // A single-hyphen token names one short option by its second character; any rest is that
      // option's value, not more options.
      if (!only_positionals && looks_like_option(token)) {
        const char letter = token[1];
        // -h gives the short help and --help the long one.
        if (token.size() == 2 && letter == 'h') return help(false);
        if (token.size() == 2 && letter == 'V' && !spec.version.empty()) return version();
        std::optional<std::size_t> index;
        for (std::size_t i = 0; i < spec.args.size(); ++i) {
          if (!spec.args[i].positional && spec.args[i].short_name == letter) index = i;
        }
        if (!index) return unexpected_argument(token.substr(0, 2), option_names);
        std::optional<std::string_view> inline_value;
        // Text after the letter is the value, with one leading '=' removed, so "-n5" and "-n=5"
        // both give "5"; for a flag, take_option refuses any such rest.
        if (token.size() > 2) {
          std::string_view rest = std::string_view(token).substr(2);
          if (rest.starts_with('=')) rest.remove_prefix(1);
          inline_value = rest;
        }
        if (std::optional<ParseOutcome> stop = take_option(out, seen, *index, inline_value, true)) {
          return stop;
        }
        continue;
      }
      // A positional token: a subcommand name, or a value.
      if (!spec.subcommands.empty()) return enter_subcommand(out, token);
      std::optional<std::size_t> slot = positional_slot(seen);
      if (!slot) return error("unexpected argument '" + err_style().invalid(token) + "' found", "", "", true);
      seen[*slot] = true;
      append_positional(out, *slot, token);
      // A trailing row, once it has taken its first token, takes every token after it.
      if (spec.args[*slot].trailing) trailing = slot;
      ++next_;
    }

    // Tokens ran out before any subcommand was named, for example when only "--" was given.
    if (!spec.subcommands.empty()) {
      std::string listing = "  [subcommands: ";
      for (std::size_t i = 0; i < spec.subcommands.size(); ++i) {
        if (i > 0) listing += ", ";
        listing += spec.subcommands[i].name;
      }
      listing += ", help]";
      return error("'" + std::string(program_) + "' requires a subcommand but one was not provided",
                   listing, "", true);
    }
    // Only the innermost command reaches finish, because entering a subcommand returns from its
    // parent's loop; a command with subcommands has no rows of its own to finish.
    return finish(out, seen);
  }

  // The version line pairs the root command's name with the current command's version string.
  ParseOutcome version() const {
    std::string text(path_.front()->name);
    text += ' ';
    text += command().version;
    text += '\n';
    return {ParseOutcome::Kind::kVersion, std::move(text), {}};
  }

  std::optional<ParseOutcome> take_option(ParsedCommand& out, std::vector<bool>& seen,
                                          std::size_t index,
                                          std::optional<std::string_view> inline_value,
                                          bool is_short) {
    const ArgSpec& arg = command().args[index];
    const ParserStyle style = err_style();
    const std::string shown = detail::arg_display(arg);
    // A second use of an option is refused even when it gives the same value.
    if (seen[index]) {
      return error("the argument '" + style.literal(shown) + "' cannot be used multiple times", "",
                   "", true);
    }
    seen[index] = true;
    // next_ moves past the option token before any separate value is read from the token after it.
    ++next_;
    if (arg.kind == ValueKind::kFlag) {
      if (inline_value) {
        return error("unexpected value '" + style.invalid(*inline_value) + "' for '" +
                         style.literal(shown) + "' found; no more were expected",
                     "", "", true);
      }
      out.values.push_back({arg.id, ArgValue(true)});
      return std::nullopt;
    }
    std::string_view text;
    if (inline_value) {
      text = *inline_value;
    } else if (next_ < tokens_.size() &&
               (arg.allow_hyphen_values || !looks_like_option(tokens_[next_]))) {
      text = tokens_[next_++];
    } else {
      std::string tip;
      if (next_ < tokens_.size()) {
        const std::string& hyphen = tokens_[next_];
        std::string name = is_short ? std::string{'-', arg.short_name} : "--" + std::string(arg.long_name);
        tip = "to pass '" + style.valid(hyphen) + "' as a value, use '" +
              style.valid(name + "=" + hyphen) + "'";
      }
      return error("a value is required for '" + style.literal(shown) + "' but none was supplied",
                   "", tip, true);
    }
    std::variant<ArgValue, ValueRefusal> value = parse_value(arg, text);
    if (ValueRefusal* refusal = std::get_if<ValueRefusal>(&value)) {
      return invalid_value(arg, text, *refusal);
    }
    out.values.push_back({arg.id, std::move(std::get<ArgValue>(value))});
    return std::nullopt;
  }

  // The positional that takes the next value: the first one not yet given, or a list that has
  // begun (it keeps taking values).
  std::optional<std::size_t> positional_slot(const std::vector<bool>& seen) const {
    const CommandSpec& spec = command();
    for (std::size_t i = 0; i < spec.args.size(); ++i) {
      const ArgSpec& arg = spec.args[i];
      if (!arg.positional) continue;
      if (!seen[i]) return i;
      // A list positional that has already taken a value keeps returning its own index; a single
      // positional that was given once is passed over.
      if (arg.multiple) return i;
    }
    return std::nullopt;
  }

  void append_positional(ParsedCommand& out, std::size_t index, const std::string& token) {
    const ArgSpec& arg = command().args[index];
    // An entry found here always holds a list, because a single positional is never given twice; a
    // list appends each token to the vector stored under its id.
    for (ParsedArg& value : out.values) {
      if (value.id == arg.id) {
        std::get<std::vector<std::string>>(value.value).push_back(token);
        return;
      }
    }
    if (arg.multiple) out.values.push_back({arg.id, ArgValue(std::vector<std::string>{token})});
    else out.values.push_back({arg.id, ArgValue(token)});
  }

  std::optional<ParseOutcome> enter_subcommand(ParsedCommand& out, const std::string& token) {
    const CommandSpec& spec = command();
    // "help" at a command with subcommands starts the help subcommand; the tokens after it are
    // read as a path of command names.
    if (token == "help") {
      ++next_;
      return help_subcommand();
    }
    const CommandSpec* chosen = find_subcommand(spec, token);
    if (chosen == nullptr) return unrecognized_subcommand(token);
    ++next_;
    path_.push_back(chosen);
    // The subcommand's ParsedCommand is nested in its parent's, and the recursion runs with the
    // path extended, so errors and help name the whole chain.
    out.subcommand.push_back(ParsedCommand{chosen->name, {}, {}});
    return parse_level(out.subcommand.back());
  }

  // Hidden aliases match like names but appear in neither the help nor the suggestions.
  static const CommandSpec* find_subcommand(const CommandSpec& spec, std::string_view name) {
    for (const CommandSpec& sub : spec.subcommands) {
      if (sub.name == name) return &sub;
      for (std::string_view alias : sub.hidden_aliases) {
        if (alias == name) return &sub;
      }
    }
    return nullptr;
  }

  ParseOutcome unrecognized_subcommand(std::string_view token) const {
    std::vector<std::string_view> names;
    for (const CommandSpec& sub : command().subcommands) names.push_back(sub.name);
    names.push_back("help");
    std::string tip;
    std::string_view close = detail::closest_name(token, names);
    if (!close.empty()) tip = "a similar subcommand exists: '" + err_style().valid(close) + "'";
    return error("unrecognized subcommand '" + err_style().invalid(token) + "'", "", tip, true);
  }

  // `help [COMMAND]...`: the long help of the named command.
  ParseOutcome help_subcommand() {
    // base is the path length before the names, so an error can cut the path back to the command
    // where help was typed.
    const std::size_t base = path_.size();
    while (next_ < tokens_.size()) {
      const std::string& token = tokens_[next_];
      if (token == "-h" || token == "--help") {
        // A help flag among the names: the help of the command named so far, or of `help`
        // itself when none is named yet.
        if (path_.size() == base) path_.push_back(&detail::help_command_spec());
        return help(token == "--help");
      }
      const CommandSpec* chosen = nullptr;
      if (!command().subcommands.empty()) {
        // Only a command with subcommands has names to walk into; under a leaf any further token
        // is unrecognized. "help" names the help command's own table.
        chosen = token == "help" ? &detail::help_command_spec() : find_subcommand(command(), token);
      }
      if (chosen == nullptr) {
        // The error is reported as if under `help`, so its usage line is the usage of help at that
        // level.
        path_.resize(base);
        path_.push_back(&detail::help_command_spec());
        return error("unrecognized subcommand '" + err_style().invalid(token) + "'", "", "", true);
      }
      path_.push_back(chosen);
      ++next_;
    }
    // With no names, or after all of them have been walked, the long help of the last command
    // named; a bare "help" shows the long help of the command where it was typed.
    return help(true);
  }

  // Defaults, flags and required arguments once every token is read.
  std::optional<ParseOutcome> finish(ParsedCommand& out, const std::vector<bool>& seen) {
    const CommandSpec& spec = command();
    std::string missing;
    for (std::size_t i = 0; i < spec.args.size(); ++i) {
      const ArgSpec& arg = spec.args[i];
      if (seen[i]) continue;
      // A flag that was not given is stored as false, so every flag ends up with a value.
      if (arg.kind == ValueKind::kFlag) {
        out.values.push_back({arg.id, ArgValue(false)});
      } else if (arg.has_default) {
        // A default is parsed by the same value parser as given text on each run; a default its
        // kind refuses is reported as an invalid value.
        std::variant<ArgValue, ValueRefusal> value = parse_value(arg, arg.default_text);
        if (ValueRefusal* refusal = std::get_if<ValueRefusal>(&value)) {
          return invalid_value(arg, arg.default_text, *refusal);
        }
        out.values.push_back({arg.id, std::move(std::get<ArgValue>(value))});
      } else if (arg.required) {
        // Every missing required argument is gathered so one error names them all; substr(1) drops
        // the leading line feed.
        missing += "\n  ";
        missing += err_style().valid(detail::arg_display(arg));
      }
    }
    if (!missing.empty()) {
      return error("the following required arguments were not provided:", missing.substr(1), "",
                   true);
    }
    return std::nullopt;
  }

  std::string_view program_;
  // A view of the caller's tokens, which must outlive the run; stored text values are copies.
  std::span<const std::string> tokens_;
  ParserColors colors_;
  CommandPath path_;
  std::size_t next_ = 0;
};

// Color only when NO_COLOR is unset or empty, TERM is set and is not "dumb", and the descriptor is
// a terminal.
bool stream_wants_color(int fd) {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && no_color[0] != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term == nullptr || std::string_view(term) == "dumb") return false;
  return isatty(fd) == 1;
}

}  // namespace

// Standard output and standard error are decided separately, so help piped to a file stays plain
// while errors on a terminal stay colored.
ParserColors detect_parser_colors() {
  return {stream_wants_color(STDOUT_FILENO), stream_wants_color(STDERR_FILENO)};
}

ParseOutcome parse_command_line(const CommandSpec& root, std::string_view program_name,
                                std::span<const std::string> tokens, ParserColors colors) {
  return Parser(root, program_name, tokens, colors).run();
}

// Follows the given names only as far as they match real subcommands, stopping at the first
// unknown one, so the usage line shows the deepest known command.
std::string render_usage_error(const CommandSpec& root, std::string_view program_name,
                               std::span<const std::string_view> command_path,
                               std::string_view message, bool color) {
  detail::CommandPath path{&root};
  for (std::string_view name : command_path) {
    bool found = false;
    for (const CommandSpec& sub : path.back()->subcommands) {
      if (sub.name == name) {
        path.push_back(&sub);
        found = true;
        break;
      }
    }
    if (!found) break;
  }
  return detail::render_error(program_name, path, message, "", "", true, ParserStyle{color});
}

// The name is what follows the last slash of argv0, so "/opt/tools/run" gives "run"; an empty or
// non-UTF-8 name gives the fallback instead.
std::string program_name_of(std::string_view argv0, std::string_view fallback) {
  const std::size_t slash = argv0.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  if (name.empty() || !is_valid_utf8(name)) return std::string(fallback);
  return std::string(name);
}

}  // namespace quarvel
