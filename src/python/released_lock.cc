#include "python/released_lock.h"

#include <cerrno>

namespace quarvel::py {

bool settle_interrupt(int signal, bool cut) {
  if (signal == 0) return true;
  if (cut) PyErr_Clear();  // the interrupt is the reason, whatever the work left
  hand_interrupt_to_host(signal);
  if (PyErr_CheckSignals() != 0) return false;
  if (!cut) return true;
  errno = EINTR;
  PyErr_SetFromErrno(PyExc_InterruptedError);
  return false;
}

}  // namespace quarvel::py
