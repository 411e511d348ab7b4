// Reading and writing the trial record.
#include "trials/trial.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/number_text.h"

namespace quarvel {
namespace {

// Renders a value as text in JavaScript style. Null gives nothing, and arrays join their elements
// with commas recursively, so [1, null, "a", [2, 3]] gives "1,,a,2,3".
void append_text(std::string& out, const JsonValue& value) {
  switch (value.type()) {
    case JsonType::kNull:
      return;
    case JsonType::kBool:
      out += value.as_bool() ? "true" : "false";
      return;
    case JsonType::kUnsigned:
    case JsonType::kSigned:
    case JsonType::kDouble:
      // Integers go through a double first, so integers beyond 2^53 in magnitude may print
      // rounded.
      append_js_number(out, value.as_double());
      return;
    case JsonType::kString:
      out += value.as_string();
      return;
    case JsonType::kArray: {
      bool first = true;
      for (const JsonValue& element : value.elements()) {
        if (!first) out += ',';
        first = false;
        append_text(out, element);
      }
      return;
    }
    case JsonType::kObject:
      out += "[object Object]";
      return;
  }
}

// The keys parse_trial reads. An object's members are classified in one pass instead of
// one lookup per key: a trial has a dozen members and two dozen keys are asked for.
enum TrialKey : unsigned {
  // The order of these names sets the indices into TrialMembers::values and into the reader's
  // fields. kTrialKeyCount is both the array size and the mark for an unknown key.
  kSteps, kTrialId, kTrialIdSnake, kTaskId, kTaskIdSnake, kConfigId, kConfigIdSnake,
  kConfigName, kConfigNameSnake, kModel, kProvider, kPromptVersion, kPromptVersionSnake,
  kCostUsd, kCostUsdSnake, kPassed, kErrorCategory, kErrorCategorySnake, kErrorMessage,
  kErrorMessageSnake, kDurationMs, kDurationMsSnake, kPromptTokens, kCompletionTokens,
  kCachedTokens, kCacheWriteTokens, kReasoningTokens, kMetadata, kTrialKeyCount,
};

// Compares a key whose length is already known to equal the literal's; the constant length
// lets the compiler compare in a few word loads.
template <std::size_t N>
bool same(std::string_view key, const char (&literal)[N]) {
  // Called only after classify has matched key.size() against the literal's length, so memcmp
  // never reads past the key.
  return std::memcmp(key.data(), literal, N - 1) == 0;
}

// The switch on length leaves at most five comparisons per key. Matching is exact and
// case-sensitive, so "TrialID" and "trialid" are unknown.
TrialKey classify(std::string_view key) {
  switch (key.size()) {
    case 5:
      if (same(key, "steps")) return kSteps;
      if (same(key, "model")) return kModel;
      break;
    case 6:
      if (same(key, "taskId")) return kTaskId;
      if (same(key, "passed")) return kPassed;
      break;
    case 7:
      if (same(key, "trialId")) return kTrialId;
      if (same(key, "task_id")) return kTaskIdSnake;
      if (same(key, "costUsd")) return kCostUsd;
      break;
    case 8:
      if (same(key, "configId")) return kConfigId;
      if (same(key, "provider")) return kProvider;
      if (same(key, "metadata")) return kMetadata;
      if (same(key, "trial_id")) return kTrialIdSnake;
      if (same(key, "cost_usd")) return kCostUsdSnake;
      break;
    case 9:
      if (same(key, "config_id")) return kConfigIdSnake;
      break;
    case 10:
      if (same(key, "configName")) return kConfigName;
      if (same(key, "durationMs")) return kDurationMs;
      break;
    case 11:
      if (same(key, "config_name")) return kConfigNameSnake;
      if (same(key, "duration_ms")) return kDurationMsSnake;
      break;
    case 12:
      if (same(key, "promptTokens")) return kPromptTokens;
      if (same(key, "errorMessage")) return kErrorMessage;
      if (same(key, "cachedTokens")) return kCachedTokens;
      break;
    case 13:
      if (same(key, "promptVersion")) return kPromptVersion;
      if (same(key, "errorCategory")) return kErrorCategory;
      if (same(key, "error_message")) return kErrorMessageSnake;
      break;
    case 14:
      if (same(key, "prompt_version")) return kPromptVersionSnake;
      if (same(key, "error_category")) return kErrorCategorySnake;
      break;
    case 15:
      if (same(key, "reasoningTokens")) return kReasoningTokens;
      break;
    case 16:
      if (same(key, "completionTokens")) return kCompletionTokens;
      if (same(key, "cacheWriteTokens")) return kCacheWriteTokens;
      break;
    default:
      break;
  }
  return kTrialKeyCount;
}

// The keys that make a record a trial: they name its configuration or its outcome.
constexpr TrialKey kTrialNamingKeys[] = {kConfigId, kConfigIdSnake, kConfigName,
                                         kConfigNameSnake, kPassed};

// This takes a size_t so that kTrialKeyCount and the reader's extra field indices can be passed
// in. None of them ever matches.
bool names_trial(std::size_t key) { return std::ranges::count(kTrialNamingKeys, key) > 0; }

// The value under each known key of `object`, or null when the key is missing. Object keys are
// unique, so one pass finds what a lookup per key would.
struct TrialMembers {
  TrialMembers() = default;
  // If an object did carry a key twice, the later value overwrites the earlier one in `values`.
  explicit TrialMembers(const JsonValue& object) {
    for (std::size_t i = 0, n = object.size(); i < n; ++i) {
      TrialKey key = classify(object.key_at(i));
      if (key != kTrialKeyCount) values[key] = &object.value_at(i);
    }
  }
  const JsonValue* operator[](TrialKey key) const { return values[key]; }

