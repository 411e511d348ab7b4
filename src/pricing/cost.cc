/*
 * Prices one token usage in USD. pricing_definition_from copies a ModelRate's pricing fields into
 * a ModelPricingDefinition. calculate_inference_cost_usd turns those into per-token rates and
 * fills absent cached, cache-write and reasoning rates from the prompt and completion rates. It
 * then prices the uncached prompt, cached, cache-written, completion and reasoning tokens each at
 * its own rate, applies the batch multiplier when asked, and rounds through round_cost_usd.
 */
#include "pricing/cost.h"

#include <cmath>

#include "common/number_text.h"

namespace quarvel {
namespace {

constexpr double kTokensPerMillion = 1'000'000;

// An optional token count counts when it is present, not zero and not NaN.
double counted(const std::optional<double>& tokens) {
  if (!tokens || *tokens == 0 || std::isnan(*tokens)) return 0;
  return *tokens;
}

// max(x, 0) where NaN also gives 0 (std::max would pass a NaN first argument through).
double at_least_zero(double x) { return x > 0 ? x : 0.0; }

}  // namespace

ModelPricingDefinition pricing_definition_from(const ModelRate& rate) {
  return ModelPricingDefinition{
      .provider = rate.provider,
      .model = rate.model,
      .prompt_usd_per_million = rate.prompt_usd_per_million,
      .completion_usd_per_million = rate.completion_usd_per_million,
      .cached_prompt_usd_per_million = rate.cached_prompt_usd_per_million,
      .cache_write_prompt_usd_per_million = rate.cache_write_prompt_usd_per_million,
      .reasoning_usd_per_million = rate.reasoning_usd_per_million,
      .batch_discount_multiplier = rate.batch_discount_multiplier,
  };
}

double calculate_inference_cost_usd(const TokenUsage& usage,
                                    const ModelPricingDefinition& pricing, bool is_batch,
                                    bool deduplicate_reasoning_tokens) {
  // Per-token rates: 3 USD per million gives 0.000003 per token, so 1000 prompt tokens cost 0.003.
  const double prompt_rate = pricing.prompt_usd_per_million / kTokensPerMillion;
  const double completion_rate = pricing.completion_usd_per_million / kTokensPerMillion;
  // The defaults scale the already divided prompt rate: 0.1 * (rate / 1e6), not (0.1 * rate) / 1e6.
  const double cached_rate = pricing.cached_prompt_usd_per_million
                                 ? *pricing.cached_prompt_usd_per_million / kTokensPerMillion
                                 : 0.1 * prompt_rate;
  const double cache_write_rate =
      pricing.cache_write_prompt_usd_per_million
          ? *pricing.cache_write_prompt_usd_per_million / kTokensPerMillion
          : 1.25 * prompt_rate;
  const double reasoning_rate = pricing.reasoning_usd_per_million
                                    ? *pricing.reasoning_usd_per_million / kTokensPerMillion
                                    : completion_rate;

  const double cached = counted(usage.cached_prompt_tokens);
  const double written = counted(usage.cache_write_prompt_tokens);
  const double reasoning = counted(usage.reasoning_tokens);
  // With deduplication, reasoning tokens leave the completion count and are charged once, at the
  // reasoning rate. Completion 500 and reasoning 200 bill 300 completion plus 200 reasoning
  // tokens; without it, all 500 plus 200 are billed.
  const double billable_completion = deduplicate_reasoning_tokens
                                         ? at_least_zero(usage.completion_tokens - reasoning)
                                         : usage.completion_tokens;
  // Cached and cache-written tokens have their own prices, so they come out of the prompt count:
  // 1000 prompt, 300 cached and 200 written leave 500 uncached. A larger cached plus written count
  // clamps this to 0.
  const double uncached_prompt = at_least_zero(usage.prompt_tokens - cached - written);

  double total = uncached_prompt * prompt_rate;
  total += cached * cached_rate;
  total += written * cache_write_rate;
  total += billable_completion * completion_rate;
  total += reasoning * reasoning_rate;

  // A zero or NaN multiplier leaves the total as it is instead of zeroing it or turning it into
  // NaN; 0.5 halves it.
  if (is_batch && pricing.batch_discount_multiplier && *pricing.batch_discount_multiplier != 0 &&
      !std::isnan(*pricing.batch_discount_multiplier)) {
    total *= *pricing.batch_discount_multiplier;
  }
  return round_cost_usd(total);
}

double round_cost_usd(double cost) {
  if (!std::isfinite(cost)) return cost;
  // format_fixed never gives anything parse_decimal refuses for a finite value.
  return parse_decimal(format_fixed(cost, 6)).value_or(cost);
}

}  // namespace quarvel
