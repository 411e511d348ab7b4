// Loading a command's evaluation inputs, with the command line's failure lines.
//
//   std::optional<std::vector<EvalTrial>> trials =
//       load_command_trials(args.files, args.format, "Failed to analyze file");
//   if (!trials) return 1;   // the failure is printed
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "importers/input_format.h"
#include "trials/trial.h"

namespace quarvel {

// Expands and loads `inputs` in `format` (OpenTelemetry spans priced from the built-in catalog).
// An expansion failure is printed as "Error: {text}", any other as "{failure_title}: {text}",
// both in red on standard error; nothing comes back then.
std::optional<std::vector<EvalTrial>> load_command_trials(std::span<const std::string> inputs,
                                                          InputFormat format,
                                                          std::string_view failure_title);

}  // namespace quarvel
