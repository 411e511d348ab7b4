// The definition of the quarvel command: the root and its subcommands, each a table of options.
//
//   CommandSpec root = build_cli_command();
//   ParseOutcome outcome = parse_command_line(root, "quarvel", tokens, colors);
#pragma once

#include <string_view>

#include "cli/arg_parser.h"
#include "common/version.h"

namespace quarvel {

// The root command with every subcommand, in the order of listing. The tables are constants:
// building the definition allocates nothing and shares nothing mutable between calls.
CommandSpec build_cli_command();

}  // namespace quarvel
