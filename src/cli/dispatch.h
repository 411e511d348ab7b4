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
#pragma once

#include <string>
#include <vector>

namespace quarvel {

int dispatch_command_line(std::vector<std::string> argv);

}  // namespace quarvel
