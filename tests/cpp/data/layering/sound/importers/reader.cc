#include "pricing/cost.h"
