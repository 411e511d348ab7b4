/*
 * Loads the pricing catalog and writes each of its warnings, in order, to standard error before
 * returning the rates; show_warning styles every line.
 */
#include "python/catalog_warnings.h"

#include <cstdio>
#include <utility>

#include "common/style.h"
#include "pricing/pricing_catalog.h"

namespace quarvel::py {

void show_warning(std::string_view warning) {
  std::string line = paint_text(kYellow, terminal_safe(warning));
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::vector<ModelRate> load_rates_showing_warnings(const std::optional<std::string>& path) {
  LoadedPricing loaded = load_pricing_catalog(path);
  for (const std::string& warning : loaded.warnings) show_warning(warning);
  // Moves the rates out, since loaded is discarded on return.
  return std::move(loaded.rates);
}

}  // namespace quarvel::py
