#include "cli/watch_command.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/early_stop_output.h"
#include "analysis/watch_files.h"
#include "cli/load_inputs.h"
#include "cli/output.h"
#include "cli/signal_relay.h"
#include "common/child_process.h"
#include "common/file_io.h"
#include "common/interrupt.h"
#include "common/process_group.h"
#include "common/style.h"
#include "common/terminal_foreground.h"
#include "common/terminal_signal_sentinel.h"
#include "common/utf8.h"
#include "importers/path_expansion.h"

namespace quarvel {
namespace {

constexpr std::uint64_t kMinPollIntervalMs = 10;
// The command, the signals we receive, the sentinel's reports and an ending are looked at this
// often at least, whatever the interval between two reads of the results; a signal to us ends
// the wait at once.
constexpr std::uint64_t kLookMs = 50;
// After a stop or a passed-on signal, the command's group has this long to end by itself (an
// evaluation that catches SIGTERM writes out the results it holds), then SIGKILL ends whatever
// is left of it, so that a stop also stops the spending of an evaluation that delays or ignores
// SIGTERM.
constexpr std::chrono::seconds kEndingGrace{3};
// An interrupt, hang-up or quit passed on is the command's to act on alone for this long (an
// evaluation that catches Ctrl-C saves its partial results and exits with a code of its own);
// then, or once the command's own process has ended, what is left of its group gets SIGTERM:
// a background job that ignores the signal, a process that holds on.
constexpr std::chrono::seconds kSignalHeadStart{1};
// How long members that outlast SIGKILL are waited for. They run no code of their own again
// (only the kernel holds them, in a read from a dead network disk, say), so the spending has
// stopped either way.
constexpr std::chrono::seconds kKillWait{2};

// A stop that ends the run as a failure: every stop except the one for a better candidate.
bool is_failing_stop(EarlyStopAction action) {
  return action != EarlyStopAction::CONTINUE &&
         action != EarlyStopAction::STOP_BETTER_THAN_BASELINE;
}

int stop_exit_code(EarlyStopAction action) { return is_failing_stop(action) ? 3 : 0; }

void print_decision(const EarlyStopDecision& decision, bool json) {
  write_out(format_early_stop_decision(decision, json, decide_color()));
}

// Status writes: a file that the replace cannot make in its folder is written in place, so that
// no earlier status is left standing where it can be written at all.
constexpr WriteOptions kStatusAtStartWrite{.target = WriteTarget::kRegularFile,
                                          .in_place_when_unreplaceable = true};
constexpr WriteOptions kFinalStatusWrite{.flush_buffered_output = flush_out,
                                         .in_place_when_unreplaceable = true};

// The status file of the run, when one was asked for.
class StatusFile {
 public:
  explicit StatusFile(const std::optional<std::string>& path) : path_(path) {}

  // Before anything is read (the reference may be a FIFO, or on a slow disk), a regular file at
  // the status file's name (or a new one there) is given a status that says the run is not
  // complete, so that a run whose status is never written at its end (watch killed, the machine
  // lost) cannot pass for the earlier run that left a complete one there. A FIFO, a device or a
  // name of a descriptor of ours (standard output) is left alone until the end, and a folder that
  // is missing is reported by the write at the end. False, the failure printed, when an earlier
  // status stands there and cannot be replaced: the run must not start.
  bool write_not_complete() {
    Result<void> written =
        write_watch_status_file(path_, 0, EarlyStopAction::CONTINUE, /*exited_by_itself=*/false,
                                /*exit_code=*/1, kStatusAtStartWrite);
    if (written.ok()) {
      own_status_stands_ = path_.has_value();
      return true;
    }
    if (!write_replaces_regular_file(*path_)) return true;
    print_stale_status(written.error());
    return false;
  }

