// A message for the terminal: its text and the stream it belongs on. The ci layer decides both
// (an annotation goes to standard output as a workflow command under GitHub Actions, and to
// standard error in colour elsewhere); the command line prints it.
#pragma once

#include <string>

namespace quarvel {

enum class ConsoleStream { standard_output, standard_error };

struct ConsoleMessage {
  ConsoleStream stream = ConsoleStream::standard_output;
  std::string text;  // styled already; printed whole, followed by one line feed
};

}  // namespace quarvel
