// Trial inputs from Python and trial records back to Python.
#include "python/trial_convert.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_reader.h"
#include "importers/eval_text.h"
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

namespace {

// What a refused entry of a trial dict shows of itself: its repr, cut to this many bytes.
constexpr std::size_t kEntryTextLimit = 100;

// The repr of `object` into `out`, cut short with "..." past the limit. The repr's exceptions
// pass unchanged.
bool append_short_repr(PyObject* object, std::string& out) {
  PyRef repr(PyObject_Repr(object));
  std::string text;
  if (!repr || !convert(repr.get(), text)) return false;
  if (text.size() > kEntryTextLimit) {
    std::size_t cut = kEntryTextLimit - 3;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "...";
  }
  out += text;
  return true;
}

// Python's json module writes the floats JSON cannot hold as NaN, Infinity and -Infinity: a
// dict's text reads them as those numbers, and refuses a lone surrogate, whose escape would read
// back as another character.
Result<JsonValue> parse_dict_text(std::string_view text) {
  return parse_json(text, LoneSurrogates::kRefuse, NonFiniteWords::kRead);
}

bool holds_non_finite(const JsonValue& value) {
  switch (value.type()) {
    case JsonType::kDouble:
      return !std::isfinite(value.as_double());
    case JsonType::kArray:
      for (const JsonValue& element : value.elements()) {
        if (holds_non_finite(element)) return true;
      }
      return false;
    case JsonType::kObject:
      for (std::size_t i = 0, n = value.size(); i < n; ++i) {
        if (holds_non_finite(value.value_at(i))) return true;
      }
      return false;
    default:
      return false;
  }
}

// Metadata holds no NaN or infinity, as an EvalTrial's does not: the trial JSON form writes
// them as null, so they would not come back as they went in.
std::optional<std::string> metadata_refusal(const JsonValue& document) {
  const JsonValue* metadata = document.find("metadata");
  if (metadata == nullptr || !holds_non_finite(*metadata)) return std::nullopt;
  return "metadata cannot hold NaN or infinity";
}

// Why the text of a dict is refused, or nothing: the reader's description for a text that does
// not read, else what `refusal` says of the document.
template <class Refusal>
std::optional<std::string> text_refusal(std::string_view text, const Refusal& refusal) {
  Result<JsonValue> document = parse_dict_text(text);
  if (document.ok()) return refusal(*document);
  std::optional<JsonFault> fault =
      find_json_fault(text, LoneSurrogates::kRefuse, NonFiniteWords::kRead);
  return std::string(fault ? fault->description : document.error().message);
}

// Sets `type` with "Invalid trial dict: the entry {key!r}: {value!r} cannot be taken
// ({reason})". The repr's exceptions pass unchanged.
void set_entry_refusal(PyObject* type, PyObject* key, PyObject* value, std::string_view reason) {
  std::string message = "Invalid trial dict: the entry ";
  if (!append_short_repr(key, message)) return;
  message += ": ";
  if (!append_short_repr(value, message)) return;
  message += " cannot be taken (";
  message += reason;
  message += ')';
  set_error(type, message);
}

// One entry of a dict's items (PyDict_Items), and a dict of that entry alone.
struct DictEntry {
  PyObject* key;    // borrowed from the items
  PyObject* value;  // borrowed from the items
  PyRef alone;
};

std::optional<DictEntry> entry_of(PyObject* items, Py_ssize_t index) {
  PyObject* pair = PyList_GetItem(items, index);
  DictEntry entry{PyTuple_GetItem(pair, 0), PyTuple_GetItem(pair, 1), PyRef(PyDict_New())};
  if (!entry.alone || PyDict_SetItem(entry.alone.get(), entry.key, entry.value) < 0) {
    return std::nullopt;
  }
  return entry;
}

// ValueError "Invalid trial dict: the entry {key!r}: {value!r} cannot be taken ({reason})" for
// the first entry of `dict` that is refused on its own, the text of a dict of that entry alone
// standing for the whole; `fallback` (the whole dict's refusal) when none is. The json module's
// and repr's exceptions pass unchanged.
template <class Refusal>
void refuse_entry(PyObject* dict, const Refusal& refusal, std::string_view fallback) {
  PyRef items(PyDict_Items(dict));  // a snapshot: json.dumps may run Python code
  if (!items) return;
  const Py_ssize_t count = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < count; ++i) {
    std::optional<DictEntry> entry = entry_of(items.get(), i);
    if (!entry) return;
    std::string text;
    if (!json_dumps_text(entry->alone.get(), text)) return;
    std::optional<std::string> reason = text_refusal(text, refusal);
    if (!reason) continue;
    set_entry_refusal(PyExc_ValueError, entry->key, entry->value, *reason);
    return;
  }
  set_error(PyExc_ValueError, "Invalid trial dict: " + std::string(fallback));
}

bool is_json_refusal(PyObject* type) {
  return type == PyExc_TypeError || type == PyExc_ValueError;
}

