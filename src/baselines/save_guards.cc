/*
 * Reads the "complete" value from a watch status file and checks a run's trials against the save
 * guards before the run may become a baseline. read_status_file_complete yields an optional value,
 * which StatusCompleteness::from turns into kAbsent or kValue. check_save_guards then applies the
 * trial count, completeness and task coverage guards in that order and returns the first refusal.
 */
#include "baselines/save_guards.h"

#include <string_view>
#include <unordered_set>

#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/json_writer.h"

namespace quarvel {

StatusCompleteness StatusCompleteness::from(const std::optional<JsonValue>& complete) {
  StatusCompleteness status;
  status.kind = complete ? Kind::kValue : Kind::kAbsent;
  if (complete) status.value = *complete;
  return status;
}

Result<std::optional<JsonValue>> read_status_file_complete(const std::string& path) {
  Result<std::string> text = read_file(path);
  if (!text.ok()) return Error{"Status file not found: " + path + "."};
  Result<JsonValue> document = parse_json(*text);
  if (!document.ok()) return Error{"Could not parse status file: " + path + "."};
  // A document that parses but is not an object, such as an array or a bare true, is treated like
  // an object without the key, not as a parse failure.
  const JsonValue* complete = document->is_object() ? document->find("complete") : nullptr;
  if (complete == nullptr) return std::optional<JsonValue>();
  return std::optional<JsonValue>(*complete);
}

std::optional<std::string> check_save_guards(std::span<const EvalTrial> trials,
                                             const SaveGuards& guards) {
  if (guards.min_trials && trials.size() < *guards.min_trials) {
    return "Only " + std::to_string(trials.size()) + " trials (minimum " +
           std::to_string(*guards.min_trials) +
           "); refusing to save a partial run as the baseline.";
  }
  const StatusCompleteness& status = guards.status_complete;
  if (status.kind != StatusCompleteness::Kind::kNotRead) {
    // Only a JSON boolean true passes; a string "true" or the number 1 refuses the save.
    const bool complete = status.kind == StatusCompleteness::Kind::kValue &&
                          status.value.is_bool() && status.value.as_bool();
    if (!complete) {
      // An absent key is shown as null, so a file without "complete" reads the same as one holding
      // null.
      const std::string shown = status.kind == StatusCompleteness::Kind::kValue
                                    ? to_json_text(status.value, /*pretty=*/false)
                                    : std::string("null");
      return "Run was not complete (" + guards.status_file.value_or("status file") +
             " has complete: " + shown +
             "); refusing to save a stopped or partial run as the baseline.";
    }
  }
  if (guards.expected_tasks) {
    // The views point into the trials' own task ids, which outlive this local set. Missing and
    // empty ids are not counted, so ids "a", "a" and "" count as one task.
    std::unordered_set<std::string_view> tasks;
    for (const EvalTrial& trial : trials) {
      if (trial.task_id && !trial.task_id->empty()) tasks.insert(*trial.task_id);
    }
    if (tasks.size() < *guards.expected_tasks) {
      return "Only " + std::to_string(tasks.size()) + " distinct taskIds (expected " +
             std::to_string(*guards.expected_tasks) +
             "); refusing to save a partial run as the baseline.";
    }
  }
  return std::nullopt;
}

}  // namespace quarvel
