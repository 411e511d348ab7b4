// Format detection and dispatch to the importers.
#include "importers/eval_text.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>

#include "common/interrupt.h"
#include "common/interrupt_poll.h"
#include "common/json_reader.h"
#include "common/number_text.h"
#include "common/utf8.h"
#include "importers/internal/export_readers.h"

namespace quarvel {
namespace {

bool is_json_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool only_json_white_space(std::string_view text) {
  for (char c : text) {
    if (!is_json_white_space(c)) return false;
  }
  return true;
}

bool has_comma_and_line_feed(std::string_view text) {
  return text.find(',') != std::string_view::npos && text.find('\n') != std::string_view::npos;
}

// Whether the text, after a byte-order mark at the very start and white space, opens with "["
// or "{": JSON, unless it does not parse and is a table whose first header is bracketed.
bool opens_with_bracket(std::string_view text) {
  text = trim_white_space_start(without_byte_order_mark(text));
  return !text.empty() && (text.front() == '[' || text.front() == '{');
}

// Whether the text, after a byte-order mark at the very start and white space, opens with a
// comment ("//" or "/*"), as JSON with comments does and no table's header.
bool opens_with_comment(std::string_view text) {
  text = trim_white_space_start(without_byte_order_mark(text));
  return text.starts_with("//") || text.starts_with("/*");
}

// Whether every line of the text that is not blank holds one JSON value, on two lines or more:
// JSON Lines. Reads up to the first line that holds none.
bool holds_json_lines(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return false;
  std::size_t values = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (trim_white_space(line).empty()) continue;
    std::size_t pos = 0;
    if (!skip_json_value(line, pos, 0) || skip_json_white_space(line, pos) != line.size()) {
      return false;
    }
    ++values;
  }
  return values >= 2;
}

// The failure of a text that the reader refused.
Error invalid_json(std::string_view text, const Error& refusal) {
  if (std::optional<Error> nul = nul_byte_refusal(text)) return std::move(*nul);
  std::string message = std::string(kInvalidJson) + refusal.message;
  if (holds_json_lines(text)) message += kJsonLinesHint;
  return Error{std::move(message)};
}

bool has(const JsonValue& object, std::string_view key) { return object.find(key) != nullptr; }

bool holds_array(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  return value != nullptr && value->is_array();
}

// The keys that may make a record another tool's (record_format), which the fields-only reader
// leaves to the full reader in the first element of an array and in every JSON Lines line.
constexpr std::string_view kElementDetectionKeys[] = {
    "run_type", "extra",    "experiment_id", "scores",        "metrics",
    "traceId",  "trace_id", "resourceSpans", "metrics_data", "prompt"};

bool holds_any(const JsonValue& object, std::initializer_list<std::string_view> keys) {
  return std::ranges::any_of(keys, [&object](std::string_view key) { return has(object, key); });
}

// A promptfoo result: a truthy "prompt" and "provider", and one of the members every result
// promptfoo writes holds (a log line may carry a prompt and a provider too).
bool is_promptfoo_result(const JsonValue& record) {
  return is_truthy(record.find("prompt")) && is_truthy(record.find("provider")) &&
         holds_any(record, {"success", "response", "gradingResult", "testCase", "testIdx",
                            "promptIdx"});
}

// A Braintrust span row without scores: its metrics (the span's start and end, or its token
// counts) beside what a row holds besides them (its metadata, scores, input, output or span
// ids), where a log line's metrics stand alone.
bool is_braintrust_span_row(const JsonValue& record) {
  const JsonValue* metrics = record.find("metrics");
  if (metrics == nullptr || !metrics->is_object() ||
      !holds_any(*metrics, {"start", "end", "prompt_tokens", "completion_tokens", "tokens"})) {
    return false;
  }
  return holds_any(record, {"metadata", "scores", "input", "output", "span_id", "root_span_id",
                            "span_parents"});
}

// Whether a record with a trace id holds more of a span than the ids a log line written inside
// one carries ({"level":"info","msg":"x","trace_id":"t","span_id":"s"}): the span's name,
// attributes, parent, times, status or kind, or an attribute of a flat span ("gen_ai.").
bool holds_span_member(const JsonValue& record) {
  if (holds_any(record, {"name", "attributes", "parentSpanId", "parent_span_id",
                         "startTimeUnixNano", "start_time", "endTimeUnixNano", "end_time",
                         "status", "kind"})) {
    return true;
  }
  for (std::size_t i = 0, size = record.size(); i < size; ++i) {
    if (record.key_at(i).starts_with("gen_ai.")) return true;
  }
  return false;
}

// The format of an array: that of its records when they are all of one, else read by record.
std::pair<InputFormat, bool> detect_array_format(const JsonValue& array) {
  if (array.empty()) return {InputFormat::quarvel, false};
  const InputFormat first = record_format(array[0]);
  for (std::size_t i = 1, size = array.size(); i < size; ++i) {
    if (record_format(array[i]) != first) return {InputFormat::quarvel, true};
  }
  return {first, false};
}

// record_format of a record that holds no trial.
InputFormat other_tool_format(const JsonValue& record) {
  if (!record.is_object()) return InputFormat::quarvel;
  if (has(record, "run_type")) return InputFormat::langsmith;
  if (const JsonValue* extra = record.find("extra"); extra != nullptr && extra->is_object()) {
    const JsonValue* metadata = extra->find("metadata");
    if (metadata != nullptr && metadata->is_object() && has(*metadata, "ls_model_name")) {
      return InputFormat::langsmith;
    }
  }
  if (has(record, "experiment_id")) return InputFormat::braintrust;
  if (is_truthy(record.find("scores")) && is_truthy(record.find("metrics"))) {
    return InputFormat::braintrust;
  }
  if (holds_any(record, {"traceId", "trace_id"}) &&
      holds_any(record, {"attributes", "spanId", "span_id"}) && holds_span_member(record)) {
    return InputFormat::opentelemetry;
  }
  // The records a tool writes one a line, each alone in its array: a collector's batch of spans,
  // a DeepEval test result, a promptfoo result, a Braintrust span row.
  if (holds_array(record, "resourceSpans")) return InputFormat::opentelemetry;
  if (has(record, "metrics_data")) return InputFormat::deepeval;
  if (is_promptfoo_result(record)) return InputFormat::promptfoo;
  if (is_braintrust_span_row(record)) return InputFormat::braintrust;
  return InputFormat::quarvel;
}

// A record into `out` (native, read or skipped) or into `held` (any other format's), in
// `format`, or by its own keys (record_format) in auto_detect, holds_trial asked once.
void take_record(JsonValue&& record, InputFormat format, std::vector<EvalTrial>& out,
                 SkippedRecords& skipped, HeldRecords& held) {
  bool trial = false;
  if (format == InputFormat::auto_detect) {
    trial = holds_trial(record);
    format = trial ? InputFormat::quarvel : other_tool_format(record);
  } else {
    trial = format == InputFormat::quarvel && holds_trial(record);
  }
  if (format != InputFormat::quarvel) {
    held.hold(format, std::move(record));
  } else if (trial) {
    parse_trial_into(std::move(record), out.emplace_back());
  } else {
    skipped.note(record);
  }
}

// The trials of an array read by record (FormatDetection::by_record).
Result<void> append_by_record(JsonValue&& array, SpanRateSource span_rates,
                              std::vector<EvalTrial>& out, SkippedRecords& skipped) {
  const std::size_t before = out.size();
  HeldRecords held;
  InterruptPoll poll;
  for (JsonValue& record : array.elements()) {
    if (poll.interrupted()) {
      out.resize(before);
      return interrupted_error();
    }
    take_record(std::move(record), InputFormat::auto_detect, out, skipped, held);
  }
  Result<void> read = append_held_records(std::move(held), span_rates, out);
  if (!read.ok()) out.resize(before);
  return read;
}

InputFormat detect_object_format(const JsonValue& object) {
  if (const JsonValue* results = object.find("results");
      results != nullptr && results->is_array() && !results->empty()) {
    const JsonValue& first = (*results)[0];
    if (first.is_object() && is_truthy(first.find("prompt")) && is_truthy(first.find("provider"))) {
      return InputFormat::promptfoo;
    }
  }
  if (const JsonValue* table = object.find("table");
      table != nullptr && table->is_object() && holds_array(*table, "body")) {
    return InputFormat::promptfoo;
  }
  if (holds_array(object, "test_results")) return InputFormat::deepeval;
  if (holds_array(object, "resourceSpans") || holds_array(object, "spans")) {
    return InputFormat::opentelemetry;
  }
  if (holds_array(object, "runs")) return InputFormat::langsmith;
  if (holds_array(object, "records")) return InputFormat::braintrust;
  // The files the tools write themselves, unless the object holds native trials.
  if (holds_array(object, "trials")) return InputFormat::quarvel;
  if (detail::is_promptfoo_output_file(object)) return InputFormat::promptfoo;
  if (detail::is_deepeval_test_run(object)) return InputFormat::deepeval;
  return InputFormat::quarvel;
}

}  // namespace

