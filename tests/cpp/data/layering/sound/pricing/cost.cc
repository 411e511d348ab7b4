#include "pricing/internal/text.h"
#include "trials/trial.h"