  // The status that the run ended with. A failure is reported and changes nothing else, unless
  // what stands there is an earlier run's status: false then, and the run fails.
  bool write_final(const EarlyStopDecision& decision, bool exited_by_itself, int exit_code) {
    Result<void> written =
        write_watch_status_file(path_, decision.candidate_trials, decision.action,
                                exited_by_itself, exit_code, kFinalStatusWrite);
    if (written.ok()) return true;
    if (!own_status_stands_ && write_replaces_regular_file(*path_)) {
      print_stale_status(written.error());
      return false;
    }
    print_err_line(paint_text(kRed, terminal_safe(written.error().message)));
    return true;
  }

 private:
  static void print_stale_status(const Error& failure) {
    print_error(failure.message + "; an earlier status left in it would pass for this run's.");
  }

  const std::optional<std::string>& path_;
  bool own_status_stands_ = false;  // the not-complete status of the start stands there
};

// A status file that is the results or the reference file, or one that the reference's folder
// or pattern takes in, would overwrite what the run reads, or be read as a reference: the
// refusal, or nothing. What the names lead to decides, not how they are spelt.
std::optional<std::string> status_file_clash(const WatchArgs& args) {
  if (!args.status_file) return std::nullopt;
  const auto clash = [&args](std::string_view what) {
    return "The status file " + *args.status_file + " is the " + std::string(what) +
           " file; give --status-file a path of its own.";
  };
  if (name_one_file(*args.status_file, args.results)) return clash("results");
  if (!args.reference) return std::nullopt;
  if (name_one_file(*args.status_file, *args.reference)) return clash("reference");
  // A folder or a pattern: one of its files now, or one it would read once the status is there.
  Result<std::vector<std::string>> files =
      expand_input_paths(std::span<const std::string>(&*args.reference, 1));
  const bool listed = files.ok() && std::any_of(files->begin(), files->end(),
                                                [&args](const std::string& file) {
                                                  return name_one_file(*args.status_file, file);
                                                });
  if (listed || input_takes_in(*args.reference, *args.status_file)) {
    return "The status file " + *args.status_file + " is among the reference files of " +
           *args.reference + "; give --status-file a path of its own.";
  }
  return std::nullopt;
}

// The most configurations that the warning about uncounted trials names.
constexpr std::size_t kNamedUncountedConfigs = 10;

// After the last read, once: the configurations whose trials were read but not counted, as the
// monitor counts the candidate's only.
void warn_uncounted_configs(const ResultsFileCursor& cursor, const EarlyStopMonitor& monitor) {
  const std::vector<std::string>& configs = cursor.uncounted_configs;
  const std::optional<std::string>& candidate = monitor.options().candidate_config_id;
  if (configs.empty() || !candidate) return;
  std::string names;
  const std::size_t named = std::min(configs.size(), kNamedUncountedConfigs);
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) names += ", ";
    names += "\"" + configs[i] + "\"";
  }
  if (configs.size() > named) {
    names += " and " + std::to_string(configs.size() - named) + " more configurations";
  }
  const std::string warning = "⚠️ Counted only the candidate configuration \"" + *candidate +
                              "\" (set it with --config); trials of " + names +
                              " were not counted.";
  print_warnings(std::span<const std::string>(&warning, 1));
}

// The lines of the results file read last that do not parse, each named on standard error as it
// is read: its spend cannot be counted.
void warn_unparsed_lines(const WatchArgs& args, ResultsFileCursor& cursor) {
  for (const Error& reason : cursor.unparsed_reasons) {
    const std::string warning = "⚠️ Skipped a line of results file " + args.results +
                                " that does not parse: " + reason.message;
    print_warnings(std::span<const std::string>(&warning, 1));
  }
  cursor.unparsed_reasons.clear();
}

// Reads what the results file holds new, and names the lines that do not parse.
void read_results(const WatchArgs& args, ResultsFileCursor& cursor, EarlyStopMonitor& monitor,
                  EarlyStopDecision& decision, bool final) {
  read_new_result_lines(cursor, monitor, decision, final);
  warn_unparsed_lines(args, cursor);
}

