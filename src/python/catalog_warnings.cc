#include "python/catalog_warnings.h"

#include <cstdio>
#include <utility>

#include "common/style.h"
#include "pricing/pricing_catalog.h"

namespace quarvel::py {

std::vector<ModelRate> load_rates_showing_warnings(const std::optional<std::string>& path) {
  LoadedPricing loaded = load_pricing_catalog(path);
  for (const std::string& warning : loaded.warnings) {
    std::string line = paint_text(kYellow, terminal_safe(warning));
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return std::move(loaded.rates);
}

}  // namespace quarvel::py
