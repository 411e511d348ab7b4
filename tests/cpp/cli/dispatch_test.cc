// The command line before any handler runs: help, version and every usage error, with their
// streams and exit codes, through dispatch_command_line as a user calls it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <optional>

#include <gtest/gtest.h>

#include "cli_capture.h"
#include "support/interrupt.h"
#include "support/signal_scope.h"

namespace quarvel {
namespace {

using testing::CliRun;
using testing::data_path;
using testing::run_quarvel;
using testing::StreamTargets;

// Which captured stream a row expects its text on.
enum class Stream { kOut, kErr };

// One row of an outcome table, judged by check_outcome, so that each test is a list of cases with
// no logic of its own.
struct OutcomeCase {
  std::string name;
  std::vector<std::string> args;
  int code;
  Stream stream;                        // where the text goes; the other stream stays empty
  std::vector<std::string> fragments;   // each must appear in the text
  // Defaulted so that rows with nothing to exclude can end after `fragments` in aggregate
  // initialization.
  std::vector<std::string> absent = {};  // none may appear
};

// Runs the row's arguments once and checks four things: the exit code, that the other stream is
// empty, that the chosen stream is not empty, and a substring test for each fragment. Substring
// tests pin neither the order nor the position of the fragments. A failure prints the whole text
// so that the row can be read without a rerun.
void check_outcome(const OutcomeCase& row) {
  SCOPED_TRACE(row.name);
  const CliRun run = run_quarvel(row.args);
  EXPECT_EQ(run.code, row.code);
  const std::string& text = row.stream == Stream::kOut ? run.out : run.err;
  const std::string& other = row.stream == Stream::kOut ? run.err : run.out;
  EXPECT_EQ(other, "");
  // Without this, a row whose fragments are all empty, or that lists none, would pass on silent
  // output.
  EXPECT_FALSE(text.empty());
  for (const std::string& fragment : row.fragments) {
    EXPECT_NE(text.find(fragment), std::string::npos) << "missing: " << fragment << "\nin:\n" << text;
  }
  for (const std::string& fragment : row.absent) {
    EXPECT_EQ(text.find(fragment), std::string::npos) << "unexpected: " << fragment << "\nin:\n" << text;
  }
}

// The exit-code sentence tells long help from short help: it is expected after `--help` and
// `help`, and it is listed as absent after `-h` and after the no-arguments usage error.
const std::string kExitCodes =
    "Exit codes: 0 pass, 1 gate failed or error, 2 usage error, 3 watch stopped the run early, "
    "130 interrupted (Ctrl-C).";

TEST(Dispatch, HelpGoesToStandardOutputWithExitZero) {
  // Every row exits 0 with its text on standard output. `-h` gives short help, which leaves out
  // hidden aliases, the exit codes and the texts of enumeration values, while `--help` includes
  // them. A help flag wins over a bad value that follows it. An alias asked for help prints the
  // usage line of the command it stands for, such as `pricing-gpu` under `pricing:gpu` and `prune`
  // under `prune-suite`.
  const OutcomeCase cases[] = {
      {"short root help", {"-h"}, 0, Stream::kOut,
       {"Quarvel: AI Cost-per-Successful-Task FinOps & Pareto Frontier Optimizer",
        "Usage: quarvel <COMMAND>", "  analyze ", "  prune-suite ", "  help ", "-V, --version"},
       {kExitCodes, "pricing-gpu", "pricing-set", "\n  prune "}},
      {"long root help", {"--help"}, 0, Stream::kOut, {kExitCodes, "Usage: quarvel <COMMAND>"}},
      {"help subcommand", {"help"}, 0, Stream::kOut, {kExitCodes}},
      {"help of a subcommand", {"help", "analyze"}, 0, Stream::kOut,
       {"Usage: quarvel analyze [OPTIONS] <files>...", "--min-sample <number>",
        "Evaluation results file(s), directories, or wildcard patterns", "[default: auto]"}},
      {"short subcommand help", {"analyze", "-h"}, 0, Stream::kOut,
       {"Usage: quarvel analyze [OPTIONS] <files>...", "--3d", "[default: auto]"},
       {"-V, --version"}},
      {"help before a bad value stops parsing", {"analyze", "--help", "--min-acc", "x"}, 0,
       Stream::kOut, {"Usage: quarvel analyze"}},
      {"help under baseline", {"baseline", "help", "save"}, 0, Stream::kOut,
       {"Usage: quarvel baseline save [OPTIONS] <RESULTS>", "[default: quarvel/baselines]"}},
      {"nested help subcommand", {"help", "baseline", "prune"}, 0, Stream::kOut,
       {"Usage: quarvel baseline prune [OPTIONS] --keep <number>"}},
      {"hidden alias help", {"pricing-gpu", "--help"}, 0, Stream::kOut,
       {"Usage: quarvel pricing:gpu [OPTIONS] --cluster <name> --model <model>"}},
      {"alias prune", {"prune", "-h"}, 0, Stream::kOut,
       {"Usage: quarvel prune-suite [OPTIONS] <files>...", "-o, --out <path>",
        "[possible values: true, false]"}},
      {"enumeration help texts in long help only", {"gate", "--help"}, 0, Stream::kOut,
       {"Possible values:", "- hard:", "Hard gatekeeper: exit 1 on regression or unmet thresholds (default)"}},
      {"enumeration listing in short help", {"gate", "-h"}, 0, Stream::kOut,
       {"[possible values: hard, informational, off]"}, {"Hard gatekeeper"}},
      {"help flag of the help subcommand", {"help", "-h"}, 0, Stream::kOut,
       {"Usage: quarvel help [COMMAND]...", "-h, --help"}},
      {"help flag after a name given to help", {"help", "baseline", "save", "--help"}, 0,
       Stream::kOut, {"Usage: quarvel baseline save [OPTIONS] <RESULTS>", "[default: manual]"}},
  };
  // check_outcome uses only EXPECT, so every row runs even after one fails, and SCOPED_TRACE names
  // the failing row.
  for (const OutcomeCase& row : cases) check_outcome(row);
}

// Every command that reads evaluation files lists the same names for --format, those of the
// OpenTelemetry format among them, in its short and its long help.
TEST(Dispatch, FormatHelpListsEveryFormatTheCommandTakes) {
  const std::string names = "auto, promptfoo, langsmith, braintrust, deepeval, csv, otel, quarvel";
  // The text after `Input format: ` is the whole list, so a command that drops a format fails.
  // prune-suite words its option differently, so its row looks for another sentence around the
  // same list.
  const std::string input_format = "Input format: " + names;
  const OutcomeCase cases[] = {
      {"analyze", {"analyze", "--help"}, 0, Stream::kOut, {input_format}},
      {"analyze short", {"analyze", "-h"}, 0, Stream::kOut, {input_format}},
      {"gate", {"gate", "--help"}, 0, Stream::kOut, {input_format}},
      {"ci", {"ci", "--help"}, 0, Stream::kOut, {input_format}},
      {"ci short", {"ci", "-h"}, 0, Stream::kOut, {input_format}},
      {"prune-suite", {"prune-suite", "--help"}, 0, Stream::kOut,
       {"Evaluation file format (" + names + ")"}},
  };
  for (const OutcomeCase& row : cases) check_outcome(row);
}

// The output is compared whole, newline included, rather than by fragment, for both spellings of
// the flag.
TEST(Dispatch, VersionIsTheNameAndNumber) {
  for (const char* flag : {"--version", "-V"}) {
    const CliRun run = run_quarvel({flag});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "quarvel 1.2642.0\n");
    EXPECT_EQ(run.err, "");
  }
}

// Every row exits 2 with its text on standard error and nothing on standard output. Subcommands
// and options are never matched by prefix and get a suggestion instead. `--color`, `--no-color`
// and a version flag after a subcommand are not options. A token that begins with a hyphen is not
// taken as the value after a space, so a negative value needs `=`. Enumeration values match case
// and blanks exactly. An option given twice is refused even across its two spellings or its short
// and long forms, and a flag refuses `=value`.
TEST(Dispatch, UsageErrorsGoToStandardErrorWithExitTwo) {
  const OutcomeCase cases[] = {
      {"no arguments: short help as an error", {}, 2, Stream::kErr,
       {"Usage: quarvel <COMMAND>", "  analyze "}, {kExitCodes}},
      {"baseline alone", {"baseline"}, 2, Stream::kErr,
       {"Usage: quarvel baseline <COMMAND>", "  save ", "  diff "}},
      {"misspelt subcommand", {"analyse", "x.json"}, 2, Stream::kErr,
       {"error: unrecognized subcommand 'analyse'", "a similar subcommand exists: 'analyze'",
        "For more information, try '--help'."}},
      {"abbreviated subcommand", {"anal", "x.json"}, 2, Stream::kErr,
       {"unrecognized subcommand 'anal'"}},
      {"unknown baseline subcommand", {"baseline", "sav"}, 2, Stream::kErr,
       {"unrecognized subcommand 'sav'", "Usage: quarvel baseline <COMMAND>"}},
      {"help of an unknown subcommand", {"help", "nope"}, 2, Stream::kErr,
       {"unrecognized subcommand 'nope'"}},
      {"unknown option", {"analyze", "x.json", "--bogus"}, 2, Stream::kErr,
       {"error: unexpected argument '--bogus' found", "Usage: quarvel analyze [OPTIONS] <files>..."}},
      {"abbreviated option", {"analyze", "x.json", "--js"}, 2, Stream::kErr,
       {"unexpected argument '--js' found", "a similar argument exists: '--json'"}},
      {"--no-color before the subcommand", {"--no-color", "analyze", "x.json"}, 2, Stream::kErr,
       {"unexpected argument '--no-color' found"}},
      {"--no-color after the subcommand", {"analyze", "x.json", "--no-color"}, 2, Stream::kErr,
       {"unexpected argument '--no-color' found"}},
      {"--color", {"analyze", "x.json", "--color"}, 2, Stream::kErr,
       {"unexpected argument '--color' found"}},
      {"-V after a subcommand", {"analyze", "-V"}, 2, Stream::kErr,
       {"unexpected argument '-V' found"}},
      {"--version after a subcommand", {"analyze", "x.json", "--version"}, 2, Stream::kErr,
       {"unexpected argument '--version' found"}},
      {"option of another subcommand", {"analyze", "x.json", "--gating-mode", "hard"}, 2,
       Stream::kErr, {"unexpected argument '--gating-mode' found"}},
      {"unknown short option", {"analyze", "x.json", "-x"}, 2, Stream::kErr,
       {"unexpected argument '-x' found"}},
      {"extra positional", {"baseline", "list", "extra"}, 2, Stream::kErr,
       {"unexpected argument 'extra' found"}},
      {"option without its value", {"analyze", "x.json", "--min-acc"}, 2, Stream::kErr,
       {"error: a value is required for '--min-acc <number>' but none was supplied"}},
      {"hyphen token is not a value", {"prune-suite", "a.json", "--min-trials", "-1"}, 2,
       Stream::kErr,
       {"a value is required for '--min-trials <number>' but none was supplied",
        "to pass '-1' as a value, use '--min-trials=-1'"}},
      {"negative number needs =", {"pricing:set", "--model", "m", "--provider", "p", "--prompt",
                                   "1", "--completion", "2", "--context", "-1"},
       2, Stream::kErr, {"a value is required for '--context <number>'"}},
      {"value refused by the number parser", {"prune-suite", "a.json", "--min-pass", "abc"}, 2,
       Stream::kErr,
       {"error: invalid value 'abc' for '--min-pass <number>': \"abc\" is not a number"}},
      {"empty number", {"prune-suite", "a.json", "--min-pass="}, 2, Stream::kErr,
       {"invalid value '' for '--min-pass <number>': \"\" is not a number"}},
      {"NaN is not a number", {"analyze", "a.json", "--min-acc=NaN"}, 2, Stream::kErr,
       {"\"NaN\" is not a number"}},
      {"negative count", {"analyze", "a.json", "--min-sample=-1"}, 2, Stream::kErr,
       {"invalid value '-1' for '--min-sample <number>': \"-1\" must be a non-negative integer"}},
      {"count that is not an integer", {"watch", "r.jsonl", "--interval", "soon"}, 2,
       Stream::kErr, {"invalid value 'soon' for '--interval <ms>': \"soon\" is not an integer"}},
      {"unknown format", {"analyze", "a.json", "--format", "OTEL"}, 2, Stream::kErr,
       {"invalid value 'OTEL' for '--format <format>': Unknown format \"OTEL\". Use one of: auto, "
        "promptfoo, langsmith, braintrust, deepeval, csv, quarvel, opentelemetry."}},
      {"format with a blank", {"analyze", "a.json", "--format= csv"}, 2, Stream::kErr,
       {"Unknown format \" csv\"."}},
      {"enumeration value in the wrong case", {"gate", "a.json", "--config", "c", "--gating-mode", "Hard"},
       2, Stream::kErr,
       {"invalid value 'Hard' for '--gating-mode <GATING_MODE>'",
        "[possible values: hard, informational, off]", "a similar value exists: 'hard'"}},
      {"boolean value", {"prune-suite", "a.json", "--by-entropy", "no"}, 2, Stream::kErr,
       {"invalid value 'no' for '--by-entropy <BY_ENTROPY>'", "[possible values: true, false]"}},
      {"boolean without its value", {"prune-suite", "a.json", "--by-entropy"}, 2, Stream::kErr,
       {"a value is required for '--by-entropy <BY_ENTROPY>'"}},
      {"missing required option", {"gate", "a.json"}, 2, Stream::kErr,
       {"error: the following required arguments were not provided:", "  --config <id>",
        "Usage: quarvel gate [OPTIONS] --config <id> <files>..."}},
      {"missing positional list", {"analyze", "--json"}, 2, Stream::kErr,
       {"the following required arguments were not provided:", "  <files>..."}},
      {"several missing, listed together", {"pricing:set", "--model", "m"}, 2, Stream::kErr,
       {"  --provider <provider>", "  --prompt <number>", "  --completion <number>"}},
      {"missing --keep", {"baseline", "prune"}, 2, Stream::kErr, {"  --keep <number>"}},
      {"flag twice", {"analyze", "a.json", "--json", "--json"}, 2, Stream::kErr,
       {"error: the argument '--json' cannot be used multiple times"}},
      {"option twice in two spellings", {"analyze", "a.json", "--min-acc", "0.5", "--min-acc=0.6"},
       2, Stream::kErr, {"the argument '--min-acc <number>' cannot be used multiple times"}},
      {"short and long form of one option", {"prune-suite", "a.json", "-o", "x", "--out", "y"}, 2,
       Stream::kErr, {"the argument '--out <path>' cannot be used multiple times"}},
      {"flag with a value", {"analyze", "a.json", "--json=yes"}, 2, Stream::kErr,
       {"unexpected value 'yes' for '--json' found"}},
      {"invalid UTF-8", {"analyze", "a\xff.json"}, 2, Stream::kErr, {"invalid UTF-8"}},
      {"no subcommand after --", {"--"}, 2, Stream::kErr,
       {"requires a subcommand but one was not provided"}},
  };
  for (const OutcomeCase& row : cases) check_outcome(row);
}

// A rate that no file can hold or that would pay for a run, a throughput that prices nothing and
// a date that compares as no date are refused before any file is touched.
TEST(Dispatch, OutOfRangeRatesAndDatesThatAreNoDatesAreUsageErrors) {
  // A file that no command could write, should one get past the parser.
  const std::string nowhere = "--file=/dev/null/rates.json";
  // Each prefix leaves out the rate options, which each row appends, so that the option under test
  // is the only value out of range.
  const std::vector<std::string> set = {"pricing:set", nowhere, "--model", "m", "--provider", "p"};
  const std::vector<std::string> gpu = {"pricing:gpu", nowhere, "--cluster", "c", "--model", "m"};
  // `head` is taken by value, so `set` and `gpu` stay the same from row to row. For example,
  // `with(set, {"--prompt", "1"})` gives the six tokens of `set` followed by two more.
  const auto with = [](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // "1e309" overflows to infinity and is refused as not finite rather than as not a number. A
  // throughput or utilization of 0 is refused as not positive, while an hourly cost only has to be
  // non-negative. A date must be a real calendar day, so 2027-02-30 fails even though its shape is
  // right. The first as-of row checks the whole message through its closing hint.
  const OutcomeCase cases[] = {
      {"infinite prompt rate", with(set, {"--prompt", "1e309", "--completion", "1"}), 2,
       Stream::kErr,
       {"error: invalid value '1e309' for '--prompt <number>': \"1e309\" is not a finite number"}},
      {"negative rates", with(set, {"--prompt=-3", "--completion=-1"}), 2, Stream::kErr,
       {"invalid value '-3' for '--prompt <number>': \"-3\" must be a non-negative number"}},
      {"negative completion rate", with(set, {"--prompt", "1", "--completion=-1"}), 2,
       Stream::kErr, {"'--completion <number>': \"-1\" must be a non-negative number"}},
      {"infinite cache rate", with(set, {"--prompt", "1", "--completion", "1", "--cached",
                                         "Infinity"}),
       2, Stream::kErr, {"'--cached <number>': \"Infinity\" is not a finite number"}},
      {"negative reasoning rate", with(set, {"--prompt", "1", "--completion", "1",
                                             "--reasoning=-0.5"}),
       2, Stream::kErr, {"'--reasoning <number>': \"-0.5\" must be a non-negative number"}},
      {"no throughput", with(gpu, {"--hourly-cost", "20", "--tokens-per-sec", "0"}), 2,
       Stream::kErr, {"'--tokens-per-sec <number>': \"0\" must be a positive number"}},
      {"no utilization", with(gpu, {"--hourly-cost", "20", "--tokens-per-sec", "9",
                                    "--utilization", "0"}),
       2, Stream::kErr, {"'--utilization <number>': \"0\" must be a positive number"}},
      {"infinite throughput", with(gpu, {"--hourly-cost", "20", "--tokens-per-sec", "Infinity"}),
       2, Stream::kErr, {"'--tokens-per-sec <number>': \"Infinity\" is not a finite number"}},
      {"negative hourly cost", with(gpu, {"--hourly-cost=-20", "--tokens-per-sec", "9"}), 2,
       Stream::kErr, {"'--hourly-cost <number>': \"-20\" must be a non-negative number"}},
      {"as-of of pricing", {"pricing", "--as-of", "01/01/2027"}, 2, Stream::kErr,
       {"error: invalid value '01/01/2027' for '--as-of <date>': \"01/01/2027\" is not a date "
        "in the form YYYY-MM-DD\n\nFor more information, try '--help'."}},
      {"empty as-of", {"pricing", "--as-of="}, 2, Stream::kErr,
       {"\"\" is not a date in the form YYYY-MM-DD"}},
      {"as-of of analyze", {"analyze", "a.json", "--reprice", "--as-of", "1 Jan 2027"}, 2,
       Stream::kErr, {"'--as-of <date>': \"1 Jan 2027\" is not a date in the form YYYY-MM-DD"}},
      {"as-of of gate", {"gate", "a.json", "--config", "c", "--as-of", "yesterday"}, 2,
       Stream::kErr, {"\"yesterday\" is not a date in the form YYYY-MM-DD"}},
      {"as-of of ci", {"ci", "a.json", "--as-of", "2027-02-30"}, 2, Stream::kErr,
       {"\"2027-02-30\" is not a date in the form YYYY-MM-DD"}},
  };
  for (const OutcomeCase& row : cases) check_outcome(row);
}

// The same usage error before and after a successful call in one process must give the same code
// and the same text, so nothing the parser saw in one call carries into the next.
TEST(Dispatch, TwoCallsInOneProcessAreSeparateRuns) {
  const CliRun first = run_quarvel({"analyze", "a.json", "--json", "--json"});
  const CliRun second = run_quarvel({"--version"});
  const CliRun third = run_quarvel({"analyze", "a.json", "--json", "--json"});
  EXPECT_EQ(first.code, 2);
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(third.code, 2);
  // Compared whole, so a suggestion or a count left over from the first call would show up as a
  // difference.
  EXPECT_EQ(first.err, third.err);
}

// A descriptor that closes itself.
struct OwnedFd {
  // A negative value means there is nothing to close. close_reader sets it to -1 after closing, so
  // the destructor does not close the descriptor a second time.
  int fd;
  ~OwnedFd() {
    if (fd >= 0) close(fd);
  }
};

// Output that could not be written is a failed run, whatever the command: a step that reads the
// output must not take an empty or cut file for a result.
TEST(Dispatch, AFailedWriteFailsTheRun) {
  // Every write to /dev/full fails with ENOSPC. That makes a write failure certain without filling
  // a real disk.
  const OwnedFd full{open("/dev/full", O_WRONLY | O_CLOEXEC)};
  ASSERT_GE(full.fd, 0);
  const std::string results = data_path("three_configs.json");
  // `targets` sends standard output or standard error of one run to the full device. `err` is the
  // exact text expected on the captured standard error.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    StreamTargets targets;
    int code;
    std::string err;
  };
  // The reason after the colon is the system's text for the failed write. The closed-descriptor
  // row shows it changes with the error.
  const std::string no_space = "Error: could not write the output: No space left on device\n";
  // When standard output fails, the message goes to standard error with exit 1. When standard
  // error itself is the full device, nothing can be reported, so the captured text is empty but
  // the code still shows the failure. A usage error keeps its 2, and a run that had nothing to
  // write to the full device still exits 0.
  const Case cases[] = {
      {"version on a full disk", {"--version"}, {.out = full.fd}, 1, no_space},
      {"help on a full disk", {"--help"}, {.out = full.fd}, 1, no_space},
      {"JSON document on a full disk", {"analyze", results, "--json"}, {.out = full.fd}, 1,
       no_space},
      {"report on a full disk", {"analyze", results}, {.out = full.fd}, 1, no_space},
      {"version on a closed standard output", {"--version"}, {.out = StreamTargets::kClosed}, 1,
       "Error: could not write the output: Bad file descriptor\n"},
      // The warning about missing steps cannot be written: still a failure, with nothing to say.
      {"warning on a full disk", {"analyze", results, "--by-step"}, {.err = full.fd}, 1, ""},
      // A failure that already has its code keeps it.
      {"usage error on a full disk", {"analyze"}, {.err = full.fd}, 2, ""},
      // Nothing needed writing: nothing failed.
      {"no warning to write", {"analyze", results}, {.err = full.fd}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun run = run_quarvel(c.args, c.targets);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.err, c.err);
  }
}

// A reader that stops early (`quarvel analyze big.json | head`) ends the run without a message.
// The interpreter ignores SIGPIPE, so the writes fail with EPIPE instead of ending the process.
TEST(Dispatch, AReaderThatClosedThePipeEndsTheRunQuietly) {
  // Closing the reading end at once leaves a pipe with no reader, so the first write to it fails.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const OwnedFd write_end{ends[1]};
  // SIGPIPE is ignored only around the run and restored at once, so later tests see the
  // disposition they started with.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  const CliRun run = run_quarvel({"analyze", data_path("three_configs.json"), "--json"},
                                 {.out = write_end.fd});
  std::signal(SIGPIPE, previous);
  // A failed run with code 1, but with no message, unlike a full disk.
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "");
}

