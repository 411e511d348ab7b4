// The trial record: one attempt of one configuration on one task, and its steps.
//
//   EvalTrial trial = parse_trial(json);        // never fails; wrong kinds give defaults
//   JsonValue back = serialize_trial(trial);    // written over the object it was read from
//
// Texts are SharedText: trials of one configuration share one copy of its id, name, model and
// provider, and copying a trial copies no text.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_reader.h"
#include "common/json_value.h"
#include "common/shared_text.h"

namespace quarvel {

// The JSON object a trial was read from, as it was read: the object's text inside bytes that the
// loader read (shared by the trials read from them), or the object itself for a trial read from
// a JSON value. Read back only when the trial is written over it.
class TrialSource {
 public:
  TrialSource() = default;  // none
  explicit TrialSource(JsonValue object) : object_(std::move(object)), held_(true) {}
  // `text` holds one object that parse_json reads, and lies inside `*bytes` (which keeps it).
  TrialSource(std::shared_ptr<const std::string> bytes, std::string_view text)
      : bytes_(std::move(bytes)), text_(text), held_(true) {}

  bool has_value() const noexcept { return held_; }
  explicit operator bool() const noexcept { return held_; }
  void reset() noexcept { *this = TrialSource(); }

  // The object (an empty one for a trial read from a value that was not an object).
  JsonValue object() const;
  // The object's text as read, or empty when it is held as a value.
  std::string_view text() const noexcept { return text_; }

 private:
  std::shared_ptr<const std::string> bytes_;
  std::string_view text_;
  JsonValue object_;
  bool held_ = false;
};

struct TrialStep {
  std::string step;
  std::string model;
  std::optional<std::string> provider;
  double cost_usd = 0;
  std::optional<double> duration_ms;
  std::optional<double> prompt_tokens;
  std::optional<double> completion_tokens;
  std::optional<bool> passed;

  friend bool operator==(const TrialStep&, const TrialStep&) = default;
};

struct EvalTrial {
  std::optional<SharedText> trial_id;
  std::optional<SharedText> task_id;
  SharedText config_id;
  SharedText config_name;
  SharedText model;
  SharedText provider;
  std::optional<SharedText> prompt_version;
  double cost_usd = 0;
  bool passed = false;
  std::optional<SharedText> error_category;
  std::optional<SharedText> error_message;
  std::optional<double> duration_ms;
  std::optional<double> prompt_tokens;
  std::optional<double> completion_tokens;
  std::optional<double> cached_tokens;
  std::optional<double> cache_write_tokens;
  std::optional<double> reasoning_tokens;
  // The completion count already holds the reasoning tokens, as the tool that wrote the trial
  // counts them (promptfoo, LangSmith and Braintrust do); repricing then charges them once. The
  // trial JSON form counts them apart, so serialize_trial writes such a trial's completion count
  // without them. Set by those importers only.
  bool reasoning_in_completion = false;
  std::optional<JsonValue> metadata;  // a given null stays a present null
  std::optional<std::vector<TrialStep>> steps;  // a present empty list differs from absent
  // The object the trial was read from; set by parse_trial and TrialTextReader only. Decides
  // how serialize_trial writes the trial back; takes no part in any analysis.
  TrialSource source_object;
};

// Lenient reading (camelCase keys, some also snake_case). Never fails. The rvalue overload
// moves the object into `source_object` instead of copying it.
EvalTrial parse_trial(const JsonValue& value);
EvalTrial parse_trial(JsonValue&& value);
// parse_trial(std::move(value)) into `trial`, a default-constructed record, in place: long
// lists are built without moving each record once more.
void parse_trial_into(JsonValue&& value, EvalTrial& trial);
std::optional<TrialStep> parse_step(const JsonValue& value);
// Whether a record of native trial data holds a trial: an object that names its configuration
// ("configId", "config_id", "configName" or "config_name") or its outcome ("passed"), whatever
// the value. Any other record (a log line, a heartbeat, {}, null) is no trial, though parse_trial
// would read it as one of defaults alone.
bool holds_trial(const JsonValue& value);
// The members that make a record a trial, as messages name them.
inline constexpr std::string_view kTrialKeysText =
    "configId, config_id, configName, config_name or passed";

// ECMAScript String() of a JSON value; nothing for a missing value (nullptr) or null.
std::optional<std::string> value_to_text(const JsonValue* value);
// The same as a SharedText: a string value's text is shared with it, not copied.
std::optional<SharedText> value_to_shared_text(const JsonValue* value);
// ECMAScript truthiness; false for a missing value (nullptr).
bool is_truthy(const JsonValue* value);

JsonValue serialize_trial(const EvalTrial& trial);
JsonValue serialize_step(const TrialStep& step);

// The completion count apart from the reasoning tokens, as the trial JSON form holds it and
// repricing bills it: a count that holds them (reasoning_in_completion) loses them, never below
// 0. A count that is no number of tokens (NaN, or below 0) is left as it is, as it stands
// without a deduction: subtracting from it would make an unknown count a known one.
std::optional<double> completion_apart_from_reasoning(const EvalTrial& trial);

// A fully independent deep copy.
EvalTrial clone_trial(const EvalTrial& trial);

// ---- Reading trials straight from JSON text ----
//
// What parse_trial gives for a trial object, read with the fields-only JSON reader: only the
// members a trial record holds are decoded, and the object's text is kept as its source instead
// of a parsed copy. Repeated texts (configuration ids, names, models, providers, prompt versions,
// error categories) are stored once per reader.
//
//   TrialTextReader reader({});
//   std::size_t pos = 0;
//   EvalTrial trial;
//   if (!reader.read(line, pos, 1, bytes, trial)) fall_back_to_the_full_reader();

struct TrialTextOptions {
  bool keep_source = true;    // source_object holds the object's text
  bool keep_metadata = true;  // metadata is read; otherwise left absent
  // An object holding one of these keys is refused (read it with the full reader), so that a
  // caller can leave objects of other formats to their own readers.
  std::span<const std::string_view> refused_keys;
  // An object that does not hold a trial (holds_trial) is refused too, for the caller to skip
  // and count (held_no_trial tells such a refusal).
  bool refuse_no_trial = false;
  // Keys that may make an object that holds no trial a record of another format: such an object
  // is refused as one of a refused key is, not as one that holds no trial.
  std::span<const std::string_view> other_record_keys;
};

class TrialTextReader {
 public:
  explicit TrialTextReader(const TrialTextOptions& options);
  TrialTextReader(const TrialTextReader&) = delete;
  TrialTextReader& operator=(const TrialTextReader&) = delete;
  ~TrialTextReader();

  // Reads the object at text[pos] (white space before it skipped), inside `enclosing` open
  // arrays and objects, into `trial` (a default record) as parse_trial would; pos moves past it.
  // `bytes` holds `text` and is kept by the source object. False, with pos and `trial`
  // unspecified, when the text there is not a sound object or holds a refused key.
  bool read(std::string_view text, std::size_t& pos, int enclosing,
            const std::shared_ptr<const std::string>& bytes, EvalTrial& trial);
  // After a refusal: whether the object was a sound one, refused only because it holds no trial
  // (refuse_no_trial) and none of other_record_keys; pos is then just past it.
  bool held_no_trial() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quarvel
