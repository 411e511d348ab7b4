// Ctrl-C and the signals that end a process like it, inside the process: the interrupt scope,
// the handler table it shares with the signal relays, and the calls of this layer that wait
// (files, FIFOs, child processes, HTTP, sleeps), which give up once the command is interrupted
// and only then.
#include "common/interrupt.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/child_process.h"
#include "common/file_io.h"
#include "common/http.h"
#include "common/signal_handlers.h"
#include "support/file_bytes.h"
#include "support/interrupt.h"
#include "support/local_http_server.h"
#include "support/pipe.h"
#include "support/signal_scope.h"
#include "support/temp_dir.h"

namespace quarvel {
namespace {

using testing::interrupt_while_waiting;

const std::string kInterrupted = "Interrupted system call";

// A handler of the host's own for a signal of its own, installed as Python installs its
// handlers: without SA_RESTART, so that a blocking call of the thread it lands on returns EINTR.
extern "C" void host_signal_of_its_own(int) {}

// The calls of the host's own handlers, and the signal number the last one was given.
std::atomic<int> host_calls{0};
std::atomic<int> host_signal{0};

extern "C" void host_handler(int signal) {
  host_calls.fetch_add(1);
  host_signal.store(signal);
}

extern "C" void host_info_handler(int signal, siginfo_t* info, void*) {
  host_calls.fetch_add(1);
  host_signal.store(info != nullptr ? info->si_signo : -signal);
}

enum class HostKind { kHandler, kInfoHandler, kDefault, kIgnored };

// The host's action on `signal` for the scope of a test; the one before comes back at its end.
class HostAction {
 public:
  explicit HostAction(HostKind kind, int signal = SIGINT) : signal_(signal) {
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    switch (kind) {
      case HostKind::kHandler:
        action.sa_handler = host_handler;
        break;
      case HostKind::kInfoHandler:
        action.sa_sigaction = host_info_handler;
        action.sa_flags = SA_SIGINFO;
        break;
      case HostKind::kDefault:
        action.sa_handler = SIG_DFL;
        break;
      case HostKind::kIgnored:
        action.sa_handler = SIG_IGN;
        break;
    }
    sigaction(signal_, &action, &previous_);
    host_calls = 0;
    host_signal = 0;
  }
  HostAction(const HostAction&) = delete;
  HostAction& operator=(const HostAction&) = delete;
  ~HostAction() { sigaction(signal_, &previous_, nullptr); }

