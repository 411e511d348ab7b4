// OpenTelemetry spans that come a line at a time, held until their trace is whole. A batch span
// processor exports spans as they end, so a trace's root span, which ends last, comes in the
// last batch of its trace; a trace is read once its root has come.
//
//   PendingTraces traces;
//   traces.take(line_records);                       // spans, or collector batches of spans
//   Result<std::vector<EvalTrial>> done = traces.take_complete(rates);  // traces whose root came
//   Result<std::vector<EvalTrial>> rest = traces.take_all(rates);       // at the end: the rest
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json_value.h"
#include "common/result.h"
#include "importers/eval_text.h"
#include "trials/trial.h"

namespace quarvel {

class PendingTraces {
 public:
  // Holds the spans of `records` (an array of spans or of collector batches, as the
  // OpenTelemetry importer reads an array), after those held.
  void take(const JsonValue& records);
  // The trials of the traces held whose root span (one without a parent) has come, and of the
  // spans without a trace id (each a trace of its own), read by the OpenTelemetry importer in the
  // order their spans were held; their spans are held no more. interrupted_error() once the
  // command is interrupted.
  Result<std::vector<EvalTrial>> take_complete(SpanRateSource span_rates);
  // The trials of every span held, as the importer reads them; none is held after.
  Result<std::vector<EvalTrial>> take_all(SpanRateSource span_rates);

 private:
  // A span as it came, numbered in the order the spans were held.
  struct HeldSpan {
    std::uint64_t number = 0;
    JsonValue span;
  };
  // The spans held of one trace; `rooted` once its root span has come.
  struct OpenTrace {
    std::vector<HeldSpan> spans;
    bool rooted = false;
  };

  // The trials of `spans`, read in the order they were held.
  static Result<std::vector<EvalTrial>> read_held(std::vector<HeldSpan>&& spans,
                                                  SpanRateSource span_rates);

  // Each span is held under its trace, so that a line looks only at the traces its spans belong
  // to, however many traces wait for a root that never comes.
  std::unordered_map<std::string, OpenTrace> traces_;
  std::vector<std::string> rooted_;  // the traces whose root has come, to be read
  std::vector<HeldSpan> loose_;      // spans without a trace id, each a trace of its own
  std::uint64_t held_ = 0;           // spans held so far, numbering the next
};

}  // namespace quarvel
