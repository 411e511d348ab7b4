// The entry of the quarvel command line.
//
//   int code = dispatch_command_line({"quarvel", "analyze", "results.json"});
//
// Element 0 is the program name (its final path component is shown in usage and help). Writes to
// standard output and standard error and reports every outcome through the exit code: 0 pass,
// 1 gate failed or error, 2 usage error, 3 watch stopped the run early. Never ends the process.
#pragma once

#include <string>
#include <vector>

namespace quarvel {

int dispatch_command_line(std::vector<std::string> argv);

}  // namespace quarvel
