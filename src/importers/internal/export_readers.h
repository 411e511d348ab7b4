// The importers of other tools' exports, one per file:
//
//   native_format.cc          parse_quarvel_export
//   promptfoo_export.cc       parse_promptfoo_export
//   langsmith_export.cc       parse_langsmith_export
//   braintrust_export.cc      parse_braintrust_export
//   deepeval_export.cc        parse_deepeval_export
//   csv_export.cc             parse_csv_export
//   opentelemetry_export.cc   parse_opentelemetry_export
//
// parse_eval_text (eval_text.h) detects the format and calls one of these. JSON importers get
// the parsed document; it is theirs to take apart (move out of it rather than copy). Once the
// JSON has parsed, an importer does not fail: unexpected kinds count as missing. A part moved
// out of the document is reached through the writable lookups (member on a non-const value),
// which make a block shared with a copy of the document the value's own first.
#pragma once

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/interrupt_poll.h"
#include "common/json_value.h"
#include "common/parallel.h"
#include "common/result.h"
#include "importers/eval_text.h"
#include "importers/internal/import_helpers.h"
#include "trials/trial.h"

namespace quarvel {

// The native trial JSON: an array of trials, or an object whose "trials" holds one. Fails with
// "Unrecognized evaluation trial format. Expected an array of EvalTrial objects or a supported
// framework export." for any other document. Records that hold no trial are skipped; an array
// whose records all are fails with no_trial_refusal.
Result<std::vector<EvalTrial>> parse_quarvel_export(JsonValue&& document);

Result<std::vector<EvalTrial>> parse_promptfoo_export(JsonValue&& document);
Result<std::vector<EvalTrial>> parse_langsmith_export(JsonValue&& document);
Result<std::vector<EvalTrial>> parse_braintrust_export(JsonValue&& document);
Result<std::vector<EvalTrial>> parse_deepeval_export(JsonValue&& document);
// Spans with token counts but no cost are priced with the rates `span_rates` gives (the rate
// chosen for their model and provider as of today).
Result<std::vector<EvalTrial>> parse_opentelemetry_export(JsonValue&& document,
                                                          SpanRateSource span_rates);
// The CSV importer reads the untrimmed text. It refuses a text that holds a NUL byte
// (nul_byte_refusal) and a table with records whose header names no known column
// (kUnknownColumnsRefusal); a header alone gives no trials, and a record of empty fields is
// skipped, above the header (uncounted, as a blank line) as below it (its number used up).
Result<std::vector<EvalTrial>> parse_csv_export(std::string_view text);
// Whether the text's first line (after a byte-order mark) that is neither blank nor a row of
// empty fields is a CSV header that opens with a bracket ("[model],passed"), as no line of JSON
// does: the bracket closes within the first field, no field holds another bracket, a single
// quote, "//" or "/*", a double quote only quotes a whole field, and a field names a known column.
bool opens_with_bracketed_csv_header(std::string_view text);

// One CSV record into its fields: commas outside double quotes separate, a doubled quote inside
// quotes is one quote character, quotes toggle anywhere in a field and are not kept, and every
// field is trimmed of white space. At least one field.
std::vector<std::string> parse_csv_record(std::string_view record);
// A header name for matching: lower-cased (full Unicode), then everything but "a"-"z" and
// "0"-"9" removed. "Cost (USD)" gives "costusd".
std::string normalize_csv_header(std::string_view name);
// The column of the first alias, in list order, that equals a normalised header (leftmost such
// header); the aliases are normalised here.
std::optional<std::size_t> find_csv_column(std::span<const std::string_view> aliases,
                                           std::span<const std::string> normalized_headers);

// An attribute of an OpenTelemetry span: a member of that exact name, else the OTLP
// "attributes" array entry with that "key" (its typed value unwrapped: stringValue, intValue
// as a signed 64-bit integer, doubleValue, boolValue, else the "value" as it is), else the
// member of an "attributes" object.
std::optional<JsonValue> read_otel_attribute(const JsonValue& span, std::string_view name);

namespace detail {
// The member `key` of `value` when `value` is an object; else nothing.
inline const JsonValue* member(const JsonValue* value, std::string_view key) {
  return value != nullptr && value->is_object() ? value->find(key) : nullptr;
}
inline JsonValue* member(JsonValue* value, std::string_view key) {
  return value != nullptr && value->is_object() ? value->find(key) : nullptr;
}
// The value of a JSON number; nothing for every other kind.
inline std::optional<double> json_number(const JsonValue* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->as_double();
}
// The members of `object` named by `keys`, found in one pass over its members: `found[i]` is
// the value of `keys[i]`, or nullptr (for every key when `object` is not an object). Cheaper
// than one find() per key when a record is read for many keys.
inline void pick_members(const JsonValue* object, std::span<const std::string_view> keys,
                         std::span<const JsonValue*> found) {
  std::fill(found.begin(), found.end(), nullptr);
  if (object == nullptr || !object->is_object()) return;
  for (std::size_t m = 0, size = object->size(); m < size; ++m) {
    const std::string_view key = object->key_at(m);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (keys[k].size() == key.size() && keys[k] == key) {
        found[k] = &object->value_at(m);
        break;
      }
    }
  }
}
// The document itself when it is an array, else the first of `keys` whose member is an array;
// nothing otherwise.
inline JsonValue* top_level_list(JsonValue& document,
                                 std::initializer_list<std::string_view> keys) {
  if (document.is_array()) return &document;
  for (std::string_view key : keys) {
    if (JsonValue* list = member(&document, key); list != nullptr && list->is_array()) return list;
  }
  return nullptr;
}
// value_to_text of the first truthy value; nothing when none is.
inline std::optional<SharedText> first_truthy_text(
    std::initializer_list<const JsonValue*> values) {
  for (const JsonValue* value : values) {
    if (is_truthy(value)) return value_to_shared_text(value);
  }
  return std::nullopt;
}
// A configuration's id and name from its base text and prompt version: "{base}@{version}" and
// "{base} ({version})", or the base alone for both. The texts are kept once in `texts`.
inline void set_config_names(EvalTrial& trial, std::string_view base,
                             const std::optional<SharedText>& prompt_version, TextInterner& texts) {
  if (!prompt_version) {
    trial.config_id = texts.get(base);
    trial.config_name = trial.config_id;
    return;
  }
  trial.config_id = texts.joined({base, "@", prompt_version->view()});
  trial.config_name = texts.joined({base, " (", prompt_version->view(), ")"});
}
// `prefix` followed by the decimal digits of `index`.
inline std::string numbered_id(std::string_view prefix, std::size_t index) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index);
  (void)ec;  // 24 bytes hold any 64-bit count
  std::string id;
  id.reserve(prefix.size() + static_cast<std::size_t>(end - digits));
  id += prefix;
  id += std::string_view(digits, static_cast<std::size_t>(end - digits));
  return id;
}
// value_to_text of a present, truthy value (sharing a string's text); else `prefix` followed by
// the decimal digits of `index`, made only then.
inline SharedText text_or_numbered_id(const JsonValue* value, std::string_view prefix,
                                      std::size_t index) {
  if (is_truthy(value)) return *value_to_shared_text(value);
  return SharedText(numbered_id(prefix, index));
}

