// EvalTrial and TrialStep: plain value classes with a constructor, an attribute per field, a
// repr and field-by-field equality. Roughly, in Python:
//
//   @final
//   class TrialStep:
//       def __init__(self, step: str, model: str, cost_usd: float, provider=None,
//                    duration_ms=None, prompt_tokens=None, completion_tokens=None, passed=None)
//       def __repr__(self): return f'TrialStep(step="...", model="...", cost_usd=..., passed=...)'
//       def __eq__(self, other): ...   # every field; unhashable
//
//   @final
//   class EvalTrial:   # the same shape, 20 fields; metadata kept as json.dumps text
#include "python/trial_types.h"

#include <optional>
#include <string>
#include <utility>

#include "python/accessors.h"
#include "python/args.h"
#include "python/class_def.h"
#include "python/convert.h"
#include "python/guard.h"
#include "python/repr_text.h"
#include "python/trial_convert.h"

namespace quarvel::py {
namespace {

// ---- TrialStep ----

constexpr FieldDef<StepValue> kTrialStepFields[] = {
    settable<&StepValue::step>("step"),
    settable<&StepValue::model>("model"),
    settable<&StepValue::cost_usd>("cost_usd"),
    settable<&StepValue::provider>("provider"),
    settable<&StepValue::duration_ms>("duration_ms"),
    settable<&StepValue::prompt_tokens>("prompt_tokens"),
    settable<&StepValue::completion_tokens>("completion_tokens"),
    settable<&StepValue::passed>("passed"),
};

constexpr ClassDef<StepValue> kTrialStepClass{
    .name = "quarvel.TrialStep",
    .doc = "One step / LLM call within a multi-step or agentic evaluation trial.",
    .signature = "(step, model, cost_usd, provider=None, duration_ms=None, prompt_tokens=None, "
                 "completion_tokens=None, passed=None)",
    .fields = kTrialStepFields,
    .repr = repr<"TrialStep(step={}, model={}, cost_usd={}, passed={})", &StepValue::step,
                 &StepValue::model, &StepValue::cost_usd, &StepValue::passed>,
    .equality = true,
};

// ---- EvalTrial ----

// metadata: json.loads of the stored text on every read; json.dumps of the assigned object.
PyObject* get_metadata(PyObject* self, void*) {
  return guard("EvalTrial.metadata", [&]() -> PyObject* {
    std::optional<std::optional<std::string>> text =
        under_hold(box_of<TrialValue>(self), [](const TrialValue& value) { return value.metadata; });
    if (!text) return nullptr;
    if (!*text) Py_RETURN_NONE;
    return json_loads_value(**text);
  });
}

// The text stored for a metadata object: json.dumps' text, which must read back as JSON, as a
// trial dict's must. Non-finite floats and lone surrogates are refused here, where the trial is
// made, rather than lost or changed on the trial's way into every function that takes it.
bool metadata_text(PyObject* object, std::string& text) {
  return json_dumps_document(object, text, "Invalid metadata").has_value();
}

int set_metadata(PyObject* self, PyObject* object, void*) {
  return guard_int("EvalTrial.metadata", [&]() -> int {
    if (object == nullptr) return refuse_attribute_delete();
    // The text is made before the hold is taken: the json module runs Python code, which may
    // read this trial or let another thread read it, and must find it free.
    std::optional<std::string> text;
    if (object != Py_None) {
      std::string dumped;
      if (!metadata_text(object, dumped)) return -1;
      text = std::move(dumped);
    }
    Box<TrialValue>* box = box_of<TrialValue>(self);
    ExclusiveHold hold(box->hold);
    if (!hold) return -1;
    box->value.metadata = std::move(text);
    return 0;
  });
}

// The constructor's metadata goes through json.dumps only once every other argument
// converted; its exceptions pass without an argument prefix.
bool metadata_argument(PyObject* object, TrialValue& value, const char*) {
  if (is_absent(object)) return true;
  std::string text;
  if (!metadata_text(object, text)) return false;
  value.metadata = std::move(text);
  return true;
}

void passed_word(std::string& out, const TrialValue& value) {
  out += value.passed ? "True" : "False";
}

void task_id_or_none(std::string& out, const TrialValue& value) {
  if (value.task_id) {
    append_quoted_text(out, value.task_id->view());
  } else {
    out += "None";
  }
}

// provider defaults to "custom" (TrialValue's own default); None is refused like any non-str.
constexpr FieldDef<TrialValue> kEvalTrialFields[] = {
    settable<&TrialValue::config_id>("config_id"),
    settable<&TrialValue::config_name>("config_name"),
    settable<&TrialValue::model>("model"),
    settable<&TrialValue::cost_usd>("cost_usd"),
    settable<&TrialValue::passed>("passed"),
    settable<&TrialValue::provider>("provider"),
    settable<&TrialValue::prompt_version>("prompt_version"),
    settable<&TrialValue::trial_id>("trial_id"),
    settable<&TrialValue::error_category>("error_category"),
    settable<&TrialValue::error_message>("error_message"),
    settable<&TrialValue::duration_ms>("duration_ms"),
    settable<&TrialValue::prompt_tokens>("prompt_tokens"),
    settable<&TrialValue::completion_tokens>("completion_tokens"),
    settable<&TrialValue::cached_tokens>("cached_tokens"),
    settable<&TrialValue::cache_write_tokens>("cache_write_tokens"),
    settable<&TrialValue::reasoning_tokens>("reasoning_tokens"),
    FieldDef<TrialValue>{.name = "metadata", .get = &get_metadata, .set = &set_metadata}
        .with_argument(&metadata_argument, /*converts_late=*/true),
    settable<&TrialValue::task_id>("task_id"),
    settable<&TrialValue::steps>("steps"),
    settable<&TrialValue::reasoning_in_completion>("reasoning_in_completion"),
};

constexpr ClassDef<TrialValue> kEvalTrialClass{
    .name = "quarvel.EvalTrial",
    .doc = "One evaluation of one configuration on one task.",
    .signature = "(config_id, config_name, model, cost_usd, passed, provider=..., "
                 "prompt_version=None, trial_id=None, error_category=None, error_message=None, "
                 "duration_ms=None, prompt_tokens=None, completion_tokens=None, "
                 "cached_tokens=None, cache_write_tokens=None, reasoning_tokens=None, "
                 "metadata=None, task_id=None, steps=None, reasoning_in_completion=False)",
    .fields = kEvalTrialFields,
    .repr = repr<"EvalTrial(config_id={}, config_name={}, model={}, cost_usd={}, passed={}, "
                 "provider={}, task_id={})",
                 &TrialValue::config_id, &TrialValue::config_name, &TrialValue::model,
                 &TrialValue::cost_usd, &passed_word, &TrialValue::provider, &task_id_or_none>,
    .equality = true,
};

}  // namespace

PyTypeObject* eval_trial_type() { return class_type<kEvalTrialClass>(); }

PyTypeObject* trial_step_type() { return class_type<kTrialStepClass>(); }

PyObject* to_python(TrialValue value) {
  return make_instance(eval_trial_type(), std::move(value));
}

PyObject* to_python(StepValue value) {
  return make_instance(trial_step_type(), std::move(value));
}

bool convert(PyObject* object, StepValue& out) {
  return copy_value(object, trial_step_type(), "TrialStep", out);
}

std::optional<EvalTrial> record_of_eval_trial(PyObject* object) {
  PyTypeObject* type = eval_trial_type();
  if (!is_instance(object, type)) return std::nullopt;
  Box<TrialValue>* box = box_of<TrialValue>(object);
  SharedHold hold(box->hold, /*quiet=*/true);
  if (!hold) return std::nullopt;
  return to_record(box->value);
}

}  // namespace quarvel::py
