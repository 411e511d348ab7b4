#include "common/time_text.h"
