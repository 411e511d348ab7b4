#include <Python.h>

#include "cli/dispatch.h"