 private:
  int signal_;
  struct sigaction previous_{};
};

// The function the action on `signal` names (a plain handler, SIG_DFL or SIG_IGN, or a handler
// taking the signal's information, seen through the same field).
void* action_of(int signal = SIGINT) {
  struct sigaction now{};
  sigaction(signal, nullptr, &now);
  return reinterpret_cast<void*>(now.sa_handler);
}

void* as_pointer(void (*handler)(int)) { return reinterpret_cast<void*>(handler); }

TEST(InterruptScope, ASigintMarksTheScopeAndReachesTheHostsHandlerOnce) {
  struct Case {
    const char* name;
    HostKind host;
    void* restored;
    int host_calls;
  };
  const Case cases[] = {
      {"plain handler", HostKind::kHandler, as_pointer(host_handler), 1},
      {"handler taking siginfo", HostKind::kInfoHandler,
       reinterpret_cast<void*>(host_info_handler), 1},
      {"default action", HostKind::kDefault, as_pointer(SIG_DFL), 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    HostAction host(row.host);
    {
      InterruptScope scope;
      EXPECT_NE(action_of(), row.restored);
      EXPECT_FALSE(interrupt_requested());
      ASSERT_EQ(std::raise(SIGINT), 0);
      EXPECT_TRUE(scope.interrupted());
      EXPECT_TRUE(interrupt_requested());
      bool elsewhere = true;
      std::thread([&] { elsewhere = interrupt_requested(); }).join();
      EXPECT_FALSE(elsewhere);  // a thread without a scope was not interrupted
    }
    EXPECT_FALSE(interrupt_requested());
    EXPECT_EQ(action_of(), row.restored);
    EXPECT_EQ(host_calls, row.host_calls);
    if (row.host_calls > 0) {
      EXPECT_EQ(host_signal, SIGINT);
    }
  }
}

TEST(InterruptScope, ASignalIgnoredWhenTheScopeBeginsStaysIgnored) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    HostAction host(HostKind::kIgnored, signal);
    InterruptScope scope;
    EXPECT_EQ(action_of(signal), as_pointer(SIG_IGN));
    ASSERT_EQ(std::raise(signal), 0);
    EXPECT_FALSE(scope.interrupted());
    EXPECT_FALSE(interrupt_requested());
  }
}

// SIGTERM, SIGHUP and SIGQUIT end a run as SIGINT does, but the host's handler hears of them only
// once the run has ended and hands the signal over, whether another run still holds the
// process's handler (the host's is then called by it) or not (the signal is raised again).
TEST(InterruptScope, ATerminationSignalReachesTheHostOnlyWhenTheEndedRunHandsItOver) {
  struct Case {
    const char* name;
    HostKind host;
    void* restored;
  };
  const Case cases[] = {
      {"plain handler", HostKind::kHandler, as_pointer(host_handler)},
      {"handler taking siginfo", HostKind::kInfoHandler,
       reinterpret_cast<void*>(host_info_handler)},
  };
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
    for (const Case& row : cases) {
      SCOPED_TRACE(std::string(row.name) + ", signal " + std::to_string(signal));
      HostAction host(row.host, signal);
      int came = 0;
      {
        const InterruptScope other;  // another command of the process, still running
        {
          const InterruptScope scope;
          ASSERT_EQ(std::raise(signal), 0);
          ASSERT_EQ(std::raise(SIGINT), 0);  // the first signal is the one that ended the run
          came = scope.signal();
          EXPECT_TRUE(interrupt_requested());
        }
        EXPECT_EQ(came, signal);
        EXPECT_EQ(host_calls, 0);
        hand_interrupt_to_host(came);
        EXPECT_EQ(host_calls, 1);
        EXPECT_EQ(host_signal, signal);
      }
      EXPECT_EQ(action_of(signal), row.restored);
      {
        const InterruptScope scope;
        ASSERT_EQ(std::raise(signal), 0);
        came = scope.signal();
      }
      hand_interrupt_to_host(came);
      EXPECT_EQ(host_calls, 2);
      hand_interrupt_to_host(0);  // a run that was not interrupted has nothing to hand over
      EXPECT_EQ(host_calls, 2);
    }
  }
}

// With the default action, the process ends by the signal, but only once no command of it runs.
TEST(InterruptScope, ATerminationSignalsDefaultActionEndsTheProcessAfterTheLastRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    const auto two_runs_end = [signal] {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      HostAction host(HostKind::kDefault, signal);
      {
        const InterruptScope other;
        int came = 0;
        {
          const InterruptScope scope;
          std::raise(signal);
          came = scope.signal();
        }
        hand_interrupt_to_host(came);
        std::fputs("the other run still runs\n", stderr);
      }
      std::fputs("outlived the last run\n", stderr);
    };
    EXPECT_EXIT(two_runs_end(), ::testing::KilledBySignal(signal), "the other run still runs");
  }
}

TEST(InterruptScope, TheHostsHandlerIsBackWhateverOrderScopesAndRelaysEndIn) {
  // Two scopes and a relay, each taking the SIGINT handler, ended in every order: only the last
  // puts the host's handler back.
  HostAction host(HostKind::kHandler);
  const std::array<int, 2> relayed = {SIGINT, SIGTERM};
  std::array<int, 3> order = {0, 1, 2};
  do {
    SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
    const std::array<int, 3> slots = {open_interrupt_slot(), open_interrupt_slot(),
                                      open_relay_slot(relayed)};
    for (std::size_t i = 0; i < order.size(); ++i) {
      EXPECT_NE(action_of(), as_pointer(host_handler));
      const int user = order[i];
      if (user == 2) {
        close_relay_slot(slots[2]);
      } else {
        close_interrupt_slot(slots[static_cast<std::size_t>(user)]);
      }
    }
    EXPECT_EQ(action_of(), as_pointer(host_handler));
  } while (std::next_permutation(order.begin(), order.end()));
}

