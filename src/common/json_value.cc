#include "common/json_value.h"
