#include "importers/internal/readers.h"
