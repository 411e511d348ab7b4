// The gating mode: what a failed gate does. In hard mode it fails the command, in informational
// mode every check and report still runs but the command passes, and off disables the gate.
//
//   GatingModeResolution r = resolve_gating_mode(args.gating_mode, args.informational);
//   for (const std::string& w : r.warnings) print_err_line(paint_text(kYellow, w));
//   parse_gating_mode(" Advisory ") == GatingMode::informational
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

enum class GatingMode : std::uint8_t { hard, informational, off };

// "hard", "informational" or "off".
std::string_view to_string(GatingMode mode);

// The mode a word names, after trimming white space and full Unicode lower-casing: "hard";
// "informational", "soft", "warn", "advisory"; "off", "none", "disabled". Nothing for any other
// word.
std::optional<GatingMode> parse_gating_mode(std::string_view text);

struct GatingModeResolution {
  GatingMode mode = GatingMode::hard;
  // Texts about ignored settings, one line each, in the order met; printed in yellow on
  // standard error.
  std::vector<std::string> warnings;
};

// The first source that gives a mode: the --informational flag, the --gating-mode option, the
// environment variable QUARVEL_GATING_MODE, the "gating"."mode" or "gatingMode" value of
// quarvel.config.json (else quarvel.json) in the working directory, else hard. A bad variable
// falls through to the file; a file that cannot be read, parsed or used gives hard. Never fails.
GatingModeResolution resolve_gating_mode(std::optional<GatingMode> option, bool informational);

}  // namespace quarvel
