// Choosing the one rate that prices a model on a date, and the age of the active catalog.
//
//   const ModelRate* rate = find_effective_rate("gemini-flash", std::nullopt, rates, "2027-01-01");
//   CatalogFreshness age = check_catalog_freshness("2026-10-12", now_ms);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pricing/model_rate.h"

namespace quarvel {

// The row of `rates` that prices `model`, or nullptr. Names match trimmed and lower-cased, by
// model or alias; the provider filters only when both it and the row's provider are non-empty.
// One matching row wins whatever its dates. Among several, the date is `as_of` as given (else
// today's UTC date) and wins: the first row whose period holds it, else the latest
// effective_from not after it (the later row on ties), else the first match. Dates compare
// byte by byte.
const ModelRate* find_effective_rate(std::string_view model,
                                     std::optional<std::string_view> provider,
                                     std::span<const ModelRate> rates,
                                     std::optional<std::string_view> as_of);

// The row test of find_effective_rate; the keys are already trimmed and lower-cased.
bool rate_matches_model(std::string_view model_key, std::optional<std::string_view> provider_key,
                        const ModelRate& row);

// find_effective_rate for many look-ups in one rate list: the rows are indexed once by their
// lower-cased model and alias names, and each look-up gives exactly what find_effective_rate
// gives. The list must outlive the index and stay unchanged.
class RateIndex {
 public:
  explicit RateIndex(std::span<const ModelRate> rates);

  const ModelRate* find(std::string_view model, std::optional<std::string_view> provider,
                        std::optional<std::string_view> as_of) const;

 private:
  std::span<const ModelRate> rates_;
  std::unordered_map<std::string, std::vector<std::size_t>> rows_by_name_;  // in list order
};

struct CatalogFreshness {
  std::string catalog_version;
  std::optional<std::string> warning;  // only when not fresh
  std::int64_t age_days = 0;           // whole UTC days, never negative
  bool is_fresh = true;                // age_days < 61
};

inline constexpr std::int64_t kCatalogStaleAfterDays = 61;

// `now_ms`: milliseconds since the Unix epoch. A version text that cannot be read is 0 days old.
CatalogFreshness check_catalog_freshness(std::string_view catalog_version, double now_ms);

}  // namespace quarvel
