/*
 * Tests how compute_gpu_rate turns a cluster's hourly cost, throughput and utilisation into
 * per-million-token prices, and how cluster_slug turns a cluster name into the slug used as the
 * rate's only alias. Every price is compared exactly, so the function must round the formula
 * quoted in RatesFromNodeEconomics to the same last bit. The record test checks the fixed fields
 * around those prices. The slug test shows how each character, including multi-byte ones, is
 * mapped.
 */
#include "pricing/gpu_rate.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/time_text.h"

namespace quarvel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Doubles compared bit for bit, except that any NaN equals any NaN.
void expect_same(double got, double expected) {
  // NaN never compares equal to itself, so an expected NaN is checked with isnan instead of
  // EXPECT_EQ.
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(got)) << got;
  } else {
    EXPECT_EQ(got, expected);
  }
}

TEST(GpuRate, RatesFromNodeEconomics) {
  // Expected values: node -e 'b = h / (u / 100 * t * 3600) * 1e6;
  //   p = Number((0.6 * b).toFixed(4)); [p, Number((1.8 * b).toFixed(4)),
  //   Number((0.1 * p).toFixed(4))]'.
  struct Case {
    const char* name;
    double hourly_cost;
    double tokens_per_sec;
    double utilization;
    double prompt;
    double completion;
    double cached;
  };
  // Trace of the first row: 80 % of 2000 tok/s for an hour is 5,760,000 tokens, so 20 USD is about
  // 3.4722 USD per million. Times 0.6 and 1.8, rounded to four places, that gives 2.0833 and 6.25,
  // and a tenth of the rounded prompt rate is 0.2083. A throughput or utilisation that is zero,
  // negative or NaN gives prices of zero, while a negative, infinite or NaN cost is carried
  // through.
  const Case cases[] = {
      {"20 USD an hour at 2000 tok/s", 20, 2000, 80, 2.0833, 6.25, 0.2083},
      {"half load", 2.5, 100, 50, 8.3333, 25, 0.8333},
      {"uneven figures", 7, 333, 90, 3.8928, 11.6783, 0.3893},
      {"a negative cost is not refused", -20, 2000, 80, -2.0833, -6.25, -0.2083},
      {"no throughput", 20, 0, 80, 0, 0, 0},
      {"no utilisation", 20, 2000, 0, 0, 0, 0},
      {"negative throughput", 20, -5, 80, 0, 0, 0},
      {"NaN utilisation", 20, 2000, kNaN, 0, 0, 0},
      {"infinite cost passes through", kInf, 2000, 80, kInf, kInf, kInf},
      {"NaN cost passes through", kNaN, 2000, 80, kNaN, kNaN, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ModelRate rate = compute_gpu_rate({.cluster = "c",
                                             .model = "m",
                                             .hourly_cost = c.hourly_cost,
                                             .tokens_per_sec = c.tokens_per_sec,
                                             .utilization = c.utilization});
    expect_same(rate.prompt_usd_per_million, c.prompt);
    expect_same(rate.completion_usd_per_million, c.completion);
    ASSERT_TRUE(rate.cached_prompt_usd_per_million);
    expect_same(*rate.cached_prompt_usd_per_million, c.cached);
    // The cache-write rate is expected to equal the prompt rate in every row.
    ASSERT_TRUE(rate.cache_write_prompt_usd_per_million);
    expect_same(*rate.cache_write_prompt_usd_per_million, c.prompt);
  }
}

TEST(GpuRate, RecordFields) {
  // The date is read on both sides of the call, so the check still passes if the day changes while
  // the rate is built.
  const std::string before = format_today_date();
  const ModelRate rate = compute_gpu_rate({.cluster = "8x NVIDIA H100 SXM5",
                                           .model = "meta-llama/Llama-3.3-70B-Instruct",
                                           .hourly_cost = 20,
                                           .tokens_per_sec = 2000});
  const std::string after = format_today_date();
  EXPECT_EQ(rate.provider, "self-hosted-vllm");
  EXPECT_EQ(rate.model, "meta-llama/Llama-3.3-70B-Instruct");
  EXPECT_EQ(rate.aliases, std::vector<std::string>{"8x-nvidia-h100-sxm5"});
  EXPECT_EQ(rate.context_window_tokens, 128000);
  EXPECT_FALSE(rate.reasoning_usd_per_million);
  EXPECT_FALSE(rate.batch_discount_multiplier);
  EXPECT_FALSE(rate.effective_from);
  EXPECT_FALSE(rate.effective_until);
  EXPECT_TRUE(rate.last_updated == before || rate.last_updated == after) << rate.last_updated;

  // An empty provider falls back to a default, but a blank one is kept as it is, so the value is
  // not trimmed first.
  EXPECT_EQ(compute_gpu_rate({.cluster = "c", .model = "m", .provider = ""}).provider, "self-hosted");
  EXPECT_EQ(compute_gpu_rate({.cluster = "c", .model = "m", .provider = " "}).provider, " ");
}

TEST(GpuRate, ClusterSlug) {
  struct Case {
    const char* cluster;
    const char* slug;
  };
  const Case cases[] = {
      {"8x NVIDIA H100 SXM5", "8x-nvidia-h100-sxm5"},
      {" A100", "-a100"},                 // nothing is trimmed
      {"a  b", "a--b"},                   // runs are not merged
      {"!!!", "---"},                     // one "-" per character
      {"\xC3\x9C" "ber-GPU", "-ber-gpu"}, // a two-byte letter is one character
      {"\xF0\x9F\x9A\x80", "-"},          // so is a four-byte one
      {"\xC4\xB0", "i-"},                 // Unicode lower-casing: U+0130 becomes i + U+0307
      {"\xE2\x84\xAA" "80", "k80"},       // KELVIN SIGN lower-cases to ASCII k
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cluster);
    EXPECT_EQ(cluster_slug(c.cluster), c.slug);
  }
}

}  // namespace
}  // namespace quarvel
