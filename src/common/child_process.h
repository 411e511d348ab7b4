// Child processes: started from an argument vector (never through a shell), owned by a move-only
// handle that waits for the child when it goes out of scope.
//
//   ChildOptions options{.argv = {"git", "rev-parse", "HEAD"}, .working_directory = dir};
//   Result<ChildOutput> out = run_child(options);        // both outputs drained at once
//   if (out.ok() && succeeded(out->status)) use(out->stdout_bytes);
//
//   // A long-running command in its own process group, polled and stopped from outside:
//   Result<ChildProcess> child = ChildProcess::spawn({.argv = {"/bin/sh", "-c", command},
//       .stdin_mode = StdioMode::kInherit, .stdout_mode = StdioMode::kInherit,
//       .stderr_mode = StdioMode::kInherit, .new_process_group = true});
//   while (!*child->try_wait()) { ...; child->terminate(SIGTERM, /*whole_group=*/true); }
//
// The host may be a multi-threaded interpreter: the child is started with posix_spawnp (no
// fork of a threaded process), every pipe is made close-on-exec and the child closes every
// descriptor above 2, so no descriptor of the host, nor a pipe of another thread's child, leaks
// into it. In the child SIGPIPE and SIGXFSZ are back at their default action and no signal is
// blocked, whatever the host set for itself. Writing to a child that stopped reading is never
// fatal to the host: the write fails with EPIPE and the signal it raises is discarded.
//
// A command that is interrupted (common/interrupt.h) starts no child, and one that is interrupted
// while it waits for a child (communicate, wait) ends it: SIGTERM (to its whole group when it
// leads one), up to a second to end by itself, then SIGKILL. Only the child is waited for, not
// the end of its outputs, which a process it started may still hold open; the call then fails
// with EINTR's text, "Interrupted system call".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quarvel {

// Where one standard stream of the child goes.
enum class StdioMode : std::uint8_t {
  kInherit,  // the parent's own stream
  kPipe,     // a pipe to the parent
  kNull,     // the null device
};

// One variable set in the child's environment.
struct EnvVar {
  std::string name;
  std::string value;
};

struct ChildOptions {
  // argv[0] is the program: a bare name is looked up on the search path (PATH of this process),
  // a name holding "/" is used as it stands. Must not be empty.
  std::vector<std::string> argv;
  // Where the child runs; empty means the parent's current directory.
  std::string working_directory;
  // The parent's whole environment with each of these set on top of it, in order.
  std::vector<EnvVar> env;
  StdioMode stdin_mode = StdioMode::kNull;
  StdioMode stdout_mode = StdioMode::kPipe;
  StdioMode stderr_mode = StdioMode::kPipe;
  // The child leads a new process group (its id is the child's pid), so that terminate() can
  // reach everything it started.
  bool new_process_group = false;
};

// How a child ended: a normal exit with its code, or death by a signal.
struct ExitStatus {
  enum class Kind : std::uint8_t { kExited, kSignaled };
  Kind kind = Kind::kExited;
  int value = 0;  // the exit code (0 to 255) or the signal number

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// What a look at a child found: its end, or a stop (each stop is told once), or neither while it
// runs.
struct ChildPoll {
  std::optional<ExitStatus> ended;
  std::optional<int> stopped_by;  // the signal that stopped it
};

// A normal exit with code 0.
bool succeeded(const ExitStatus& status);

struct ChildOutput {
  ExitStatus status;
  std::string stdout_bytes;  // empty unless standard output was piped
  std::string stderr_bytes;  // empty unless standard error was piped
};

class ChildProcess {
 public:
  // Starts the child. Fails with the operating system's text ("No such file or directory") when
  // the program cannot be found or run, or the working directory cannot be entered.
  static Result<ChildProcess> spawn(const ChildOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Closes the pipes that are still open, then waits for the child unless it was waited for
  // already; a child that is still running is waited for, not killed.
  ~ChildProcess();

  pid_t pid() const noexcept { return pid_; }

  // The parent's ends of the pipes, -1 for a stream that is not piped or already closed.
  int stdin_fd() const noexcept { return stdin_fd_; }
  int stdout_fd() const noexcept { return stdout_fd_; }
  int stderr_fd() const noexcept { return stderr_fd_; }
  void close_stdin() noexcept;

  // Writes `input` to the child's standard input when it is piped, then closes it (also for an
  // empty input, so the child sees its end); reads the piped outputs to their ends at the same
  // time (neither waits for the other to finish); then waits for the child. A child that stops
  // reading early only cuts the input short; its exit status tells the rest. Fails with a text
  // naming the stream when reading breaks, or with the operating system's text when waiting does.
  Result<ChildOutput> communicate(std::string_view input = {});

  // Nothing while the child runs; its status once it has ended (reaped on the first such call).
  Result<std::optional<ExitStatus>> try_wait();
  // try_wait that also tells when the child has been stopped by a signal since the last look.
  Result<ChildPoll> try_wait_or_stop();
  // Blocks until the child has ended.
  Result<ExitStatus> wait();

  // Sends `signal` to the child, or to its whole process group when it was started in one of its
  // own and `whole_group` is set. Nothing is sent once the child has been waited for (its pid
  // may belong to another process by then); a process already gone is not an error.
  Result<void> terminate(int signal = SIGTERM, bool whole_group = false);

 private:
  ChildProcess() = default;
  void release() noexcept;
  Result<ChildPoll> poll_status(int wait_flags);
  // Ends the child after an interrupt and gives the error the interrupted call fails with.
  Error end_interrupted();

  pid_t pid_ = -1;
  bool own_group_ = false;
  std::optional<ExitStatus> status_;  // set once the child has been reaped
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
};

// spawn, then communicate(input). A spawn failure carries the operating system's text alone.
Result<ChildOutput> run_child(const ChildOptions& options, std::string_view input = {});

// waitpid(pid, &wait_status, 0) for a child process of ours, made again when a signal breaks it,
// that gives up once `limit` has passed when there is one (looking every millisecond meanwhile):
// `pid` once the child has been reaped, 0 while it still runs at the limit, -1 with errno set
// when there is nothing to wait for (ECHILD: no child of ours, or one reaped already). An
// interrupt of the command does not end the wait.
pid_t wait_for_child(pid_t pid, int& wait_status,
                     std::optional<std::chrono::milliseconds> limit = std::nullopt) noexcept;

}  // namespace quarvel
