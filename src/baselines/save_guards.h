// Save guards: a baseline must describe a whole run. Refused are a run that `watch` did not see
// complete, one with fewer trials than asked for and one that covers fewer tasks than expected.
//
//   Result<std::optional<JsonValue>> complete = read_status_file_complete(path);
//   SaveGuards guards{.min_trials = 1, .status_file = path,
//                     .status_complete = StatusCompleteness::from(*complete)};
//   if (std::optional<std::string> refusal = check_save_guards(trials, guards)) fail(*refusal);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/json_value.h"
#include "common/result.h"
#include "trials/trial.h"

namespace quarvel {

// What the watch status file said about "complete".
struct StatusCompleteness {
  enum class Kind : std::uint8_t {
    kNotRead,  // no status file was named
    kAbsent,   // the file holds no "complete" key, or is not a JSON object
    kValue,    // `value` holds the key's value, of whatever type
  };
  Kind kind = Kind::kNotRead;
  JsonValue value;

  // kAbsent for nothing, kValue for a value: what read_status_file_complete gave.
  static StatusCompleteness from(const std::optional<JsonValue>& complete);
};

struct SaveGuards {
  std::optional<std::uint64_t> min_trials;
  std::optional<std::uint64_t> expected_tasks;  // distinct task ids the run must cover
  std::optional<std::string> status_file;       // its path, for the message
  StatusCompleteness status_complete;
};

// The value of the "complete" key of the JSON document in the file; nothing when the key is
// missing or the document is not an object. Fails with "Status file not found: {path}." when the
// file cannot be read and "Could not parse status file: {path}." when it is not JSON.
Result<std::optional<JsonValue>> read_status_file_complete(const std::string& path);

// Nothing when the run may be saved; otherwise the refusal of the first guard that fails:
// too few trials, a status file whose "complete" is not exactly true, too few distinct
// non-empty task ids (compared exactly).
std::optional<std::string> check_save_guards(std::span<const EvalTrial> trials,
                                             const SaveGuards& guards);

}  // namespace quarvel
