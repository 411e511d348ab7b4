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
//   class EvalTrial:   # the same shape, 19 fields; metadata kept as json.dumps text
#include "python/trial_types.h"

#include <array>
#include <atomic>
#include <string>
#include <utility>

#include "python/accessors.h"
#include "python/args.h"
#include "python/class_builder.h"
#include "python/convert.h"
#include "python/guard.h"
#include "python/repr_text.h"

namespace quarvel::py {
namespace {

// ---- TrialStep ----

constexpr const char* kStepParameters[] = {
    "step", "model", "cost_usd", "provider", "duration_ms", "prompt_tokens", "completion_tokens",
    "passed",
};
constexpr Signature kStepSignature{"TrialStep.__new__()", kStepParameters, 3};

PyObject* trial_step_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard("TrialStep.__new__", [&]() -> PyObject* {
    std::array<PyObject*, std::size(kStepParameters)> bound{};
    if (!bind_tuple(kStepSignature, args, kwargs, bound)) return nullptr;
    StepValue value;
    if (!convert_arg(bound[0], value.step, "step") ||
        !convert_arg(bound[1], value.model, "model") ||
        !convert_arg(bound[2], value.cost_usd, "cost_usd") ||
        !convert_arg(bound[3], value.provider, "provider") ||
        !convert_arg(bound[4], value.duration_ms, "duration_ms") ||
        !convert_arg(bound[5], value.prompt_tokens, "prompt_tokens") ||
        !convert_arg(bound[6], value.completion_tokens, "completion_tokens") ||
        !convert_arg(bound[7], value.passed, "passed")) {
      return nullptr;
    }
    return make_instance(type, std::move(value));
  });
}

PyObject* trial_step_repr(PyObject* self) {
  return repr_of<StepValue>(self, "TrialStep(", [](std::string& out, const StepValue& value) {
    out += "step=";
    append_quoted_text(out, value.step);
    out += ", model=";
    append_quoted_text(out, value.model);
    out += ", cost_usd=";
    append_plain_number(out, value.cost_usd);
    out += ", passed=";
    append_optional_flag(out, value.passed);
  });
}

// == and != field by field; every other case is NotImplemented, so the interpreter decides.
template <class Value>
PyObject* compare_values(PyObject* self, PyObject* other, int op, PyTypeObject* type) {
  if (!is_instance(self, type)) Py_RETURN_NOTIMPLEMENTED;
  Box<Value>* left = box_of<Value>(self);
  SharedHold left_hold(left->hold, /*quiet=*/true);
  if (!left_hold) Py_RETURN_NOTIMPLEMENTED;
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  if (!is_instance(other, type)) Py_RETURN_NOTIMPLEMENTED;
  Box<Value>* right = box_of<Value>(other);
  // A right operand in the middle of an assignment cannot be read: leave it to the interpreter.
  SharedHold right_hold(right->hold, /*quiet=*/true);
  if (!right_hold) Py_RETURN_NOTIMPLEMENTED;
  const bool equal = left->value == right->value;
  return to_python(op == Py_EQ ? equal : !equal);
}

PyObject* trial_step_compare(PyObject* self, PyObject* other, int op) {
  return guard("TrialStep.__eq__", [&]() -> PyObject* {
    return compare_values<StepValue>(self, other, op, trial_step_type());
  });
}

PyGetSetDef kTrialStepAttributes[] = {
    attribute<&StepValue::step>("step"),
    attribute<&StepValue::model>("model"),
    attribute<&StepValue::cost_usd>("cost_usd"),
    attribute<&StepValue::provider>("provider"),
    attribute<&StepValue::duration_ms>("duration_ms"),
    attribute<&StepValue::prompt_tokens>("prompt_tokens"),
    attribute<&StepValue::completion_tokens>("completion_tokens"),
    attribute<&StepValue::passed>("passed"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ClassSpec kTrialStepClass{
    .name = "quarvel.TrialStep",
    .doc = "TrialStep(step, model, cost_usd, provider=None, duration_ms=None, "
           "prompt_tokens=None, completion_tokens=None, passed=None)\n--\n\n"
           "One step / LLM call within a multi-step or agentic evaluation trial.",
    .basicsize = static_cast<int>(sizeof(Box<StepValue>)),
    .dealloc = &dealloc_box<StepValue>,
    .construct = &trial_step_new,
    .getset = kTrialStepAttributes,
    .repr = &trial_step_repr,
    .compare = &trial_step_compare,
};

// ---- EvalTrial ----

constexpr const char* kTrialParameters[] = {
    "config_id",     "config_name",       "model",         "cost_usd",
    "passed",        "provider",          "prompt_version", "trial_id",
    "error_category", "error_message",    "duration_ms",   "prompt_tokens",
    "completion_tokens", "cached_tokens", "cache_write_tokens", "reasoning_tokens",
    "metadata",      "task_id",           "steps",
};
constexpr Signature kTrialSignature{"EvalTrial.__new__()", kTrialParameters, 5};

PyObject* eval_trial_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard("EvalTrial.__new__", [&]() -> PyObject* {
    std::array<PyObject*, std::size(kTrialParameters)> bound{};
    if (!bind_tuple(kTrialSignature, args, kwargs, bound)) return nullptr;
    TrialValue value;  // provider defaults to "custom"; None is refused like any non-str
    if (!convert_arg(bound[0], value.config_id, "config_id") ||
        !convert_arg(bound[1], value.config_name, "config_name") ||
        !convert_arg(bound[2], value.model, "model") ||
        !convert_arg(bound[3], value.cost_usd, "cost_usd") ||
        !convert_arg(bound[4], value.passed, "passed") ||
        (bound[5] != nullptr && !convert_arg(bound[5], value.provider, "provider")) ||
        !convert_arg(bound[6], value.prompt_version, "prompt_version") ||
        !convert_arg(bound[7], value.trial_id, "trial_id") ||
        !convert_arg(bound[8], value.error_category, "error_category") ||
        !convert_arg(bound[9], value.error_message, "error_message") ||
        !convert_arg(bound[10], value.duration_ms, "duration_ms") ||
        !convert_arg(bound[11], value.prompt_tokens, "prompt_tokens") ||
        !convert_arg(bound[12], value.completion_tokens, "completion_tokens") ||
        !convert_arg(bound[13], value.cached_tokens, "cached_tokens") ||
        !convert_arg(bound[14], value.cache_write_tokens, "cache_write_tokens") ||
        !convert_arg(bound[15], value.reasoning_tokens, "reasoning_tokens") ||
        !convert_arg(bound[17], value.task_id, "task_id") ||
        !convert_arg(bound[18], value.steps, "steps")) {
      return nullptr;
    }
    // Metadata goes through json.dumps only once every other argument converted; its
    // exceptions pass without an argument prefix.
    if (!is_absent(bound[16])) {
      std::string text;
      if (!json_dumps_text(bound[16], text)) return nullptr;
      value.metadata = std::move(text);
    }
    return make_instance(type, std::move(value));
  });
}

PyObject* eval_trial_repr(PyObject* self) {
  return repr_of<TrialValue>(self, "EvalTrial(", [](std::string& out, const TrialValue& value) {
    out += "config_id=";
    append_quoted_text(out, value.config_id);
    out += ", config_name=";
    append_quoted_text(out, value.config_name);
    out += ", model=";
    append_quoted_text(out, value.model);
    out += ", cost_usd=";
    append_plain_number(out, value.cost_usd);
    out += value.passed ? ", passed=True" : ", passed=False";
    out += ", provider=";
    append_quoted_text(out, value.provider);
    out += ", task_id=";
    if (value.task_id) {
      append_quoted_text(out, *value.task_id);
    } else {
      out += "None";
    }
  });
}

PyObject* eval_trial_compare(PyObject* self, PyObject* other, int op) {
  return guard("EvalTrial.__eq__", [&]() -> PyObject* {
    return compare_values<TrialValue>(self, other, op, eval_trial_type());
  });
}

// metadata: json.loads of the stored text on every read; json.dumps of the assigned object.
PyObject* get_metadata(PyObject* self, void*) {
  return guard("EvalTrial.metadata", [&]() -> PyObject* {
    Box<TrialValue>* box = box_of<TrialValue>(self);
    std::optional<std::string> text;
    {
      SharedHold hold(box->hold);
      if (!hold) return nullptr;
      text = box->value.metadata;
    }
    if (!text) Py_RETURN_NONE;
    return json_loads_value(*text);
  });
}

int set_metadata(PyObject* self, PyObject* object, void*) {
  return guard_int("EvalTrial.metadata", [&]() -> int {
    if (object == nullptr) return refuse_attribute_delete();
    Box<TrialValue>* box = box_of<TrialValue>(self);
    // The json module runs under the exclusive hold, so code it calls back into cannot see
    // or change this trial halfway.
    ExclusiveHold hold(box->hold);
    if (!hold) return -1;
    if (object == Py_None) {
      box->value.metadata.reset();
      return 0;
    }
    std::string text;
    if (!json_dumps_text(object, text)) return -1;
    box->value.metadata = std::move(text);
    return 0;
  });
}

PyGetSetDef kEvalTrialAttributes[] = {
    attribute<&TrialValue::config_id>("config_id"),
    attribute<&TrialValue::config_name>("config_name"),
    attribute<&TrialValue::model>("model"),
    attribute<&TrialValue::cost_usd>("cost_usd"),
    attribute<&TrialValue::passed>("passed"),
    attribute<&TrialValue::provider>("provider"),
    attribute<&TrialValue::prompt_version>("prompt_version"),
    attribute<&TrialValue::trial_id>("trial_id"),
    attribute<&TrialValue::error_category>("error_category"),
    attribute<&TrialValue::error_message>("error_message"),
    attribute<&TrialValue::duration_ms>("duration_ms"),
    attribute<&TrialValue::prompt_tokens>("prompt_tokens"),
    attribute<&TrialValue::completion_tokens>("completion_tokens"),
    attribute<&TrialValue::cached_tokens>("cached_tokens"),
    attribute<&TrialValue::cache_write_tokens>("cache_write_tokens"),
    attribute<&TrialValue::reasoning_tokens>("reasoning_tokens"),
    {"metadata", &get_metadata, &set_metadata, nullptr, nullptr},
    attribute<&TrialValue::task_id>("task_id"),
    attribute<&TrialValue::steps>("steps"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ClassSpec kEvalTrialClass{
    .name = "quarvel.EvalTrial",
    .doc = "EvalTrial(config_id, config_name, model, cost_usd, passed, provider=..., "
           "prompt_version=None, trial_id=None, error_category=None, error_message=None, "
           "duration_ms=None, prompt_tokens=None, completion_tokens=None, cached_tokens=None, "
           "cache_write_tokens=None, reasoning_tokens=None, metadata=None, task_id=None, "
           "steps=None)\n--\n\n"
           "One evaluation of one configuration on one task.",
    .basicsize = static_cast<int>(sizeof(Box<TrialValue>)),
    .dealloc = &dealloc_box<TrialValue>,
    .construct = &eval_trial_new,
    .getset = kEvalTrialAttributes,
    .repr = &eval_trial_repr,
    .compare = &eval_trial_compare,
};

}  // namespace

PyTypeObject* eval_trial_type() {
  static std::atomic<PyObject*> cell{nullptr};
  return class_type(cell, kEvalTrialClass);
}

PyTypeObject* trial_step_type() {
  static std::atomic<PyObject*> cell{nullptr};
  return class_type(cell, kTrialStepClass);
}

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
