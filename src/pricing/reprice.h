// Repricing: every trial's cost recomputed from its token counts under the catalog's rate for
// its model, provider and date, so that runs priced at different times compare fairly.
//
//   RepriceOutcome out = reprice_trials(std::move(trials), rates, "2026-10-12");
//   // "Re-priced {out.repriced_count}/{out.trials.size()} trials"
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pricing/cost.h"
#include "pricing/model_rate.h"
#include "pricing/rate_choice.h"
#include "trials/trial.h"

namespace quarvel {

struct RepriceOutcome {
  std::vector<EvalTrial> trials;  // the input trials, repriced in place, in input order
  std::size_t repriced_count = 0;
  std::size_t unpriced_count = 0;  // copied unchanged: no token pair or no matching rate
};

// Never fails. A trial whose steps carry prompt and completion counts is priced step by step
// (at `as_of`, else today) and costs the rounded sum of its steps; otherwise a trial with both
// counts is priced whole, at `as_of`, else its metadata date ("createdAt", "timestamp" or
// "date", first 10 bytes), else today. Batch pricing when the metadata's "is_batch", "isBatch"
// or "batch" (the first present) is the literal true. The trials are taken over, not copied: a
// caller that keeps its own passes a copy.
RepriceOutcome reprice_trials(std::vector<EvalTrial>&& trials, std::span<const ModelRate> catalog,
                              std::optional<std::string_view> as_of);

// reprice_trials for a run that comes a batch at a time: the rates are indexed, and today's date
// read, once for the whole run. Batches may be repriced on several threads at once; `catalog`
// must outlive the repricer.
//
//   const TrialRepricer repricer(rates, as_of);
//   RepriceCounts counts = repricer.reprice(batch);   // on any thread
class TrialRepricer {
 public:
  TrialRepricer(std::span<const ModelRate> catalog, std::optional<std::string_view> as_of);

  struct Counts {
    std::size_t repriced = 0;
    std::size_t unpriced = 0;
  };
  Counts reprice(std::span<EvalTrial> trials) const;

 private:
  RateIndex index_;
  std::span<const ModelRate> catalog_;
  std::vector<ModelPricingDefinition> pricing_;  // of each catalog row, in catalog order
  std::optional<std::string> as_of_;
  std::string as_of_or_today_;
};

}  // namespace quarvel