// A disposition the host sets while scopes or a relay hold the handler (a Python program's
// signal.signal while another thread loads) is the host's choice: it stays once the last user
// leaves, and a termination signal that a run took meanwhile goes to it.
TEST(InterruptScope, ADispositionTheHostSetsMeanwhileStaysWhenTheLastUserLeaves) {
  struct Case {
    const char* name;
    HostKind set;
    void* stays;
  };
  const Case cases[] = {
      {"plain handler", HostKind::kHandler, as_pointer(host_handler)},
      {"handler taking siginfo", HostKind::kInfoHandler,
       reinterpret_cast<void*>(host_info_handler)},
      {"default", HostKind::kDefault, as_pointer(SIG_DFL)},
      {"ignored", HostKind::kIgnored, as_pointer(SIG_IGN)},
  };
  const std::array<int, 2> relayed = {SIGINT, SIGTERM};
  for (int signal : {SIGINT, SIGTERM}) {
    for (const Case& row : cases) {
      for (bool relay_last : {false, true}) {
        SCOPED_TRACE(std::string(row.name) + ", signal " + std::to_string(signal) +
                     (relay_last ? ", the relay leaves last" : ""));
        const HostAction before(HostKind::kDefault, signal);
        const int scope = open_interrupt_slot();
        const int relay = relay_last ? open_relay_slot(relayed) : -1;
        const HostAction meanwhile(row.set, signal);
        close_interrupt_slot(scope);
        close_relay_slot(relay);
        EXPECT_EQ(action_of(signal), row.stays);
      }
    }
  }
  // A SIGTERM that ended a run before the host set its handler goes to that handler.
  const HostAction before(HostKind::kDefault, SIGTERM);
  const InterruptScope other;
  int came = 0;
  {
    const InterruptScope scope;
    ASSERT_EQ(std::raise(SIGTERM), 0);
    came = scope.signal();
  }
  const HostAction meanwhile(HostKind::kHandler, SIGTERM);
  hand_interrupt_to_host(came);
  EXPECT_EQ(host_calls, 1);
  EXPECT_EQ(host_signal, SIGTERM);
}

TEST(InterruptScope, ARelayOnItsThreadTakesTheInterruptsWhileItLives) {
  HostAction host(HostKind::kHandler);
  const std::array<int, 1> relayed = {SIGINT};
  InterruptScope scope;
  ASSERT_EQ(std::raise(SIGINT), 0);
  ASSERT_TRUE(scope.interrupted());

  // The interrupt that came before goes to the relay, as a signal it has yet to send on.
  const int relay = open_relay_slot(relayed);
  ASSERT_GE(relay, 0);
  EXPECT_FALSE(scope.interrupted());
  EXPECT_EQ(take_relay_unsent(relay), SIGINT);

  // Meanwhile a SIGINT is the relay's alone: the scope and the host hear nothing of it.
  host_calls = 0;
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_FALSE(scope.interrupted());
  EXPECT_FALSE(interrupt_requested());
  EXPECT_EQ(relay_received(relay), SIGINT);
  EXPECT_EQ(take_relay_unsent(relay), SIGINT);
  EXPECT_EQ(host_calls, 0);

  // A scope on another thread still takes it.
  testing::TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::optional<Result<std::string>> read = interrupt_while_waiting<Result<std::string>>(
      [&] { return read_file(fifo); },
      [&] { ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)); });
  ASSERT_TRUE(read.has_value());
  ASSERT_FALSE(read->ok());
  EXPECT_EQ(read->error().message, kInterrupted);
  EXPECT_FALSE(scope.interrupted());

  // Once the relay is gone, the scope takes the next one afresh.
  close_relay_slot(relay);
  EXPECT_FALSE(scope.interrupted());
  host_calls = 0;
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_TRUE(scope.interrupted());
  EXPECT_EQ(host_calls, 1);
}

// What a row needs: a folder with a FIFO, and an end of it the test may hold.
struct WaitFixture {
  testing::TempDir dir;
  std::string fifo = dir / "fifo";
  std::string pids = dir / "pids";
  int held = -1;  // the test's own end of the FIFO, when the row opens one

