// OpenTelemetry spans that come a line at a time, held until their trace is whole. A batch span
// processor exports spans as they end, so a trace's root span, which ends last, comes in the
// last batch of its trace; a trace is read once its root has come.
//
//   PendingTraces traces;
//   traces.take(line_records);                       // spans, or collector batches of spans
//   Result<std::vector<EvalTrial>> done = traces.take_complete(rates);  // traces whose root came
//   Result<std::vector<EvalTrial>> rest = traces.take_all(rates);       // at the end: the rest
#pragma once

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
  JsonValue spans_ = JsonValue::array();
};

}  // namespace quarvel
