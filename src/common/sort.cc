#include "common/sort.h"
