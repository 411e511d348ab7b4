#include "common/terminal_signal_sentinel.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "common/child_process.h"

namespace quarvel {
namespace {

constexpr std::array<int, 3> kReportedSignals = {SIGINT, SIGQUIT, SIGHUP};
// How long the sentinel has to go after SIGTERM before SIGKILL ends it. It only has its last
// reports to write.
constexpr std::chrono::milliseconds kFinishWait{1000};

// The sentinel's end of the pipe. Set in the sentinel only, after fork: its signal handler can
// reach nothing else. The parent's copy is never written.
int sentinel_report_fd = -1;

extern "C" void report_signal(int signal) {
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  (void)!::write(sentinel_report_fd, &byte, 1);
  errno = saved_errno;
}

extern "C" void end_sentinel(int) { ::_exit(0); }

bool ignored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

bool handled(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 ||
         (action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL);
}

// The host's handlers belong to the host (one may write to a descriptor of its own, as
// Python's does): none of them runs in the sentinel. What the host ignores stays ignored.
void drop_host_handlers() {
  struct sigaction default_action{};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction before{};
    if (::sigaction(signal, nullptr, &before) == 0 && handled(before)) {
      ::sigaction(signal, &default_action, nullptr);
    }
  }
}

// Each handler runs with every signal blocked, so that SIGTERM cannot cut a report short.
void install(int signal, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

// The sentinel's whole life, in the child of fork: async-signal-safe calls only.
[[noreturn]] void run_sentinel(pid_t group, pid_t parent, int report_fd) {
  if (::setpgid(0, group) != 0) ::_exit(1);  // the group has gone
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);  // the parent went before the line above
  sentinel_report_fd = report_fd;
  drop_host_handlers();
  for (int signal : kReportedSignals) {
    struct sigaction before{};
    if (::sigaction(signal, nullptr, &before) == 0 && !ignored(before)) {
      install(signal, report_signal);
    }
  }
  install(SIGTERM, end_sentinel);
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (;;) ::pause();
}

// Kills the sentinel `pid` and reaps it.
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  (void)wait_for_child(pid, status);
}

}  // namespace

TerminalSignalSentinel::TerminalSignalSentinel(pid_t group) noexcept {
  if (group <= 0) return;
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  const pid_t parent = ::getpid();
  // No signal of the host is taken in the child before its own handlers are in place: the mask
  // is inherited through fork.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  const bool masked = ::pthread_sigmask(SIG_SETMASK, &all, &previous) == 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    run_sentinel(group, parent, ends[1]);
  }
  if (masked) ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    return;
  }
  // Set from both sides, as a shell sets a job's group, so that the sentinel is in the group
  // whichever runs first. It fails only when the group has no member left.
  if (::setpgid(pid, group) != 0) {
    kill_and_reap(pid);
    ::close(ends[0]);
    return;
  }
  pid_ = pid;
  report_fd_ = ends[0];
}

void TerminalSignalSentinel::read_reports() noexcept {
  unsigned char bytes[64];
  while (report_fd_ >= 0) {
    const ssize_t n = ::read(report_fd_, bytes, sizeof bytes);
    if (n > 0) {
      if (first_reported_ == 0) first_reported_ = bytes[0];
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    ::close(report_fd_);  // its end: the sentinel has gone
    report_fd_ = -1;
  }
}

std::optional<int> TerminalSignalSentinel::reported() noexcept {
  read_reports();
  if (first_reported_ == 0) return std::nullopt;
  return first_reported_;
}

std::optional<int> TerminalSignalSentinel::finish() noexcept {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);
    int status = 0;
    if (wait_for_child(pid_, status, kFinishWait) == 0) kill_and_reap(pid_);  // still there
    pid_ = -1;
  }
  std::optional<int> signal = reported();
  if (report_fd_ >= 0) ::close(report_fd_);
  report_fd_ = -1;
  return signal;
}

}  // namespace quarvel
