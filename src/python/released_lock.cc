#include "python/released_lock.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace quarvel::py {

void take_back(PyThreadState* state) noexcept {
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    // The finalising interpreter ends this thread (pthread_exit). Unwound, the thread would pass
    // through frames that may not be left by an exception, which aborts the process; it stays
    // here, without the lock, until the process ends.
    for (;;) ::pause();
  }
}

void RaisedException::fetch() noexcept {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  type_ = PyRef(type);
  value_ = PyRef(value);
  traceback_ = PyRef(traceback);
}

bool RaisedException::restore() noexcept {
  if (!type_) return false;
  PyErr_Restore(type_.release(), value_.release(), traceback_.release());
  return true;
}

bool HandlersDecide::ends_call(int /*signal*/) noexcept {
  // The interpreter's handlers run in the main thread only; elsewhere this runs none.
  const ReleasedLock::Relocked held(lock_);
  if (PyErr_CheckSignals() == 0) return false;
  raised_.fetch();
  return true;
}

bool settle_interrupt(int signal, RaisedException& raised, bool cut) {
  if (signal == 0) return true;
  if (cut) PyErr_Clear();  // the interrupt is the reason, whatever the work left
  if (raised.restore()) return false;
  if (PyErr_CheckSignals() != 0) return false;
  if (!cut) return true;
  errno = EINTR;
  PyErr_SetFromErrno(PyExc_InterruptedError);
  return false;
}

bool settle_command_interrupt(int signal) {
  if (signal == 0) return true;
  hand_interrupt_to_host(signal);
  if (signal == SIGINT) end_by_default_action(signal);
  return PyErr_CheckSignals() == 0;
}

}  // namespace quarvel::py
