// Interrupting a call that waits, as a Ctrl-C (or SIGTERM, SIGHUP, SIGQUIT) does: the call runs on
// a thread of its own inside an interrupt scope; once that thread sleeps in the kernel, the
// calling thread raises the signal on itself, and the handler sends it on to the waiting thread.
//
//   std::optional<Result<std::string>> read =
//       testing::interrupt_while_waiting<Result<std::string>>(
//           [&] { return read_file(fifo); },        // waits for a writer
//           [&] { open_the_other_end(fifo); });     // ends the wait when the interrupt did not
//   ASSERT_TRUE(read.has_value());              // nothing: it was still waiting 20 s later
//
// The calling thread holds a scope of its own meanwhile, so that the signal has the process's
// handler whatever the waiting thread does.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "common/interrupt.h"
#include "support/child_process.h"

namespace quarvel::testing {

// Waits (10 s at most) until thread `thread` of this process has been asleep in the kernel at two
// looks 20 ms apart: it waits in the call, not on its way there.
inline void wait_until_asleep(pid_t thread) {
  int asleep = 0;
  for (int look = 0; look < 500 && asleep < 2; ++look) {
    asleep = process_state(thread) == 'S' ? asleep + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// What `wait` returned once interrupted by `signal`, or nothing when it still waited 20 s after
// the signal; `unblock` then ends the wait, so that the test fails instead of hanging.
template <class T>
std::optional<T> interrupt_while_waiting(const std::function<T()>& wait,
                                         const std::function<void()>& unblock,
                                         int signal = SIGINT) {
  const InterruptScope handler_kept;
  std::atomic<pid_t> waiting_thread{0};
  std::promise<T> result;
  std::future<T> done = result.get_future();
  std::thread waiter([&] {
    const InterruptScope scope;
    waiting_thread = ::gettid();
    result.set_value(wait());
  });
  while (waiting_thread == 0) std::this_thread::yield();
  wait_until_asleep(waiting_thread);
  std::raise(signal);
  std::optional<T> got;
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
    got = done.get();
  } else {
    unblock();
  }
  waiter.join();
  return got;
}

}  // namespace quarvel::testing
