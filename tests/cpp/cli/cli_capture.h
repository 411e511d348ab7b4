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

// Where a run's standard streams go instead of the capture files: a descriptor to write to
// (for example /dev/full), or kClosed for a stream that is not open at all.
struct StreamTargets {
  static constexpr int kCaptured = -1;
  static constexpr int kClosed = -2;
  int out = kCaptured;
  int err = kCaptured;
};

// Runs `quarvel` with `args` (the program name is added in front). A stream sent elsewhere by
// `targets` reads back as "".
inline CliRun run_quarvel(std::vector<std::string> args, StreamTargets targets = {}) {
  TempDir dir;
  const std::string out_path = (dir.path() / "out").string();
  const std::string err_path = (dir.path() / "err").string();
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = dup(STDOUT_FILENO);
  const int saved_err = dup(STDERR_FILENO);
  const auto redirect = [](int target, const std::string& capture, int stream) {
    if (target == StreamTargets::kClosed) {
      close(stream);
      return;
    }
    const int fd = target >= 0 ? dup(target)
                               : open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, stream);
    close(fd);
  };
  redirect(targets.out, out_path, STDOUT_FILENO);
  redirect(targets.err, err_path, STDERR_FILENO);

  args.insert(args.begin(), "quarvel");
  CliRun run;
  run.code = dispatch_command_line(std::move(args));

  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  // The stdio streams forget a failure of the run: later runs start clean.
  std::clearerr(stdout);
  std::clearerr(stderr);
  if (targets.out == StreamTargets::kCaptured) run.out = read_bytes(out_path);
  if (targets.err == StreamTargets::kCaptured) run.err = read_bytes(err_path);
  return run;
}

inline std::string data_path(const std::string& name) {
  return std::string(QUARVEL_TEST_DATA_DIR) + "/cli/" + name;
}

}  // namespace quarvel::testing
