// The pricing catalog: the built-in catalog, the synced feed that may replace it, custom
// pricing files put in front of it, and the loader that combines them.
//
//   ActiveCatalog active = load_catalog_snapshot();          // built-in or synced
//   LoadedPricing pricing = load_pricing_catalog(std::nullopt);
//   // custom file: the argument, else $QUARVEL_PRICING_FILE, else ./quarvel.pricing.json
//   // pricing.warnings: for the caller to show (the command line prints them in yellow)
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ed25519.h"
#include "common/json_value.h"
#include "common/result.h"
#include "pricing/model_rate.h"

namespace quarvel {

enum class CatalogSource {
  embedded,  // the built-in catalog
  synced,    // the verified cache of a signed feed
};

// "embedded" or "synced".
std::string_view to_string(CatalogSource source);

struct ActiveCatalog {
  CatalogSnapshot snapshot;
  CatalogSource source = CatalogSource::embedded;
};

// The built-in catalog, parsed once per process and kept (read-only afterwards). A broken
// built-in catalog is a build fault that a test rules out.
const CatalogSnapshot& embedded_catalog_snapshot();
// Its rates.
std::span<const ModelRate> embedded_catalog_rates();

// The built-in catalog, or the cached feed (resolve_catalog_cache_path) when it verifies and
// its catalogVersion is later. A missing, unreadable or unverifiable cache is passed over
// silently; anything but a regular file there counts as unreadable. Reads the cache file on
// every call.
ActiveCatalog load_catalog_snapshot();

// How a pricing file was chosen: named by the user (read as it is, whatever it is), or found
// under its default name in the working folder, where only a regular file is read (a FIFO or a
// device there would hang or exhaust the command): anything else fails with kNotARegularFile.
enum class PricingFileOrigin { kNamed, kDefault };

// A pricing file's rate entries: a top-level array, or the "rates" array of an object, else
// none. A leading UTF-8 byte-order mark is ignored. Errors: the system's text, or the JSON
// reader's "{description} at line {L} column {C}".
Result<std::vector<JsonValue>> read_pricing_file_entries(
    const std::string& path, PricingFileOrigin origin = PricingFileOrigin::kNamed);

// read_pricing_file_entries that tells a file holding no list of rates (JSON that is neither
// an array nor an object with a "rates" array) apart from an empty list: nothing for it.
Result<std::optional<std::vector<JsonValue>>> read_pricing_file_rate_list(
    const std::string& path, PricingFileOrigin origin = PricingFileOrigin::kNamed);

// parse_model_rate of each entry, in order, leaving out the entries that give no rate.
std::vector<ModelRate> parse_model_rates(std::span<const JsonValue> entries);

// The custom rates, then every catalog rate that no custom rate overrides. A custom rate
// overrides a catalog rate of the same lower-cased model unless both providers are non-empty
// and differ after lower-casing.
std::vector<ModelRate> merge_custom_rates(std::span<const ModelRate> custom,
                                          std::span<const ModelRate> catalog);

// The rates to price with, and what went wrong on the way.
struct LoadedPricing {
  std::vector<ModelRate> rates;
  std::vector<std::string> warnings;  // unstyled, one line each, in the order they arose
};

// merge_custom_rates of the custom file's rates and the active catalog. Never fails: a custom
// file that cannot be used gives a warning, and the catalog alone is used. The default file in
// the working folder is PricingFileOrigin::kDefault, a file named by `path` or
// QUARVEL_PRICING_FILE kNamed.
LoadedPricing load_pricing_catalog(const std::optional<std::string>& path);

namespace detail {

// The built-in catalog's text checked as embedded_catalog_snapshot checks it. Errors:
// "Embedded catalog/default_catalog.json must be valid JSON", "Embedded
// catalog/default_catalog.json must conform to CatalogSnapshot schema".
Result<CatalogSnapshot> parse_builtin_catalog(std::string_view text);

// load_catalog_snapshot over a given cache path and verification key.
ActiveCatalog choose_active_catalog(const CatalogSnapshot& embedded, const std::string& cache_path,
                                    const Ed25519PublicKey& key);

// load_pricing_catalog over given catalog rates.
LoadedPricing load_pricing_catalog(const std::optional<std::string>& path,
                                   std::span<const ModelRate> catalog_rates);

}  // namespace detail
}  // namespace quarvel