  WaitFixture() { EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0); }
  WaitFixture(const WaitFixture&) = delete;
  WaitFixture& operator=(const WaitFixture&) = delete;
  ~WaitFixture() {
    if (held >= 0) ::close(held);
  }

  // Holds the FIFO open for reading and writing: a reader then finds a writer that never writes.
  void hold_both_ends() { held = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC); }
  void release() {
    if (held >= 0) ::close(held);
    held = -1;
  }
  // The pids a row's shell noted, one a line.
  std::vector<pid_t> noted_pids() const {
    std::vector<pid_t> found;
    const std::string text = testing::read_bytes(pids);
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      if (end > start) {
        found.push_back(static_cast<pid_t>(std::stol(text.substr(start, end - start))));
      }
      start = end + 1;
    }
    return found;
  }
};

std::string message_of(const Result<std::string>& result) {
  return result.ok() ? "succeeded: " + *result : result.error().message;
}
std::string message_of(const Result<void>& result) {
  return result.ok() ? "succeeded" : result.error().message;
}
std::string message_of(const Result<ChildOutput>& result) {
  return result.ok() ? "the child ended by itself" : result.error().message;
}

// Gone, or ended and waiting for a parent that may never reap it, within a few seconds.
bool ends_soon(pid_t pid) {
  const auto ended = [pid] {
    const std::optional<char> state = testing::process_state(pid);
    return !state || *state == 'Z';
  };
  for (int i = 0; i < 1000 && !ended(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ended();
}

TEST(InterruptScope, EveryCallThatWaitsGivesUpOnceInterrupted) {
  struct Case {
    const char* name;
    std::function<void(WaitFixture&)> prepare;
    std::function<std::string(WaitFixture&)> wait;
    std::function<void(WaitFixture&)> unblock;  // ends the wait when the interrupt did not
  };
  const auto run_shell = [](WaitFixture& at, const std::string& script) {
    ChildOptions options;
    options.argv = {"/bin/sh", "-c", script, "sh", at.pids};
    return message_of(run_child(options));
  };
  const auto kill_noted = [](WaitFixture& at) {
    for (pid_t pid : at.noted_pids()) ::kill(pid, SIGKILL);
  };
  testing::LocalHttpServer silent({{"/feed.json", {.body = "{}", .stall_ms = 60000}}});
  const Case cases[] = {
      {"opening a FIFO that has no writer", nullptr,
       [](WaitFixture& at) { return message_of(read_file(at.fifo)); },
       [](WaitFixture& at) { ::close(::open(at.fifo.c_str(), O_WRONLY | O_NONBLOCK)); }},
      {"opening a FIFO that has no reader", nullptr,
       [](WaitFixture& at) { return message_of(write_file_atomic(at.fifo, "[]")); },
       [](WaitFixture& at) { at.held = ::open(at.fifo.c_str(), O_RDONLY | O_NONBLOCK); }},
      {"reading a FIFO whose writer writes nothing",
       [](WaitFixture& at) { at.hold_both_ends(); },
       [](WaitFixture& at) { return message_of(read_file(at.fifo)); },
       [](WaitFixture& at) { at.release(); }},
      {"reading on from an open FIFO", [](WaitFixture& at) { at.hold_both_ends(); },
       [](WaitFixture& at) {
         int error_number = 0;
         Result<InputFile> file = InputFile::open(at.fifo, error_number);
         if (!file.ok()) return file.error().message;
         char buffer[16];
         return file->read_next(buffer) < 0 ? os_error_text(errno) : std::string("read");
       },
       [](WaitFixture& at) { at.release(); }},
      {"a child whose own child holds its outputs open", nullptr,
       [&](WaitFixture& at) {
         return run_shell(at, "echo $$ > \"$1\"; sleep 60 & echo $! >> \"$1\"; wait");
       },
       kill_noted},
      {"a child that ignores SIGTERM", nullptr,
       [&](WaitFixture& at) {
         return run_shell(at, "trap '' TERM; echo $$ > \"$1\"; while :; do sleep 0.1; done");
       },
       kill_noted},
      {"a sleep", nullptr,
       [](WaitFixture&) {
         return sleep_unless_interrupted(std::chrono::seconds(30)) ? std::string("slept")
                                                                   : kInterrupted;
       },
       nullptr},
      {"an HTTP server that never answers", nullptr,
       [&](WaitFixture&) {
         Result<HttpResponse> response = http_send({.url = silent.url("/feed.json")});
         return response.ok() ? std::string("answered") : response.error().message;
       },
       nullptr},
  };
  HostAction host(HostKind::kHandler);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    WaitFixture at;
    if (row.prepare) row.prepare(at);
    host_calls = 0;
    const std::optional<std::string> got = interrupt_while_waiting<std::string>(
        [&] { return row.wait(at); }, [&] { if (row.unblock) row.unblock(at); });
    EXPECT_EQ(got.value_or("still waiting 20 s after the interrupt"), kInterrupted);
    EXPECT_EQ(host_calls, 1);  // the wake sent to the waiting thread is not told to the host
    // The child was ended and waited for, and what it started was ended with it.
    for (pid_t pid : at.noted_pids()) EXPECT_TRUE(ends_soon(pid)) << pid;
    kill_noted(at);
  }
}

TEST(InterruptScope, TheTerminationSignalsBreakAWaitAsSigintDoes) {
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    HostAction host(HostKind::kHandler, signal);
    WaitFixture at;
    const std::optional<std::string> got = interrupt_while_waiting<std::string>(
        [&] { return message_of(read_file(at.fifo)); },
        [&] { ::close(::open(at.fifo.c_str(), O_WRONLY | O_NONBLOCK)); }, signal);
    EXPECT_EQ(got.value_or("still waiting 20 s after the signal"), kInterrupted);
    EXPECT_EQ(host_calls, 0);  // the host's turn comes once the run has ended
  }
}

