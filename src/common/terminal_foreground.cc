#include "common/terminal_foreground.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace quarvel {
namespace {

constexpr int kTerminal = STDIN_FILENO;

// tcsetpgrp with SIGTTOU blocked in this thread: from a background group the call would stop
// the whole process otherwise.
bool set_foreground(pid_t group) noexcept {
  sigset_t ttou;
  sigset_t previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  const bool masked = ::pthread_sigmask(SIG_BLOCK, &ttou, &previous) == 0;
  int rc = 0;
  do {
    rc = ::tcsetpgrp(kTerminal, group);
  } while (rc != 0 && errno == EINTR);
  if (masked) ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return rc == 0;
}

bool is_terminal_stop(int signal) {
  return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

// Whether `signal` would stop this process: its action is the default one and this thread does
// not block it.
bool would_stop_us(int signal) {
  struct sigaction action{};
  if (::sigaction(signal, nullptr, &action) != 0) return false;
  if ((action.sa_flags & SA_SIGINFO) != 0 || action.sa_handler != SIG_DFL) return false;
  sigset_t blocked;
  if (::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0) return false;
  return sigismember(&blocked, signal) == 0;
}

}  // namespace

bool TerminalForeground::in_terminal_session() noexcept {
  // Fails (ENOTTY) for a terminal that is not our session's.
  return ::isatty(kTerminal) == 1 && ::tcgetpgrp(kTerminal) != -1;
}

TerminalForeground::TerminalForeground(pid_t group) noexcept : group_(group) {
  if (group <= 0 || !in_terminal_session()) return;
  own_group_ = ::getpgrp();
  if (hand_over_if_ours()) ::kill(-group, SIGCONT);
}

bool TerminalForeground::hand_over_if_ours() noexcept {
  if (::tcgetpgrp(kTerminal) == own_group_ && set_foreground(group_)) handed_over_ = true;
  return handed_over_;
}

void TerminalForeground::take_back() noexcept {
  if (handed_over_ && ::tcgetpgrp(kTerminal) == group_) set_foreground(own_group_);
}

void TerminalForeground::pass_on_stop(int signal) noexcept {
  if (own_group_ == 0 || !is_terminal_stop(signal)) return;
  take_back();
  const bool ours = ::tcgetpgrp(kTerminal) == own_group_;
  if ((signal == SIGTSTP || !ours) && would_stop_us(signal)) {
    // Stops every process of our group, this one with them; returns once we are continued.
    ::kill(0, signal);
  }
  hand_over_if_ours();
  ::kill(-group_, SIGCONT);
}

}  // namespace quarvel
