/*
 * Checks calculate_inference_cost_usd against a hand-computed table, the sign of a zero total, NaN
 * and infinite inputs, and five thousand seeded random cases that a Node reference script also
 * prices. It then checks that pricing_definition_from copies each pricing field. The small
 * builders start from prompt and completion rates or counts and set one optional field each, so
 * every table row isolates a single rule. The random test writes its cases as JSON to a temporary
 * directory and runs Node on them. It then reads back one cost per case, in the same order, and
 * compares each bit for bit.
 */
#include "pricing/cost.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/number_text.h"
#include "pricing_test_support.h"
#include "support/child_process.h"

namespace quarvel {
namespace {

// NaN and infinity fill counts and rates in the rows that check how non-finite inputs pass through
// the formula.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sets only the two required rates, so the formula's fallbacks apply to every optional rate:
// cached at 0.1 and cache-write at 1.25 of the prompt rate, and reasoning at the completion rate,
// as the reasoning rows imply.
ModelPricingDefinition rates(double prompt, double completion) {
  ModelPricingDefinition pricing;
  pricing.prompt_usd_per_million = prompt;
  pricing.completion_usd_per_million = completion;
  return pricing;
}

// One table row; expected is the cost after rounding to six decimals, written as the literal Node
// prints, so it parses to the same double the function should return.
struct CostCase {
  const char* name;
  TokenUsage usage;
  ModelPricingDefinition pricing;
  bool is_batch;
  bool deduplicate;
  double expected;
};

// The cached rate is set on top of rates 3 and 15; e.g. 1.5 with 1000 prompt, 200 cached and 500
// completion tokens gives 800 x 3e-6 + 200 x 1.5e-6 + 500 x 15e-6 = 0.0024 + 0.0003 + 0.0075 =
// 0.0102.
ModelPricingDefinition with_cached(double cached) {
  ModelPricingDefinition p = rates(3, 15);
  p.cached_prompt_usd_per_million = cached;
  return p;
}
// With a rate of 60, 500 completion and 300 reasoning tokens cost 0.0075 + 300 x 60e-6 = 0.0255;
// without deduplication the reasoning is added to the completion count, not taken from it.
ModelPricingDefinition with_reasoning(double reasoning) {
  ModelPricingDefinition p = rates(3, 15);
  p.reasoning_usd_per_million = reasoning;
  return p;
}
// nullopt leaves no multiplier at all, unlike a present 0 or NaN, which the table expects to be
// ignored even with the batch flag set.
ModelPricingDefinition with_batch(std::optional<double> multiplier) {
  ModelPricingDefinition p = rates(3, 15);
  p.batch_discount_multiplier = multiplier;
  return p;
}
// Fills every optional rate so the combined row exercises all five terms, the batch halving and
// deduplication at once.
ModelPricingDefinition everything() {
  ModelPricingDefinition p = rates(2.5, 10);
  p.cached_prompt_usd_per_million = 1.25;
  p.cache_write_prompt_usd_per_million = 3.125;
  p.reasoning_usd_per_million = 12.5;
  p.batch_discount_multiplier = 0.5;
  return p;
}

TokenUsage usage(double prompt, double completion, std::optional<double> cached = std::nullopt,
                 std::optional<double> written = std::nullopt,
                 std::optional<double> reasoning = std::nullopt) {
  TokenUsage u;
  u.prompt_tokens = prompt;
  u.completion_tokens = completion;
  u.cached_prompt_tokens = cached;
  u.cache_write_prompt_tokens = written;
  u.reasoning_tokens = reasoning;
  return u;
}

// Expected values from Node: the same five terms added left to right, then
// Number(total.toFixed(6)); e.g. Number((800*(3/1e6) + 200*(0.1*(3/1e6)) + 500*(15/1e6)).toFixed(6)).
const CostCase kCostCases[] = {
    {"plain prompt and completion", usage(1000, 500), rates(3, 15), false, false, 0.0105},
    {"cached tokens at 0.1 x prompt by default", usage(1000, 500, 200), rates(3, 15), false, false,
     0.00996},
    {"cached tokens at their own rate", usage(1000, 500, 200), with_cached(1.5), false, false,
     0.0102},
    {"a present cached rate of 0 is used", usage(1000, 500, 200), with_cached(0), false, false,
     0.0099},
    {"cache-write tokens at 1.25 x prompt by default", usage(1000, 0, std::nullopt, 400),
     rates(3, 15), false, false, 0.0033},
    // The defaults scale the divided rate: 100*(0.1*(0.25/1e6)) is 2.4999999999999998e-6 while
    // 100*((0.1*0.25)/1e6) would be 2.5e-6 and round up; likewise 1000*(1.25*(0.01/1e6)).
    {"default cached rate scales the per-token prompt rate", usage(100, 0, 100), rates(0.25, 0),
     false, false, 0.000002},
    {"default cache-write rate scales the per-token prompt rate",
     usage(1000, 0, std::nullopt, 1000), rates(0.01, 0), false, false, 0.000012},
    {"cache counts above the prompt count leave no uncached cost", usage(100, 0, 300, 200),
     rates(3, 15), false, false, 0.00084},
    {"reasoning charged on top without deduplication", usage(0, 500, std::nullopt, std::nullopt, 300),
     rates(3, 15), false, false, 0.012},
    {"reasoning taken out of completion with deduplication",
     usage(0, 500, std::nullopt, std::nullopt, 300), rates(3, 15), false, true, 0.0075},
    {"deduplication never leaves a negative completion",
     usage(0, 200, std::nullopt, std::nullopt, 300), rates(3, 15), false, true, 0.0045},
    {"reasoning at its own rate", usage(0, 500, std::nullopt, std::nullopt, 300),
     with_reasoning(60), false, false, 0.0255},
    {"zero reasoning is neither charged nor subtracted", usage(0, 500, std::nullopt, std::nullopt, 0),
     rates(3, 15), false, true, 0.0075},
    {"NaN reasoning is neither charged nor subtracted",
     usage(0, 500, std::nullopt, std::nullopt, kNaN), rates(3, 15), false, true, 0.0075},
    {"NaN cached count counts as none", usage(1000, 500, kNaN), rates(3, 15), false, false, 0.0105},
    {"batch multiplier applied to a batch", usage(1000, 500), with_batch(0.5), true, false, 0.00525},
    {"batch multiplier ignored without the batch flag", usage(1000, 500), with_batch(0.5), false,
     false, 0.0105},
    {"batch multiplier of 0 ignored", usage(1000, 500), with_batch(0), true, false, 0.0105},
    {"batch multiplier of NaN ignored", usage(1000, 500), with_batch(kNaN), true, false, 0.0105},
    {"batch flag without a multiplier", usage(1000, 500), with_batch(std::nullopt), true, false,
     0.0105},
    {"a negative completion count gives a negative term", usage(0, -1000), rates(3, 15), false,
     false, -0.015},
    {"a NaN prompt count gives no uncached prompt cost", usage(kNaN, 500), rates(3, 15), false,
     false, 0.0075},
    {"every term, deduplicated batch", usage(1234567, 765432, 234567, 34567, 4567), everything(),
     true, true, 5.240275},
    // Rounding: format_fixed rounds the exact double, so a total just below a half rounds down.
    {"5e-7 lies below the half and rounds to 0", usage(1, 0), rates(0.5, 0), false, false, 0},
    {"1.5e-6 lies above the half and rounds up", usage(1, 0), rates(1.5, 0), false, false, 0.000002},
    {"0.1234565 lies below the half", usage(1, 0), rates(123456.5, 0), false, false, 0.123456},
};

// Compares with EXPECT_EQ rather than a tolerance, since after six-decimal rounding the result
// should be exactly the double the literal names; e.g. 300 cached and 200 written of 100 prompt
// tokens floor the uncached part at 0, leaving only 300 x 0.3e-6 + 200 x 3.75e-6 = 0.00084.
TEST(CostFormula, PricesEveryKindOfToken) {
  for (const CostCase& row : kCostCases) {
    // Tags any failure with the row name, since all rows share one test body.
    SCOPED_TRACE(row.name);
    const double cost =
        calculate_inference_cost_usd(row.usage, row.pricing, row.is_batch, row.deduplicate);
    EXPECT_EQ(cost, row.expected);
  }
}

TEST(CostFormula, MinusZeroTotalGivesPlusZero) {
  ModelPricingDefinition p = rates(3, 15);
  p.batch_discount_multiplier = -1;  // 0 x -1 is -0 before rounding
  const double cost = calculate_inference_cost_usd(usage(0, 0), p, true, false);
  EXPECT_EQ(cost, 0);
  // EXPECT_EQ treats -0 and +0 as equal, so only signbit tells which zero came back.
  EXPECT_FALSE(std::signbit(cost));
}

TEST(CostFormula, ImpossibleInputsComeBackUnrounded) {
  struct Row {
    const char* name;
    TokenUsage usage;
    ModelPricingDefinition pricing;
    bool expect_nan;
    double expected_infinity;
  };
  ModelPricingDefinition nan_cached = with_cached(kNaN);
  // Every term is multiplied out, so an infinite rate only stays infinite when the rates of
  // the zero-count terms are finite.
  ModelPricingDefinition infinite_prompt = rates(kInf, 15);
  // The default cached rate would be 0.1 x infinity, and 0 cached tokens times that is NaN, so
  // finite cached and cache-write rates keep the zero-count terms at 0 and the total at 1 x
  // infinity.
  infinite_prompt.cached_prompt_usd_per_million = 0.3;
  infinite_prompt.cache_write_prompt_usd_per_million = 3.75;
  // expected_infinity is read only for rows that do not expect NaN, so the NaN rows carry 0 there.
  const Row rows[] = {
      {"NaN prompt rate (a custom row without one)", usage(1000, 500), rates(kNaN, 15), true, 0},
      {"NaN completion count", usage(1000, kNaN), rates(3, 15), true, 0},
      {"a present NaN cached rate is used even for no cached tokens", usage(1000, 500), nan_cached,
       true, 0},
      {"infinite prompt rate", usage(1, 0), infinite_prompt, false, kInf},
      {"infinite completion rate also prices the zero reasoning term", usage(0, 1),
       rates(3, kInf), true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const double cost = calculate_inference_cost_usd(row.usage, row.pricing, false, false);
    // NaN never compares equal, so NaN rows are checked with std::isnan instead of EXPECT_EQ.
    if (row.expect_nan) {
      EXPECT_TRUE(std::isnan(cost)) << cost;
    } else {
      EXPECT_EQ(cost, row.expected_infinity);
    }
  }
}

// Every field is filled by random_cases; the flags default to false only until then.
struct RandomCase {
  TokenUsage usage;
  ModelPricingDefinition pricing;
  bool is_batch = false;
  bool deduplicate = false;
};

// Absent optional fields are left out of the JSON object rather than written, so absence stays
// distinct from zero in what the reference script is given.
JsonValue to_json(const RandomCase& c) {
  JsonValue usage = JsonValue::object();
  usage.set("prompt", JsonValue::number(c.usage.prompt_tokens));
  usage.set("completion", JsonValue::number(c.usage.completion_tokens));
  auto optional = [](JsonValue& object, const char* key, const std::optional<double>& value) {
    if (value) object.set(key, JsonValue::number(*value));
  };
  optional(usage, "cached", c.usage.cached_prompt_tokens);
  optional(usage, "cacheWrite", c.usage.cache_write_prompt_tokens);
  optional(usage, "reasoning", c.usage.reasoning_tokens);
  JsonValue pricing = JsonValue::object();
  pricing.set("prompt", JsonValue::number(c.pricing.prompt_usd_per_million));
  pricing.set("completion", JsonValue::number(c.pricing.completion_usd_per_million));
  optional(pricing, "cached", c.pricing.cached_prompt_usd_per_million);
  optional(pricing, "cacheWrite", c.pricing.cache_write_prompt_usd_per_million);
  optional(pricing, "reasoning", c.pricing.reasoning_usd_per_million);
  optional(pricing, "batch", c.pricing.batch_discount_multiplier);
  JsonValue out = JsonValue::object();
  out.set("usage", std::move(usage));
  out.set("pricing", std::move(pricing));
  out.set("isBatch", JsonValue::boolean(c.is_batch));
  out.set("deduplicate", JsonValue::boolean(c.deduplicate));
  return out;
}

std::vector<RandomCase> random_cases(std::size_t count) {
  // The fixed seed makes the cases the same on every run, so a reported mismatch can be rerun;
  // each draw advances this one engine, and maybe draws a value only when its coin says present,
  // so reordering the draws below changes every later case.
  std::mt19937_64 random(20261012);
  const double kRates[] = {0,    0.01, 0.05, 0.075, 0.1, 0.14, 0.15, 0.25, 0.28, 0.3, 0.42, 0.59,
                           0.79, 1.1,  1.25, 2.5,   3,   4.4,  10,   15,   60,   150, 600};
  // The upper bound is inclusive, so index std::size(kRates) can come up; the rate lambda maps it
  // to a uniform rate in [0, 100), about one draw in 24, which brings in rates outside the fixed
  // list.
  std::uniform_int_distribution<std::size_t> pick_rate(0, std::size(kRates));
  std::uniform_real_distribution<double> any_rate(0, 100);
  // Counts run from -1000 to 2000000, so negative counts occur, as do cached plus written counts
  // above the prompt count.
  std::uniform_int_distribution<int> tokens(-1000, 2'000'000);
  std::uniform_real_distribution<double> fraction(0, 1);
  std::bernoulli_distribution coin(0.5);
  auto rate = [&] {
    const std::size_t i = pick_rate(random);
    return i < std::size(kRates) ? kRates[i] : any_rate(random);
  };
  auto count_of = [&] {
    const double whole = tokens(random);
    // Half the counts get a fraction in [0, 1) added, so non-integer token counts are priced too.
    return coin(random) ? whole : whole + fraction(random);
  };
  auto maybe = [&](auto make) { return coin(random) ? std::optional<double>(make()) : std::nullopt; };
  std::vector<RandomCase> cases(count);
  for (RandomCase& c : cases) {
    c.usage.prompt_tokens = count_of();
    c.usage.completion_tokens = count_of();
    c.usage.cached_prompt_tokens = maybe(count_of);
    c.usage.cache_write_prompt_tokens = maybe(count_of);
    c.usage.reasoning_tokens = maybe(count_of);
    c.pricing.prompt_usd_per_million = rate();
    c.pricing.completion_usd_per_million = rate();
    c.pricing.cached_prompt_usd_per_million = maybe(rate);
    c.pricing.cache_write_prompt_usd_per_million = maybe(rate);
    c.pricing.reasoning_usd_per_million = maybe(rate);
    // Only 0.5 or 0 is drawn, covering both a multiplier that is applied and one the formula
    // ignores.
    c.pricing.batch_discount_multiplier = maybe([&] { return coin(random) ? 0.5 : 0.0; });
    c.is_batch = coin(random);
    c.deduplicate = coin(random);
  }
  return cases;
}

// Seeded random usages and rates priced here and by tests/cpp/data/pricing/cost_reference.js;
// every cost must agree to the last bit.
TEST(CostFormula, AgreesWithTheEcmaScriptReference) {
  const std::vector<RandomCase> cases = random_cases(5000);
  JsonValue input = JsonValue::array();
  for (const RandomCase& c : cases) input.push_back(to_json(c));
  testing::TempDir dir;
  testing::write_bytes(dir / "cases.json", to_json_text(input, false));
  const std::optional<int> status = testing::run_node(
      {testing::fixture_path("cost_reference.js"), dir / "cases.json"}, dir / "costs.json");
  // An empty status is taken to mean Node is not installed, and the test is skipped instead of
  // failing.
  if (!status) GTEST_SKIP() << "node is not installed";
  ASSERT_EQ(*status, 0);
  Result<JsonValue> costs = parse_json(testing::read_bytes(dir / "costs.json"));
  ASSERT_TRUE(costs.ok()) << costs.error().message;
  // The output must hold one cost per case, matched to the cases by index.
  ASSERT_EQ(costs->size(), cases.size());

  int mismatches = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const RandomCase& c = cases[i];
    const double ours = calculate_inference_cost_usd(c.usage, c.pricing, c.is_batch, c.deduplicate);
    // Each Node cost arrives as a decimal string and is parsed back to a double before the exact
    // comparison.
    const std::optional<double> theirs = parse_decimal((*costs)[i].as_string());
    ASSERT_TRUE(theirs.has_value()) << (*costs)[i].as_string();
    // Counts both sides being NaN as agreement, because NaN never equals itself; == also treats -0
    // and +0 as the same.
    const bool same = (std::isnan(ours) && std::isnan(*theirs)) || ours == *theirs;
    // Prints only the first five mismatches, with the case as JSON and both costs, while the count
    // keeps going for the final check.
    if (!same && ++mismatches <= 5) {
      ADD_FAILURE() << "case " << i << ": " << to_json_text(to_json(c), false) << " gives "
                    << format_js_number(ours) << ", Node gives " << (*costs)[i].as_string();
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Checks provider and model along with the six rates, since the definition carries them as well.
TEST(CostFormula, DefinitionFromRateCopiesEveryPricingField) {
  ModelRate rate;
  rate.provider = "openai";
  rate.model = "gpt-4o";
  rate.prompt_usd_per_million = 2.5;
  rate.completion_usd_per_million = 10;
  rate.cached_prompt_usd_per_million = 1.25;
  rate.cache_write_prompt_usd_per_million = 3;
  rate.reasoning_usd_per_million = 11;
  rate.batch_discount_multiplier = 0.5;
  const ModelPricingDefinition p = pricing_definition_from(rate);
  EXPECT_EQ(p.provider, "openai");
  EXPECT_EQ(p.model, "gpt-4o");
  EXPECT_EQ(p.prompt_usd_per_million, 2.5);
  EXPECT_EQ(p.completion_usd_per_million, 10);
  EXPECT_EQ(p.cached_prompt_usd_per_million, 1.25);
  EXPECT_EQ(p.cache_write_prompt_usd_per_million, 3);
  EXPECT_EQ(p.reasoning_usd_per_million, 11);
  EXPECT_EQ(p.batch_discount_multiplier, 0.5);
}

}  // namespace
}  // namespace quarvel
