/*
 * Turns baseline records into their JSON file text and back, and builds the store's record paths
 * and commit messages. Parsing first tries a fields-only reading that takes the trials straight
 * from the text and keeps that text shared in raw_text. When that reading is unsure, it falls back
 * to parsing the whole object, which is kept in raw_object. record_object gives the object back
 * from whichever of the two was kept. Members are read leniently: a missing or wrongly typed
 * member becomes empty text or nothing, and never an error.
 */
#include "baselines/baseline_record.h"

#include <memory>
#include <optional>
#include <utility>

#include "baselines/store_utils.h"
#include "common/json_reader.h"
#include "common/json_writer.h"

namespace quarvel {
namespace {

// Gives empty text when the key is missing or its value is not a string, so a record with a
// wrongly typed suite still reads.
std::string text_under(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

std::optional<std::string> optional_text_under(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

// Only an unsigned JSON integer counts; a negative or fractional number, or a numeric string,
// gives nothing.
std::optional<std::uint64_t> count_under(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (value == nullptr || value->type() != JsonType::kUnsigned) return std::nullopt;
  return value->as_unsigned();
}

void set_optional_text(JsonValue& object, std::string_view key,
                       const std::optional<std::string>& text) {
  // An unset text leaves the key out rather than writing null, so a read gives nothing for it
  // again.
  if (text) object.set(key, JsonValue(*text));
}

}  // namespace

// For example, suite "evals" and sha "abc" give "suites/evals/abc.json".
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
  // The count is taken from the trials held, not from record.trial_count, so the written file
  // always agrees with its array.
  object.set("trialCount", JsonValue::unsigned_integer(record.trials.size()));
  // complete and expectedTasks are written only when set, keeping them absent rather than false or
  // zero.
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
  // Compact text with a trailing line feed, so each record file is one line.
  write_json_text(text, object, /*pretty=*/false);
  text += '\n';
  return text;
}

namespace {

// The members a record holds besides its trials, read leniently from the record's object.
void read_record_members(const JsonValue& object, BaselineRecord& record) {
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
  // Read after the trials are filled by both readers, so a missing or non-unsigned trialCount
  // falls back to the number of trials actually read.
  record.trial_count = count_under(object, "trialCount").value_or(record.trials.size());
  // A "complete" member that is not a boolean leaves the record's value unset.
  if (const JsonValue* complete = object.find("complete"); complete != nullptr && complete->is_bool()) {
    record.complete = complete->as_bool();
  }
  record.expected_tasks = count_under(object, "expectedTasks");
}

// The record's object read whole, as the JSON reader gives it.
Result<BaselineRecord> read_record_whole(std::string_view text) {
  Result<JsonValue> parsed = parse_json(text);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) return Error{"Baseline record is not a JSON object."};

