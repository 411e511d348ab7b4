// Switches colour output off for the whole test process, so that expected texts can be plain.
// Colour is decided once per process, on first use, so this runs before any test. A colour
// child (run_colour_child) keeps the mode it was started in.
#pragma once

#include <cstdlib>

namespace quarvel::testing {

inline const bool kColourOff = [] {
  if (std::getenv("QUARVEL_TEST_EXPECT_COLOR") == nullptr) setenv("NO_COLOR", "1", 1);
  return true;
}();

}  // namespace quarvel::testing