  // Null-initialized, so a missing member reads as nullptr and the helpers treat it as absent.
  const JsonValue* values[kTrialKeyCount] = {};
};

std::optional<SharedText> shared_text(const JsonValue* value) { return value_to_shared_text(value); }

// `value_to_text` of the first key that gives a text.
std::optional<SharedText> first_text(const TrialMembers& members, TrialKey key,
                                     TrialKey fallback_key) {
  // The fallback is used only when the first key is missing or null. For example, "trialId": ""
  // yields "" even when "trial_id" holds a text, and "trialId": 0 yields "0".
  if (auto text = shared_text(members[key])) return text;
  return shared_text(members[fallback_key]);
}

// `value_to_text` of the first key whose value is truthy.
std::optional<SharedText> first_truthy_text(const TrialMembers& members, TrialKey key,
                                            TrialKey fallback_key) {
  // Unlike first_text, a falsy first value such as "" or 0 gives way to the second key. When both
  // are falsy, the result is nothing.
  if (const JsonValue* v = members[key]; is_truthy(v)) return shared_text(v);
  if (const JsonValue* v = members[fallback_key]; is_truthy(v)) return shared_text(v);
  return std::nullopt;
}

// Only JSON numbers count here. A numeric text such as "12" gives nothing, unlike readable_cost.
std::optional<double> number_of(const JsonValue* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->as_double();
}

// A cost that reads, or nothing. Texts are trimmed and read whole.
std::optional<double> readable_cost(const JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) return value->as_double();
  if (value->is_bool()) return value->as_bool() ? 1.0 : 0.0;
  if (value->is_string()) return parse_decimal(trim_white_space(value->as_string()));
  return std::nullopt;
}

// Unreadable and NaN costs count as 0.
double cost_of(const JsonValue* value) {
  std::optional<double> cost = readable_cost(value);
  // An infinite cost is kept. Only a NaN or an unreadable cost falls back to 0.
  return cost && !std::isnan(*cost) ? *cost : 0.0;
}

void set_optional_text(JsonValue& object, std::string_view key,
                       const std::optional<std::string>& value) {
  if (value) object.set(key, JsonValue(*value));
}

void set_optional_text(JsonValue& object, std::string_view key,
                       const std::optional<SharedText>& value) {
  if (value) object.set(key, JsonValue(value->view()));
}

JsonValue serialize_steps(const std::vector<TrialStep>& steps) {
  JsonValue array = JsonValue::array();
  array.reserve(steps.size());
  for (const TrialStep& step : steps) array.push_back(serialize_step(step));
  return array;
}

// Every field but the source object, read into a default record from the object's members.
void read_trial_members(const TrialMembers& members, EvalTrial& trial) {
  // A "steps" member that is not an array leaves the steps absent. Array elements that parse_step
  // refuses are dropped, so a list of only invalid elements becomes present and empty.
  if (const JsonValue* steps = members[kSteps]; steps != nullptr && steps->is_array()) {
    std::vector<TrialStep>& list = trial.steps.emplace();
    list.reserve(steps->size());
    for (const JsonValue& element : steps->elements()) {
      if (auto step = parse_step(element)) list.push_back(std::move(*step));
    }
  }
  trial.trial_id = first_text(members, kTrialId, kTrialIdSnake);
  trial.task_id = first_truthy_text(members, kTaskId, kTaskIdSnake);
  // A missing or null configuration id gives an empty text rather than failing the record.
  trial.config_id = first_text(members, kConfigId, kConfigIdSnake).value_or(SharedText());
  trial.config_name = first_text(members, kConfigName, kConfigNameSnake).value_or(SharedText());
  trial.model = shared_text(members[kModel]).value_or(SharedText());
  trial.provider = shared_text(members[kProvider]).value_or(SharedText());
  trial.prompt_version = first_text(members, kPromptVersion, kPromptVersionSnake);

  // The snake_case cost only when "costUsd" is missing, whatever "costUsd" holds.
  const JsonValue* cost = members[kCostUsd];
  // For example, {"costUsd": null, "cost_usd": 3} gives a cost of 0.
  trial.cost_usd = cost_of(cost != nullptr ? cost : members[kCostUsdSnake]);
  // This uses truthiness, not a boolean check. "passed": "false" is a non-empty text and so counts
  // as passed, while 0 and "" count as failed.
  trial.passed = is_truthy(members[kPassed]);

  // A present camelCase category blocks the snake_case key even when it is falsy. For example,
  // {"errorCategory": "", "error_category": "x"} leaves no category.
  const JsonValue* category = members[kErrorCategory];
  if (category == nullptr) category = members[kErrorCategorySnake];
  if (is_truthy(category)) trial.error_category = shared_text(category);
  trial.error_message = first_text(members, kErrorMessage, kErrorMessageSnake);

  trial.duration_ms = number_of(members[kDurationMs]);
  // Unlike the cost, a non-number "durationMs" falls through to "duration_ms".
  if (!trial.duration_ms) trial.duration_ms = number_of(members[kDurationMsSnake]);
  trial.prompt_tokens = number_of(members[kPromptTokens]);
  trial.completion_tokens = number_of(members[kCompletionTokens]);
  trial.cached_tokens = number_of(members[kCachedTokens]);
  trial.cache_write_tokens = number_of(members[kCacheWriteTokens]);
  trial.reasoning_tokens = number_of(members[kReasoningTokens]);
  // The metadata is copied whatever its JSON type, null included. Steps, error category and
  // metadata are written only when found.
  if (const JsonValue* metadata = members[kMetadata]) trial.metadata = *metadata;
}

void read_trial_fields(const JsonValue& object, EvalTrial& trial) {
  // For a non-object input, the record keeps every default.
  if (object.is_object()) read_trial_members(TrialMembers(object), trial);
}

JsonValue serialize_over_source(const EvalTrial& trial, const JsonValue& source) {
  // Starting from the source keeps every key the reader did not know. Only "costUsd" and "steps"
  // are written over it, so other edited fields keep the source's values.
  JsonValue out = source.is_object() ? source : JsonValue::object();
  // Read through the const source: a lookup through `out` would make it copy the whole object.
  std::optional<double> stored = readable_cost(source.find("costUsd"));
  // IEEE equality: a NaN on either side is never equal, so it is always rewritten.
  if (!(stored && *stored == trial.cost_usd)) out.set("costUsd", json_number_or_null(trial.cost_usd));
  // Without steps in the record, whatever the source held under "steps" stays as it is.
  if (trial.steps) out.set("steps", serialize_steps(*trial.steps));
  return out;
}

JsonValue serialize_fresh(const EvalTrial& trial) {
  JsonValue out = JsonValue::object();
  set_optional_text(out, "trialId", trial.trial_id);
  set_optional_text(out, "taskId", trial.task_id);
  out.set("configId", JsonValue(trial.config_id.view()));
  out.set("configName", JsonValue(trial.config_name.view()));
  out.set("model", JsonValue(trial.model.view()));
  out.set("provider", JsonValue(trial.provider.view()));
  set_optional_text(out, "promptVersion", trial.prompt_version);
  out.set("costUsd", json_number_or_null(trial.cost_usd));
  out.set("passed", JsonValue::boolean(trial.passed));
  set_optional_text(out, "errorCategory", trial.error_category);
  set_optional_text(out, "errorMessage", trial.error_message);
  set_optional_json_number(out, "durationMs", trial.duration_ms);
  set_optional_json_number(out, "promptTokens", trial.prompt_tokens);
  // For example, completion 500 and reasoning 200 with reasoning_in_completion set are written as
  // 300.
  set_optional_json_number(out, "completionTokens", completion_apart_from_reasoning(trial));
  set_optional_json_number(out, "cachedTokens", trial.cached_tokens);
  set_optional_json_number(out, "cacheWriteTokens", trial.cache_write_tokens);
  set_optional_json_number(out, "reasoningTokens", trial.reasoning_tokens);
  if (trial.metadata) out.set("metadata", *trial.metadata);
  if (trial.steps) out.set("steps", serialize_steps(*trial.steps));
  return out;
}

}  // namespace

