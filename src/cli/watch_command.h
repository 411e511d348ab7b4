// `quarvel watch`: stop an evaluation run early. The trials that the evaluation appends to a
// JSON Lines results file go to the early-stop monitor, with reference results and thresholds.
//
//   quarvel watch results.jsonl --min-acc 0.8                      # one-shot: decide once
//   quarvel watch results.jsonl --reference base.json -- python eval.py --out results.jsonl
//
//   int code = run_watch_command(std::move(args));
//
// One-shot mode reads the complete lines once (a FIFO or a pipe to its end), prints the decision
// and returns 3 for a stop (0 for none, or for a stop because the candidate is better). Follow
// mode runs the command words through /bin/sh -c in a process group of their own (several words
// that name a program replace the shell by exec, so that its own exit code is read), polls the
// command and reads the new lines every --interval milliseconds (10 at least), and on a stop
// terminates the whole group, so an evaluation that the shell started as a process of its own
// ends too. An interrupt, termination, hang-up or quit signal that `watch` receives meanwhile is
// passed on to that group. After a stop the whole group gets SIGTERM at once; after an
// interrupt, hang-up or quit passed on, the command acts on it alone first (it may save its
// partial results and exit with its own code), and what is left of the group gets SIGTERM once
// the command's own process has ended, or a second after the signal. Then SIGKILL ends what is
// still running a few seconds after the stop or the signal, and `watch` goes on only once none
// of it runs. When standard input is a terminal in whose foreground `watch` runs, the
// command has the terminal while it runs, as a shell's job has: it can read it, and Ctrl-C,
// Ctrl-\ and Ctrl-Z reach it.
// An interrupt, quit or hang-up from the terminal counts as a signal passed on, whatever the
// command does with it (a small process of ours in the command's group hears it); a Ctrl-Z stops
// `watch` with the command.
// Once the command has gone, the rest of the file is read, the decision printed (after a warning
// that names the configurations whose trials were not counted, as only the candidate's are),
// and the exit code is 3 or 0 after a stop, else the command's own exit code (1 when it ended by
// a signal). A results file in UTF-16 or UTF-32, or whose first line that is not blank gives no
// trial (CSV, a pretty-printed JSON document), fails the run with exit code 1, its command
// ended as after a stop.
// --status-file records how the run ended; it is complete only when the command ran to its end
// by itself with exit code 0, nothing was stopped and no signal was passed on. It says "not
// complete" from the start, before anything is read; it may be neither the results nor the
// reference file, and a run whose status file holds an earlier status that cannot be replaced
// fails before it starts.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "analysis/early_stop_monitor.h"
#include "cli/cli_args.h"

namespace quarvel {

int run_watch_command(WatchArgs args);

// The monitor options that the command's options give.
EarlyStopOptions early_stop_options_of(const WatchArgs& args);

// The program and arguments that run the command words: a single word is the text of
// /bin/sh -c (it may be a whole shell command line, "cd evals && python run.py"); several words
// are the shell's own arguments, never read as shell, so every word reaches the program as one
// argument, whatever characters it holds, and a list that starts a program directly starts it
// here too (the system limits each argument's length, not only their sum). Several words that
// name a program are run by exec, the program in the shell's place (the same process, its
// group's leader); a builtin runs in the shell.
std::vector<std::string> shell_command_argv(std::span<const std::string> words);

}  // namespace quarvel
