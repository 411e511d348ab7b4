// Helpers for tests of signal handling: a signal's action set for one scope, and a shell that
// leads a process group of its own.
//
//   ScopedHandler ignored(SIGHUP, SIG_IGN);       // the previous action is back at the end
//   ChildProcess child = shell_group("sleep 60");
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>

#include "common/child_process.h"

namespace quarvel::testing {

using Handler = void (*)(int);

// Sets `handler` for `signal` and puts the previous action back at the end of the scope.
class ScopedHandler {
 public:
  ScopedHandler(int signal, Handler handler) : signal_(signal) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, &previous_);
  }
  ScopedHandler(const ScopedHandler&) = delete;
  ScopedHandler& operator=(const ScopedHandler&) = delete;
  ~ScopedHandler() { sigaction(signal_, &previous_, nullptr); }

 private:
  int signal_;
  struct sigaction previous_{};
};

// A shell running `script` as the leader of a process group of its own, its standard error
// ours and its standard output as `stdout_mode` says.
inline ChildProcess shell_group(const std::string& script,
                                StdioMode stdout_mode = StdioMode::kPipe) {
  ChildOptions options;
  options.argv = {"/bin/sh", "-c", script};
  options.stdout_mode = stdout_mode;
  options.stderr_mode = StdioMode::kInherit;
  options.new_process_group = true;
  Result<ChildProcess> child = ChildProcess::spawn(options);
  EXPECT_TRUE(child.ok()) << child.error().message;
  return std::move(child).value();
}

}  // namespace quarvel::testing