// The subtraction is clamped at zero: completion 100 with reasoning 150 gives 0. The completion is
// returned unchanged when the flag is off, either count is missing, or a value is negative or NaN.
std::optional<double> completion_apart_from_reasoning(const EvalTrial& trial) {
  const std::optional<double>& completion = trial.completion_tokens;
  const std::optional<double>& reasoning = trial.reasoning_tokens;
  // `!(x >= 0)` also holds for NaN.
  if (!trial.reasoning_in_completion || !completion || !(*completion >= 0) || !reasoning ||
      std::isnan(*reasoning)) {
    return completion;
  }
  const double rest = *completion - *reasoning;
  return rest < 0 ? 0.0 : rest;
}

// Missing and null give nothing. Other values are rendered by append_text: 42 gives "42", true
// gives "true", and an object gives "[object Object]".
std::optional<std::string> value_to_text(const JsonValue* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_string()) return std::string(value->as_string());
  std::string text;
  append_text(text, *value);
  return text;
}

std::optional<SharedText> value_to_shared_text(const JsonValue* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_string()) return SharedText::of_json_string(*value);
  std::string text;
  append_text(text, *value);
  return SharedText(text);
}

// Presence alone decides. A record holding only "passed": null is a trial, while one holding only
// "model" is not.
bool holds_trial(const JsonValue& value) {
  if (!value.is_object()) return false;
  for (std::size_t i = 0, n = value.size(); i < n; ++i) {
    if (names_trial(classify(value.key_at(i)))) return true;
  }
  return false;
}