// Sleeps `ms`, or less when a signal handler runs meanwhile: a signal to us is taken at once.
void nap_ms(std::uint64_t ms) {
  const timespec span{.tv_sec = static_cast<std::time_t>(ms / 1000),
                      .tv_nsec = static_cast<long>(ms % 1000 * 1000000)};
  ::nanosleep(&span, nullptr);
}

// The pace of the reads of the results: one each `--interval` (10 ms at least), counted from the
// last. Only the time since the last read is counted, so that no interval overflows the clock.
class ReadPacing {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ReadPacing(std::uint64_t interval_ms)
      : interval_ms_(std::max(interval_ms, kMinPollIntervalMs)), last_read_(Clock::now()) {}

  // How long to wait for the next look at the command: until the next read, kLookMs at most.
  std::uint64_t wait_ms(Clock::time_point now) const {
    return std::min(kLookMs, interval_ms_ - std::min(elapsed_ms(now), interval_ms_));
  }

  // Whether a read is due at `now`; the next interval begins with it.
  bool due(Clock::time_point now) {
    if (elapsed_ms(now) < interval_ms_) return false;
    last_read_ = now;
    return true;
  }

 private:
  std::uint64_t elapsed_ms(Clock::time_point now) const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_read_);
    return static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  }

  std::uint64_t interval_ms_;
  Clock::time_point last_read_;
};

// Sends `signal` to the command's whole process group, then SIGCONT: a member that is stopped
// (a read from the terminal stops a background group) would not take it before it runs again.
void signal_group(ChildProcess& child, int signal) {
  (void)child.terminate(signal, /*whole_group=*/true);
  (void)child.terminate(SIGCONT, /*whole_group=*/true);
}

// What following the command came to.
struct FollowOutcome {
  std::optional<ExitStatus> status;  // absent when it could not be read
  bool terminated = false;           // stopped by us after a stop decision
  bool signal_passed_on = false;     // a signal we received, or the terminal sent, went to it
};

// The terminal, the command's while it runs, with a sentinel in the command's group that tells
// us of the interrupts typed meanwhile: they reach that group and not ours. The sentinel joins
// the group before the terminal goes to it, so that no key is missed; started in the
// background, the terminal goes to the group once we are brought to the foreground.
class CommandTerminal {
 public:
  explicit CommandTerminal(pid_t group)
      : sentinel_(TerminalForeground::in_terminal_session() ? group : 0), foreground_(group) {}

  bool handed_over() const { return foreground_.handed_over(); }
  void pass_on_stop(int signal) { foreground_.pass_on_stop(signal); }

  // Whether the terminal sent the command's group an interrupt, quit or hang-up so far.
  bool interrupted() { return sentinel_.reported().has_value(); }

  // Takes the sentinel out of the group, so that only the command's own processes are left in
  // it. An interrupt that reached it before is still told by interrupted().
  void leave_group() { sentinel_.finish(); }

 private:
  TerminalSignalSentinel sentinel_;  // made first: in the group before the terminal goes to it
  TerminalForeground foreground_;
};

// With the terminal handed over, its interrupt keys reach the command instead of us: a command
// that such a signal ended counts as one that we passed the signal on to. The sentinel tells of
// those keys too; this holds where none could be made.
bool ended_by_terminal_signal(const CommandTerminal& terminal, const ExitStatus& status) {
  return terminal.handed_over() && status.kind == ExitStatus::Kind::kSignaled &&
         is_relayed_signal(status.value);
}

// Every ending, whatever began it, comes to SIGTERM to the whole group (an evaluation that
// catches it writes out the results it holds), the sentinel having left the group first. After
// a stop it comes at once; a SIGTERM that the relay passed on is that SIGTERM (the group does
// not get it twice); after another signal passed on, the command has a head start.
void begin_ending(GroupEnding& ending, CommandTerminal& terminal) {
  terminal.leave_group();
  ending.begin(GroupEnding::Clock::now());
}

