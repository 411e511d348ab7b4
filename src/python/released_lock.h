// The interpreter lock released around work that touches no Python object, so that other Python
// threads run meanwhile (one of them may be the writer of the pipe the work reads), and the work
// run as one interrupt scope of the calling thread (common/interrupt.h), so that a Ctrl-C ends
// its waits (a FIFO nobody writes) and the call raises KeyboardInterrupt at once:
//
//   Interruptible<Result<T>> run = run_released([&](ReleasedLock& lock) {
//     return work([&] {
//       ReleasedLock::Relocked held(lock);   // a callback on this thread that makes objects
//       ...
//     });
//   });
//   if (!settle_interrupt(run.signal, /*cut=*/!run.value.ok())) return nullptr;
//
// The interpreter's own handlers hear of a SIGINT at once, as the scope passes it on; SIGTERM,
// SIGHUP and SIGQUIT go to the host's disposition once the work is over (settle_interrupt), so
// the work has cleaned up before the process may end by them.
#pragma once

#include <Python.h>

#include <type_traits>
#include <utility>

#include "common/interrupt.h"

namespace quarvel::py {

// Releases the interpreter lock for its lifetime; takes it back on every way out, so an
// exception unwinding through it finds the lock held again.
class ReleasedLock {
 public:
  ReleasedLock() noexcept : state_(PyEval_SaveThread()) {}
  ReleasedLock(const ReleasedLock&) = delete;
  ReleasedLock& operator=(const ReleasedLock&) = delete;
  ~ReleasedLock() { PyEval_RestoreThread(state_); }

  // The lock held again while it lives, for a callback of the work that runs on the releasing
  // thread and touches Python objects.
  class Relocked {
   public:
    explicit Relocked(ReleasedLock& released) noexcept : released_(released) {
      PyEval_RestoreThread(released_.state_);
    }
    Relocked(const Relocked&) = delete;
    Relocked& operator=(const Relocked&) = delete;
    ~Relocked() { released_.state_ = PyEval_SaveThread(); }

   private:
    ReleasedLock& released_;
  };

 private:
  PyThreadState* state_;
};

// What work run by run_released gave, and the interrupt signal that came meanwhile (SIGINT,
// SIGTERM, SIGHUP or SIGQUIT; 0 for none).
template <class T>
struct Interruptible {
  T value;
  int signal = 0;
};

// Runs `work(lock)` with the interpreter lock released, as one interrupt scope of the calling
// thread; returns with the lock held again.
template <class Work>
auto run_released(Work&& work) -> Interruptible<std::invoke_result_t<Work&, ReleasedLock&>> {
  ReleasedLock released;
  const InterruptScope scope;  // ends before the lock is taken back
  auto value = work(released);
  return {std::move(value), scope.signal()};
}

// With the lock held again, after work that `signal` came during (0: nothing to do): hands the
// signal to the host's disposition (hand_interrupt_to_host) and runs the interpreter's signal
// handlers. False with the exception set when a handler raised (KeyboardInterrupt, by default,
// in the main thread), or when the work was `cut` short and no handler raised (another thread
// than the main one, a handler of the program's own that returns): then InterruptedError, as
// the work's result is incomplete. An exception the cut work left is replaced.
bool settle_interrupt(int signal, bool cut);

}  // namespace quarvel::py
