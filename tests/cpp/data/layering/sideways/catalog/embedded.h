#pragma once

#include "trials/trial.h"
