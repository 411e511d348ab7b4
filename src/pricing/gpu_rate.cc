/*
 * Turns the economics of a GPU node into a ModelRate. compute_gpu_rate derives one base price per
 * million tokens from the hourly cost and the utilised throughput, scales it into prompt and
 * completion prices, and rounds each through round4. cluster_slug names the rate after its cluster
 * text.
 */
#include "pricing/gpu_rate.h"

#include <cmath>

#include "common/number_text.h"
#include "common/time_text.h"
#include "common/unicode_text.h"

namespace quarvel {
namespace {

constexpr double kContextWindowTokens = 128000;

// x written with 4 decimals (half-up on its exact value) and read back.
double round4(double x) {
  if (!std::isfinite(x)) return x;
  return parse_decimal(format_fixed(x, 4)).value_or(x);
}

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string cluster_slug(std::string_view cluster) {
  const std::string lowered = to_lower_unicode(cluster);
  std::string slug;
  slug.reserve(lowered.size());
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    const char c = lowered[i];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      slug.push_back(c);
      continue;
    }
    slug.push_back('-');
    // One "-" for a whole multi-byte character.
    while (i + 1 < lowered.size() && is_continuation_byte(lowered[i + 1])) ++i;
  }
  return slug;
}

ModelRate compute_gpu_rate(const GpuClusterCost& cost) {
  const double share = cost.utilization / 100;
  const double tokens_per_hour = share * cost.tokens_per_sec * 3600;
  // Example: hourly_cost 10, utilization 50 and tokens_per_sec 1000 give 1,800,000 tokens per hour
  // and base 5.5556, so prompt 3.3333, completion 10 and cached 0.3333.
  const double base = tokens_per_hour > 0 ? cost.hourly_cost / tokens_per_hour * 1e6 : 0;

  ModelRate rate;
  rate.provider = cost.provider.empty() ? "self-hosted" : cost.provider;
  rate.model = cost.model;
  rate.aliases.push_back(cluster_slug(cost.cluster));
  rate.prompt_usd_per_million = round4(0.6 * base);
  rate.completion_usd_per_million = round4(1.8 * base);
  // Derived from the already rounded prompt price, not from base.
  rate.cached_prompt_usd_per_million = round4(0.1 * rate.prompt_usd_per_million);
  rate.cache_write_prompt_usd_per_million = rate.prompt_usd_per_million;
  rate.context_window_tokens = kContextWindowTokens;
  rate.last_updated = format_today_date();
  return rate;
}

}  // namespace quarvel