// The real-time signals the table may wake a scope's thread with, in the order it tries them.
std::vector<int> wake_candidates() {
  std::vector<int> signals;
  for (int offset = 6; offset <= 9; ++offset) signals.push_back(SIGRTMIN + offset);
  return signals;
}

// The real-time signals that the host handles itself stay the host's: a scope's thread is woken
// all the same, by the next free one or, with none free, by the interrupt itself, and no handler
// of the host's hears of the wake.
TEST(InterruptScope, AWakeLeavesTheHostsOwnRealTimeHandlersAlone) {
  const std::vector<int> candidates = wake_candidates();
  struct Case {
    const char* name;
    std::size_t handled;  // the first candidates that the host handles
  };
  const Case cases[] = {{"none handled", 0}, {"the first handled", 1}, {"all handled", 4}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::unique_ptr<HostAction>> host;
    for (std::size_t i = 0; i < row.handled; ++i) {
      host.push_back(std::make_unique<HostAction>(HostKind::kHandler, candidates[i]));
    }
    WaitFixture at;
    const std::optional<std::string> got = interrupt_while_waiting<std::string>(
        [&] { return message_of(read_file(at.fifo)); },
        [&] { ::close(::open(at.fifo.c_str(), O_WRONLY | O_NONBLOCK)); });
    EXPECT_EQ(got.value_or("still waiting 20 s after the signal"), kInterrupted);
    EXPECT_EQ(host_calls, 0);
    for (std::size_t i = 0; i < row.handled; ++i) {
      EXPECT_EQ(action_of(candidates[i]), as_pointer(host_handler)) << candidates[i];
    }
  }
}

// The thread of a scope takes its wake only once the host has put the default action back on
// the interrupt that landed on another thread (an interpreter that finalises while a daemon
// thread's call runs): the process goes on and ends with the program's own code. Exits with 7
// when the scope's thread was marked and the process survived its wake.
[[noreturn]] void take_a_wake_after_the_default_action_is_back(int signal) {
  const testing::ScopedHandler host(signal, host_signal_of_its_own);
  std::atomic<bool> inside{false};
  std::atomic<bool> default_back{false};
  bool interrupted = false;
  std::thread scope_thread([&] {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    const InterruptScope scope;
    inside = true;
    while (!default_back) std::this_thread::yield();
    ::pthread_sigmask(SIG_UNBLOCK, &all, nullptr);  // the wake arrives here
    interrupted = scope.interrupted();
  });
  while (!inside) std::this_thread::yield();
  std::raise(signal);
  std::signal(signal, SIG_DFL);
  default_back = true;
  scope_thread.join();
  std::exit(interrupted ? 7 : 1);
}

