// The sentinel in a real process group: the signals sent to the group that it reports, also when
// they are pending as it ends, the ones it leaves alone, and that it is reaped on every path.
#include "common/terminal_signal_sentinel.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <optional>
#include <thread>

#include "common/child_process.h"
#include "support/child_process.h"
#include "support/signal_scope.h"

namespace quarvel {
namespace {

using testing::process_state;
using testing::reaches_state;
using testing::ScopedHandler;
using testing::shell_group;

extern "C" void sentinel_test_host_handler(int) {}

// A group whose shell outlives every signal the tests send, until it is killed at the end.
class Group {
 public:
  Group() : child_(shell_group("trap '' INT QUIT HUP TERM; while :; do sleep 1; done",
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

TEST(TerminalSignalSentinel, ReportsEachTerminalSignalSentToItsGroup) {
  for (const int signal : {SIGINT, SIGQUIT, SIGHUP}) {
    SCOPED_TRACE(signal);
    ScopedHandler host(signal, sentinel_test_host_handler);  // handled here: reported there all the same
    Group group;
    TerminalSignalSentinel sentinel(group.id());
    ASSERT_TRUE(sentinel.running());
    EXPECT_EQ(::getpgid(sentinel.pid()), group.id());
    EXPECT_EQ(sentinel.reported(), std::nullopt);
    ASSERT_EQ(::kill(-group.id(), signal), 0);
    EXPECT_EQ(first_report(sentinel), signal);
    EXPECT_EQ(sentinel.finish(), signal);
  }
}

TEST(TerminalSignalSentinel, ASignalPendingAsItEndsIsStillReported) {
  {
    SCOPED_TRACE("running");
    for (int i = 0; i < 20; ++i) {
      Group group;
      TerminalSignalSentinel sentinel(group.id());
      ASSERT_TRUE(sentinel.running());
      ASSERT_EQ(::kill(-group.id(), SIGINT), 0);
      EXPECT_EQ(sentinel.finish(), SIGINT);
    }
  }
  {
    SCOPED_TRACE("stopped, as Ctrl-Z stops the group");
    Group group;
    TerminalSignalSentinel sentinel(group.id());
    ASSERT_EQ(::kill(sentinel.pid(), SIGTSTP), 0);
    ASSERT_TRUE(reaches_state(sentinel.pid(), 'T'));
    ASSERT_EQ(::kill(-group.id(), SIGQUIT), 0);
    EXPECT_EQ(sentinel.finish(), SIGQUIT);
  }
}

TEST(TerminalSignalSentinel, ASignalIgnoredHereIsNotReported) {
  ScopedHandler ignored(SIGHUP, SIG_IGN);
  Group group;
  TerminalSignalSentinel sentinel(group.id());
  ASSERT_TRUE(sentinel.running());
  ASSERT_EQ(::kill(-group.id(), SIGHUP), 0);
  ASSERT_EQ(::kill(-group.id(), SIGINT), 0);
  // Had the hang-up been reported, or ended the sentinel, it would have come first: pending
  // signals are taken lowest number first.
  EXPECT_EQ(first_report(sentinel), SIGINT);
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