// JavaScript truthiness: 0, -0.0, NaN, "" and null are false. Empty arrays and empty objects are
// true.
bool is_truthy(const JsonValue* value) {
  if (value == nullptr) return false;
  switch (value->type()) {
    case JsonType::kNull:
      return false;
    case JsonType::kBool:
      return value->as_bool();
    case JsonType::kUnsigned:
      return value->as_unsigned() != 0;
    case JsonType::kSigned:
      return value->as_signed() != 0;
    case JsonType::kDouble: {
      double number = value->as_double();
      return number != 0 && !std::isnan(number);
    }
    case JsonType::kString:
      return !value->as_string().empty();
    case JsonType::kArray:
    case JsonType::kObject:
      return true;
  }
  // Reached only for a type value outside the listed enumerators.
  return false;
}

// Only camelCase keys are read for a step. A step without a truthy "step" gives nothing and is
// dropped by its caller.
std::optional<TrialStep> parse_step(const JsonValue& value) {
  if (!value.is_object()) return std::nullopt;
  const JsonValue* name = value.find("step");
  if (!is_truthy(name)) return std::nullopt;

  TrialStep step;
  // Safe to dereference, since a truthy value is non-null and so value_to_text returns a text.
  step.step = *value_to_text(name);
  if (const JsonValue* model = value.find("model"); is_truthy(model)) {
    step.model = *value_to_text(model);
  }
  if (const JsonValue* provider = value.find("provider"); is_truthy(provider)) {
    step.provider = value_to_text(provider);
  }
  step.cost_usd = cost_of(value.find("costUsd"));
  step.duration_ms = number_of(value.find("durationMs"));
  step.prompt_tokens = number_of(value.find("promptTokens"));
  step.completion_tokens = number_of(value.find("completionTokens"));
  // Only a JSON boolean sets the outcome. "passed": 1 leaves it unknown.
  if (const JsonValue* passed = value.find("passed"); passed != nullptr && passed->is_bool()) {
    step.passed = passed->as_bool();
  }
  return step;
}

// The const overload copies the whole object into the source, while the rvalue overloads below
// move it.
EvalTrial parse_trial(const JsonValue& value) {
  EvalTrial trial;
  read_trial_fields(value, trial);
  trial.source_object = TrialSource(value.is_object() ? value : JsonValue::object());
  return trial;
}