// After json.dumps refused `dict` with a TypeError or ValueError (a value of a type that it
// cannot write, numpy's int64 of a data frame's row, say, or a circular reference): the same
// type, with the text "Invalid trial dict: the entry 'costUsd': np.int64(3) cannot be taken
// (Object of type int64 is not JSON serializable)" for the first entry that json.dumps refuses
// alone. Any other exception stays, and so does the refusal when no entry alone gives one.
void name_unwritable_entry(PyObject* dict) {
  PyObject* raised[3] = {nullptr, nullptr, nullptr};
  PyErr_Fetch(&raised[0], &raised[1], &raised[2]);
  PyRef type(raised[0]);
  PyRef value(raised[1]);
  PyRef traceback(raised[2]);
  const auto restore = [&] { PyErr_Restore(type.release(), value.release(), traceback.release()); };
  if (!is_json_refusal(type.get())) return restore();
  PyRef items(PyDict_Items(dict));  // a snapshot: json.dumps may run Python code
  const Py_ssize_t count = items ? PyList_Size(items.get()) : 0;
  for (Py_ssize_t i = 0; i < count; ++i) {
    std::optional<DictEntry> entry = entry_of(items.get(), i);
    if (!entry) break;
    std::string text;
    if (json_dumps_text(entry->alone.get(), text)) continue;
    PyObject* own[3] = {nullptr, nullptr, nullptr};
    PyErr_Fetch(&own[0], &own[1], &own[2]);
    PyErr_NormalizeException(&own[0], &own[1], &own[2]);
    PyRef own_type(own[0]);
    PyRef own_value(own[1]);
    PyRef own_traceback(own[2]);
    if (!is_json_refusal(own_type.get())) {  // the entry's own failure, a RecursionError say
      PyErr_Restore(own_type.release(), own_value.release(), own_traceback.release());
      return;
    }
    PyRef reason_text(PyObject_Str(own_value.get()));
    std::string reason;
    if (!reason_text || !convert(reason_text.get(), reason)) return;
    set_entry_refusal(own_type.get(), entry->key, entry->value, reason);
    return;
  }
  PyErr_Clear();
  restore();
}

// The refusal of a dict that holds no trial, as the loaders skip such a record: "Invalid trial
// dict: no trial (a trial names ...); the dict holds the keys "level", "msg"." (or "is {}").
void refuse_no_trial(const JsonValue& document) {
  SkippedRecords record;
  record.note(document);
  set_error(PyExc_ValueError, "Invalid trial dict: no trial " + no_trial_reason("dict", record));
}

bool is_nan_number(const JsonValue* value) {
  return value != nullptr && value->type() == JsonType::kDouble && std::isnan(value->as_double());
}

// The trial JSON form reads a cost that is not a number as 0, as a file's "NaN" text reads. A
// dict's NaN float is a cost not known, as an EvalTrial's NaN cost is: it stays NaN, so that it
// counts against every budget. What parse_trial's record takes from a document over its own.
struct NanCosts {
  bool trial = false;
  // The steps as parse_trial reads them (what is no step left out), each NaN cost kept; nothing
  // when no step's cost is NaN.
  std::optional<std::vector<TrialStep>> steps;

  explicit NanCosts(const JsonValue& document) {
    const JsonValue* cost = document.find("costUsd");
    trial = is_nan_number(cost != nullptr ? cost : document.find("cost_usd"));
    const JsonValue* list = document.find("steps");
    if (list == nullptr || !list->is_array()) return;
    bool any = false;
    for (const JsonValue& element : list->elements()) {
      any = any || (element.is_object() && is_nan_number(element.find("costUsd")));
    }
    if (!any) return;
    steps.emplace();
    for (const JsonValue& element : list->elements()) {
      std::optional<TrialStep> step = parse_step(element);
      if (!step) continue;
      if (is_nan_number(element.find("costUsd"))) {
        step->cost_usd = std::numeric_limits<double>::quiet_NaN();
      }
      steps->push_back(std::move(*step));
    }
  }

  void apply(EvalTrial& record) && {
    if (trial) record.cost_usd = std::numeric_limits<double>::quiet_NaN();
    if (steps) record.steps = std::move(steps);
  }
};

std::optional<EvalTrial> extract_trial_dict(PyObject* input) {
  std::string text;
  if (!json_dumps_text(input, text)) {
    name_unwritable_entry(input);
    return std::nullopt;
  }
  const auto no_refusal = [](const JsonValue&) { return std::optional<std::string>(); };
  Result<JsonValue> document = parse_dict_text(text);
  if (!document.ok()) {
    refuse_entry(input, no_refusal, document.error().message);
    return std::nullopt;
  }
  if (!holds_trial(*document)) {
    refuse_no_trial(*document);
    return std::nullopt;
  }
  if (std::optional<std::string> refusal = metadata_refusal(*document)) {
    refuse_entry(input, metadata_refusal, *refusal);
    return std::nullopt;
  }
  // The trial JSON form counts reasoning tokens apart; a dict says otherwise under this key,
  // which only the dicts of this module read.
  const bool reasoning_in_completion =
      is_truthy(std::as_const(*document).find("reasoningInCompletion"));
  NanCosts nan_costs(*document);
  EvalTrial trial = parse_trial(std::move(*document));
  std::move(nan_costs).apply(trial);
  trial.reasoning_in_completion = reasoning_in_completion;
  return trial;
}

}  // namespace

std::optional<EvalTrial> extract_trial(PyObject* input) {
  if (std::optional<EvalTrial> record = record_of_eval_trial(input)) return record;
  if (PyErr_Occurred()) return std::nullopt;
  if (PyDict_Check(input)) return extract_trial_dict(input);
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
