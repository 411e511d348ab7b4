#include "common/terminal_signal_sentinel.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>

#include "common/child_process.h"

namespace quarvel {
namespace {

constexpr std::array<int, 3> kReportedSignals = {SIGINT, SIGQUIT, SIGHUP};
// Keep their default action in the sentinel: Ctrl-Z stops it with the group, and the group's
// SIGCONT continues it.
constexpr std::array<int, 4> kJobControlSignals = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
// How long the sentinel has to go once it has been told to before SIGKILL ends it. It only has
// its last reports to write.
constexpr std::chrono::milliseconds kFinishWait{1000};
// Where the last way of closing descriptors stops when the limit on them is unknown: the
// kernel's own default ceiling (fs.nr_open).
constexpr long kDescriptorCeiling = 1L << 20;

bool is_one_of(int signal, const auto& signals) {
  return std::find(signals.begin(), signals.end(), signal) != signals.end();
}

bool ignored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

bool handled(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 ||
         (action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL);
}

void set_action(int signal, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

// Closes each descriptor that /proc/self/fd lists but `keep`, read with getdents64 (opendir
// allocates). False when /proc cannot be read.
bool close_listed_descriptors_but(int keep) {
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  alignas(struct dirent64) char entries[4096];
  for (;;) {
    const long size = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (size <= 0) break;
    for (long at = 0; at < size;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      at += entry->d_reclen;
      int fd = 0;
      const char* digit = entry->d_name;
      for (; *digit >= '0' && *digit <= '9' && fd < kDescriptorCeiling; ++digit) {
        fd = fd * 10 + (*digit - '0');
      }
      if (*digit == '\0' && digit != entry->d_name && fd != keep && fd != dir) ::close(fd);
    }
  }
  ::close(dir);
  return true;
}

// Closes every descriptor but `keep`: the host's files, pipes and sockets are the host's, and a
// reader of one of its pipes must see the end when the host closes it. close_range where the
// kernel has it (5.9 on), else what /proc lists, else each number below the limit.
void close_all_descriptors_but(int keep) {
#ifdef SYS_close_range
  const auto last_kept = static_cast<unsigned>(keep);
  if ((keep == 0 || ::syscall(SYS_close_range, 0U, last_kept - 1, 0U) == 0) &&
      ::syscall(SYS_close_range, last_kept + 1, ~0U, 0U) == 0) {
    return;
  }
#endif
  if (close_listed_descriptors_but(keep)) return;
  struct rlimit limit{};
  long end = kDescriptorCeiling;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    end = std::min(end, static_cast<long>(limit.rlim_cur));
  }
  for (int fd = 0; fd < end; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

// Sets the sentinel's signal actions and returns the signals it reports, which it takes from a
// signalfd: those must stay blocked. What the host ignores stays ignored; the host's handlers
// belong to the host (one may write to a descriptor of its own, as Python's does) and none of
// them runs here. Every other signal is ignored, so that an evaluation that stops its workers
// with a signal to its whole group (`kill -TERM 0`) leaves the sentinel in place; the job
// control signals keep their default action.
sigset_t take_signals() {
  sigset_t reported;
  sigemptyset(&reported);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction before{};
    if (::sigaction(signal, nullptr, &before) != 0 || ignored(before)) continue;
    if (is_one_of(signal, kReportedSignals)) {
      sigaddset(&reported, signal);
      set_action(signal, SIG_DFL);
    } else if (is_one_of(signal, kJobControlSignals)) {
      if (handled(before)) set_action(signal, SIG_DFL);
    } else {
      set_action(signal, SIG_IGN);  // fails for SIGKILL and SIGSTOP, as it should
    }
  }
  return reported;
}

// Writes a byte on `channel` for each signal waiting in `signals` that the kernel sent: the
// terminal's keys and hang-up. One that a process sent (kill, sigqueue, tgkill: an evaluation
// signalling its own group) is dropped.
void report_terminal_signals(int signals, int channel) {
  std::array<struct signalfd_siginfo, 8> taken{};
  for (;;) {
    const ssize_t n = ::read(signals, taken.data(), sizeof taken);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof taken[0]; ++i) {
      if (taken[i].ssi_code != SI_KERNEL) continue;
      const auto byte = static_cast<unsigned char>(taken[i].ssi_signo);
      (void)!::send(channel, &byte, 1, MSG_NOSIGNAL);
    }
  }
}

// Whether we have shut our end of the channel down (or have gone): we never write on it.
bool told_to_end(int channel) {
  unsigned char bytes[16];
  const ssize_t n = ::read(channel, bytes, sizeof bytes);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// The sentinel's whole life, in the child of fork: async-signal-safe calls only. Every signal is
// blocked when it starts (the mask is inherited through fork).
[[noreturn]] void run_sentinel(pid_t group, pid_t parent, int channel) {
  close_all_descriptors_but(channel);
  if (::setpgid(0, group) != 0) ::_exit(1);  // the group has gone
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);  // the parent went before the line above
  const sigset_t reported = take_signals();
  const int signals = ::signalfd(-1, &reported, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signals < 0) ::_exit(1);
  ::sigprocmask(SIG_SETMASK, &reported, nullptr);
  std::array<pollfd, 2> waited = {pollfd{.fd = channel, .events = POLLIN, .revents = 0},
                                  pollfd{.fd = signals, .events = POLLIN, .revents = 0}};
  for (;;) {
    if (::poll(waited.data(), waited.size(), -1) < 0 && errno != EINTR) break;
    report_terminal_signals(signals, channel);
    if (waited[0].revents != 0 && told_to_end(channel)) break;
  }
  report_terminal_signals(signals, channel);  // a signal that came with the end
  ::_exit(0);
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
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) return;
  const pid_t parent = ::getpid();
  // No signal of the host is taken in the child before its own actions are in place: the mask
  // is inherited through fork.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  const bool masked = ::pthread_sigmask(SIG_SETMASK, &all, &previous) == 0;
  const pid_t pid = ::fork();
  if (pid == 0) run_sentinel(group, parent, ends[1]);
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
  channel_ = ends[0];
}

void TerminalSignalSentinel::read_reports() noexcept {
  unsigned char bytes[64];
  while (channel_ >= 0) {
    const ssize_t n = ::read(channel_, bytes, sizeof bytes);
    if (n > 0) {
      if (first_reported_ == 0) first_reported_ = bytes[0];
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    ::close(channel_);  // its end: the sentinel has gone
    channel_ = -1;
  }
}

std::optional<int> TerminalSignalSentinel::reported() noexcept {
  read_reports();
  if (first_reported_ == 0) return std::nullopt;
  return first_reported_;
}

std::optional<int> TerminalSignalSentinel::finish() noexcept {
  if (pid_ > 0) {
    // A shutdown reaches the sentinel even where a copy of our end lives on in a process the
    // host forked meanwhile; a close would not.
    if (channel_ >= 0) ::shutdown(channel_, SHUT_WR);
    ::kill(pid_, SIGCONT);  // stopped, it would not see the end
    int status = 0;
    if (wait_for_child(pid_, status, kFinishWait) == 0) kill_and_reap(pid_);  // still there
    pid_ = -1;
  }
  std::optional<int> signal = reported();
  if (channel_ >= 0) ::close(channel_);
  channel_ = -1;
  return signal;
}

}  // namespace quarvel