// A Ctrl-C ends a run that waits with the exit code 130, and nothing more goes to standard output:
// neither a report nor a message about the output the interrupt cut short. Standard error says
// "Interrupted." and nothing of the failure the interrupt made ("Interrupted system call").
TEST(Dispatch, AnInterruptedRunExitsWith130) {
  // A FIFO under the name of an input file: opening it for reading waits until a writer appears,
  // and that is the wait the interrupt has to end.
  testing::TempDir dir;
  const std::string fifo = dir / "trials.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A document of megabytes, far more than one write takes.
  std::string trials = "[";
  // Three thousand records with distinct ids "c0" to "c2999", which give the JSON output its bulk.
  for (int k = 0; k < 3000; ++k) {
    trials += (k > 0 ? "," : "") + std::string(R"({"configId":"c)") + std::to_string(k) +
              R"(","costUsd":1,"passed":true})";
  }
  const std::string big = dir.write("big.json", trials + "]");
  // A pipe nobody reads: the document fills it and waits with part of it written. Closing the
  // reading end ends the wait, with EPIPE rather than SIGPIPE meanwhile.
  int ends[2];
  // O_CLOEXEC keeps both ends from being inherited if a process is started.
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  // Not const, because close_reader closes it and sets it to -1.
  OwnedFd read_end{ends[0]};
  const OwnedFd write_end{ends[1]};
  const auto previous_sigpipe = std::signal(SIGPIPE, SIG_IGN);
  // Shared by the two pipe rows as their `unblock` action. Setting -1 keeps the OwnedFd destructor
  // from closing the descriptor again.
  const auto close_reader = [&] {
    close(read_end.fd);
    read_end.fd = -1;
  };
  // `unblock` is handed to interrupt_while_waiting together with the run. It is what ends the
  // run's wait, so the run can finish and be checked.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    StreamTargets targets;
    std::string err;
    std::function<void()> unblock;
  };
  const Case cases[] = {
      {"an input FIFO without a writer", {"analyze", fifo}, {}, "Interrupted.\n",
       [&] {
         // With O_NONBLOCK, opening the FIFO for writing does not wait. Writing "[]" gives the
         // waiting run an empty array, and closing the writer gives it end of file. `(void)!`
         // discards the result of write.
         const OwnedFd writer{open(fifo.c_str(), O_WRONLY | O_NONBLOCK)};
         (void)!write(writer.fd, "[]", 2);
       }},
      {"standard output a full pipe", {"analyze", big, "--json"}, {.out = write_end.fd},
       "Interrupted.\n", close_reader},
      // `quarvel analyze big.json --json 2>&1 | reader` whose reader stopped: the line that says
      // so waits for the full pipe a short while only, and is not written.
      {"standard output and error one full pipe", {"analyze", big, "--json"},
       {.out = write_end.fd, .err = write_end.fd}, "", close_reader},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // An empty result means the run did not return, as the assertion's message says, which would
    // otherwise hang the test.
    const std::optional<CliRun> run = testing::interrupt_while_waiting<CliRun>(
        [&] { return run_quarvel(row.args, row.targets); }, row.unblock);
    ASSERT_TRUE(run.has_value()) << "still waiting 20 s after the interrupt";
    EXPECT_EQ(run->code, 130);
    // Standard output must stay empty: no partial report and no message about the cut-short write.
    EXPECT_EQ(run->out, "");
    EXPECT_EQ(run->err, row.err);
  }
  std::signal(SIGPIPE, previous_sigpipe);
}

