// The pricing catalog for the module's functions: its warnings go where the command line puts
// them, in yellow on the process's standard error, through terminal_safe.
//
//   std::vector<ModelRate> rates = load_rates_showing_warnings(path);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pricing/model_rate.h"

namespace quarvel::py {

// Writes a warning as the command line does: in yellow, through terminal_safe, with a line feed,
// on standard error.
void show_warning(std::string_view warning);

// load_pricing_catalog(path)'s rates, once its warnings are written.
std::vector<ModelRate> load_rates_showing_warnings(const std::optional<std::string>& path);

}  // namespace quarvel::py
