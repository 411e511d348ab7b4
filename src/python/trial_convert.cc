// Trial inputs from Python and trial records back to Python.
#include "python/trial_convert.h"

#include <string>
#include <utility>

#include "common/json_reader.h"
#include "python/convert.h"
#include "python/errors.h"
#include "python/py_ref.h"
#include "python/trial_types.h"

namespace quarvel::py {

std::optional<JsonValue> json_dumps_document(PyObject* object, std::string& text,
                                             std::string_view refusal) {
  if (!json_dumps_text(object, text)) return std::nullopt;
  Result<JsonValue> document = parse_json(text, LoneSurrogates::kRefuse);
  if (!document.ok()) {
    set_error(PyExc_ValueError, std::string(refusal) + ": " + document.error().message);
    return std::nullopt;
  }
  return std::move(*document);
}

std::optional<EvalTrial> extract_trial(PyObject* input) {
  if (std::optional<EvalTrial> record = record_of_eval_trial(input)) return record;
  if (PyErr_Occurred()) return std::nullopt;
  if (PyDict_Check(input)) {
    std::string text;
    std::optional<JsonValue> document = json_dumps_document(input, text, "Invalid trial dict");
    if (!document) return std::nullopt;
    // The trial JSON form counts reasoning tokens apart; a dict says otherwise under this key,
    // which only the dicts of this module read.
    const bool reasoning_in_completion =
        is_truthy(std::as_const(*document).find("reasoningInCompletion"));
    EvalTrial trial = parse_trial(std::move(*document));
    trial.reasoning_in_completion = reasoning_in_completion;
    return trial;
  }
  set_error(PyExc_ValueError, "Expected EvalTrial instance or trial dict");
  return std::nullopt;
}

std::optional<std::vector<EvalTrial>> extract_trials(PyObject* inputs) {
  PyRef iterator(PyObject_GetIter(inputs));
  if (!iterator) return std::nullopt;
  std::vector<EvalTrial> records;
  while (PyRef item{PyIter_Next(iterator.get())}) {
    std::optional<EvalTrial> record = extract_trial(item.get());
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
  }
  if (PyErr_Occurred()) return std::nullopt;
  return records;
}

PyObject* convert_records_to_trials(const std::vector<EvalTrial>& records) {
  PyRef list(PyList_New(static_cast<Py_ssize_t>(records.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < records.size(); ++i) {
    PyObject* trial = to_python(from_record(records[i]));
    if (trial == nullptr) return nullptr;  // the list releases the objects made so far
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), trial);
  }
  return list.release();
}

}  // namespace quarvel::py
