// Helpers for tests of signal handling: a signal's action set for one scope, a shell that leads
// a process group of its own, and waits (ten seconds at most) for a process to get where a
// signal sends it.
//
//   ScopedHandler ignored(SIGHUP, SIG_IGN);       // the previous action is back at the end
//   ChildProcess child = shell_group("sleep 60");
//   ASSERT_TRUE(reaches_state(child.pid(), 'T'));  // stopped
//   std::optional<ExitStatus> status = ended_within_ten_seconds(child);
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common/child_process.h"
#include "support/child_process.h"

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

// Whether process `pid` is in `state` (process_state's letter) within ten seconds.
inline bool reaches_state(pid_t pid, char state) {
  for (int i = 0; i < 2000 && process_state(pid) != state; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return process_state(pid) == state;
}

// The child's status once it has ended within ten seconds, else nothing (it still runs, or it
// cannot be waited for).
inline std::optional<ExitStatus> ended_within_ten_seconds(ChildProcess& child) {
  for (int i = 0; i < 2000; ++i) {
    Result<std::optional<ExitStatus>> polled = child.try_wait();
    if (!polled.ok()) return std::nullopt;
    if (*polled) return *polled;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

}  // namespace quarvel::testing
