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
// The run is one interrupt scope (common/interrupt.h): a Ctrl-C (SIGINT) ends any wait of the
// command (a FIFO, a pipe, a server, git) and the command fails on its way; the exit code is then
// 130, whatever the command returned, nothing more is written to standard output, and standard
// error gets the one line "Interrupted." instead of the command's failure messages. A SIGINT
// that the process ignores stays ignored; `watch` passes the signal on to its command itself.
//
//   DispatchOutcome run = dispatch_command_line_outcome({"quarvel", "analyze", "fifo"});
//   if (run.interrupted) ...   // run.exit_code == 130
#pragma once

#include <string>
#include <vector>

namespace quarvel {

int dispatch_command_line(std::vector<std::string> argv);

struct DispatchOutcome {
  int exit_code = 0;
  bool interrupted = false;  // a SIGINT ended the run; exit_code is 130
};

// dispatch_command_line that also tells whether the run was interrupted.
DispatchOutcome dispatch_command_line_outcome(std::vector<std::string> argv);

}  // namespace quarvel