TEST(InterruptScope, AWakeTakenAfterTheDefaultActionIsBackLeavesTheProcessAlone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(take_a_wake_after_the_default_action_is_back(signal),
                ::testing::ExitedWithCode(7), "");
  }
}

// A signal that lands on a thread whose command was not interrupted (the host's own, or one that
// ended another command) breaks its blocking call with EINTR; the call is made again.
TEST(InterruptScope, ACallThatASignalForSomebodyElseBreaksIsMadeAgain) {
  struct Case {
    const char* name;
    std::function<std::string(WaitFixture&)> wait;
    std::function<void(WaitFixture&)> finish;  // lets the wait end as it would have
    std::string expected;
  };
  const auto write_a_line = [](WaitFixture& at) {
    const int writer = ::open(at.fifo.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(::write(writer, "done\n", 5), 5);
    ::close(writer);
  };
  const Case cases[] = {
      {"opening and reading a FIFO",
       [](WaitFixture& at) { return message_of(read_file(at.fifo)); }, write_a_line,
       "succeeded: done\n"},
      {"a child's output and its end",
       [](WaitFixture& at) {
         ChildOptions options;
         options.argv = {"/bin/sh", "-c", "read line < \"$1\"; echo \"$line\"", "sh", at.fifo};
         Result<ChildOutput> out = run_child(options);
         return out.ok() ? out->stdout_bytes : out.error().message;
       },
       write_a_line, "done\n"},
      {"a sleep",
       [](WaitFixture&) {
         return sleep_unless_interrupted(std::chrono::milliseconds(500)) ? std::string("slept")
                                                                         : kInterrupted;
       },
       nullptr, "slept"},
  };
  testing::ScopedHandler host(SIGUSR1, host_signal_of_its_own);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    WaitFixture at;
    std::atomic<pid_t> waiting_thread{0};
    std::string got;
    std::thread waiter([&] {
      const InterruptScope scope;
      waiting_thread = ::gettid();
      got = row.wait(at);
    });
    while (waiting_thread == 0) std::this_thread::yield();
    testing::wait_until_asleep(waiting_thread);
    for (int i = 0; i < 3; ++i) {
      ::syscall(SYS_tgkill, ::getpid(), waiting_thread.load(), SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (row.finish) row.finish(at);
    waiter.join();
    EXPECT_EQ(got, row.expected);
  }
}

// A run that passed its signal on to a command ends on that signal, and so do its writes'
// waits (one deadline for all), but nothing of it is interrupted; the next run of the thread,
// and the run around it, start afresh.
TEST(InterruptScope, ASignalPassedOnEndsTheRunOfItsOwnScopeOnly) {
  const InterruptScope outer;
  const auto outer_deadline = run_ending_deadline(std::chrono::hours(1));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const InterruptScope scope;
    EXPECT_FALSE(run_ends_on_signal());
    note_signal_passed_on();
    EXPECT_TRUE(run_ends_on_signal());
    EXPECT_FALSE(interrupt_requested());
    const auto deadline = run_ending_deadline(std::chrono::milliseconds(50));
    EXPECT_LT(deadline, outer_deadline);
    EXPECT_EQ(run_ending_deadline(std::chrono::hours(2)), deadline);
  }
  EXPECT_FALSE(run_ends_on_signal());
  EXPECT_EQ(run_ending_deadline(std::chrono::milliseconds(50)), outer_deadline);
}

TEST(InterruptScope, NothingIsWrittenStartedOrWaitedForOnceInterrupted) {
  HostAction host(HostKind::kHandler);
  testing::TempDir dir;
  const std::string old_file = dir.write("out.json", "old");
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string started = dir / "started";

  std::string write_message, child_message, fifo_message = "still waiting for a writer";
  std::atomic<bool> done{false};
  std::thread command([&] {
    InterruptScope scope;
    std::raise(SIGINT);  // on this thread: a Ctrl-C during the work before the outputs
    write_message = message_of(write_file_atomic(old_file, "new"));
    ChildOptions touch;
    touch.argv = {"/bin/sh", "-c", "touch \"$1\"", "sh", started};
    child_message = message_of(run_child(touch));
    fifo_message = message_of(read_file(fifo));
    done = true;
  });
  for (int i = 0; i < 2000 && !done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!done) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  command.join();

  EXPECT_EQ(write_message, kInterrupted);
  EXPECT_EQ(testing::read_bytes(old_file), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);  // out.json and the FIFO: no temporary file was left
  EXPECT_EQ(child_message, kInterrupted);
  EXPECT_FALSE(std::filesystem::exists(started));
  EXPECT_EQ(fifo_message, kInterrupted);
}


// A decider that answers from a list, one answer for each signal it is asked about, and notes
// what it was asked and how many calls of the host's handler there had been by then.
class ListedAnswers final : public InterruptDecider {
 public:
  explicit ListedAnswers(std::vector<bool> answers) : answers_(std::move(answers)) {}
  bool ends_call(int signal) noexcept override {
    asked.push_back(signal);
    host_calls_seen.push_back(host_calls.load());
    times_asked.store(static_cast<int>(asked.size()));
    return answers_.at(asked.size() - 1);
  }
  std::vector<int> asked;
  std::vector<int> host_calls_seen;
  std::atomic<int> times_asked{0};

 private:
  std::vector<bool> answers_;
};

// A read of one byte of a pipe, on a thread of its own, in the scope of a call that `decider`
// decides for; `after` runs in the scope once the read is over. Started, it waits in the read.
class DecidedRead {
 public:
  DecidedRead(ListedAnswers& decider, std::function<void()> after = {})
      : decider_(decider), thread_([this, after] {
          InterruptScope scope(decider_);
          waiting_ = ::gettid();
          char byte = 0;
          read = call_retrying([&] { return ::read(pipe_.read_end(), &byte, 1); });
          if (after) after();
          ended_by = scope.signal();
        }) {
    while (waiting_ == 0) std::this_thread::yield();
    testing::wait_until_asleep(waiting_);
  }
  // Waits (10 s at most) until the decider was asked `times`.
  void wait_until_asked(int times) const {
    for (int look = 0; look < 1000 && decider_.times_asked < times; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Writes the byte (unless `only_if_waiting` and the read is over) and waits for the thread.
  void finish(bool only_if_waiting = false) {
    if (!only_if_waiting || decider_.times_asked < 2) {
      EXPECT_EQ(::write(pipe_.write_end(), "x", 1), 1);
    }
    thread_.join();
  }

  ssize_t read = 0;
  int ended_by = 0;

 private:
  ListedAnswers& decider_;
  testing::Pipe pipe_;
  std::atomic<pid_t> waiting_{0};
  std::thread thread_;
};

// A call whose host decides: the host's handler hears of every interrupt signal at once, before
// the call is asked; a signal the decider lets pass leaves the call going on (a wait it broke is
// made again), and the first one it takes ends the call.
TEST(InterruptScope, ACallWhoseHostDecidesGoesOnUntilTheHostEndsIt) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    HostAction host(HostKind::kHandler, signal);
    ListedAnswers decider({false, true});
    DecidedRead call(decider, [signal] { std::raise(signal); });
    std::raise(signal);
    call.wait_until_asked(1);
    call.finish();
    EXPECT_EQ(call.read, 1);
    EXPECT_EQ(call.ended_by, signal);
    EXPECT_EQ(decider.asked, (std::vector<int>{signal, signal}));
    EXPECT_EQ(decider.host_calls_seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(action_of(signal), as_pointer(host_handler));
  }
}

// A termination signal that ends a command of another thread reaches the host's handler only once
// that command has cleaned up: a call whose host decides, asked when the signal came, is asked
// again then, as the host has heard of it only now.
TEST(InterruptScope, ACallWhoseHostDecidesIsAskedAgainOnceACommandHandsTheSignalOver) {
  HostAction host(HostKind::kHandler, SIGTERM);
  ListedAnswers decider({false, true});
  DecidedRead call(decider);
  int came = 0;
  {
    const InterruptScope command;
    ASSERT_EQ(std::raise(SIGTERM), 0);
    came = command.signal();
    call.wait_until_asked(1);
  }
  EXPECT_EQ(came, SIGTERM);
  hand_interrupt_to_host(came);
  call.wait_until_asked(2);
  call.finish(/*only_if_waiting=*/true);
  EXPECT_EQ(call.read, -1);
  EXPECT_EQ(call.ended_by, SIGTERM);
  EXPECT_EQ(decider.asked, (std::vector<int>{SIGTERM, SIGTERM}));
  EXPECT_EQ(decider.host_calls_seen, (std::vector<int>{0, 1}));
}

// A signal that came while the host's disposition was the default action ends a call whose host
// decides, without asking the host, whatever the host puts in place before the call looks (an
// interpreter that finalises puts the default action back while a daemon thread's call runs, so
// the disposition found at the look says nothing of the signal).
TEST(InterruptScope, ASignalThatCameUnderTheDefaultActionEndsTheCallWhateverComesAfter) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    HostAction host(HostKind::kDefault, signal);
    ListedAnswers decider({false});
    int ended_by = 0;
    {
      const InterruptScope call(decider);
      ASSERT_EQ(std::raise(signal), 0);
      struct sigaction handler{};
      handler.sa_handler = host_handler;
      sigemptyset(&handler.sa_mask);
      ASSERT_EQ(sigaction(signal, &handler, nullptr), 0);
      ended_by = call.signal();
    }  // the host handles the signal now: the scope's end does not raise it
    EXPECT_EQ(ended_by, signal);
    EXPECT_TRUE(decider.asked.empty());
    EXPECT_EQ(host_calls, 0);
  }
}