void begin_ending_after_signal(GroupEnding& ending, CommandTerminal& terminal,
                               bool sigterm_passed_on) {
  terminal.leave_group();
  if (sigterm_passed_on) {
    ending.begin(GroupEnding::Clock::now(), /*sigterm_sent=*/true);
  } else {
    ending.begin_after_signal(GroupEnding::Clock::now(), kSignalHeadStart);
  }
}

// One look at the command, which has not ended before: a stop of its group is passed on as the
// terminal would pass it. Once it has ended, its status is noted and the sentinel leaves the
// group. Whether the command has ended.
bool look_at_command(ChildProcess& child, CommandTerminal& terminal, FollowOutcome& outcome) {
  Result<ChildPoll> polled = child.try_wait_or_stop();
  if (polled.ok() && !polled->ended) {
    if (polled->stopped_by) terminal.pass_on_stop(*polled->stopped_by);
    return false;
  }
  if (polled.ok()) outcome.status = polled->ended;
  // An interrupt that ended the command has reached the sentinel too: once it has left the
  // group, interrupted() tells whether the command ended by itself.
  terminal.leave_group();
  return true;
}

// Whether a signal was passed on to the command so far: one that we received, or one from the
// terminal that reached its group, or ended the command.
bool signal_reached_command(const SignalRelay& relay, CommandTerminal& terminal,
                            const FollowOutcome& outcome) {
  return relay.received() || terminal.interrupted() ||
         (outcome.status && ended_by_terminal_signal(terminal, *outcome.status));
}

ChildOptions command_options(const WatchArgs& args) {
  ChildOptions options;
  options.argv = shell_command_argv(args.command);
  options.stdin_mode = StdioMode::kInherit;
  options.stdout_mode = StdioMode::kInherit;
  options.stderr_mode = StdioMode::kInherit;
  options.new_process_group = true;
  return options;
}

// Runs the command and polls it until it has gone, reading the results each interval as they
// grow and ending the command's process group once the monitor decides to stop. A signal passed
// on to the group, or an interrupt typed at the terminal while the group has it, ends the group
// too, once the command has acted on it. An ending goes on until no process of the group is
// left: SIGTERM, a grace period, then SIGKILL. A command that ends by itself leaves what it
// started alone. Nothing waits longer than a look (kLookMs), whatever the interval: the
// command's end, a signal and the steps of an ending are taken at once. The signal relay lives
// exactly as long as the command is followed, and the terminal is the command's for that time
// too. A start failure is the error.
Result<FollowOutcome> follow_command(const WatchArgs& args, EarlyStopMonitor& monitor,
                                     ResultsFileCursor& cursor, EarlyStopDecision& decision) {
  using Clock = GroupEnding::Clock;
  SignalRelay relay;
  drain_results_fifo(cursor);  // a results FIFO is open before its writer comes
  flush_out();
  Result<ChildProcess> child = ChildProcess::spawn(command_options(args));
  if (!child.ok()) return child.error();
  relay.follow_group(child->pid());
  CommandTerminal terminal(child->pid());  // given back when this returns, before any report
  GroupEnding ending(child->pid(), {.grace = kEndingGrace, .kill_wait = kKillWait});

  ReadPacing pacing(args.interval);
  FollowOutcome outcome;
  bool command_ended = false;
  while (true) {
    if (std::optional<int> early = relay.take_unsent()) signal_group(*child, *early);
    if (!command_ended) command_ended = look_at_command(*child, terminal, outcome);
    if (signal_reached_command(relay, terminal, outcome)) {
      begin_ending_after_signal(ending, terminal, relay.received() == SIGTERM);
    }
    // Once the command's own process has ended, what a signal left of its group ends too.
    if (command_ended && ending.begun()) ending.begin(Clock::now());
    const bool group_ended = ending.poll(Clock::now());  // SIGTERM, SIGKILL once they are due
    if (command_ended && (!ending.begun() || group_ended)) break;
    nap_ms(pacing.wait_ms(Clock::now()));
    drain_results_fifo(cursor);  // its writer never waits for the next read
    if (pacing.due(Clock::now())) read_results(args, cursor, monitor, decision, /*final=*/false);
    // A results file that cannot be read leaves the run unwatched (its spending unchecked): it
    // is ended as after a stop.
    if ((decision.action != EarlyStopAction::CONTINUE || cursor.refusal) && !outcome.terminated) {
      outcome.terminated = true;
      begin_ending(ending, terminal);
    }
  }
  relay.follow_group(0);
  outcome.signal_passed_on = relay.received().has_value() || terminal.interrupted();
  // The run ends on that signal: its report must not wait for a reader that stopped.
  if (outcome.signal_passed_on) note_signal_passed_on();
  return outcome;
}

