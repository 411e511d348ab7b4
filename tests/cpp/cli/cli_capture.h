// Runs the command line in-process with standard output and standard error captured at the
// descriptor level, as a user sees them.
//
//   CliRun run = run_quarvel({"analyze", "results.json"});
//   EXPECT_EQ(run.code, 0);
//   EXPECT_EQ(run.err, "");
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace quarvel::testing {

// Colour is decided once per process, on first use: switch it off before any test runs.
inline const bool kColorOff = [] {
  setenv("NO_COLOR", "1", 1);
  return true;
}();

struct CliRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs `quarvel` with `args` (the program name is added in front).
inline CliRun run_quarvel(std::vector<std::string> args) {
  TempDir dir;
  const std::string out_path = (dir.path() / "out").string();
  const std::string err_path = (dir.path() / "err").string();
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = dup(STDOUT_FILENO);
  const int saved_err = dup(STDERR_FILENO);
  const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out_fd, STDOUT_FILENO);
  dup2(err_fd, STDERR_FILENO);
  close(out_fd);
  close(err_fd);

  args.insert(args.begin(), "quarvel");
  CliRun run;
  run.code = dispatch_command_line(std::move(args));

  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  run.out = read_bytes(out_path);
  run.err = read_bytes(err_path);
  return run;
}

inline std::string data_path(const std::string& name) {
  return std::string(QUARVEL_TEST_DATA_DIR) + "/cli/" + name;
}

}  // namespace quarvel::testing
