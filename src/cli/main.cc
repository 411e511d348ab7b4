// A native entry over the command-line dispatcher (tests and benchmarks run it as a process).
#include <string>
#include <vector>

#include "cli/dispatch.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return quarvel::dispatch_command_line(std::move(args));
}
