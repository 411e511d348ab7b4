// One evaluation export text into trials: format detection, then the importer of the format.
//
//   Result<std::vector<EvalTrial>> trials =
//       parse_eval_text(text, InputFormat::auto_detect, &embedded_catalog_rates);
//
// Pure: no file access, no printing. A leading byte-order mark is not removed here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_reader.h"
#include "common/json_value.h"
#include "common/result.h"
#include "importers/input_format.h"
#include "pricing/model_rate.h"
#include "trials/trial.h"

namespace quarvel {

// Hands out the rates that price the OpenTelemetry spans carrying token counts but no cost; no
// other format needs rates. It is called only when such a span is met, so that the built-in
// catalog (the callers pass &embedded_catalog_rates) is parsed only then. Null: such spans
// cost nothing.
using SpanRateSource = std::span<const ModelRate> (*)();

// Records of other tools' formats set aside while a file is read in parts (the lines of JSON
// Lines), so that each tool's records are read together once the file is read whole, as that
// tool's one document of them reads them: the spans of a trace that came over several lines, a
// LangSmith run and its child runs on lines of their own.
struct HeldRecords {
  struct List {
    InputFormat format = InputFormat::quarvel;
    JsonValue records = JsonValue::array();
  };
  // One list a format, in the order in which each format's first record came.
  std::vector<List> lists;

  void hold(InputFormat format, JsonValue&& record);
  // Holds the records held in what follows, after these.
  void add(HeldRecords&& later);
  bool empty() const { return lists.empty(); }
};

// The records of native trial data that hold no trial (holds_trial, trials/trial.h): a log line,
// a heartbeat, {}, null. The native reading skips them and counts them here. A file read in parts
// keeps beside them the records of other tools held for its end (`held`).
struct SkippedRecords {
  std::uint64_t count = 0;
  // What the first one holds, briefly: `the keys "level", "msg"`, `{}`, `null`, `a number`.
  std::string first;

  // Counts `record`, and describes it when it is the first.
  void note(const JsonValue& record);
  HeldRecords held;

