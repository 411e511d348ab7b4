// The entry of the quarvel command line.
//
//   int code = dispatch_command_line({"quarvel", "analyze", "results.json"});
//
// Element 0 is the program name (its final path component is shown in usage and help). Writes to
// standard output and standard error and reports every outcome through the exit code: 0 pass,
// 1 gate failed or error, 2 usage error, 3 watch stopped the run early. Never ends the process
// and never throws: running out of memory is "Error: out of memory" and 1. A write that failed
// turns a 0 into 1, with "Error: could not write the output: {reason}" on standard error while
// that still works (no message when a reader closed the pipe early).
//
// The run is one interrupt scope (common/interrupt.h): a Ctrl-C (SIGINT), SIGTERM, SIGHUP or
// SIGQUIT ends any wait of the command (a FIFO, a pipe, a server, git) and the command fails on
// its way, removing its temporary files and ending its children; the exit code is then 128 plus
// the signal's number (130 for SIGINT), whatever the command returned, nothing more is written
// to standard output, and standard error gets the one line "Interrupted." instead of the
// command's failure messages, if it takes the line within a second (a pipe that nobody reads
// any more, as in `quarvel ... 2>&1 | reader`, holds up neither the run nor the process).
// dispatch_command_line then hands SIGTERM, SIGHUP and SIGQUIT to the process's own disposition
// (hand_interrupt_to_host, common/interrupt.h): by default the process ends by the signal, as
// its caller expects. A signal that the process ignores stays ignored; `watch` passes these
// signals on to its command itself.
//
//   DispatchOutcome run = dispatch_command_line_outcome({"quarvel", "analyze", "fifo"});
//   if (run.interrupted()) ...   // run.exit_code == 128 + run.signal
//   hand_interrupt_to_host(run.signal);   // once the caller is ready for the host's action
#pragma once

#include <string>
#include <vector>

namespace quarvel {

int dispatch_command_line(std::vector<std::string> argv);

struct DispatchOutcome {
  int exit_code = 0;
  int signal = 0;  // the one that ended the run: SIGINT, SIGTERM, SIGHUP or SIGQUIT; 0 for none

  // Whether a signal ended the run; exit_code is 128 + signal then.
  bool interrupted() const noexcept { return signal != 0; }
};

// dispatch_command_line that also tells whether the run was interrupted, and leaves the signal
// to the caller.
DispatchOutcome dispatch_command_line_outcome(std::vector<std::string> argv);

}  // namespace quarvel
