// The sentinel in a real process group under a pseudo-terminal: the signals the terminal sends
// to the group that it reports, also when they are pending as it ends, the ones it leaves alone
// (those a process sends, those ignored here), that nothing the group sends itself ends it, that
// it holds none of our descriptors, and that it is reaped on every path.
#include "common/terminal_signal_sentinel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "common/child_process.h"
#include "support/child_process.h"
#include "support/signal_scope.h"
#include "support/terminal_session.h"

namespace quarvel {
namespace {

using testing::kCtrlBackslash;
using testing::kCtrlC;
using testing::kCtrlZ;
using testing::is_pending;
using testing::process_state;
using testing::reaches_state;
using testing::run_in_terminal_session;
using testing::ScopedHandler;
using testing::shell_group;
using testing::Terminal;

extern "C" void sentinel_test_host_handler(int) {}

// A group whose shell outlives every signal the tests send, until it is killed at the end.
class Group {
 public:
  Group()
      : child_(shell_group("trap '' INT QUIT HUP TERM USR1 ALRM; while :; do sleep 1; done",
                           StdioMode::kNull)) {}
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;
  ~Group() { (void)child_.terminate(SIGKILL, /*whole_group=*/true); }

  pid_t id() const { return child_.pid(); }

 private:
  ChildProcess child_;
};

// The first report within ten seconds, or nothing.
std::optional<int> first_report(TerminalSignalSentinel& sentinel) {
  for (int i = 0; i < 2000 && !sentinel.reported(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return sentinel.reported();
}

// Whether process `pid` has taken `signal` (or gone) within ten seconds.
bool has_taken(pid_t pid, int signal) {
  for (int i = 0; i < 2000 && is_pending(pid, signal); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !is_pending(pid, signal);
}

bool is_alive(pid_t pid) {
  const std::optional<char> state = process_state(pid);
  return state && *state != 'Z';
}

TEST(TerminalSignalSentinel, ReportsEachSignalTheTerminalSendsToItsGroup) {
  struct Case {
    int signal;
    void (*send)(const Terminal&);
  };
  const Case cases[] = {
      {SIGINT, [](const Terminal& terminal) { terminal.type(kCtrlC); }},
      {SIGQUIT, [](const Terminal& terminal) { terminal.type(kCtrlBackslash); }},
      {SIGHUP, [](const Terminal& terminal) { terminal.hang_up(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    run_in_terminal_session([&](const Terminal& terminal) {
      // Handled here: reported there all the same.
      ScopedHandler host(c.signal, sentinel_test_host_handler);
      Group group;
      TerminalSignalSentinel sentinel(group.id());
      ASSERT_TRUE(sentinel.running());
      EXPECT_EQ(::getpgid(sentinel.pid()), group.id());
      terminal.give_to(group.id());
      EXPECT_EQ(sentinel.reported(), std::nullopt);
      c.send(terminal);
      EXPECT_EQ(first_report(sentinel), c.signal);
      EXPECT_EQ(sentinel.finish(), c.signal);
    });
  }
}

TEST(TerminalSignalSentinel, ASignalPendingAsItEndsIsStillReported) {
  run_in_terminal_session([](const Terminal& terminal) {
    {
      SCOPED_TRACE("running");
      for (int i = 0; i < 20; ++i) {
        Group group;
        TerminalSignalSentinel sentinel(group.id());
        ASSERT_TRUE(sentinel.running());
        terminal.give_to(group.id());
        terminal.type(kCtrlC);
        EXPECT_EQ(sentinel.finish(), SIGINT);
      }
    }
    {
      SCOPED_TRACE("stopped, as Ctrl-Z stops the group");
      Group group;
      TerminalSignalSentinel sentinel(group.id());
      terminal.give_to(group.id());
      ASSERT_EQ(::kill(sentinel.pid(), SIGTSTP), 0);
      ASSERT_TRUE(reaches_state(sentinel.pid(), 'T'));
      terminal.type(kCtrlBackslash);
      EXPECT_EQ(sentinel.finish(), SIGQUIT);
    }
  });
}

TEST(TerminalSignalSentinel, StopsWithItsGroupAndContinuesWithIt) {
  run_in_terminal_session([](const Terminal& terminal) {
    Group group;
    TerminalSignalSentinel sentinel(group.id());
    terminal.give_to(group.id());
    terminal.type(kCtrlZ);
    ASSERT_TRUE(reaches_state(sentinel.pid(), 'T'));
    ASSERT_EQ(::kill(-group.id(), SIGCONT), 0);  // as the shell's `fg` does
    ASSERT_TRUE(reaches_state(sentinel.pid(), 'S'));
    EXPECT_EQ(sentinel.reported(), std::nullopt);  // a stop is no interrupt
    terminal.type(kCtrlC);
    EXPECT_EQ(first_report(sentinel), SIGINT);
  });
}

TEST(TerminalSignalSentinel, ASignalIgnoredHereIsNotReported) {
  run_in_terminal_session([](const Terminal& terminal) {
    ScopedHandler ignored(SIGINT, SIG_IGN);
    Group group;
    TerminalSignalSentinel sentinel(group.id());
    ASSERT_TRUE(sentinel.running());
    terminal.give_to(group.id());
    terminal.type(kCtrlC);
    terminal.type(kCtrlBackslash);
    // Had the interrupt been reported, it would have come first.
    EXPECT_EQ(first_report(sentinel), SIGQUIT);
  });
}

TEST(TerminalSignalSentinel, ASignalAProcessSentIsNotReported) {
  // As an evaluation that stops its workers with SIGINT to its own group does: it was not
  // interrupted. Each is sent before the terminal's quit, which is the report.
  struct Case {
    const char* sender;
    int signal;
    int (*send)(pid_t group, pid_t sentinel, int signal);
  };
  const Case cases[] = {
      {"kill to the group", SIGINT,
       [](pid_t group, pid_t, int signal) { return ::kill(-group, signal); }},
      {"kill to the group", SIGHUP,
       [](pid_t group, pid_t, int signal) { return ::kill(-group, signal); }},
      {"sigqueue to the sentinel", SIGINT,
       [](pid_t, pid_t sentinel, int signal) { return ::sigqueue(sentinel, signal, {}); }},
      {"tgkill to the sentinel", SIGINT,
       [](pid_t, pid_t sentinel, int signal) { return ::tgkill(sentinel, sentinel, signal); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sender) + ", signal " + std::to_string(c.signal));
    run_in_terminal_session([&](const Terminal& terminal) {
      Group group;
      TerminalSignalSentinel sentinel(group.id());
      ASSERT_TRUE(sentinel.running());
      terminal.give_to(group.id());
      ASSERT_EQ(c.send(group.id(), sentinel.pid(), c.signal), 0);
      ASSERT_TRUE(has_taken(sentinel.pid(), c.signal));
      terminal.type(kCtrlBackslash);
      EXPECT_EQ(first_report(sentinel), SIGQUIT);
    });
  }
}

TEST(TerminalSignalSentinel, OutlivesTheSignalsItsGroupSendsItself) {
  // As an evaluation that stops its workers with `kill -TERM 0` does: the sentinel stays, and
  // tells of a later Ctrl-C.
  run_in_terminal_session([](const Terminal& terminal) {
    Group group;
    TerminalSignalSentinel sentinel(group.id());
    ASSERT_TRUE(sentinel.running());
    terminal.give_to(group.id());
    for (const int signal : {SIGTERM, SIGUSR1, SIGALRM}) {
      SCOPED_TRACE(signal);
      ASSERT_EQ(::kill(-group.id(), signal), 0);
      ASSERT_TRUE(has_taken(sentinel.pid(), signal));
      EXPECT_TRUE(is_alive(sentinel.pid()));
    }
    terminal.type(kCtrlC);
    EXPECT_EQ(first_report(sentinel), SIGINT);
  });
}

TEST(TerminalSignalSentinel, HoldsNoDescriptorOfOurs) {
  // A pipe of ours to a reader, as a Python host's to its own child: once we close our end, the
  // reader sees the end, the sentinel living on.
  Group group;
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  TerminalSignalSentinel sentinel(group.id());
  ASSERT_TRUE(sentinel.running());
  ::close(ends[1]);
  pollfd readable{.fd = ends[0], .events = POLLIN, .revents = 0};
  EXPECT_EQ(::poll(&readable, 1, 10000), 1) << "the pipe's end never came";
  char byte = 0;
  EXPECT_EQ(::read(ends[0], &byte, 1), 0);  // the end, not "nothing yet"
  EXPECT_TRUE(is_alive(sentinel.pid()));
  ::close(ends[0]);
}

TEST(TerminalSignalSentinel, IsReapedOnEveryPath) {
  {
    SCOPED_TRACE("running when it goes out of scope");
    Group group;
    pid_t pid = 0;
    {
      TerminalSignalSentinel sentinel(group.id());
      pid = sentinel.pid();
      ASSERT_GT(pid, 0);
    }
    EXPECT_EQ(process_state(pid), std::nullopt);
  }
  {
    SCOPED_TRACE("stopped when it goes out of scope");
    Group group;
    pid_t pid = 0;
    {
      TerminalSignalSentinel sentinel(group.id());
      pid = sentinel.pid();
      ASSERT_EQ(::kill(pid, SIGSTOP), 0);
      ASSERT_TRUE(reaches_state(pid, 'T'));
    }
    EXPECT_EQ(process_state(pid), std::nullopt);
  }
  {
    SCOPED_TRACE("finished twice");
    Group group;
    TerminalSignalSentinel sentinel(group.id());
    const pid_t pid = sentinel.pid();
    EXPECT_EQ(sentinel.finish(), std::nullopt);
    EXPECT_FALSE(sentinel.running());
    EXPECT_EQ(sentinel.finish(), std::nullopt);
    EXPECT_EQ(process_state(pid), std::nullopt);
  }
  {
    SCOPED_TRACE("a group that has gone: none is made");
    ChildProcess child = shell_group("exit 0", StdioMode::kNull);
    ASSERT_TRUE(child.wait().ok());
    TerminalSignalSentinel sentinel(child.pid());
    EXPECT_FALSE(sentinel.running());
    EXPECT_EQ(sentinel.reported(), std::nullopt);
  }
}

}  // namespace
}  // namespace quarvel