  BaselineRecord record;
  // The parsed value is moved into the record first, and both trials and members are then read
  // from that kept object.
  record.raw_object = std::move(parsed).value();
  const JsonValue& object = record.raw_object;
  if (const JsonValue* trials = object.find("trials"); trials != nullptr && trials->is_array()) {
    // Sized first, then filled by index, giving one trial per element in the array's order.
    record.trials.resize(trials->size());
    std::size_t i = 0;
    for (const JsonValue& trial : trials->elements()) record.trials[i++] = parse_trial(trial);
  }
  read_record_members(object, record);
  return record;
}

enum RecordField : std::size_t { kTrialsField, kRecordFieldCount };

// Only the "trials" key is singled out; every other key gets kRecordFieldCount, which names no
// field.
std::size_t classify_record_key(std::string_view key, const void*) {
  return key == "trials" ? kTrialsField : kRecordFieldCount;
}

// The elements of the record's "trials" array (its text, inside the record's object), each
// read straight from the text as parse_trial reads it. False when one is not an object the
// fields-only reading is sure of.
bool read_trial_elements(std::string_view array, const std::shared_ptr<const std::string>& bytes,
                         std::vector<EvalTrial>& trials) {
  TrialTextReader reader(TrialTextOptions{});
  // Starts at 1 to step over the "[" that the array text opens with.
  std::size_t pos = skip_json_white_space(array, 1);
  if (pos < array.size() && array[pos] == ']') return true;
  while (pos < array.size()) {
    EvalTrial& trial = trials.emplace_back();
    // A failed element makes the fast reading give up entirely, so the partly read trial pushed
    // here is never kept.
    if (!reader.read(array, pos, 2, bytes, trial)) return false;
    pos = skip_json_white_space(array, pos);
    if (pos < array.size() && array[pos] == ']') return true;
    // Anything after an element other than "," or "]", or the end of the text, means the reading
    // is unsure.
    if (pos >= array.size() || array[pos] != ',') return false;
    ++pos;
  }
  return false;
}

// The record read with the fields-only reader: the trials straight from the text, the other
// members from the object with an empty trials array in its place. Nothing when the reading is
// unsure of the text; the whole reading then gives the outcome, failures included.
std::optional<BaselineRecord> read_record_fast(const std::shared_ptr<const std::string>& bytes) {
  const std::string_view text = *bytes;
  JsonFieldReader reader(kRecordFieldCount, &classify_record_key, nullptr);
  std::size_t pos = 0;
  // The text must be exactly one object with only white space after it; otherwise the whole
  // reading runs and reports the failure.
  if (!reader.read_object(text, pos, 0) || skip_json_white_space(text, pos) != text.size()) {
    return std::nullopt;
  }
  BaselineRecord record;
  record.raw_text = bytes;
  std::string members;
  const JsonField& trials = reader.field(kTrialsField);
  if (trials.present && trials.type == JsonType::kArray) {
    if (!read_trial_elements(trials.text, bytes, record.trials)) return std::nullopt;
    // The trials text is a view into `text`, so its offset comes from the difference of the two
    // data pointers.
    const std::size_t start = static_cast<std::size_t>(trials.text.data() - text.data());
    // For example, `{"a":1,"trials":[{…}]}` becomes `{"a":1,"trials":[]}`; the extra 2 bytes are
    // for the "[]".
    members.reserve(text.size() - trials.text.size() + 2);
    members.append(text.substr(0, start));
    members.append("[]");
    members.append(text.substr(start + trials.text.size()));
  } else {
    members = text;
  }
  Result<JsonValue> object = parse_json(members);
  // A failure here also gives nothing, so the whole reading runs and decides the outcome.
  if (!object.ok() || !object->is_object()) return std::nullopt;
  read_record_members(*object, record);
  return record;
}

}  // namespace

JsonValue record_object(const BaselineRecord& record) {
  // A record read whole already holds its object; one read fast holds only its text, which is
  // parsed again on each call.
  if (!record.raw_text) return record.raw_object;
  Result<JsonValue> parsed = parse_json(*record.raw_text);
  // The text was read as a sound object when the record was made.
  return parsed.ok() ? std::move(parsed).value() : JsonValue::object();
}

Result<BaselineRecord> parse_baseline_record(std::string text) {
  auto bytes = std::make_shared<const std::string>(std::move(text));
  // The text is shared, so the fast reading's record keeps the bytes without copying them.
  if (std::optional<BaselineRecord> record = read_record_fast(bytes)) return std::move(*record);
  return read_record_whole(*bytes);
}

std::string pinned_baseline_text(std::string_view sha, std::string_view pinned_at) {
  JsonValue object = JsonValue::object();
  object.set("sha", JsonValue(sha));
  object.set("pinnedAt", JsonValue(pinned_at));
  return record_file_text(object);
}

// Gives nothing when the text is not a JSON object or its "sha" member is not a string.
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

// For example, suite "evals", removed 3, keep 10 give "baseline(evals): prune 3 record(s), keep
// 10".
std::string prune_commit_message(std::string_view suite, std::uint64_t removed, std::uint64_t keep) {
  return "baseline(" + std::string(suite) + "): prune " + std::to_string(removed) +
         " record(s), keep " + std::to_string(keep);
}

}  // namespace quarvel
