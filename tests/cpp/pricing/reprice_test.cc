/*
 * Checks repricing of eval trials against a small rate catalog. It covers whole trials priced from
 * their token counts, the batch flag and the price date read from metadata, and per-step pricing
 * whose rounded sum replaces the trial cost. It also checks that repricing through TrialRepricer a
 * span at a time matches one call to reprice_trials. The helpers build rates, trials and steps,
 * and give each trial a recorded cost of 9, so an untouched cost shows up at once. Costs are
 * compared with exact equality, so every expected value is the rounded figure the repricer must
 * produce.
 */
#include "pricing/reprice.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json_reader.h"
#include "common/time_text.h"

namespace quarvel {
namespace {

// Builds one catalog row with prices in US dollars per million tokens; leaving from or until
// absent leaves that side of the row's date window open.
ModelRate rate(std::string provider, std::string model, double prompt, double completion,
               std::optional<std::string> from = std::nullopt,
               std::optional<std::string> until = std::nullopt) {
  ModelRate r;
  r.provider = std::move(provider);
  r.model = std::move(model);
  r.prompt_usd_per_million = prompt;
  r.completion_usd_per_million = completion;
  r.effective_from = std::move(from);
  r.effective_until = std::move(until);
  return r;
}

// The two "dated" rows meet at the end of June 2024 without overlap, while the two "window" rows
// overlap from 2024-01-01 on, so which row a date picks depends on how the date text is compared.
std::vector<ModelRate> catalog() {
  std::vector<ModelRate> rates = {
      rate("openai", "gpt-4o", 2.5, 10),
      rate("acme", "dated", 1, 0, std::nullopt, "2024-06-30"),
      rate("acme", "dated", 2, 0, "2024-07-01"),
      rate("acme", "m02", 0.2, 0),
      rate("acme", "window", 1, 0, "2024-01-01", "2024-06-30"),
      rate("acme", "window", 3, 0, "2024-01-01"),
  };
  // Only the first row gets a batch multiplier, so a batch flag halves its prices and leaves every
  // other row alone.
  rates[0].batch_discount_multiplier = 0.5;
  return rates;
}

// Every trial starts with the first row's provider and a recorded cost of 9, far from any computed
// price, so an expected 9 means the cost was left as given.
EvalTrial trial(std::string model, std::optional<double> prompt, std::optional<double> completion,
                double cost = 9) {
  EvalTrial t;
  t.config_id = "c";
  t.model = std::move(model);
  t.provider = "openai";
  t.cost_usd = cost;
  t.prompt_tokens = prompt;
  t.completion_tokens = completion;
  return t;
}

// A step has no provider unless a test sets one, and its given cost is the value that must survive
// when the step cannot be priced.
TrialStep step(std::string model, std::optional<double> prompt, std::optional<double> completion,
               double cost) {
  TrialStep s;
  s.step = "s";
  s.model = std::move(model);
  s.cost_usd = cost;
  s.prompt_tokens = prompt;
  s.completion_tokens = completion;
  return s;
}

// A parse failure is reported as a test failure and yields a default JsonValue, so the remaining
// cases still run.
JsonValue json(std::string_view text) {
  Result<JsonValue> value = parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : JsonValue();
}

// The default as-of date falls after the start of every dated row, so a case that names no date is
// priced at the latest rows; passing nullopt instead lets metadata or today's date choose.
RepriceOutcome reprice_one(const EvalTrial& t, std::optional<std::string_view> as_of = "2026-10-12") {
  const std::vector<ModelRate> rates = catalog();
  RepriceOutcome out = reprice_trials(std::vector<EvalTrial>{t}, rates, as_of);
  EXPECT_EQ(out.trials.size(), 1u);
  // Each trial must land in exactly one of the two counts.
  EXPECT_EQ(out.repriced_count + out.unpriced_count, 1u);
  return out;
}

TEST(RepriceTrials, PricesWholeTrialsFromTheirTokenCounts) {
  EvalTrial cached = trial("gpt-4o", 1000, 500);
  cached.cached_tokens = 200;
  cached.cache_write_tokens = 100;
  cached.reasoning_tokens = 50;
  // Model names match regardless of letter case, and a provider of only whitespace counts as
  // absent, so this trial still finds the first row.
  EvalTrial blank_provider = trial("GPT-4o", 1000, 500);
  blank_provider.provider = " \t";
  EvalTrial other_provider = trial("gpt-4o", 1000, 500);
  // A provider that differs from the row's provider filters the row out, which leaves the trial
  // unpriced.
  other_provider.provider = "azure";
  // Reasoning tokens counted apart (the trial JSON form) and inside the completion count (as
  // promptfoo, LangSmith and Braintrust count them).
  EvalTrial reasoning_apart = trial("gpt-4o", 1000, 500);
  reasoning_apart.reasoning_tokens = 300;
  EvalTrial reasoning_inside = reasoning_apart;
  reasoning_inside.reasoning_in_completion = true;
  EvalTrial reasoning_beyond = trial("gpt-4o", 1000, 200);
  reasoning_beyond.reasoning_tokens = 300;
  reasoning_beyond.reasoning_in_completion = true;
  // Worked case: 1000 prompt tokens at 2.5 per million cost 0.0025, and 500 completion tokens at
  // 10 per million cost 0.005, so the expected cost is 0.0075; repriced says which count the trial
  // must land in.
  struct Case {
    const char* name;
    EvalTrial input;
    bool repriced;
    double cost;
  };
  // Node: P=2.5/1e6, C=10/1e6; 700*P + 200*(0.1*P) + 100*(1.25*P) + 500*C + 50*C is
  // 0.0076124999999999995, so toFixed(6) gives 0.007612.
  const Case cases[] = {
      {"prompt and completion", trial("gpt-4o", 1000, 500), true, 0.0075},
      {"cached, cache-write and reasoning counts", cached, true, 0.007612},
      {"zero counts are present counts", trial("gpt-4o", 0, 0), true, 0},
      // 1000*P + 500*C + 300*C; 1000*P + 200*C + 300*C; 1000*P + 0*C + 300*C.
      {"reasoning counted apart", reasoning_apart, true, 0.0105},
      {"reasoning inside the completion count is charged once", reasoning_inside, true, 0.0075},
      {"reasoning beyond the completion count", reasoning_beyond, true, 0.0055},
      {"a blank provider is no provider", blank_provider, true, 0.0075},
      {"another provider finds no rate", other_provider, false, 9},
      {"no completion count", trial("gpt-4o", 1000, std::nullopt), false, 9},
      {"no prompt count", trial("gpt-4o", std::nullopt, 500), false, 9},
      {"an unknown model", trial("gpt-9", 1000, 500), false, 9},
  };
  // An unpriced case expects the recorded 9 to stand, which shows that a missing count or a
  // missing rate never writes a partial price.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RepriceOutcome out = reprice_one(c.input);
    EXPECT_EQ(out.repriced_count, c.repriced ? 1u : 0u);
    EXPECT_EQ(out.trials[0].cost_usd, c.cost);
  }
}

// The trial JSON form counts reasoning tokens apart: a trial whose completion count holds them,
// written (a saved baseline, say) and read back, reprices to what it did before.
TEST(RepriceTrials, ATrialWrittenAsTrialJsonRepricesAsItWasRead) {
  EvalTrial inside = trial("gpt-4o", 1000, 500);
  inside.reasoning_tokens = 300;
  inside.reasoning_in_completion = true;
  // The written form takes the reasoning out of the completion count (500 - 300 = 200), and the
  // trial read back prices like one with reasoning counted apart: 0.0025 + 200*1e-5 + 300*1e-5 =
  // 0.0075.
  const EvalTrial written = parse_trial(serialize_trial(inside));
  EXPECT_EQ(written.completion_tokens, 200);
  EXPECT_EQ(reprice_one(written).trials[0].cost_usd, 0.0075);
  EXPECT_EQ(reprice_one(inside).trials[0].cost_usd, 0.0075);
}

// A completion count that is no number of tokens costs what it costs when the reasoning tokens
// are counted apart: deducting them must not turn it into a count of 0, charged nothing.
TEST(RepriceTrials, ACompletionCountThatIsNoNumberOfTokensIsChargedAsItStands) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double completion;
    double cost;  // 1000 prompt tokens and 300 reasoning tokens beside it
  };
  // A NaN count makes the cost NaN, and an infinite one makes it infinite; neither is clamped to a
  // count of zero.
  const Case cases[] = {
      {"NaN", kNaN, kNaN},
      // 1000*P - 5*C + 300*C
      {"negative", -5, 0.00545},
      {"minus infinity", -kInf, -kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EvalTrial apart = trial("gpt-4o", 1000, c.completion);
    apart.reasoning_tokens = 300;
    EvalTrial inside = apart;
    inside.reasoning_in_completion = true;
    // Both forms must give the same cost, so a completion count that is no valid count never has
    // the reasoning inside it deducted.
    for (const EvalTrial& t : {apart, inside}) {
      const RepriceOutcome out = reprice_one(t);
      EXPECT_EQ(out.repriced_count, 1u);
      const double cost = out.trials[0].cost_usd;
      // NaN never equals itself, so a NaN expectation is checked with isnan rather than EXPECT_EQ.
      if (std::isnan(c.cost)) {
        EXPECT_TRUE(std::isnan(cost)) << cost;
      } else {
        EXPECT_EQ(cost, c.cost);
      }
    }
    // The trial JSON form writes a count that is not finite as null, which no rate prices.
    if (std::isfinite(c.completion)) {
      EXPECT_EQ(reprice_one(parse_trial(serialize_trial(inside))).trials[0].cost_usd, c.cost);
    }
  }
}

