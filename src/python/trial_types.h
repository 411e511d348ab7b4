// The EvalTrial and TrialStep classes.
//
//   PyObject* trial = new_eval_trial(std::move(value));   // a new object, free hold counter
//   TrialValue copy;
//   if (!convert(object, copy)) ...                        // TypeError, or RuntimeError if held
#pragma once

#include <Python.h>

#include <optional>

#include "python/trial_values.h"

namespace quarvel::py {

// The type objects, created on first use and kept for the process (borrowed references).
PyTypeObject* eval_trial_type();
PyTypeObject* trial_step_type();

// New objects holding a copy of the value; nullptr with the error set.
PyObject* to_python(TrialValue value);
PyObject* to_python(StepValue value);

// The kind "instance of the class" for TrialStep: copies the record under a shared hold.
// Another type is TypeError "'{}' object cannot be converted to 'TrialStep'"; an object under
// an exclusive hold is RuntimeError "Already mutably borrowed".
bool convert(PyObject* object, StepValue& out);

// The core record of an EvalTrial object, converted under a shared hold; nothing, without an
// error, for another object or one held exclusively (or with the error set when the type
// object could not be made).
std::optional<EvalTrial> record_of_eval_trial(PyObject* object);

}  // namespace quarvel::py
