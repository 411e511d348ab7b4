// `quarvel gate`: one configuration of a run against an accuracy threshold, an optional cost
// ceiling and, optionally, earlier runs read from files (a baseline and a pinned anchor),
// compared on paired tasks. Prints to the terminal only; the exit code is the verdict.
//
//   int code = run_gate_command(std::move(args));   // 0 passed (or informational / off), 1 failed
//
// Gating off returns 0 before anything is loaded. In every mode a reference that cannot be
// loaded or compared ends the run with 1.
#pragma once

#include "cli/cli_args.h"

namespace quarvel {

int run_gate_command(GateArgs args);

}  // namespace quarvel
