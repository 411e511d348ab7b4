// The early-stop classes: EarlyStopMonitor and EarlyStopDecision.
#pragma once

#include <Python.h>

namespace quarvel::py {

// The type objects, created on first use and kept for the process (borrowed references).
PyTypeObject* early_stop_decision_type();
PyTypeObject* early_stop_monitor_type();

}  // namespace quarvel::py
