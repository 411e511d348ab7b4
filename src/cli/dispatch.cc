// The entry of the command line: parse, read the chosen subcommand's record, run its handler.
#include "cli/dispatch.h"

#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "cli/analyze_command.h"
#include "cli/arg_parser.h"
#include "cli/cli_args.h"
#include "cli/cli_command.h"
#include "cli/output.h"
#include "cli/pricing_commands.h"
#include "cli/prune_suite_command.h"
#include "cli/watch_command.h"
#include "common/style.h"

namespace quarvel {
namespace {

// A subcommand whose handler is not part of this build: refused, never silently passed.
int refuse_unavailable(std::string_view name) {
  print_err_line(paint_text(kRed, "Error: the `" + std::string(name) +
                                      "` command is not available in this build of quarvel yet."));
  return 1;
}

struct HandlerRunner {
  int operator()(AnalyzeArgs&& args) const { return run_analyze_command(std::move(args)); }
  int operator()(GateArgs&&) const { return refuse_unavailable("gate"); }
  int operator()(CiArgs&&) const { return refuse_unavailable("ci"); }
  int operator()(PricingArgs&& args) const { return run_pricing_command(std::move(args)); }
  int operator()(PricingGpuArgs&& args) const { return run_pricing_gpu_command(std::move(args)); }
  int operator()(PricingSetArgs&& args) const { return run_pricing_set_command(std::move(args)); }
  int operator()(WatchArgs&& args) const { return run_watch_command(std::move(args)); }
  int operator()(BaselineArgs&&) const { return refuse_unavailable("baseline"); }
  int operator()(PruneSuiteArgs&& args) const {
    return run_prune_suite_command(std::move(args));
  }
};

// The subcommand names chosen in a parsed result, from the root's first subcommand down.
std::vector<std::string_view> chosen_path(const ParsedCommand& parsed) {
  std::vector<std::string_view> names;
  const ParsedCommand* at = &parsed;
  while (!at->subcommand.empty()) {
    at = &at->subcommand.front();
    names.push_back(at->name);
  }
  return names;
}

}  // namespace

int dispatch_command_line(std::vector<std::string> argv) {
  const CommandSpec root = build_cli_command();
  std::string program(root.name);
  std::span<const std::string> tokens;
  if (!argv.empty()) {
    program = program_name_of(argv.front(), root.name);
    tokens = std::span<const std::string>(argv).subspan(1);
  }
  const ParserColors colors = detect_parser_colors();
  ParseOutcome outcome = parse_command_line(root, program, tokens, colors);
  switch (outcome.kind) {
    case ParseOutcome::Kind::kHelp:
    case ParseOutcome::Kind::kVersion:
      write_out(outcome.text);
      flush_out();
      return 0;
    case ParseOutcome::Kind::kError:
      write_err(outcome.text);
      flush_out();
      return 2;
    case ParseOutcome::Kind::kParsed:
      break;
  }

  const std::vector<std::string_view> path = chosen_path(outcome.parsed);
  Result<CliCommand> command = read_subcommand_args(std::move(outcome.parsed));
  if (!command.ok()) {
    const CommandSpec fresh = build_cli_command();
    write_err(render_usage_error(fresh, program, path, command.error().message, colors.err));
    flush_out();
    return 2;
  }
  const int code = std::visit(HandlerRunner{}, std::move(*command));
  flush_out();
  return code;
}

}  // namespace quarvel
