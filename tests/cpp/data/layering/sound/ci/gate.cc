// Fixture: a higher layer, its sibling-free lower layers and its own private header.
#include "baselines/store.h"
#include "common/result.h"
