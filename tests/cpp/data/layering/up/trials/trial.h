#pragma once

#include "analysis/frontier.h"
