// The entry of the command line: parse, read the chosen subcommand's record, run its handler.
#include "cli/dispatch.h"

#include <cerrno>
#include <csignal>
#include <exception>
#include <new>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>

#include "cli/analyze_command.h"
#include "cli/arg_parser.h"
#include "cli/baseline_command.h"
#include "cli/ci_command.h"
#include "cli/cli_args.h"
#include "cli/cli_command.h"
#include "cli/gate_command.h"
#include "cli/output.h"
#include "cli/pricing_commands.h"
#include "cli/prune_suite_command.h"
#include "cli/watch_command.h"
#include "common/file_io.h"
#include "common/interrupt.h"
#include "common/style.h"

namespace quarvel {
namespace {

struct HandlerRunner {
  int operator()(AnalyzeArgs&& args) const { return run_analyze_command(std::move(args)); }
  int operator()(GateArgs&& args) const { return run_gate_command(std::move(args)); }
  int operator()(CiArgs&& args) const { return run_ci_gate(std::move(args)); }
  int operator()(PricingArgs&& args) const { return run_pricing_command(std::move(args)); }
  int operator()(PricingGpuArgs&& args) const { return run_pricing_gpu_command(std::move(args)); }
  int operator()(PricingSetArgs&& args) const { return run_pricing_set_command(std::move(args)); }
  int operator()(WatchArgs&& args) const { return run_watch_command(std::move(args)); }
  int operator()(BaselineArgs&& args) const { return run_baseline_command(std::move(args)); }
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

// Parses, reads the subcommand's record and runs its handler; may throw std::bad_alloc.
int run_command_line(std::vector<std::string> argv) {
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

// A run that could not write all its output has failed: a step that reads the output must not
// take an empty or cut file for a result. A reader that closed the pipe early (`| head`) has what
// it wanted and gets no message.
int check_written(int code, const OutputMark& mark) {
  OutputFailures failed = finish_output(mark);
  if (!failed.any()) return code;
  if (failed.out_error != 0 && failed.out_error != EPIPE && !failed.err_failed) {
    print_error("could not write the output: " + os_error_text(failed.out_error));
  }
  return code == 0 ? 1 : code;
}

// An interrupted run ends as one, and says so in one line: what it could not write was cut short
// by the interrupt, and its own account of the failure was not written (cli/output.h). Its exit
// code is the one a shell gives for a command that the signal killed.
int finish_interrupted(const OutputMark& mark, int signal) {
  print_interrupted();
  (void)finish_output(mark);
  return 128 + signal;
}

}  // namespace

int dispatch_command_line(std::vector<std::string> argv) {
  const DispatchOutcome run = dispatch_command_line_outcome(std::move(argv));
  // Everything the run made is gone by now: the process may end by the signal.
  hand_interrupt_to_host(run.signal);
  return run.exit_code;
}

DispatchOutcome dispatch_command_line_outcome(std::vector<std::string> argv) {
  // The colour decision is the process's, made once from /proc, which an interrupted run could no
  // longer read: it is made before the run can be interrupted.
  (void)decide_color();
  const InterruptScope interrupt;
  const OutputMark mark = mark_output();
  int code = 1;
  // Nothing escapes: running out of memory inside a command (the memory of the failed step is
  // given back as it unwinds) is reported like any other failure.
  try {
    code = run_command_line(std::move(argv));
  } catch (const std::bad_alloc&) {
    print_error("out of memory");
  } catch (const std::length_error&) {
    print_error("out of memory");
  } catch (const std::exception& failure) {
    print_error(failure.what());
  } catch (...) {
    print_error("unexpected failure");
  }
  if (const int signal = interrupt.signal(); signal != 0) {
    return {finish_interrupted(mark, signal), signal};
  }
  return {check_written(code, mark), 0};
}

}  // namespace quarvel