  // Counts the records skipped in what follows, and holds its held records after these.
  void add(SkippedRecords&& later);
  // What the data these records were skipped from comes to, `trials` telling whether it held
  // any: no_trial_refusal when it held none and records were skipped; else success, the count
  // added to `total` when given.
  Result<void> settle(bool trials, std::uint64_t* total) const;
};

// The refusal of native data in which no record holds a trial, `skipped` being its records:
// "Unrecognized evaluation trial format: no record holds a trial (a trial names configId,
// config_id, configName, config_name or passed); the first record holds {what}."
Error no_trial_refusal(const SkippedRecords& skipped);
// The reason such a refusal gives, `subject` naming what it describes: "(a trial names configId,
// config_id, configName, config_name or passed); the {subject} holds the keys "level", "msg"."
// (or "is {}.", as `skipped.first` has it).
std::string no_trial_reason(std::string_view subject, const SkippedRecords& skipped);

// The warning of a load or a text that skipped `count` records (more than 0): "Skipped {count}
// record(s) that hold no trial (no configId, config_id, configName, config_name or passed)."
std::string skipped_records_warning(std::uint64_t count);

// Failures: "Invalid JSON: {reader's message}" (parse_json_text), the native format's
// "Unrecognized evaluation trial format. Expected an array of EvalTrial objects or a supported
// framework export.", its no_trial_refusal for records of which none holds a trial, a table that
// names no known column (kUnknownColumnsRefusal), and a text that holds a NUL byte
// (nul_byte_refusal), in every format; and, once the command of the calling thread is
// interrupted, interrupted_error() (common/interrupt_poll.h): a large text is given up part way.
// Records skipped beside trials are counted into `skipped` when it is given.
Result<std::vector<EvalTrial>> parse_eval_text(std::string_view text, InputFormat format,
                                               SpanRateSource span_rates,
                                               std::uint64_t* skipped = nullptr);

// The whole text as one JSON document; JSON white space (space, tab, LF, CR) around it only.
// Failure: "Invalid JSON: " followed by the reader's message with line and column; when the
// text holds one JSON value a line (two lines or more), kJsonLinesHint follows. A text that
// holds a NUL byte fails with nul_byte_refusal's text instead, a parse given up on an interrupt
// with interrupted_error().
Result<JsonValue> parse_json_text(std::string_view text);

// What a failure to parse JSON opens with, and what follows it for a text that holds JSON Lines.
inline constexpr std::string_view kInvalidJson = "Invalid JSON: ";
inline constexpr std::string_view kJsonLinesHint =
    " (the text holds one JSON value a line; a file named .jsonl is read a line at a time)";

// A text that holds a NUL byte is neither JSON nor a table, whatever its format: NUL stands in
// no JSON text, and in a table it is the mark of UTF-16 or UTF-32 text, or of a file that is no
// text at all. The refusal tells where the first NUL byte stands: "the text holds a NUL byte at
// line {L} column {C}, which JSON and CSV text never do: ...".
std::string nul_byte_refusal_text(JsonTextPlace place);
// The refusal of `text` when it holds a NUL byte (one memchr over it), at the place of the
// first, counted as the JSON reader counts (lines from `first_line`, columns in characters);
// else nothing.
std::optional<Error> nul_byte_refusal(std::string_view text, std::size_t first_line = 1);

// A table with records under a header that names none of the CSV importer's columns holds no
// trial: every record would be one of defaults alone.
inline constexpr std::string_view kUnknownColumnsRefusal =
    "Unrecognized evaluation table: its header names none of the known columns. Expected a "
    "JSON document of trials, or a CSV table with columns such as model, passed, cost_usd (for "
    "a table of outputs that an evaluation tool wrote, give its JSON export instead).";

// What `auto` decides for a text. A text that opens with "[" or "{", after a byte-order mark and
// white space, is JSON, by its content; should it not parse, it is CSV when it holds a comma and
// a line feed and its first non-blank line is a plain CSV header that names a known column
// (such as "[model],passed,cost_usd": no field holds a quote unless it is quoted whole, and no
// known column's field holds a ":"), else the parse's failure stands. Any other text is CSV
// when it holds a comma and a line feed, else JSON.
// When the decision parsed the text as JSON and that parse equals what an importer's own parse
// of the untrimmed text gives, its document, or its failure, is handed over so that the text
// need not be parsed twice.
// An array is of the format of its records (record_format) when they all are of one; an array
// whose records are of several formats is read record by record (`by_record`, the format then
// being quarvel): each native record as a trial (or skipped), the records of each other format
// read together as one document of that format.
struct FormatDetection {
  InputFormat format = InputFormat::quarvel;  // never auto_detect
  std::optional<JsonValue> document;
  std::optional<Error> failure;  // parse_json_text's; the format is then quarvel
  bool by_record = false;
};
FormatDetection detect_input_format(std::string_view text);

// The format of one record (an element of an array, or a value of a JSON Lines line) by its own
// keys, in this order: a native trial when it names its configuration or outcome (holds_trial);
// a LangSmith run ("run_type", or "extra"."metadata"."ls_model_name"); a Braintrust record
// ("experiment_id", or truthy "scores" and "metrics"); an OpenTelemetry span ("traceId" or
// "trace_id" with "attributes", "spanId" or "span_id", and a "name", "attributes", parent,
// start or end time, "status", "kind" or "gen_ai." attribute) or collector batch
// ("resourceSpans" an array); a DeepEval result ("metrics_data", whatever its value); a promptfoo
// result (a truthy "prompt" and "provider", with one of "success", "response", "gradingResult",
// "testCase", "testIdx" or "promptIdx"); a Braintrust span row (a "metrics" object holding
// "start", "end" or a token count, beside "metadata", "scores", "input", "output" or a span id);
// else native (a record that holds no trial: a log line, a heartbeat, {}, null, a number). Keys a
// log line may carry ("prompt" and "provider" alone, "metrics" alone, the trace and span ids of
// the span it was written in) make no record another tool's.
InputFormat record_format(const JsonValue& record);

// Members that may make a record another tool's (record_format): the fields-only reader leaves a
// record that holds one to the full reader where the record is read alone (an array's first
// element, a JSON Lines line).
std::span<const std::string_view> element_detection_keys();

// Whether `element`, one element of a list of trials read in `format` (auto_detect as the native
// format), holds a trial: a native record that names its configuration or outcome
// (holds_trial), or an object that names a member the format's importer reads for a trial: a
// promptfoo result's, a LangSmith run's, a Braintrust record's, a DeepEval result's, or an
// OpenTelemetry span's or attribute's. Any other object of those formats, {} too, reads as a
// trial of defaults alone. No element is a row of a CSV table.
bool names_trial_field(const JsonValue& element, InputFormat format);

// parse_eval_text with the trials appended to `out`; nothing is appended on failure. For a
// known format, `document` is the text already parsed as JSON (FormatDetection::document or
// parse_json_text's value) when the caller has it, else the text is parsed here; with
// auto_detect it is not used. Native records that hold no trial are skipped and counted into
// `skipped` (when given), never refused here: a caller that reads a file in parts (JSON Lines)
// refuses the file whose records all were (no_trial_refusal).
Result<void> append_eval_text(std::string_view text, InputFormat format,
                              std::optional<JsonValue> document,
                              SpanRateSource span_rates, std::vector<EvalTrial>& out,
                              SkippedRecords* skipped = nullptr);
// append_eval_text of a text already detected: `detection` is detect_input_format's (without a
// failure), or the named format with the text parsed as its document (none for CSV). `text` is
// read only when there is no document. An array read by record (FormatDetection::by_record)
// gives its native trials in order, then the trials of each other format's records, the formats
// in the order of their first records.
Result<void> append_detected_text(std::string_view text, FormatDetection&& detection,
                                  SpanRateSource span_rates, std::vector<EvalTrial>& out,
                                  SkippedRecords* skipped = nullptr);

// The records of one JSON Lines line, given as "[" + line + "]", in `format`: each value of the
// line is a record, and a value that is an array gives its elements as records. Native records
// are read at once, a trial each, or skipped and counted into `skipped`; the records of other
// tools (by record_format in auto; every record in a named format other than quarvel) are held
// in `skipped.held`, to be read with those of the file's other lines by append_held_records. In
// CSV the line is read as a table (append_eval_text). Failures: parse_json_text's, and
// interrupted_error().
Result<void> append_json_line_records(std::string_view wrapped, InputFormat format,
                                      std::vector<EvalTrial>& out, SkippedRecords& skipped);

// The trials of the records held: each format's list read as one document of that format, the
// lists in order, appended to `out`; `held` is emptied. Fails only when interrupted.
Result<void> append_held_records(HeldRecords&& held, SpanRateSource span_rates,
                                 std::vector<EvalTrial>& out);

}  // namespace quarvel