std::span<const std::string_view> element_detection_keys() { return kElementDetectionKeys; }

InputFormat record_format(const JsonValue& record) {
  return holds_trial(record) ? InputFormat::quarvel : other_tool_format(record);
}

bool names_trial_field(const JsonValue& element, InputFormat format) {
  if (!element.is_object()) return false;
  std::span<const std::string_view> keys;
  switch (format) {
    case InputFormat::auto_detect:
    case InputFormat::quarvel:
      return holds_trial(element);
    case InputFormat::csv:
      return false;
    case InputFormat::promptfoo:
      keys = detail::promptfoo_result_keys();
      break;
    case InputFormat::langsmith:
      keys = detail::langsmith_run_keys();
      break;
    case InputFormat::braintrust:
      keys = detail::braintrust_record_keys();
      break;
    case InputFormat::deepeval:
      keys = detail::deepeval_result_keys();
      break;
    case InputFormat::opentelemetry:
      keys = detail::otel_span_keys();
      break;
  }
  for (std::size_t i = 0, size = element.size(); i < size; ++i) {
    if (std::find(keys.begin(), keys.end(), element.key_at(i)) != keys.end()) return true;
  }
  return false;
}

std::string nul_byte_refusal_text(JsonTextPlace place) {
  return json_failure_text("the text holds a NUL byte", place) +
         ", which JSON and CSV text never do: it is likely UTF-16 or UTF-32 without a byte-order "
         "mark, or a binary file; save it as UTF-8";
}

