#include "baselines/baseline_record.h"

#include <utility>

#include "baselines/store_utils.h"
#include "common/json_reader.h"
#include "common/json_writer.h"

namespace quarvel {
namespace {

std::string text_under(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

std::optional<std::string> optional_text_under(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

std::optional<std::uint64_t> count_under(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (value == nullptr || value->type() != JsonType::kUnsigned) return std::nullopt;
  return value->as_unsigned();
}

void set_optional_text(JsonValue& object, std::string_view key,
                       const std::optional<std::string>& text) {
  if (text) object.set(key, JsonValue(*text));
}

}  // namespace

std::string record_path(std::string_view suite, std::string_view sha) {
  std::string path = "suites/";
  path += suite;
  path += '/';
  path += sha;
  path += ".json";
  return path;
}

std::string pinned_record_path(std::string_view suite) { return record_path(suite, "pinned"); }

JsonValue baseline_record_object(const BaselineRecord& record) {
  JsonValue object = JsonValue::object();
  object.set("schemaVersion", JsonValue::unsigned_integer(1));
  object.set("suite", JsonValue(record.suite));
  object.set("sha", JsonValue(record.sha));
  object.set("createdAt", JsonValue(record.created_at));
  if (record.provenance) {
    JsonValue source = JsonValue::object();
    set_optional_text(source, "strategy", record.provenance->strategy);
    set_optional_text(source, "event", record.provenance->event);
    set_optional_text(source, "ref", record.provenance->ref);
    set_optional_text(source, "runUrl", record.provenance->run_url);
    object.set("source", std::move(source));
  }
  object.set("trialCount", JsonValue::unsigned_integer(record.trials.size()));
  if (record.complete) object.set("complete", JsonValue::boolean(*record.complete));
  if (record.expected_tasks) {
    object.set("expectedTasks", JsonValue::unsigned_integer(*record.expected_tasks));
  }
  JsonValue trials = JsonValue::array();
  trials.reserve(record.trials.size());
  for (const EvalTrial& trial : record.trials) trials.push_back(serialize_trial(trial));
  object.set("trials", std::move(trials));
  return object;
}

std::string record_file_text(const JsonValue& object) {
  std::string text;
  write_json_text(text, object, /*pretty=*/false);
  text += '\n';
  return text;
}

Result<BaselineRecord> parse_baseline_record(std::string_view text) {
  Result<JsonValue> parsed = parse_json(text);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) return Error{"Baseline record is not a JSON object."};

  BaselineRecord record;
  record.raw_object = std::move(parsed).value();
  const JsonValue& object = record.raw_object;
  if (const JsonValue* trials = object.find("trials"); trials != nullptr && trials->is_array()) {
    record.trials.resize(trials->size());
    std::size_t i = 0;
    for (const JsonValue& trial : trials->elements()) record.trials[i++] = parse_trial(trial);
  }
  record.suite = text_under(object, "suite");
  record.sha = text_under(object, "sha");
  record.created_at = text_under(object, "createdAt");
  if (const JsonValue* source = object.find("source"); source != nullptr && source->is_object()) {
    record.provenance = BaselineProvenance{
        .strategy = optional_text_under(*source, "strategy"),
        .event = optional_text_under(*source, "event"),
        .ref = optional_text_under(*source, "ref"),
        .run_url = optional_text_under(*source, "runUrl"),
    };
  }
  record.trial_count = count_under(object, "trialCount").value_or(record.trials.size());
  if (const JsonValue* complete = object.find("complete"); complete != nullptr && complete->is_bool()) {
    record.complete = complete->as_bool();
  }
  record.expected_tasks = count_under(object, "expectedTasks");
  return record;
}

std::string pinned_baseline_text(std::string_view sha, std::string_view pinned_at) {
  JsonValue object = JsonValue::object();
  object.set("sha", JsonValue(sha));
  object.set("pinnedAt", JsonValue(pinned_at));
  return record_file_text(object);
}

std::optional<std::string> parse_pinned_sha(std::string_view text) {
  Result<JsonValue> parsed = parse_json(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  return optional_text_under(*parsed, "sha");
}

std::string save_commit_message(std::string_view suite, std::string_view sha) {
  return "baseline(" + std::string(suite) + "): " + short_sha(sha);
}

std::string pin_commit_message(std::string_view suite, std::string_view sha) {
  return "baseline(" + std::string(suite) + "): pin " + short_sha(sha);
}

std::string prune_commit_message(std::string_view suite, std::uint64_t removed, std::uint64_t keep) {
  return "baseline(" + std::string(suite) + "): prune " + std::to_string(removed) +
         " record(s), keep " + std::to_string(keep);
}

}  // namespace quarvel