// A results file that cannot be watched (UTF-16 or UTF-32 text, no JSON Lines), or that could
// not be read at the last read, fails the run: the status file records no complete run. 1.
int refuse_results(const WatchArgs& args, StatusFile& status, const Error& why,
                   const EarlyStopDecision& decision) {
  status.write_final(decision, /*exited_by_itself=*/false, /*exit_code=*/1);
  print_error("Could not read results file " + args.results + ": " + why.message);
  return 1;
}

// After the last read, once: how many lines of the results file did not parse.
void warn_unparsed_count(const WatchArgs& args, const ResultsFileCursor& cursor) {
  const std::uint64_t count = cursor.unparsed_lines;
  if (count == 0) return;
  const std::string warning =
      "⚠️ Skipped " + std::to_string(count) + (count == 1 ? " line" : " lines") +
      " of results file " + args.results + (count == 1 ? " that does" : " that do") +
      " not parse: the trials and spend in " + (count == 1 ? "it" : "them") +
      " are not counted, and the run is not complete.";
  print_warnings(std::span<const std::string>(&warning, 1));
}

// The decision after the last read, the configurations not counted and the lines that did not
// parse first.
void report(const WatchArgs& args, const ResultsFileCursor& cursor,
            const EarlyStopMonitor& monitor, const EarlyStopDecision& decision) {
  warn_uncounted_configs(cursor, monitor);
  warn_unparsed_count(args, cursor);
  print_decision(decision, args.json);
}

int run_one_shot(const WatchArgs& args, StatusFile& status, EarlyStopMonitor& monitor,
                 ResultsFileCursor& cursor, EarlyStopDecision& decision) {
  // The file as it stands is all there is: its last line counts without a line feed, and a
  // first line too short to tell UTF-16 from UTF-32 (a file of the mark alone) tells its
  // encoding by the bytes it has, as for analyze.
  read_results(args, cursor, monitor, decision, /*final=*/true);
  if (cursor.refusal) return refuse_results(args, status, *cursor.refusal, decision);
  if (std::optional<Error> unread = results_read_failure(cursor)) {
    return refuse_results(args, status, *unread, decision);
  }
  report(args, cursor, monitor, decision);
  if (!status.write_final(decision, /*exited_by_itself=*/false, /*exit_code=*/0)) return 1;
  return stop_exit_code(decision.action);
}

