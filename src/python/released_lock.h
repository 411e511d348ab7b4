// The interpreter lock released around work that touches no Python object, so that other Python
// threads run meanwhile (one of them may be the writer of the pipe the work reads), and the work
// run as one interrupt scope of the calling thread (common/interrupt.h) in which the interpreter
// decides what a signal does, as for its own blocking calls:
//
//   Interruptible<Result<T>> run = run_released([&](ReleasedLock& lock) {
//     return work([&] {
//       ReleasedLock::Relocked held(lock);   // a callback on this thread that makes objects
//       ...
//     });
//   });
//   if (!settle_interrupt(run, /*cut=*/!run.value.ok())) return nullptr;
//
// The interpreter's own handler hears of each interrupt signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT)
// at once. Where the process takes the signal's default action (SIG_DFL: SIGTERM as a rule, and
// SIGINT in a program that set it so), the work ends and, once it has cleaned up, so does the
// process, by the signal. Otherwise the work's thread, woken from its wait, runs the
// interpreter's handlers with the lock held: one that raises (KeyboardInterrupt, by default, for
// SIGINT) ends the work and the call raises its exception; one that returns lets the work go on
// where it was. Only the main thread runs handlers, so in another thread the work goes on, and
// the handler runs in the main thread, as for a blocking call of the interpreter's own. The
// default action comes as the scope ends, before the lock is taken back.
//
// The lock is taken back through take_back: during the interpreter's finalisation a thread other
// than the finalising one (a daemon thread whose call ends while the program exits) is not given
// the lock, and waits there for the process to end rather than be ended by the interpreter, which
// would unwind the module's frames (pthread_exit) and abort the process.
#pragma once

#include <Python.h>

#include <type_traits>
#include <utility>

#include "common/interrupt.h"
#include "python/py_ref.h"

namespace quarvel::py {

// Takes the interpreter lock back for `state`, or, in a thread that the finalising interpreter
// would end there, waits for the process to end and never returns.
void take_back(PyThreadState* state) noexcept;

// Releases the interpreter lock for its lifetime; takes it back on every way out, so an
// exception unwinding through it finds the lock held again.
class ReleasedLock {
 public:
  ReleasedLock() noexcept : state_(PyEval_SaveThread()) {}
  ReleasedLock(const ReleasedLock&) = delete;
  ReleasedLock& operator=(const ReleasedLock&) = delete;
  ~ReleasedLock() { take_back(state_); }

  // The lock held again while it lives, for a callback of the work that runs on the releasing
  // thread and touches Python objects.
  class Relocked {
   public:
    explicit Relocked(ReleasedLock& released) noexcept : released_(released) {
      take_back(released_.state_);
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

// An exception a signal handler raised during the work, kept until the lock is held again.
class RaisedException {
 public:
  // With the lock held: takes the exception set now.
  void fetch() noexcept;
  // With the lock held: sets it again; whether there was one.
  bool restore() noexcept;

 private:
  PyRef type_;
  PyRef value_;
  PyRef traceback_;
};

// What work run by run_released gave, the interrupt signal that ended it (SIGINT, SIGTERM,
// SIGHUP or SIGQUIT; 0 for none) and the exception a handler raised for it.
template <class T>
struct Interruptible {
  T value;
  int signal = 0;
  RaisedException raised;
};

// Decides for the scope of run_released: the signal's default action ends the work, else the
// interpreter's handlers are run and one that raises ends it.
class HandlersDecide final : public InterruptDecider {
 public:
  HandlersDecide(ReleasedLock& lock, RaisedException& raised) noexcept
      : lock_(lock), raised_(raised) {}
  bool ends_call(int signal) noexcept override;

 private:
  ReleasedLock& lock_;
  RaisedException& raised_;
};

// Runs `work(lock)` with the interpreter lock released, as one interrupt scope of the calling
// thread; returns with the lock held again.
template <class Work>
auto run_released(Work&& work) -> Interruptible<std::invoke_result_t<Work&, ReleasedLock&>> {
  RaisedException raised;  // dropped last, once the lock is held again
  ReleasedLock released;
  HandlersDecide decide(released, raised);
  const InterruptScope scope(decide);  // ends before the lock is taken back
  auto value = work(released);
  const int signal = scope.signal();   // a signal that came after the work's last look
  return {std::move(value), signal, std::move(raised)};
}

// With the lock held again, after work that `signal` ended (0: nothing to do; where the signal has
// the default action, the scope's end ended the process already, unless another run still holds
// the handler): sets the exception a handler raised and runs handlers that are still pending.
// False with the exception set when a handler raised, or when the work was `cut` short and no
// handler raised (the default action is owed once the other runs end): then InterruptedError, as
// the work's result is incomplete. An exception the cut work left is replaced.
bool settle_interrupt(int signal, RaisedException& raised, bool cut);

template <class T>
bool settle_interrupt(Interruptible<T>& run, bool cut) {
  return settle_interrupt(run.signal, run.raised, cut);
}

// With the lock held again, after a command of the command line that `signal` ended (0: nothing
// to do): hands the signal to the host's disposition (hand_interrupt_to_host; a SIGINT whose
// disposition is the default action ends the process) and runs the interpreter's signal
// handlers. False with the exception set when a handler raised.
bool settle_command_interrupt(int signal);

}  // namespace quarvel::py