// The calls of the host's own handler of a termination signal.
std::atomic<int> host_terminations{0};
// Stands in for a handler installed by the program hosting the run. It only increments the atomic
// counter, which the run lambda reads.
extern "C" void note_termination(int) { host_terminations.fetch_add(1); }

// SIGTERM, SIGHUP and SIGQUIT end a run as a Ctrl-C does, with the same message and 128 plus the
// signal's number; the host's own handler hears of the signal once, by the time the run is over.
TEST(Dispatch, ATerminationSignalEndsTheRunAsCtrlCDoesThenReachesTheHost) {
  // The same FIFO wait as in the Ctrl-C test, so each signal arrives while the run is blocked
  // opening its input.
  testing::TempDir dir;
  const std::string fifo = dir / "trials.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // SIGINT comes first in the list, so its standard error is recorded before the other signals are
  // compared with it.
  std::string ctrl_c_err;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    // Installs note_termination for this signal for one iteration only, and restores the previous
    // handler when the iteration ends.
    testing::ScopedHandler host(signal, note_termination);
    // Reset per signal, so each iteration counts only the calls from its own signal.
    host_terminations = 0;
    // -1 marks that it was never read. It is read right after run_quarvel returns and before
    // interrupt_while_waiting does, so it counts what the host had heard by the end of the run.
    int heard_during_run = -1;
    const std::optional<CliRun> run = testing::interrupt_while_waiting<CliRun>(
        [&] {
          CliRun done = run_quarvel({"analyze", fifo});
          heard_during_run = host_terminations.load();
          return done;
        },
        [&] {
          const OwnedFd writer{open(fifo.c_str(), O_WRONLY | O_NONBLOCK)};
          (void)!write(writer.fd, "[]", 2);
        },
        signal);
    ASSERT_TRUE(run.has_value()) << "still waiting 20 s after the signal";
    // For example, SIGINT (2) gives 130, SIGHUP (1) gives 129, SIGQUIT (3) gives 131 and SIGTERM
    // (15) gives 143.
    EXPECT_EQ(run->code, 128 + signal);
    EXPECT_EQ(run->out, "");
    if (signal == SIGINT) ctrl_c_err = run->err;
    EXPECT_FALSE(run->err.empty());
    // All four signals must leave the same standard error that the SIGINT run left.
    EXPECT_EQ(run->err, ctrl_c_err);
    EXPECT_EQ(heard_during_run, 1);  // SIGINT when it came, the others as the run returned
  }
}

}  // namespace
}  // namespace quarvel
