/*
 * Picks the one rate row that prices a model on a date, either by a scan of the list
 * (find_effective_rate) or through RateIndex, which maps lower-cased model and alias names to row
 * positions once in its constructor. Both paths filter by provider the same way and collect
 * matches in a CandidateList, which returns a lone match whatever its dates and otherwise applies
 * choose_by_date, reading today's date only when no as-of date is given. check_catalog_freshness
 * separately turns a catalog version timestamp into a whole-day age and a staleness warning.
 */
#include "pricing/rate_choice.h"

#include <cmath>
#include <limits>
#include <vector>

#include "common/number_text.h"
#include "common/time_text.h"
#include "common/unicode_text.h"
#include "pricing/internal/pricing_text.h"

namespace quarvel {
namespace {

constexpr double kMillisPerDay = 86'400'000;

// Bounds compare as strings, so "2026-03-01" <= "2026-10-12" holds as for ISO dates; an absent
// bound leaves that side open.
bool period_holds(const ModelRate& row, std::string_view date) {
  const bool started = !row.effective_from || std::string_view(*row.effective_from) <= date;
  const bool not_ended = !row.effective_until || std::string_view(*row.effective_until) >= date;
  return started && not_ended;
}

const ModelRate* choose_by_date(std::span<const ModelRate* const> candidates,
                                std::string_view date) {
  for (const ModelRate* row : candidates) {
    if (period_holds(*row, date)) return row;
  }
  // No period holds the date: the latest start not after it; an absent start counts as "".
  const ModelRate* latest = nullptr;
  std::string_view latest_from;
  for (const ModelRate* row : candidates) {
    std::string_view from = row->effective_from ? std::string_view(*row->effective_from) : "";
    // The >= lets a later row replace an earlier one with the same start: with starts "2026-01-01"
    // and "2026-06-01", both ended before "2026-09-01", the June row wins.
    if (from <= date && (latest == nullptr || from >= latest_from)) {
      latest = row;
      latest_from = from;
    }
  }
  // front() is reached only when every start lies after the date; candidates is never empty
  // because choose calls this with two or more rows.
  return latest != nullptr ? latest : candidates.front();
}

// The matching rows in list order; the vector is only used once a second match turns up.
class CandidateList {
 public:
  void add(const ModelRate* row) {
    if (first_ == nullptr) {
      first_ = row;
      return;
    }
    // On the second match the first is copied in, so more_ then holds every match in list order.
    if (more_.empty()) more_.push_back(first_);
    more_.push_back(row);
  }

  // None, the only match whatever its dates, or the choice by date among several.
  const ModelRate* choose(std::optional<std::string_view> as_of) const {
    // An empty more_ means zero or one match, and first_ is then nullptr or that row.
    if (more_.empty()) return first_;
    if (as_of) return choose_by_date(more_, *as_of);
    const std::string today = format_today_date();
    return choose_by_date(more_, today);
  }

 private:
  const ModelRate* first_ = nullptr;
  std::vector<const ModelRate*> more_;
};

// An all-blank provider becomes the empty key, which provider_passes treats as no filter.
std::optional<std::string> prepare_provider_key(std::optional<std::string_view> provider) {
  if (!provider) return std::nullopt;
  return to_lower_unicode(trim_white_space(*provider));
}

// Only a non-empty provider key and a non-empty row provider can exclude a row.
bool provider_passes(std::optional<std::string_view> provider_key, const ModelRate& row) {
  return !provider_key || provider_key->empty() || row.provider.empty() ||
         detail::lower_case_equals(row.provider, *provider_key);
}

}  // namespace

bool rate_matches_model(std::string_view model_key, std::optional<std::string_view> provider_key,
                        const ModelRate& row) {
  if (!provider_passes(provider_key, row)) return false;
  // model_key is already lower-cased, so only the row's side is lowered here.
  if (detail::lower_case_equals(row.model, model_key)) return true;
  for (const std::string& alias : row.aliases) {
    if (detail::lower_case_equals(alias, model_key)) return true;
  }
  return false;
}

const ModelRate* find_effective_rate(std::string_view model,
                                     std::optional<std::string_view> provider,
                                     std::span<const ModelRate> rates,
                                     std::optional<std::string_view> as_of) {
  const std::string model_key = to_lower_unicode(trim_white_space(model));
  const std::optional<std::string> provider_key = prepare_provider_key(provider);
  CandidateList candidates;
  for (const ModelRate& row : rates) {
    if (rate_matches_model(model_key, provider_key, row)) candidates.add(&row);
  }
  return candidates.choose(as_of);
}

RateIndex::RateIndex(std::span<const ModelRate> rates) : rates_(rates) {
  for (std::size_t i = 0; i < rates.size(); ++i) {
    auto add = [&](std::string_view name) {
      // Keys are lower-cased but not trimmed, as find_effective_rate compares untrimmed row names.
      std::vector<std::size_t>& rows = rows_by_name_[to_lower_unicode(name)];
      // A row whose alias repeats its model or another alias is listed once, so a lone row still
      // counts as the only match.
      if (rows.empty() || rows.back() != i) rows.push_back(i);  // a row once per name
    };
    add(rates[i].model);
    for (const std::string& alias : rates[i].aliases) add(alias);
  }
}

const ModelRate* RateIndex::find(std::string_view model, std::optional<std::string_view> provider,
                                 std::optional<std::string_view> as_of) const {
  auto named = rows_by_name_.find(to_lower_unicode(trim_white_space(model)));
  if (named == rows_by_name_.end()) return nullptr;
  const std::optional<std::string> provider_key = prepare_provider_key(provider);
  CandidateList candidates;
  for (std::size_t index : named->second) {
    const ModelRate& row = rates_[index];
    if (provider_passes(provider_key, row)) candidates.add(&row);
  }
  return candidates.choose(as_of);
}

CatalogFreshness check_catalog_freshness(std::string_view catalog_version, double now_ms) {
  CatalogFreshness freshness;
  freshness.catalog_version = std::string(catalog_version);
  if (std::optional<double> version_ms = parse_timestamp(catalog_version)) {
    const double days =
        std::floor(now_ms / kMillisPerDay) - std::floor(*version_ms / kMillisPerDay);
    constexpr double kLimit = 9223372036854775807.0;  // rounds up to 2^63
    // A count this large would overflow the cast, so it saturates; zero or negative days, a
    // version in the future, leave the age at 0.
    if (days >= kLimit) {
      freshness.age_days = std::numeric_limits<std::int64_t>::max();
    } else if (days > 0) {
      freshness.age_days = static_cast<std::int64_t>(days);
    }
  }
  // With the limit of 61, an age of 60 is fresh and 61 is stale.
  freshness.is_fresh = freshness.age_days < kCatalogStaleAfterDays;
  if (!freshness.is_fresh) {
    freshness.warning = "Pricing catalog is " + integer_text(freshness.age_days) +
                        " days old (updated: " + freshness.catalog_version +
                        "). Model prices may have changed: update Quarvel to get the latest "
                        "catalog, or record your actual rates with `quarvel pricing:set`.";
  }
  return freshness;
}

}  // namespace quarvel
