/*
 * Decides how a failed gate is treated by taking the first usable source in a fixed order: the
 * informational flag, the explicit option, the QUARVEL_GATING_MODE variable, then a project config
 * file, else hard. Words from the variable and from the file go through the same word table,
 * matched after trimming and lower-casing, so aliases such as "warn" or "none" work from either
 * source. A bad variable or file never fails the call; it adds a warning text to the resolution
 * and falls through to the next source or to hard.
 */
#include "ci/gating_mode.h"

#include <filesystem>
#include <system_error>

#include "baselines/store_utils.h"
#include "common/enum_text.h"
#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/number_text.h"
#include "common/unicode_text.h"
#include "common/utf8.h"

namespace quarvel {
namespace {

// The first row of each mode is its name.
constexpr EnumName<GatingMode> kGatingModeWords[] = {
    {GatingMode::hard, "hard"},
    {GatingMode::informational, "informational"},
    {GatingMode::informational, "soft"},
    {GatingMode::informational, "warn"},
    {GatingMode::informational, "advisory"},
    {GatingMode::off, "off"},
    {GatingMode::off, "none"},
    {GatingMode::off, "disabled"},
};

// Checked in this order, and only the first name that exists is used: an unreadable
// quarvel.config.json gives hard with a warning, and quarvel.json is not consulted.
constexpr std::string_view kConfigFileNames[] = {"quarvel.config.json", "quarvel.json"};

// Whether anything of that name exists, a dangling link included.
bool entry_exists(const char* name) {
  std::error_code error;
  // A status call that fails counts as absent, because exists is false for the status it then
  // yields.
  return std::filesystem::exists(std::filesystem::symlink_status(name, error));
}

std::string file_warning(std::string_view file, std::string_view reason) {
  return "⚠️ Ignoring gating mode from " + std::string(file) + ": " + std::string(reason) +
         ". Defaulting to hard.";
}

// The mode of the project configuration file, or hard with a warning.
GatingMode mode_from_config_file(std::vector<std::string>& warnings) {
  const char* file = nullptr;
  for (std::string_view name : kConfigFileNames) {
    // data() is used as a C string, which holds because every entry is a string literal.
    if (entry_exists(name.data())) {
      file = name.data();
      break;
    }
  }
  if (file == nullptr) return GatingMode::hard;

  Result<std::string> bytes = read_file(file);
  if (!bytes.ok()) {
    warnings.push_back(file_warning(file, bytes.error().message));
    return GatingMode::hard;
  }
  Result<JsonValue> document = parse_json(without_byte_order_mark(*bytes));
  if (!document.ok()) {
    warnings.push_back(file_warning(file, "invalid JSON (" + document.error().message + ")"));
    return GatingMode::hard;
  }

  const JsonValue* value = nullptr;
  // A "gating" that is missing, not an object or without "mode" falls back to "gatingMode", so
  // {"gating": 3, "gatingMode": "off"} gives off; a top-level array or number finds neither and
  // gives hard with no warning.
  if (const JsonValue* gating = document->is_object() ? document->find("gating") : nullptr;
      gating != nullptr && gating->is_object()) {
    value = gating->find("mode");
  }
  if (value == nullptr && document->is_object()) value = document->find("gatingMode");
  if (value == nullptr) return GatingMode::hard;

  if (value->is_string()) {
    if (std::optional<GatingMode> mode = parse_gating_mode(value->as_string())) return *mode;
  }
  // Reached for a value that is not a string or is an unknown word; the value is shown as JSON
  // text, so the word strict appears in quotes.
  warnings.push_back(file_warning(file, "invalid gating mode " + to_json_text(*value, false) +
                                            " (expected hard, informational or off)"));
  return GatingMode::hard;
}

}  // namespace

std::string_view to_string(GatingMode mode) {
  return enum_text<GatingMode>(kGatingModeWords, mode);
}

std::optional<GatingMode> parse_gating_mode(std::string_view text) {
  // Trimming comes before lower-casing, so " Advisory " becomes "advisory" and gives
  // informational; the table's words must be lower-case to ever match.
  return enum_value<GatingMode>(kGatingModeWords, to_lower_unicode(trim_white_space(text)));
}

GatingModeResolution resolve_gating_mode(std::optional<GatingMode> option, bool informational) {
  GatingModeResolution resolution;
  // The flag wins even over an explicit --gating-mode off.
  if (informational) {
    resolution.mode = GatingMode::informational;
    return resolution;
  }
  if (option) {
    resolution.mode = *option;
    return resolution;
  }
  if (std::optional<std::string> variable = read_nonempty_env("QUARVEL_GATING_MODE")) {
    const std::string_view word = trim_white_space(*variable);
    // A value of only white space counts as unset: no warning is added and the config file is
    // consulted next.
    if (!word.empty()) {
      if (std::optional<GatingMode> mode = parse_gating_mode(word)) {
        resolution.mode = *mode;
        return resolution;
      }
      resolution.warnings.push_back(
          "⚠️ Ignoring invalid QUARVEL_GATING_MODE \"" + std::string(word) +
          "\" (expected hard, informational or off); falling back to the next source (config "
          "file or default: hard).");
    }
  }
  // Also reached after an invalid variable, so a warning about the file comes after the warning
  // about the variable.
  resolution.mode = mode_from_config_file(resolution.warnings);
  return resolution;
}

}  // namespace quarvel
