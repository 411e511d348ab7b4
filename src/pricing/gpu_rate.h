// Rates for a self-hosted model: the economics of a GPU node turned into an ordinary ModelRate
// in USD per million tokens.
//
//   ModelRate rate = compute_gpu_rate({.cluster = "8x NVIDIA H100 SXM5", .model = "llama-70b",
//                                      .hourly_cost = 20, .tokens_per_sec = 2000});
//   // base = 20 / (0.8 * 2000 * 3600) * 1e6 = 3.4722...; prompt 2.0833, completion 6.25
#pragma once

#include <string>
#include <string_view>

#include "pricing/model_rate.h"

namespace quarvel {

struct GpuClusterCost {
  std::string cluster;         // hardware description, such as "8x NVIDIA H100 SXM5"
  std::string model;           // the hosted model's name
  double hourly_cost = 0;      // USD per node-hour, compute and hosting
  double tokens_per_sec = 0;   // sustained throughput under load
  double utilization = 80;     // duty cycle in percent (not checked)
  std::string provider = "self-hosted-vllm";  // the empty text records "self-hosted"
};

// base = hourly_cost / (utilization / 100 * tokens_per_sec * 3600) * 1e6, or 0 when that
// denominator is not positive (zero, negative or NaN); prompt = round4(0.6 * base), completion
// = round4(1.8 * base), cached prompt = round4(0.1 * prompt), cache write = prompt, where round4
// goes through format_fixed to 4 decimals and back (non-finite values pass unchanged). One
// alias, the cluster slug; a context window of 128000 tokens; last updated today (UTC).
// Never fails: negative costs give negative rates.
ModelRate compute_gpu_rate(const GpuClusterCost& cost);

// The cluster lower-cased (Unicode), then every character other than 0-9 and a-z replaced by
// one "-": "8x NVIDIA H100 SXM5" gives "8x-nvidia-h100-sxm5". Runs are not merged, nothing is
// trimmed.
std::string cluster_slug(std::string_view cluster);

}  // namespace quarvel