EvalTrial parse_trial(JsonValue&& value) {
  EvalTrial trial;
  parse_trial_into(std::move(value), trial);
  return trial;
}

// The fields must be read before the move. Reading them after would see a moved-from value.
void parse_trial_into(JsonValue&& value, EvalTrial& trial) {
  read_trial_fields(value, trial);
  // A non-object input still gets a source, holding an empty object.
  trial.source_object = TrialSource(value.is_object() ? std::move(value) : JsonValue::object());
}

JsonValue serialize_step(const TrialStep& step) {
  JsonValue out = JsonValue::object();
  out.set("step", JsonValue(step.step));
  out.set("model", JsonValue(step.model));
  set_optional_text(out, "provider", step.provider);
  out.set("costUsd", json_number_or_null(step.cost_usd));
  set_optional_json_number(out, "durationMs", step.duration_ms);
  set_optional_json_number(out, "promptTokens", step.prompt_tokens);
  set_optional_json_number(out, "completionTokens", step.completion_tokens);
  if (step.passed) out.set("passed", JsonValue::boolean(*step.passed));
  return out;
}

JsonValue serialize_trial(const EvalTrial& trial) {
  // A record that holds a source is written over that source. A record without one is written
  // fresh with every field.
  if (trial.source_object) return serialize_over_source(trial, trial.source_object.object());
  return serialize_fresh(trial);
}

EvalTrial clone_trial(const EvalTrial& trial) {
  // Every member is a value type that copies deeply (JsonValue included); texts and source bytes
  // are immutable, so sharing them is as good as a copy.
  return trial;
}

JsonValue TrialSource::object() const {
  // Without text, the source holds a parsed object. With text, the text is parsed again on every
  // call, which costs one full parse each time.
  if (text_.empty()) return object_.is_object() ? object_ : JsonValue::object();
  Result<JsonValue> parsed = parse_json(text_);
  // The text was read as a sound object when the source was made.
  return parsed.ok() ? std::move(parsed).value() : JsonValue::object();
}

// ---- TrialTextReader ----

namespace {

// The fields of the reader that a refused key and a key of other records fill; keys beyond them
// are not wanted.
constexpr std::size_t kRefusedField = kTrialKeyCount;
// These indices follow the known keys. kFieldCount is also what classify_key returns for a key the
// reader may skip.
constexpr std::size_t kOtherRecordField = kTrialKeyCount + 1;
constexpr std::size_t kFieldCount = kTrialKeyCount + 2;

// Texts that recur across trials, kept once per reader; longer ones than this cap are rare
// enough to be made each time.
constexpr std::size_t kMaxSharedTexts = 4096;

// These are the texts that tend to recur across trials. Ids and task ids are not kept in the
// shared table.
bool is_shared_key(std::size_t key) {
  switch (key) {
    case kConfigId: case kConfigIdSnake: case kConfigName: case kConfigNameSnake: case kModel:
    case kProvider: case kPromptVersion: case kPromptVersionSnake: case kErrorCategory:
    case kErrorCategorySnake: case kErrorMessage: case kErrorMessageSnake:
      return true;
    default:
      return false;
  }
}

}  // namespace

struct TrialTextReader::State {
  // The reader keeps `this` as its classification context, which is why State lives behind a
  // unique_ptr and never moves.
  explicit State(const TrialTextOptions& options)
      : options(options),
        refused(options.refused_keys.begin(), options.refused_keys.end()),
        other_record(options.other_record_keys.begin(), options.other_record_keys.end()),
        reader(kFieldCount, &classify_key, this) {}

  // Known trial keys are matched first, so listing one of them as refused or as belonging to other
  // records has no effect. The other lists are scanned linearly.
  static std::size_t classify_key(std::string_view key, const void* context) {
    const TrialKey known = classify(key);
    if (known != kTrialKeyCount) return known;
    const State& state = *static_cast<const State*>(context);
    for (const std::string& name : state.refused) {
      if (key == name) return kRefusedField;
    }
    for (const std::string& name : state.other_record) {
      if (key == name) return kOtherRecordField;
    }
    return kFieldCount;
  }

