// The model rate (one catalog row) and the catalog document that holds a dated list of them.
//
//   std::optional<ModelRate> rate = parse_model_rate(json);    // lenient: camelCase or snake_case
//   JsonValue back = serialize_model_rate(*rate);              // always camelCase
//   Result<CatalogSnapshot> doc = parse_catalog_snapshot(json); // strict check
//
// Rates are USD per 1,000,000 tokens. Nothing in ModelRate guarantees finite or non-negative
// numbers: rows from custom pricing files may hold NaN or negative rates.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json_value.h"
#include "common/result.h"

namespace quarvel {

struct ModelRate {
  std::string provider;
  std::string model;
  std::vector<std::string> aliases;
  double prompt_usd_per_million = 0;
  double completion_usd_per_million = 0;
  std::optional<double> cached_prompt_usd_per_million;
  std::optional<double> cache_write_prompt_usd_per_million;
  std::optional<double> reasoning_usd_per_million;
  std::optional<double> batch_discount_multiplier;  // applied to a whole batch-priced cost
  double context_window_tokens = 0;                  // carried only; no price depends on it
  std::string last_updated;
  std::optional<std::string> effective_from;   // "YYYY-MM-DD", inclusive
  std::optional<std::string> effective_until;  // "YYYY-MM-DD", inclusive
};

struct CatalogSnapshot {
  std::string catalog_version;  // "YYYY-MM-DD"
  std::vector<ModelRate> rates;
};

// No rate when `value` is not an object or its "model" is missing or not a text. A missing or
// mistyped number reads as NaN (absent for optional rates); a camelCase key that is present
// hides its snake_case twin even when its value has the wrong type. A missing reasoning rate
// takes the completion rate when that is finite.
std::optional<ModelRate> parse_model_rate(const JsonValue& value);

// camelCase keys in a fixed order; optional keys only when present; NaN and infinities as null.
JsonValue serialize_model_rate(const ModelRate& rate);

// Errors: "Catalog snapshot must be an object.", "Catalog snapshot has an invalid
// catalogVersion (expected YYYY-MM-DD).", "Catalog snapshot contains no rates.",
// "Catalog snapshot rate #{index} is invalid." (0-based).
Result<CatalogSnapshot> parse_catalog_snapshot(const JsonValue& value);

}  // namespace quarvel
