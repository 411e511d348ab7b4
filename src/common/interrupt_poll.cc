// Giving up long work on an interrupt.
#include "common/interrupt_poll.h"

#include <cerrno>

#include "common/file_io.h"

namespace quarvel {

Error interrupted_error() { return Error{os_error_text(EINTR)}; }

}  // namespace quarvel