// The exit status of a child of fork that runs `child`, then exits with 0.
int status_of_fork(const std::function<void()>& child) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    child();
    ::_exit(0);
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  return status;
}

// A child of fork has only the thread that forked: the scope another thread of the parent was in
// takes nothing there, and each signal has the host's disposition, while a scope of the forking
// thread goes on in the child.
TEST(InterruptScope, AChildOfForkKeepsOnlyTheScopesOfTheForkingThread) {
  HostAction default_term(HostKind::kDefault, SIGTERM);
  HostAction handled_hangup(HostKind::kHandler, SIGHUP);
  std::atomic<bool> inside{false};
  std::atomic<bool> done{false};
  std::thread other([&] {
    const InterruptScope scope;
    inside = true;
    while (!done) std::this_thread::yield();
  });
  while (!inside) std::this_thread::yield();
  const int terminated = status_of_fork([] { std::raise(SIGTERM); });
  EXPECT_TRUE(WIFSIGNALED(terminated) && WTERMSIG(terminated) == SIGTERM) << terminated;
  const int hung_up = status_of_fork([] {
    std::raise(SIGHUP);
    ::_exit(host_calls == 1 && action_of(SIGHUP) == as_pointer(host_handler) ? 0 : 1);
  });
  EXPECT_TRUE(WIFEXITED(hung_up) && WEXITSTATUS(hung_up) == 0) << hung_up;
  {
    const InterruptScope own;
    const int interrupted = status_of_fork([] {
      std::raise(SIGHUP);
      const bool taken = interrupt_requested() && host_calls == 0;
      ::_exit(taken ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(interrupted) && WEXITSTATUS(interrupted) == 0) << interrupted;
  }
  done = true;
  other.join();
}

// Forks while other threads open and close scopes all the time: no child finds the table's lock
// taken by a thread it does not have.
TEST(InterruptScope, AChildOfForkCanOpenAScopeWhateverOtherThreadsDidAtTheFork) {
  std::atomic<bool> done{false};
  std::vector<std::thread> churning;
  for (int i = 0; i < 2; ++i) {
    churning.emplace_back([&] {
      while (!done) const InterruptScope scope;
    });
  }
  int stuck = 0;
  for (int fork = 0; fork < 300 && stuck == 0; ++fork) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      { const InterruptScope scope; }
      ::_exit(0);
    }
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ++stuck;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  done = true;
  for (std::thread& thread : churning) thread.join();
  EXPECT_EQ(stuck, 0);
}

}  // namespace
}  // namespace quarvel
