// Trials across the boundary: Python trial inputs to core records and core records to new
// EvalTrial objects.
//
//   std::optional<std::vector<EvalTrial>> records = extract_trials(iterable);
//   if (!records) return nullptr;                   // the exception is set
//   return convert_records_to_trials(*records);     // a new list of new EvalTrial objects
//
// A trial input is an EvalTrial object (its record is copied) or a dict in the trial JSON
// form, which goes through the interpreter's json.dumps and our reader into parse_trial; a
// truthy "reasoningInCompletion" of the dict sets the record's reasoning_in_completion. A dict
// holds a trial as a record of a file does (holds_trial): it names its configuration or its
// outcome. Its NaN and infinite floats are the numbers they are, as an EvalTrial's: a NaN cost
// stays NaN (a file's "NaN" text reads as 0), so that a data frame's missing cost counts against
// a budget.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"
#include "trials/trial.h"

namespace quarvel::py {

// json.dumps of `object` (default options) into `text`, read back by our JSON reader. The json
// module writes NaN and Infinity for non-finite floats, which no JSON reader takes, and a str's
// lone surrogate as an escape that would read back as U+FFFD: such a text is ValueError
// "{refusal}: {reader's message}". json.dumps exceptions pass unchanged.
std::optional<JsonValue> json_dumps_document(PyObject* object, std::string& text,
                                             std::string_view refusal);

// One trial input. ValueError "Expected EvalTrial instance or trial dict" for anything else
// (an EvalTrial held exclusively included). A dict's refusals are ValueErrors too:
//   "Invalid trial dict: no trial (a trial names configId, config_id, configName, config_name or
//   passed); the dict holds the keys "level", "msg"." (or "the dict is {}.") for one that holds
//   no trial;
//   "Invalid trial dict: the entry 'configId': 'a\udc80' cannot be taken (lone surrogate
//   escape)" for an entry whose text does not read back (a lone surrogate, a number out of
//   range, too deep) or metadata holding NaN or infinity ("metadata cannot hold NaN or
//   infinity"), key and value as their reprs, cut at 100 bytes.
// A TypeError or ValueError of json.dumps (a value of a type it cannot write, a circular
// reference) keeps its type and names the first entry that json.dumps refuses alone in the same
// way: "Invalid trial dict: the entry 'costUsd': np.int64(3) cannot be taken (Object of type
// int64 is not JSON serializable)". Other json.dumps exceptions pass unchanged.
std::optional<EvalTrial> extract_trial(PyObject* input);

// Every element of any iterable, in iteration order; the first failure ends the conversion.
// Iteration errors (an object that is not iterable included) pass unchanged.
std::optional<std::vector<EvalTrial>> extract_trials(PyObject* inputs);

// A new list of new EvalTrial objects, one per record, in order.
PyObject* convert_records_to_trials(const std::vector<EvalTrial>& records);

}  // namespace quarvel::py
