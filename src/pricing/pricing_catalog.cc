/*
 * Builds the rate list used for pricing. The built-in catalog is parsed once and kept.
 * load_catalog_snapshot replaces it with the cached synced catalog when that file verifies against
 * the feed key and has a later catalogVersion. load_pricing_catalog then picks a custom file from
 * the argument, QUARVEL_PRICING_FILE or a default path, and puts its parsable rows ahead of the
 * catalog rows they do not override. A custom file that cannot be read or parsed becomes a
 * warning, and the catalog is used alone.
 */
#include "pricing/pricing_catalog.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "catalog/embedded_catalog.h"
#include "common/enum_text.h"
#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/number_text.h"
#include "common/unicode_text.h"
#include "common/utf8.h"
#include "pricing/internal/pricing_text.h"
#include "pricing/signed_feed.h"

namespace quarvel {
namespace {

constexpr EnumName<CatalogSource> kCatalogSourceNames[] = {
    {CatalogSource::embedded, "embedded"},
    {CatalogSource::synced, "synced"},
};

constexpr std::string_view kDefaultPricingFile = "./quarvel.pricing.json";

// Only a broken build can get here: a test parses the built-in catalog.
[[noreturn]] void stop_on_broken_catalog(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

CatalogSnapshot parse_embedded_catalog() {
  Result<CatalogSnapshot> snapshot = detail::parse_builtin_catalog(embedded_catalog_json());
  // A failure here ends the process with the parser's message on stderr.
  if (!snapshot.ok()) stop_on_broken_catalog(snapshot.error().message);
  return std::move(*snapshot);
}

// A top-level array, else the "rates" array of an object, else nothing.
std::optional<std::vector<JsonValue>> take_rate_list(JsonValue document) {
  // The document is taken by value so the entries can be moved out instead of copied.
  JsonValue* list = &document;
  // find gives null when there is no "rates" key. A string, number or other non-array document
  // also ends in nullopt.
  if (document.is_object()) list = document.find("rates");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  std::vector<JsonValue> entries;
  entries.reserve(list->size());
  for (JsonValue& entry : list->elements()) entries.push_back(std::move(entry));
  return entries;
}

struct CustomFile {
  std::string path;
  PricingFileOrigin origin = PricingFileOrigin::kNamed;  // by the caller or the variable
};

Result<std::string> read_pricing_file(const std::string& path, PricingFileOrigin origin) {
  // The default file is picked only because it exists, so it goes through read_regular_file; a
  // named file goes through read_file.
  return origin == PricingFileOrigin::kNamed ? read_file(path) : read_regular_file(path);
}

// The custom file to read: the argument, else QUARVEL_PRICING_FILE when not blank, else the
// default file when it exists (a file or a folder).
std::optional<CustomFile> choose_custom_file(const std::optional<std::string>& path) {
  if (path) return CustomFile{*path};
  if (const char* from_env = std::getenv("QUARVEL_PRICING_FILE");
      from_env != nullptr && !trim_white_space(from_env).empty()) {
    return CustomFile{from_env};
  }
  std::error_code error;
  // The error_code overload reports failures instead of throwing; a failed check reads as no
  // default file.
  if (std::filesystem::exists(std::filesystem::path(kDefaultPricingFile), error)) {
    return CustomFile{std::string(kDefaultPricingFile), PricingFileOrigin::kDefault};
  }
  return std::nullopt;
}

std::string ignoring_file_warning(const std::string& path, std::string_view reason) {
  return "⚠️ Ignoring custom pricing file " + path + ": " + std::string(reason) +
         ". Using the built-in catalog.";
}

}  // namespace

std::string_view to_string(CatalogSource source) {
  return enum_text<CatalogSource>(kCatalogSourceNames, source);
}

const CatalogSnapshot& embedded_catalog_snapshot() {
  // A function-local static is built once, on first use, even with concurrent callers. A broken
  // built-in catalog aborts at that first call.
  static const CatalogSnapshot snapshot = parse_embedded_catalog();
  return snapshot;
}

std::span<const ModelRate> embedded_catalog_rates() { return embedded_catalog_snapshot().rates; }

ActiveCatalog load_catalog_snapshot() {
  return detail::choose_active_catalog(embedded_catalog_snapshot(), resolve_catalog_cache_path(),
                                       decode_official_public_key());
}

Result<std::vector<JsonValue>> read_pricing_file_entries(const std::string& path,
                                                         PricingFileOrigin origin) {
  Result<std::optional<std::vector<JsonValue>>> list = read_pricing_file_rate_list(path, origin);
  if (!list.ok()) return list.error();
  // A file without a rate list gives an empty list, not an error. read_pricing_file_rate_list
  // keeps that case apart as nullopt.
  return std::move(*list).value_or(std::vector<JsonValue>());
}

Result<std::optional<std::vector<JsonValue>>> read_pricing_file_rate_list(
    const std::string& path, PricingFileOrigin origin) {
  Result<std::string> bytes = read_pricing_file(path, origin);
  if (!bytes.ok()) return bytes.error();
  Result<JsonValue> document = parse_json(without_byte_order_mark(*bytes));
  if (!document.ok()) return document.error();
  return take_rate_list(std::move(*document));
}

std::vector<ModelRate> parse_model_rates(std::span<const JsonValue> entries) {
  std::vector<ModelRate> rates;
  rates.reserve(entries.size());
  for (const JsonValue& entry : entries) {
    // Entries that parse_model_rate refuses, those without a text model, are dropped, so the
    // result may be shorter than entries.
    if (std::optional<ModelRate> rate = parse_model_rate(entry)) rates.push_back(std::move(*rate));
  }
  return rates;
}

std::vector<ModelRate> merge_custom_rates(std::span<const ModelRate> custom,
                                          std::span<const ModelRate> catalog) {
  // Lower-cased custom model name -> the lower-cased providers given for it (empty: any).
  std::unordered_map<std::string, std::vector<std::string>> custom_providers;
  for (const ModelRate& rate : custom) {
    custom_providers[to_lower_unicode(rate.model)].push_back(to_lower_unicode(rate.provider));
  }
  auto overridden = [&custom_providers](const ModelRate& rate) {
    if (custom_providers.empty()) return false;
    auto named = custom_providers.find(to_lower_unicode(rate.model));
    if (named == custom_providers.end()) return false;
    for (const std::string& provider : named->second) {
      // An empty provider on either side matches any provider. A custom "m1" row with no provider
      // hides every catalog "m1" row. One with provider "p1" hides catalog "m1" rows from "P1" or
      // with no provider, but not those from "p2".
      if (provider.empty() || rate.provider.empty() ||
          detail::lower_case_equals(rate.provider, provider)) {
        return true;
      }
    }
    return false;
  };

  std::vector<ModelRate> merged;
  merged.reserve(custom.size() + catalog.size());
  // Custom rows come first, in file order, then the surviving catalog rows in catalog order;
  // custom duplicates are all kept.
  merged.assign(custom.begin(), custom.end());
  for (const ModelRate& rate : catalog) {
    if (!overridden(rate)) merged.push_back(rate);
  }
  return merged;
}

LoadedPricing load_pricing_catalog(const std::optional<std::string>& path) {
  const ActiveCatalog active = load_catalog_snapshot();
  return detail::load_pricing_catalog(path, active.snapshot.rates);
}

namespace detail {

Result<CatalogSnapshot> parse_builtin_catalog(std::string_view text) {
  Result<JsonValue> document = parse_json(text);
  // The parser's own message is replaced by a fixed text naming the embedded file.
  if (!document.ok()) return Error{"Embedded catalog/default_catalog.json must be valid JSON"};
  Result<CatalogSnapshot> snapshot = parse_catalog_snapshot(*document);
  if (!snapshot.ok()) {
    return Error{"Embedded catalog/default_catalog.json must conform to CatalogSnapshot schema"};
  }
  return snapshot;
}

ActiveCatalog choose_active_catalog(const CatalogSnapshot& embedded, const std::string& cache_path,
                                    const Ed25519PublicKey& key) {
  // Starts as a copy of the embedded catalog; every failure below returns it with no warning.
  ActiveCatalog active{.snapshot = embedded, .source = CatalogSource::embedded};
  Result<std::string> bytes = read_regular_file(cache_path);
  if (!bytes.ok()) return active;
  Result<JsonValue> envelope = parse_json(*bytes);
  if (!envelope.ok()) return active;
  Result<CatalogSnapshot> synced = verify_signed_catalog_feed(*envelope, key);
  if (!synced.ok()) return active;
  // Both versions are "YYYY-MM-DD", so the greater text is the later date.
  if (synced->catalog_version > embedded.catalog_version) {
    active.snapshot = std::move(*synced);
    active.source = CatalogSource::synced;
  }
  return active;
}

LoadedPricing load_pricing_catalog(const std::optional<std::string>& path,
                                   std::span<const ModelRate> catalog_rates) {
  LoadedPricing loaded;
  // Moves loaded out, so each return path calls it at most once, after all its warnings are
  // pushed.
  const auto catalog_alone = [&] {
    loaded.rates.assign(catalog_rates.begin(), catalog_rates.end());
    return std::move(loaded);
  };
  const std::optional<CustomFile> custom_file = choose_custom_file(path);
  if (!custom_file) return catalog_alone();
  const std::string& file = custom_file->path;

  Result<std::string> bytes = read_pricing_file(file, custom_file->origin);
  if (!bytes.ok()) {
    loaded.warnings.push_back(ignoring_file_warning(file, bytes.error().message));
    return catalog_alone();
  }
  Result<JsonValue> document = parse_json(without_byte_order_mark(*bytes));
  if (!document.ok()) {
    loaded.warnings.push_back(
        ignoring_file_warning(file, "invalid JSON (" + document.error().message + ")"));
    return catalog_alone();
  }
  // A document without a rate list yields no entries and no warning, so the merge leaves the
  // catalog unchanged.
  const std::vector<JsonValue> entries =
      take_rate_list(std::move(*document)).value_or(std::vector<JsonValue>());
  const std::vector<ModelRate> custom = parse_model_rates(entries);
  // Counts the rows parse_model_rate dropped: 5 entries with 3 parsed gives "skipped 2 entries".
  if (const std::size_t skipped = entries.size() - custom.size(); skipped > 0) {
    loaded.warnings.push_back("⚠️ " + file + ": skipped " +
                              integer_text(static_cast<std::int64_t>(skipped)) +
                              (skipped == 1 ? " entry" : " entries") + " without a model name.");
  }
  loaded.rates = merge_custom_rates(custom, catalog_rates);
  return loaded;
}

}  // namespace detail
}  // namespace quarvel