std::optional<Error> nul_byte_refusal(std::string_view text, std::size_t first_line) {
  if (text.empty()) return std::nullopt;
  const void* nul = std::memchr(text.data(), '\0', text.size());
  if (nul == nullptr) return std::nullopt;
  JsonTextPlace place =
      json_text_place(text, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
  place.line += first_line - 1;
  return Error{nul_byte_refusal_text(place)};
}

Result<JsonValue> parse_json_text(std::string_view text) {
  Result<JsonValue> parsed = parse_json(text);
  // A parse given up on an interrupt says so, and nothing more is looked into.
  if (!parsed.ok() && !interrupt_requested()) return invalid_json(text, parsed.error());
  return parsed;
}

FormatDetection detect_input_format(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  const bool bracket = opens_with_bracket(text);
  if (!trimmed.empty() && !bracket && !opens_with_comment(text) &&
      has_comma_and_line_feed(trimmed)) {
    return {InputFormat::csv, std::nullopt, std::nullopt};
  }
  // The importers parse the untrimmed text. When only JSON white space is trimmed, that parse
  // is this very one.
  const std::size_t lead = static_cast<std::size_t>(trimmed.data() - text.data());
  const bool same_document = only_json_white_space(text.substr(0, lead)) &&
                             only_json_white_space(text.substr(lead + trimmed.size()));
  Result<JsonValue> parsed = same_document ? parse_json_text(text) : parse_json(trimmed);
  if (!parsed.ok() && interrupt_requested()) {
    return {InputFormat::quarvel, std::nullopt, parsed.error()};
  }
  if (!parsed.ok()) {
    // A bracket that opens no JSON may open a table's first header ("[model],passed"), when the
    // first line has a header's shape and names a column of trials; a line of JSON has not.
    if (bracket && has_comma_and_line_feed(trimmed) && opens_with_bracketed_csv_header(text)) {
      return {InputFormat::csv, std::nullopt, std::nullopt};
    }
    // No JSON: the native importer refuses the text, by the failure of its own parse.
    if (!same_document) return {InputFormat::quarvel, std::nullopt, std::nullopt};
    return {InputFormat::quarvel, std::nullopt, parsed.error()};
  }
  const JsonValue& value = *parsed;
  InputFormat format = InputFormat::quarvel;
  bool by_record = false;
  if (value.is_array()) {
    std::tie(format, by_record) = detect_array_format(value);
  } else if (value.is_object()) {
    format = detect_object_format(value);
  }
  if (!same_document) return {format, std::nullopt, std::nullopt, by_record};
  return {format, std::move(parsed).value(), std::nullopt, by_record};
}

Result<void> append_eval_text(std::string_view text, InputFormat format,
                              std::optional<JsonValue> document,
                              SpanRateSource span_rates, std::vector<EvalTrial>& out,
                              SkippedRecords* skipped) {
  if (format == InputFormat::auto_detect) {
    FormatDetection detection = detect_input_format(text);
    if (detection.failure) return std::move(*detection.failure);
    return append_detected_text(text, std::move(detection), span_rates, out, skipped);
  }
  return append_detected_text(text, {format, std::move(document), std::nullopt, false},
                              span_rates, out, skipped);
}

Result<void> append_detected_text(std::string_view text, FormatDetection&& detection,
                                  SpanRateSource span_rates, std::vector<EvalTrial>& out,
                                  SkippedRecords* skipped) {
  const InputFormat format = detection.format;
  std::optional<JsonValue>& document = detection.document;
  Result<std::vector<EvalTrial>> imported = Error{""};
  if (format == InputFormat::csv) {
    imported = parse_csv_export(text);
  } else {
    if (!document) {
      Result<JsonValue> parsed = parse_json_text(text);
      if (!parsed.ok()) return parsed.error();
      document.emplace(std::move(parsed).value());
    }
    JsonValue& doc = *document;
    SkippedRecords none;
    if (detection.by_record) {
      return append_by_record(std::move(doc), span_rates, out,
                              skipped != nullptr ? *skipped : none);
    }
    switch (format) {
      case InputFormat::promptfoo:
        imported = parse_promptfoo_export(std::move(doc));
        break;
      case InputFormat::langsmith:
        imported = parse_langsmith_export(std::move(doc));
        break;
      case InputFormat::braintrust:
        imported = parse_braintrust_export(std::move(doc));
        break;
      case InputFormat::deepeval:
        imported = parse_deepeval_export(std::move(doc));
        break;
      case InputFormat::opentelemetry:
        imported = parse_opentelemetry_export(std::move(doc), span_rates);
        break;
      case InputFormat::quarvel:
      case InputFormat::auto_detect:
      case InputFormat::csv:
        // The native format appends straight into `out`: no intermediate list.
        return detail::append_quarvel_trials(std::move(doc), out,
                                             skipped != nullptr ? *skipped : none);
    }
  }
  if (!imported.ok()) return imported.error();
  if (out.empty()) {
    out = std::move(imported).value();
  } else {
    detail::reserve_more(out, imported->size());
    for (EvalTrial& trial : *imported) out.push_back(std::move(trial));
  }
  return Result<void>::success();
}

Result<void> append_json_line_records(std::string_view wrapped, InputFormat format,
                                      std::vector<EvalTrial>& out, SkippedRecords& skipped) {
  if (format == InputFormat::csv) {
    return append_eval_text(wrapped, format, std::nullopt, nullptr, out, &skipped);
  }
  Result<JsonValue> parsed = parse_json_text(wrapped);
  if (!parsed.ok()) return parsed.error();
  const std::size_t before = out.size();
  auto take = [&](JsonValue&& record) {
    take_record(std::move(record), format, out, skipped, skipped.held);
  };
  InterruptPoll poll;
  for (JsonValue& value : parsed->elements()) {
    if (!value.is_array()) {
      take(std::move(value));
      continue;
    }
    // A batch of records written as one array a line: its elements are records of the file.
    for (JsonValue& record : value.elements()) {
      if (poll.interrupted()) {
        out.resize(before);
        return interrupted_error();
      }
      take(std::move(record));
    }
  }
  return Result<void>::success();
}

Result<void> append_held_records(HeldRecords&& held, SpanRateSource span_rates,
                                 std::vector<EvalTrial>& out) {
  const std::size_t before = out.size();
  for (HeldRecords::List& list : held.lists) {
    Result<void> read = append_eval_text(std::string_view(), list.format,
                                         std::move(list.records), span_rates, out);
    if (!read.ok()) {
      out.resize(before);
      held.lists.clear();
      return read;
    }
  }
  held.lists.clear();
  return Result<void>::success();
}

Result<std::vector<EvalTrial>> parse_eval_text(std::string_view text, InputFormat format,
                                               SpanRateSource span_rates,
                                               std::uint64_t* skipped) {
  std::vector<EvalTrial> trials;
  SkippedRecords skipped_records;
  Result<void> appended =
      append_eval_text(text, format, std::nullopt, span_rates, trials, &skipped_records);
  if (!appended.ok()) return appended.error();
  if (Result<void> settled = skipped_records.settle(!trials.empty(), skipped); !settled.ok()) {
    return settled.error();
  }
  return trials;
}

}  // namespace quarvel
