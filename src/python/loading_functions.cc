// parse_eval_data and load_trials. Roughly, in Python:
//
//   def parse_eval_data(content: str, format: str = "auto") -> list[EvalTrial]:
//       content = content.removeprefix("\ufeff")
//       return [EvalTrial(...) for record in parse_eval_text(content, parse_input_format(format))]
//
//   def load_trials(paths, format: str = "auto") -> list[EvalTrial]:
//       inputs = [paths] if isinstance(paths, str) else [os.fspath(paths)] if path-like else list(paths)
//       for file in expand_input_paths(inputs):
//           text = open(file, encoding="utf-8", errors="strict").read().removeprefix("\ufeff")
//           trials += parse_eval_data(text, format)
//
// load_trials loads through the command line's loader, with its own options: files are read
// strictly as UTF-8, a read failure names its file and a parse error carries no path. A .jsonl
// file is read line by line, as the command line reads it.
//
// Both read and parse with the interpreter lock released (released_lock.h): other Python threads
// run meanwhile, one of them perhaps the writer of a pipe being read. A Ctrl-C ends a wait for a
// FIFO or a pipe, a load of a large file between two of its stretches, and a parse of any format
// part way, and the call raises KeyboardInterrupt once its work stops. A signal whose handler
// returns lets the load go on.
#include "python/loading_functions.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/interrupt.h"
#include "common/result.h"
#include "common/utf8.h"
#include "importers/eval_text.h"
#include "importers/input_format.h"
#include "importers/trial_loading.h"
#include "pricing/pricing_catalog.h"
#include "python/args.h"
#include "python/callable_def.h"
#include "python/catalog_warnings.h"
#include "python/convert.h"
#include "python/errors.h"
#include "python/py_ref.h"
#include "python/released_lock.h"
#include "python/trial_convert.h"
#include "python/trial_types.h"
#include "python/trial_values.h"

