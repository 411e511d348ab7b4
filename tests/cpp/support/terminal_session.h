// A test body run under a pseudo-terminal of its own, as a program started from a terminal
// window runs: in a new session whose leader holds the terminal, so that the body can hand the
// terminal to a process group, type the keys that signal that group and hang the terminal up.
// These signals come from the kernel itself, as a real terminal's do, never from a process.
//
//   run_in_terminal_session([](const Terminal& terminal) {
//     terminal.give_to(group);          // its foreground group from now on
//     terminal.type(kCtrlC);            // SIGINT to that group, sent once this returns
//     EXPECT_...;                       // a failure here fails the test
//   });
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/child_process.h"

namespace quarvel::testing {

constexpr char kCtrlC = '\x03';          // SIGINT
constexpr char kCtrlBackslash = '\x1c';  // SIGQUIT
constexpr char kCtrlZ = '\x1a';          // SIGTSTP

// The terminal as the test body sees it.
class Terminal {
 public:
  Terminal(int master, int terminal, pid_t leader)
      : master_(master), terminal_(terminal), leader_(leader) {}

  // Makes `group`, a process group of this session, the terminal's foreground group: the one its
  // keys signal. SIGTTOU is blocked meanwhile, as a shell does, for the terminal may be another
  // group's already.
  void give_to(pid_t group) const {
    sigset_t ttou;
    sigset_t previous;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &ttou, &previous), 0);
    const int given = ::tcsetpgrp(terminal_, group);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_EQ(given, 0);
  }

  // Types the control key `key` and waits (ten seconds at most) for its echo ("^C"), which the
  // terminal writes after it has sent the key's signal.
  void type(char key) const {
    ASSERT_EQ(::write(master_, &key, 1), 1);
    const std::string echo = {'^', static_cast<char>(key ^ 0x40)};
    std::string shown;
    while (shown.find(echo) == std::string::npos) {
      pollfd readable{.fd = master_, .events = POLLIN, .revents = 0};
      ASSERT_EQ(::poll(&readable, 1, 10000), 1) << "the terminal did not echo the key";
      char bytes[64];
      const ssize_t n = ::read(master_, bytes, sizeof bytes);
      ASSERT_GT(n, 0);
      shown.append(bytes, static_cast<std::size_t>(n));
    }
  }

  // Hangs the terminal up as closing its window does: the session's leader ends, and the kernel
  // sends SIGHUP to the foreground group. The body goes on, in a session without a terminal.
  void hang_up() const { ASSERT_EQ(::kill(leader_, SIGKILL), 0); }

 private:
  int master_;
  int terminal_;
  pid_t leader_;
};

namespace detail {

// The session's leader, in the child of fork: takes the terminal `name` as its controlling one
// and runs `body` in a child of its own, which writes 'P' on `verdict_fd` when it passed.
[[noreturn]] inline void lead_session(const char* name, int master, int verdict_fd,
                                      const std::function<void(const Terminal&)>& body) {
  ::setsid();
  const int terminal = ::open(name, O_RDWR | O_CLOEXEC);
  if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) ::_exit(1);
  const pid_t host = ::fork();
  if (host == 0) {
    body(Terminal(master, terminal, ::getppid()));
    std::fflush(stdout);  // the failures it printed
    const char verdict = ::testing::Test::HasFailure() ? 'F' : 'P';
    (void)!::write(verdict_fd, &verdict, 1);
    ::_exit(0);
  }
  int status = 0;
  if (host > 0) (void)wait_for_child(host, status);
  ::_exit(0);
}

}  // namespace detail

// Runs `body` under a new pseudo-terminal (see above) and fails the test when a check in it
// failed or it did not end within a minute. Skips the test where no pseudo-terminal can be made.
inline void run_in_terminal_session(const std::function<void(const Terminal&)>& body) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    if (master >= 0) ::close(master);
    GTEST_SKIP() << "no pseudo-terminal can be made here";
  }
  int verdict_pipe[2] = {-1, -1};
  ASSERT_EQ(::pipe2(verdict_pipe, O_CLOEXEC), 0);
  std::fflush(stdout);
  const pid_t leader = ::fork();
  if (leader == 0) detail::lead_session(name, master, verdict_pipe[1], body);
  ::close(verdict_pipe[1]);
  char verdict = 0;
  pollfd readable{.fd = verdict_pipe[0], .events = POLLIN, .revents = 0};
  if (leader > 0 && ::poll(&readable, 1, 60000) == 1) (void)::read(verdict_pipe[0], &verdict, 1);
  EXPECT_EQ(verdict, 'P') << "a check under the terminal failed (above), or it did not end";
  if (leader > 0) {
    if (verdict != 'P') ::kill(-leader, SIGKILL);  // the session's leader and the body
    int status = 0;
    (void)wait_for_child(leader, status);
  }
  ::close(verdict_pipe[0]);
  ::close(master);
}

}  // namespace quarvel::testing