TEST(RepriceTrials, ReadsTheBatchFlagFromTheFirstPresentKey) {
  struct Case {
    const char* metadata;
    double cost;
  };
  // Only a JSON true sets the flag, and the first key present among is_batch, isBatch and batch
  // decides alone: a null counts as present and not batch, and text, numbers and non-object
  // metadata never set it. A batch trial costs 0.0075 * 0.5 = 0.00375.
  const Case cases[] = {
      {R"({"is_batch": true})", 0.00375},
      {R"({"isBatch": true})", 0.00375},
      {R"({"batch": true})", 0.00375},
      {R"({"is_batch": null, "batch": true})", 0.0075},
      {R"({"isBatch": "true"})", 0.0075},
      {R"({"batch": 1})", 0.0075},
      {R"([{"batch": true}])", 0.0075},
      {"null", 0.0075},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.metadata);
    EvalTrial t = trial("gpt-4o", 1000, 500);
    t.metadata = json(c.metadata);
    EXPECT_EQ(reprice_one(t).trials[0].cost_usd, c.cost);
  }
}

TEST(RepriceTrials, PricesAWholeTrialAtItsDate) {
  // "dated" costs 1 per million prompt tokens until 2024-06-30 and 2 from 2024-07-01.
  // "window" costs 1 from 2024-01-01 until 2024-06-30 and 3 from 2024-01-01 on: only a date
  // cut to ten bytes falls on the first row's last day; a whole time stamp sorts after it.
  struct Case {
    const char* name;
    const char* model;
    const char* metadata;
    std::optional<std::string_view> as_of;
    double cost;
  };
  // Cases with no usable date are priced at today's date, so the expected price follows the
  // calendar; ISO date texts compare as strings in date order.
  const std::string today = format_today_date();
  const double today_cost = today >= "2024-07-01" ? 2 : 1;
  // A numeric createdAt ends the search at the first key, so the later text timestamp is ignored
  // and today's date decides.
  const Case cases[] = {
      {"createdAt time stamp cut to its date", "dated", R"({"createdAt": "2024-03-01T09:30:00Z"})",
       std::nullopt, 1},
      {"timestamp", "dated", R"({"timestamp": "2024-08-01"})", std::nullopt, 2},
      {"date", "dated", R"({"date": "2024-06-30 23:59"})", std::nullopt, 1},
      {"the as-of date wins over metadata", "dated", R"({"createdAt": "2024-03-01"})",
       "2024-07-01", 2},
      {"a numeric createdAt hides a text timestamp", "dated",
       R"({"createdAt": 5, "timestamp": "2024-03-01"})", std::nullopt, today_cost},
      {"no date at all: today", "dated", "{}", std::nullopt, today_cost},
      {"an empty date text", "dated", R"({"createdAt": ""})", std::nullopt, 1},
      {"a metadata time stamp is cut to its date", "window",
       R"({"createdAt": "2024-06-30T10:00:00Z"})", std::nullopt, 1},
      {"an as-of text is used whole", "window", "{}", "2024-06-30T10:00:00Z", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One million prompt tokens and no completion tokens make the cost equal to the row's prompt
    // price per million, which names the chosen row directly.
    EvalTrial t = trial(c.model, 1'000'000, 0);
    t.provider = "acme";
    t.metadata = json(c.metadata);
    EXPECT_EQ(reprice_one(t, c.as_of).trials[0].cost_usd, c.cost);
  }
}

TEST(RepriceTrials, PricesStepsAndSumsEveryStepCost) {
  EvalTrial t = trial("gpt-4o", 1000, 500);
  t.steps = std::vector<TrialStep>{
      step("gpt-4o", 1000, 500, 5),        // priced: 0.0075
      step("gpt-4o", std::nullopt, 10, 0.1),  // a count missing: kept
      step("unknown", 10, 10, 0.2),        // no rate: kept
  };
  // The trial's own counts would price at 0.0075, yet once any step is priced the trial cost
  // becomes the sum of all step costs, priced or kept: 0.0075 + 0.1 + 0.2 = 0.3075.
  const RepriceOutcome out = reprice_one(t);
  EXPECT_EQ(out.repriced_count, 1u);
  const EvalTrial& result = out.trials[0];
  ASSERT_TRUE(result.steps.has_value());
  EXPECT_EQ((*result.steps)[0].cost_usd, 0.0075);
  EXPECT_EQ((*result.steps)[1].cost_usd, 0.1);
  EXPECT_EQ((*result.steps)[2].cost_usd, 0.2);
  EXPECT_EQ(result.cost_usd, 0.3075);
}

TEST(RepriceTrials, RoundsTheStepSum) {
  EvalTrial t = trial("gpt-4o", std::nullopt, std::nullopt);
  t.steps = std::vector<TrialStep>{step("other", std::nullopt, std::nullopt, 0.1),
                                   step("m02", 1'000'000, 0, 7)};
  const RepriceOutcome out = reprice_one(t);
  // One priced step is enough to count the trial as repriced, even though the trial itself has no
  // counts.
  EXPECT_EQ(out.repriced_count, 1u);
  EXPECT_EQ((*out.trials[0].steps)[1].cost_usd, 0.2);
  EXPECT_EQ(out.trials[0].cost_usd, 0.3);  // not 0.1 + 0.2 = 0.30000000000000004
}

TEST(RepriceTrials, KeepsANaNStepCost) {
  EvalTrial t = trial("gpt-4o", std::nullopt, std::nullopt);
  t.steps = std::vector<TrialStep>{step("x", std::nullopt, std::nullopt,
                                        std::numeric_limits<double>::quiet_NaN()),
                                   step("gpt-4o", 1000, 500, 0)};
  const RepriceOutcome out = reprice_one(t);
  EXPECT_EQ(out.repriced_count, 1u);
  // A kept NaN step cost is not skipped, so it makes the whole sum NaN.
  EXPECT_TRUE(std::isnan(out.trials[0].cost_usd));
}

// When no step can be priced, the steps keep their costs and the trial falls back to its own
// counts; without those counts it keeps its 9 and counts as unpriced.
TEST(RepriceTrials, FallsBackToTheWholeTrialWhenNoStepIsPriced) {
  const std::vector<TrialStep> unpriceable = {step("gpt-4o", std::nullopt, 10, 0.1),
                                              step("unknown", 10, 10, 0.2)};
  struct Case {
    const char* name;
    std::optional<double> prompt;
    bool repriced;
    double cost;
  };
  const Case cases[] = {
      {"trial counts price the whole trial", 1000, true, 0.0075},
      {"no trial counts: unpriced", std::nullopt, false, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EvalTrial t = trial("gpt-4o", c.prompt, 500);
    t.steps = unpriceable;
    const RepriceOutcome out = reprice_one(t);
    EXPECT_EQ(out.repriced_count, c.repriced ? 1u : 0u);
    EXPECT_EQ(out.trials[0].cost_usd, c.cost);
    EXPECT_EQ(out.trials[0].steps, unpriceable);  // steps left as they were
  }
}

TEST(RepriceTrials, PricesStepsAtTheAsOfDateOrTodayNeverTheMetadataDate) {
  EvalTrial t = trial("x", std::nullopt, std::nullopt);
  // The metadata date would pick the price of 1, and the batch flag is read from the same
  // metadata.
  t.metadata = json(R"({"createdAt": "2024-03-01T09:30:00Z", "batch": true})");
  TrialStep priced = step("dated", 1'000'000, 0, 0);
  priced.provider = "";  // an empty step provider filters nothing
  t.steps = std::vector<TrialStep>{priced};
  const double today_cost = format_today_date() >= "2024-07-01" ? 2 : 1;
  // With no as-of date, the step is priced at today's row and not at the metadata date.
  EXPECT_EQ(reprice_one(t, std::nullopt).trials[0].cost_usd, today_cost);
  EXPECT_EQ(reprice_one(t, "2024-03-01").trials[0].cost_usd, 1);

  // Steps get the trial's batch flag; the gpt-4o row halves batch costs.
  t.steps = std::vector<TrialStep>{step("gpt-4o", 1000, 500, 0)};
  // 1000 prompt and 500 completion tokens cost 0.0075, and the trial's batch flag halves that to
  // 0.00375.
  EXPECT_EQ(reprice_one(t).trials[0].cost_usd, 0.00375);
  // A step's own provider filters its rate.
  (*t.steps)[0].provider = "azure";
  EXPECT_EQ(reprice_one(t).repriced_count, 0u);
}

TEST(RepriceTrials, KeepsEveryTrialInOrderAndCountsBoth) {
  EvalTrial read = trial("gpt-4o", 1000, 500);
  // The source object holds keys the trial fields do not, so the test can show that repricing
  // carries it through whole.
  read.source_object = TrialSource(json(R"({"model": "gpt-4o", "costUsd": 9, "extra": [1, 2]})"));
  const std::vector<EvalTrial> input = {read, trial("gpt-4o", 0, 0), trial("gpt-9", 1, 1)};
  const std::vector<ModelRate> rates = catalog();
  // The trials are taken over: a caller that keeps its own list passes a copy.
  const RepriceOutcome out = reprice_trials(std::vector<EvalTrial>(input), rates, "2026-10-12");
  EXPECT_EQ(out.repriced_count, 2u);
  EXPECT_EQ(out.unpriced_count, 1u);
  ASSERT_EQ(out.trials.size(), 3u);
  EXPECT_EQ(out.trials[0].cost_usd, 0.0075);
  EXPECT_EQ(out.trials[1].cost_usd, 0);  // priced at zero tokens
  // The caller's list keeps its old costs because a copy was passed in.
  EXPECT_EQ(input[0].cost_usd, 9);
  ASSERT_TRUE(out.trials[0].source_object.has_value());
  EXPECT_TRUE(out.trials[0].source_object.object() == read.source_object.object());
  EXPECT_EQ(out.trials[2].model, "gpt-9");
  EXPECT_EQ(out.trials[2].cost_usd, input[2].cost_usd);  // unpriced: left as it was

  // An empty list with no as-of date gives an empty outcome and zero in both counts.
  const RepriceOutcome empty = reprice_trials({}, rates, std::nullopt);
  EXPECT_TRUE(empty.trials.empty());
  EXPECT_EQ(empty.repriced_count, 0u);
  EXPECT_EQ(empty.unpriced_count, 0u);
}

// A run repriced a batch at a time gives what repricing it whole gives.
TEST(TrialRepricer, RepricesBatchesAsTheWholeRun) {
  // Forty trials mix three models, leave out the completion count every fifth trial, add batch
  // metadata with a date every fourth and two steps every seventh, so each kind of trial falls in
  // several batches.
  std::vector<EvalTrial> run;
  for (int i = 0; i < 40; ++i) {
    EvalTrial t = trial(i % 3 == 0 ? "gpt-4o" : i % 3 == 1 ? "dated" : "unknown", 1000.0 + i,
                        i % 5 == 0 ? std::optional<double>() : 20.0 * i);
    t.provider = i % 3 == 0 ? "openai" : "acme";
    if (i % 4 == 0) t.metadata = json(R"({"createdAt":"2024-05-01T00:00:00Z","is_batch":true})");
    if (i % 7 == 0) t.steps = std::vector<TrialStep>{step("gpt-4o", 10, 10, 1), step("m02", 5, 5, 2)};
    run.push_back(std::move(t));
  }
  const std::vector<ModelRate> rates = catalog();
  // The comparison runs once with a fixed as-of date and once with none, so the paths that use
  // metadata and today's date are compared too.
  for (std::optional<std::string_view> as_of : {std::optional<std::string_view>("2024-06-01"),
                                                std::optional<std::string_view>()}) {
    const RepriceOutcome whole = reprice_trials(std::vector<EvalTrial>(run), rates, as_of);
    // A single repricer serves every batch, so whatever it keeps between calls must not change any
    // batch's result.
    const TrialRepricer repricer(rates, as_of);
    std::vector<EvalTrial> batched = run;
    TrialRepricer::Counts counts;
    // Batches of seven over forty trials leave a last batch of five; each call reprices its span
    // in place and returns only that span's counts, which are summed here.
    for (std::size_t start = 0; start < batched.size(); start += 7) {
      const std::size_t end = std::min(batched.size(), start + 7);
      const TrialRepricer::Counts part =
          repricer.reprice(std::span<EvalTrial>(batched).subspan(start, end - start));
      counts.repriced += part.repriced;
      counts.unpriced += part.unpriced;
    }
    EXPECT_EQ(counts.repriced, whole.repriced_count);
    EXPECT_EQ(counts.unpriced, whole.unpriced_count);
    for (std::size_t i = 0; i < run.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(batched[i].cost_usd, whole.trials[i].cost_usd);
      EXPECT_EQ(batched[i].steps, whole.trials[i].steps);
    }
  }
}

}  // namespace
}  // namespace quarvel
