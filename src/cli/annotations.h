// Printing of the messages the ci layer prepares (annotations, fail_gate): each on the stream it
// names, whole, with its line feed.
//
//   print_console_message(error_annotation("Baseline fetch failed: " + error));
//   print_console_message(fail_gate(comparison.error().message));
#pragma once

#include "ci/console_message.h"

namespace quarvel {

void print_console_message(const ConsoleMessage& message);

}  // namespace quarvel