// promptfoo's output file: an object whose "results" is an object with a numeric "version" and
// either a "results" array or a "table" object with a "body" array:
//   {"evalId": "...", "results": {"version": 3, "results": [...], "stats": {...}}, "config": {...}}
// (version 2 keeps a "table" beside its results).
bool is_promptfoo_output_file(const JsonValue& document);
// DeepEval's test-run file: an object whose "testCases" is a non-empty array whose first element
// is an object with "metricsData", bare or wrapped as {"testRunData": {...}}.
bool is_deepeval_test_run(const JsonValue& document);

// The members of one element of a list (a promptfoo result, a LangSmith run, a Braintrust
// record, a DeepEval result, an OpenTelemetry span) that its importer reads for a trial.
std::span<const std::string_view> promptfoo_result_keys();
std::span<const std::string_view> langsmith_run_keys();
std::span<const std::string_view> braintrust_record_keys();
std::span<const std::string_view> deepeval_result_keys();
std::span<const std::string_view> otel_span_keys();

// Appends `count` trials to `out`, the i-th filled by build(i, scratch, trial) in a
// default-constructed record, `scratch` being the building thread's own make_scratch(). Many
// trials are built on several threads (joined before this returns), so `build` may only change
// what belongs to its own i; the trials come out in order and the same as one thread builds them.
// False once the calling thread's command is interrupted: the building stops, and the trials
// appended are not all built (the caller drops them).
template <class MakeScratch, class Build>
[[nodiscard]] bool append_built_trials(std::vector<EvalTrial>& out, std::size_t count,
                                       const MakeScratch& make_scratch, const Build& build) {
  using Scratch = decltype(make_scratch());
  constexpr std::size_t kChunk = 4096;  // trials per task
  const std::size_t first = out.size();
  out.resize(first + count);
  const std::size_t chunks = (count + kChunk - 1) / kChunk;
  const std::size_t workers = chunks > 1 ? std::min(chunks, usable_processor_count()) : 1;
  if (workers <= 1) {
    Scratch scratch = make_scratch();
    InterruptPoll poll;
    for (std::size_t i = 0; i < count; ++i) {
      if (poll.interrupted()) return false;
      build(i, scratch, out[first + i]);
    }
    return true;
  }
  // The other threads have no interrupt scope: the calling thread looks between its chunks and
  // as the others finish theirs, and the chunks not yet started are skipped.
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<Scratch>> scratch(workers);
  run_tasks(
      chunks, workers,
      [&](std::size_t chunk, std::size_t worker) {
        if (stop.load(std::memory_order_relaxed)) return;
        if (!scratch[worker]) scratch[worker] = std::make_unique<Scratch>(make_scratch());
        const std::size_t end = std::min(count, (chunk + 1) * kChunk);
        for (std::size_t i = chunk * kChunk; i < end; ++i) {
          build(i, *scratch[worker], out[first + i]);
        }
      },
      [&] {
        if (interrupt_requested()) stop.store(true, std::memory_order_relaxed);
      });
  return !stop.load(std::memory_order_relaxed);
}

// One trial a record, in order, the i-th filled by read(records[i], i, trial) in a
// default-constructed record; each record is freed once read, while it is still in the cache.
// interrupted_error() once the calling thread's command is interrupted.
template <class Read>
Result<std::vector<EvalTrial>> read_record_trials(std::span<JsonValue> records, const Read& read) {
  std::vector<EvalTrial> trials;
  trials.reserve(records.size());
  InterruptPoll poll;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (poll.interrupted()) return interrupted_error();
    read(records[i], i, trials.emplace_back());
    records[i] = JsonValue();
  }
  return trials;
}

// Room for `extra` more trials in `out`, growing geometrically so that appending in many small
// steps stays linear.
void reserve_more(std::vector<EvalTrial>& out, std::size_t extra);
// parse_quarvel_export appending to `out`; nothing is appended on failure. Records that hold no
// trial are skipped and counted into `skipped`, never refused here.
Result<void> append_quarvel_trials(JsonValue&& document, std::vector<EvalTrial>& out,
                                   SkippedRecords& skipped);
}  // namespace detail

}  // namespace quarvel
