/*
 * Sends a prepared console message, whole, to standard output, or to standard error for any other
 * stream.
 */
#include "cli/annotations.h"

#include "cli/output.h"

namespace quarvel {

void print_console_message(const ConsoleMessage& message) {
  if (message.stream == ConsoleStream::standard_output) {
    print_out_line(message.text);
  } else {
    print_err_line(message.text);
  }
}

}  // namespace quarvel
