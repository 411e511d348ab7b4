#include "ci/gate.h"