int run_follow(const WatchArgs& args, StatusFile& status, EarlyStopMonitor& monitor,
               ResultsFileCursor& cursor, EarlyStopDecision& decision) {
  cursor.never_wait = true;  // the command's end and the signals are looked at between reads
  Result<FollowOutcome> followed = follow_command(args, monitor, cursor, decision);
  if (!followed.ok()) {
    status.write_final(decision, /*exited_by_itself=*/false, /*exit_code=*/1);
    print_err_line(paint_text(kRed, "Failed to start \"" + terminal_safe(args.command.front()) +
                                        "\": " + terminal_safe(followed.error().message)));
    return 1;
  }
  const FollowOutcome& outcome = *followed;

  read_results(args, cursor, monitor, decision, /*final=*/true);
  if (cursor.refusal) return refuse_results(args, status, *cursor.refusal, decision);
  // A command ended by a signal has no exit code to pass on.
  std::optional<int> exit_code;
  if (outcome.status && outcome.status->kind == ExitStatus::Kind::kExited) {
    exit_code = outcome.status->value;
  }
  // A results file that is missing (written elsewhere, say) or unreadable at the end judged
  // nothing of the run: it fails, unless a stop or the command's own failure tells more.
  if (std::optional<Error> unread = results_read_failure(cursor)) {
    const int failed = refuse_results(args, status, *unread, decision);
    if (outcome.terminated || decision.action != EarlyStopAction::CONTINUE) {
      return stop_exit_code(decision.action);
    }
    return exit_code.value_or(0) != 0 ? *exit_code : failed;
  }
  report(args, cursor, monitor, decision);
  const bool exited_by_itself =
      exit_code.has_value() && !outcome.terminated && !outcome.signal_passed_on;
  // Lines that did not parse hold trials and spend that were not counted: no complete run.
  const bool all_lines_read = cursor.unparsed_lines == 0;
  if (!status.write_final(decision, exited_by_itself && all_lines_read, exit_code.value_or(1))) {
    return 1;
  }

  if (outcome.terminated || decision.action != EarlyStopAction::CONTINUE) {
    return stop_exit_code(decision.action);
  }
  return exit_code.value_or(1);
}

}  // namespace

EarlyStopOptions early_stop_options_of(const WatchArgs& args) {
  return EarlyStopOptions{.baseline_config_id = args.baseline_config,
                          .candidate_config_id = args.config,
                          .alpha = args.alpha,
                          .min_paired_tasks = args.min_tasks,
                          .stop_when_better = args.stop_when_better,
                          .total_tasks = args.total_tasks,
                          .min_success_rate = args.min_acc,
                          .max_cost_per_success_usd = args.max_cost_per_success,
                          .max_spend_usd = args.max_spend};
}

std::vector<std::string> shell_command_argv(std::span<const std::string> words) {
  // "--": a shell text that begins with "-" is the text, not an option of the shell.
  if (words.size() == 1) return {"/bin/sh", "-c", "--", words.front()};
  // A program replaces the shell, so that a signal passed on reaches it alone and its own exit
  // code is the one read: a shell waiting for it would die of SIGTERM while the program caught
  // it. A builtin ("cd", "exit", "exec") runs in the shell, as it would without the exec. The
  // shell is named /bin/sh in its messages ("/bin/sh: 1: evl.py: not found"), as for one text.
  std::vector<std::string> argv = {
      "/bin/sh", "-c", "case $(command -v -- \"$1\") in */*) exec \"$@\";; esac; \"$@\"",
      "/bin/sh"};
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

int run_watch_command(WatchArgs args) {
  if (!args.reference && !args.min_acc && !args.max_cost_per_success && !args.max_spend) {
    print_error("Pass --reference and/or a threshold: --min-acc, --max-cost-per-success, "
                "--max-spend.");
    return 1;
  }

  if (std::optional<std::string> clash = status_file_clash(args)) {
    print_error(*clash);
    return 1;
  }
  StatusFile status(args.status_file);
  if (!status.write_not_complete()) return 1;

  std::vector<EvalTrial> reference_trials;
  if (args.reference) {
    // Named, so that it is not taken for a failure of the results file.
    std::optional<std::vector<EvalTrial>> loaded = load_command_trials(
        std::span<const std::string>(&*args.reference, 1), args.reference_format,
        "Error: Could not read reference " + terminal_safe(*args.reference));
    if (!loaded) return 1;
    reference_trials = std::move(*loaded);
  }

  Result<EarlyStopMonitor> monitor =
      create_early_stop_monitor(early_stop_options_of(args), reference_trials);
  if (!monitor.ok()) {
    print_error(monitor.error().message);
    return 1;
  }
  reference_trials = {};  // the monitor keeps what it needs

  EarlyStopDecision decision = decide_early_stop(*monitor);
  ResultsFileCursor cursor{.path = args.results, .format = args.format};
  if (args.command.empty()) return run_one_shot(args, status, *monitor, cursor, decision);
  return run_follow(args, status, *monitor, cursor, decision);
}

}  // namespace quarvel
