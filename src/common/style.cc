#include "common/style.h"