  // The string value of a member: in `slot`, or for a recurring text the table's value.
  const JsonValue* string_value(JsonValue& slot, std::string_view text, bool shared) {
    // Short or non-shared texts live in the key's slot, which the next read overwrites. A pointer
    // to it is good only until read_trial_members has copied the value.
    if (text.size() <= 15 || !shared) {
      slot = JsonValue(text);
      return &slot;
    }
    if (auto it = texts.find(text); it != texts.end()) return &it->second;
    slot = JsonValue(text);
    // Once the table holds 4096 texts, new texts are no longer added, but texts already in the
    // table are still reused.
    if (texts.size() < kMaxSharedTexts) {
      return &texts.emplace(slot.as_string(), std::move(slot)).first->second;
    }
    return &slot;
  }

  TrialTextOptions options;
  std::vector<std::string> refused;
  std::vector<std::string> other_record;
  JsonFieldReader reader;
  JsonValue slots[kTrialKeyCount];
  bool held_no_trial = false;  // the last object read was refused for holding no trial
  // Keys view the text of their own value, whose block does not move.
  std::unordered_map<std::string_view, JsonValue> texts;
};

TrialTextReader::TrialTextReader(const TrialTextOptions& options)
    : state_(std::make_unique<State>(options)) {
  // The names are held in `refused` and `other_record`.
  state_->options.refused_keys = {};
  state_->options.other_record_keys = {};
}

TrialTextReader::~TrialTextReader() = default;

bool TrialTextReader::held_no_trial() const { return state_->held_no_trial; }

// Reads one object starting at pos and leaves pos after it. The return is false for a malformed
// object, a refused key, an object without naming keys when refuse_no_trial is set, or an
// unreadable nested value.
bool TrialTextReader::read(std::string_view text, std::size_t& pos, int enclosing,
                           const std::shared_ptr<const std::string>& bytes, EvalTrial& trial) {
  State& state = *state_;
  // Reset on every call, so the flag describes only the latest object.
  state.held_no_trial = false;
  const std::size_t start = skip_json_white_space(text, pos);
  pos = start;
  if (!state.reader.read_object(text, pos, enclosing)) return false;
  if (state.reader.field(kRefusedField).present) return false;
  if (state.options.refuse_no_trial &&
      std::ranges::none_of(kTrialNamingKeys,
                           [&state](TrialKey key) { return state.reader.field(key).present; })) {
    // The flag is set only when no key of another record kind is present, which lets a caller tell
    // a stray object from a known non-trial record.
    state.held_no_trial = !state.reader.field(kOtherRecordField).present;
    return false;
  }

  // Booleans and null point at these shared statics, so they need no slot.
  static const JsonValue kNull;
  static const JsonValue kTrue = JsonValue::boolean(true);
  static const JsonValue kFalse = JsonValue::boolean(false);
  TrialMembers members;
  for (std::size_t key = 0; key < kTrialKeyCount; ++key) {
    const JsonField& field = state.reader.field(key);
    if (!field.present) continue;
    // When metadata is not kept, the member stays null and the trial gets no metadata.
    if (key == kMetadata && !state.options.keep_metadata) continue;
    JsonValue& slot = state.slots[key];
    switch (field.type) {
      case JsonType::kString:
        members.values[key] = state.string_value(slot, field.text, is_shared_key(key));
        break;
      case JsonType::kUnsigned:
      case JsonType::kSigned:
      case JsonType::kDouble:
        // This points into the reader's field, which stays valid until the next read_object.
        // read_trial_members copies the number before then.
        members.values[key] = &field.number;
        break;
      case JsonType::kBool:
        members.values[key] = field.boolean ? &kTrue : &kFalse;
        break;
      case JsonType::kNull:
        members.values[key] = &kNull;
        break;
      case JsonType::kArray:
      // For example, a "steps" array is parsed into its slot as a full value.
      case JsonType::kObject: {
        // Read whole, as the full reader would have; the text was checked just now.
        Result<JsonValue> value = parse_json(field.text);
        // The trial has not been touched yet, so a false return here leaves it exactly as the
        // caller passed it.
        if (!value.ok()) return false;
        slot = std::move(value).value();
        members.values[key] = &slot;
        break;
      }
    }
  }
  // Steps, error category and metadata are assigned only when found, so a reused trial keeps its
  // earlier values for them. Pass a default record.
  read_trial_members(members, trial);
  if (state.options.keep_source) {
    // The source shares the caller's bytes and records the span from the first non-space byte to
    // the end of the object. TrialSource::object parses that span only when asked.
    trial.source_object = TrialSource(bytes, text.substr(start, pos - start));
  }
  return true;
}

}  // namespace quarvel
