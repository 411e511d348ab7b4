// The inference cost formula: a token usage priced under one rate, in USD rounded to 6 decimals.
//
//   TokenUsage usage{.prompt_tokens = 1000, .completion_tokens = 500};
//   double cost = calculate_inference_cost_usd(usage, pricing_definition_from(rate),
//                                              /*is_batch=*/false,
//                                              /*deduplicate_reasoning_tokens=*/false);
#pragma once

#include <optional>
#include <string>

#include "pricing/model_rate.h"

namespace quarvel {

struct TokenUsage {
  double prompt_tokens = 0;  // all input tokens, cached and cache-written ones included
  double completion_tokens = 0;
  std::optional<double> cached_prompt_tokens;
  std::optional<double> cache_write_prompt_tokens;
  std::optional<double> reasoning_tokens;
};

// The rates the formula takes. An absent reasoning rate stays absent here; the formula then
// charges reasoning tokens at the completion rate.
struct ModelPricingDefinition {
  std::string provider;  // carried, not used by the formula
  std::string model;     // carried, not used by the formula
  double prompt_usd_per_million = 0;
  double completion_usd_per_million = 0;
  std::optional<double> cached_prompt_usd_per_million;
  std::optional<double> cache_write_prompt_usd_per_million;
  std::optional<double> reasoning_usd_per_million;
  std::optional<double> batch_discount_multiplier;
};

// The eight pricing fields of `rate`, copied one to one.
ModelPricingDefinition pricing_definition_from(const ModelRate& rate);

// Never fails: impossible inputs give NaN or infinite costs, returned unrounded.
// Defaults: cached-prompt rate 0.1 x prompt, cache-write rate 1.25 x prompt, reasoning rate
// the completion rate. The five terms are added in one fixed order (uncached prompt, cached,
// cache-write, completion, reasoning), which fixes the last bit of the result. With
// `is_batch` a present, non-zero, non-NaN batch multiplier scales the total.
double calculate_inference_cost_usd(const TokenUsage& usage,
                                    const ModelPricingDefinition& pricing, bool is_batch,
                                    bool deduplicate_reasoning_tokens);

// A finite cost written with format_fixed to 6 decimals and read back; NaN and infinities
// unchanged.
double round_cost_usd(double cost);

}  // namespace quarvel