namespace quarvel::py {
namespace {

// ---- Arguments ----

// The format argument: "auto" when left out; a non-str is the converter's TypeError.
bool format_argument(PyObject* argument, std::string& out) {
  if (argument == nullptr) {
    out = "auto";
    return true;
  }
  return convert_arg(argument, out, "format");
}

std::optional<InputFormat> parsed_format(const std::string& text) {
  Result<InputFormat> format = parse_input_format(text);
  if (!format.ok()) {
    set_error(PyExc_ValueError, format.error().message);
    return std::nullopt;
  }
  return *format;
}

enum class PathForm { text, path_like, neither, failed };

// One path given as a str, or as an object with __fspath__ that returns a str.
PathForm path_text(PyObject* object, std::string& out) {
  if (PyUnicode_Check(object)) return convert(object, out) ? PathForm::text : PathForm::failed;
  PyRef fspath(PyObject_GetAttrString(object, "__fspath__"));
  if (!fspath) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return PathForm::failed;
    PyErr_Clear();
    return PathForm::neither;
  }
  PyRef result(PyObject_CallNoArgs(fspath.get()));
  if (!result) return PathForm::failed;
  return convert(result.get(), out) ? PathForm::path_like : PathForm::failed;
}

// Iterable as the interpreter's iter() decides it: the type has __iter__, unless a class sets it
// to None to say that its objects are not iterable, or it follows the sequence protocol.
bool is_iterable(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  if (PyType_GetSlot(type, Py_tp_iter) == nullptr) return PySequence_Check(object);
  PyRef method(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__iter__"));
  if (!method) {
    PyErr_Clear();  // asking for an iterator will tell
    return true;
  }
  return method.get() != Py_None;
}

// The input paths of `paths`: one str, one path-like object, or an iterable of either.
std::optional<std::vector<std::string>> input_paths(PyObject* paths) {
  std::vector<std::string> inputs;
  std::string single;
  switch (path_text(paths, single)) {
    case PathForm::text:
    case PathForm::path_like:
      inputs.push_back(std::move(single));
      return inputs;
    case PathForm::failed:
      return std::nullopt;
    case PathForm::neither:
      break;
  }
  if (!is_iterable(paths)) {
    set_error(PyExc_ValueError, "Expected path string, PathLike, or sequence of paths");
    return std::nullopt;
  }
  PyRef iterator(PyObject_GetIter(paths));
  if (!iterator) return std::nullopt;
  while (PyRef item{PyIter_Next(iterator.get())}) {
    std::string text;
    switch (path_text(item.get(), text)) {
      case PathForm::text:
      case PathForm::path_like:
        inputs.push_back(std::move(text));
        break;
      case PathForm::failed:
        return std::nullopt;
      case PathForm::neither:
        set_error(PyExc_ValueError, "Expected str or PathLike in paths sequence");
        return std::nullopt;
    }
  }
  if (PyErr_Occurred()) return std::nullopt;
  if (inputs.empty()) {
    set_error(PyExc_ValueError, "No paths provided in sequence");
    return std::nullopt;
  }
  return inputs;
}

// An expansion failure: FileNotFoundError when nothing was found, ValueError otherwise.
std::nullptr_t expansion_error(const std::string& message) {
  const bool not_found = message.find("not found") != std::string::npos ||
                         message.find("No files matched") != std::string::npos;
  return set_error(not_found ? PyExc_FileNotFoundError : PyExc_ValueError, message);
}

// Python values of a batch of records, made on the loading thread that read the batch.
std::vector<TrialValue> trial_values_of(std::vector<EvalTrial>&& records) {
  std::vector<TrialValue> values;
  values.reserve(records.size());
  for (EvalTrial& record : records) values.push_back(from_record(std::move(record)));
  std::vector<EvalTrial>().swap(records);
  return values;
}

// Appends the values to `list` as new EvalTrial objects, in order; each object takes its value
// over.
bool append_as_trials(std::vector<TrialValue>&& values, PyObject* list) {
  PyRef trials(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!trials) return false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* trial = to_python(std::move(values[i]));
    if (trial == nullptr) return false;  // the list releases the objects made so far
    PyList_SetItem(trials.get(), static_cast<Py_ssize_t>(i), trial);
  }
  std::vector<TrialValue>().swap(values);
  const Py_ssize_t at = PyList_Size(list);
  return PyList_SetSlice(list, at, at, trials.get()) == 0;
}

// ---- The functions ----

PyObject* parse_eval_data_body(PyObject*, std::span<PyObject* const> arguments) {
  std::string content;
  std::string format_text;
  if (!convert_arg(arguments[0], content, "content") ||
      !format_argument(arguments[1], format_text)) {
    return nullptr;
  }
  std::optional<InputFormat> format = parsed_format(format_text);
  if (!format) return nullptr;
  // One byte-order mark is dropped, as the file reader drops it: a text read from a file with
  // open(path, encoding="utf-8") keeps it.
  std::uint64_t skipped = 0;
  Interruptible<Result<std::vector<EvalTrial>>> run = run_released([&](ReleasedLock&) {
    return parse_eval_text(without_byte_order_mark(content), *format, &embedded_catalog_rates,
                           &skipped);
  });
  Result<std::vector<EvalTrial>>& records = run.value;
  if (!settle_interrupt(run, /*cut=*/!records.ok())) return nullptr;
  if (!records.ok()) return set_error(PyExc_ValueError, records.error().message);
  if (skipped > 0) show_warning(skipped_records_warning(skipped));
  return convert_records_to_trials(*records);
}

PyObject* load_trials_body(PyObject*, std::span<PyObject* const> arguments) {
  std::string format_text;
  if (!format_argument(arguments[1], format_text)) return nullptr;
  // The path argument is checked before the format name, the format before the file system.
  std::optional<std::vector<std::string>> inputs = input_paths(arguments[0]);
  if (!inputs) return nullptr;
  std::optional<InputFormat> format = parsed_format(format_text);
  if (!format) return nullptr;

  PyRef result(PyList_New(0));
  if (!result) return nullptr;
  std::uint64_t skipped = 0;  // records that hold no trial
  // Python trials keep no source object; the loading threads make their values.
  const TrialLoadOptions options{.format = *format,
                                 .span_rates = &embedded_catalog_rates,
                                 .utf8 = Utf8Decoding::strict,
                                 .error_paths = ErrorPaths::on_read_failures,
                                 .keep_sources = false,
                                 .skipped_records = &skipped};
  // Where each piece's trials start in the list, so that the pieces of a file that is read
  // again from its start can be taken back out.
  std::vector<Py_ssize_t> piece_starts;
  // Files are read and parsed with the lock released; it is taken again only to make the
  // objects of each piece. An interrupted load takes no more pieces.
  Interruptible<Result<void, TrialLoadError>> run = run_released([&](ReleasedLock& lock) {
    return load_trials_in_pieces<std::vector<TrialValue>>(
        *inputs, options, &trial_values_of,
        [&](std::vector<TrialValue>&& values) {
          if (interrupt_requested()) return false;
          const ReleasedLock::Relocked held(lock);
          piece_starts.push_back(PyList_Size(result.get()));
          return append_as_trials(std::move(values), result.get());
        },
        [&](std::size_t pieces) {
          const ReleasedLock::Relocked held(lock);
          const Py_ssize_t from = piece_starts[piece_starts.size() - pieces];
          piece_starts.resize(piece_starts.size() - pieces);
          return PyList_SetSlice(result.get(), from, PyList_Size(result.get()), nullptr) == 0;
        });
  });
  Result<void, TrialLoadError>& loaded = run.value;
  if (!settle_interrupt(run, /*cut=*/!loaded.ok())) return nullptr;
  if (!loaded.ok()) {
    const TrialLoadError& failure = loaded.error();
    switch (failure.stage) {
      case LoadStage::expand:
        return expansion_error(failure.message);
      case LoadStage::read:
        return set_error(PyExc_FileNotFoundError, failure.message);
      case LoadStage::parse:
        return set_error(PyExc_ValueError, failure.message);
      case LoadStage::stopped:
        return nullptr;  // the conversion's exception is set
    }
  }
  if (skipped > 0) show_warning(skipped_records_warning(skipped));
  return result.release();
}

constexpr CallableDef kParseEvalData{
    .name = "parse_eval_data",
    .signature = "(content, format=\"auto\")",
    .doc = "Parses an evaluation export (Promptfoo, LangSmith, Braintrust, DeepEval, CSV or "
           "native JSON).",
    .body = &parse_eval_data_body,
};

constexpr CallableDef kLoadTrials{
    .name = "load_trials",
    .signature = "(paths, format=\"auto\")",
    .doc = "Reads and parses evaluation results from one or more files, directories, or "
           "wildcard patterns.",
    .body = &load_trials_body,
};

}  // namespace

std::span<PyMethodDef> loading_functions() { return function_table<kParseEvalData, kLoadTrials>(); }

}  // namespace quarvel::py
