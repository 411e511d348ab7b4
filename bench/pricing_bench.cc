// Times the inference cost formula and the repricing of synthetic trials.
//
//   pricing_bench [--count N] [--runs R] [--only cost|reprice]
//
// Inputs come from a fixed-seed generator. Before any figure is printed each workload is
// checked: the cost formula against a plain re-computation of the same five terms, repricing
// by its counts and by a checksum that must not change between runs.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/number_text.h"
#include "pricing/cost.h"
#include "pricing/pricing_catalog.h"
#include "pricing/reprice.h"

namespace quarvel {
namespace {

// Settings from the command line; an empty `only` runs both workloads, and any value other than
// "cost" or "reprice" runs none.
struct Options {
  std::size_t count = 1'000'000;
  int runs = 5;
  std::string only;
};

struct Timing {
  double best_s = 0;
  double median_s = 0;
};

// Runs `body` the given number of times and sorts the wall times; the median is the element at
// index size/2, so for 4 runs it is the third fastest. `runs` must be at least 1, which
// parse_options keeps by accepting only counts from 1.
Timing time_runs(int runs, const std::function<void()>& body) {
  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return {seconds.front(), seconds[seconds.size() / 2]};
}

// Peak RSS of the whole process so far, so it also counts the generated inputs and any workload
// that ran earlier.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void print_line(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Items per second is count divided by each time: 1,000,000 items with a best of 0.25 s gives
// 4000000 items/s.
void report(std::string_view name, std::size_t count, int runs, const Timing& t) {
  std::string line(name);
  line += ": items " + format_js_number(static_cast<double>(count));
  line += ", runs " + format_js_number(runs);
  line += ", best " + format_fixed(t.best_s * 1000, 1) + " ms";
  line += ", median " + format_fixed(t.median_s * 1000, 1) + " ms";
  line += ", best " + format_fixed(static_cast<double>(count) / t.best_s, 0) + " items/s";
  line += ", median " + format_fixed(static_cast<double>(count) / t.median_s, 0) + " items/s";
  line += ", peak RSS " + format_js_number(static_cast<double>(peak_rss_kib())) + " KiB\n";
  print_line(line);
}

// The arguments of one calculate_inference_cost_usd call.
struct CostInput {
  TokenUsage usage;
  ModelPricingDefinition pricing;
  bool is_batch;
  bool deduplicate;
};

// The fixed seed gives the same inputs in every process. Each optional count is set with a
// one-in-four chance, completions run 0 to 20000, and the pricing rows are used in turn by index.
std::vector<CostInput> make_cost_inputs(std::size_t count) {
  std::mt19937_64 random(20261012);
  std::uniform_int_distribution<int> tokens(0, 200'000);
  std::uniform_int_distribution<int> coin(0, 3);
  const std::vector<ModelRate>& rates = embedded_catalog_snapshot().rates;
  std::vector<CostInput> inputs;
  inputs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    CostInput in;
    in.usage.prompt_tokens = tokens(random);
    in.usage.completion_tokens = tokens(random) / 10;
    if (coin(random) == 0) in.usage.cached_prompt_tokens = tokens(random) / 4;
    if (coin(random) == 0) in.usage.cache_write_prompt_tokens = tokens(random) / 8;
    if (coin(random) == 0) in.usage.reasoning_tokens = tokens(random) / 20;
    in.pricing = pricing_definition_from(rates[i % rates.size()]);
    in.is_batch = coin(random) == 0;
    in.deduplicate = coin(random) == 0;
    inputs.push_back(std::move(in));
  }
  return inputs;
}

// The formula written out plainly, as the yardstick for the checksum.
double plain_cost(const CostInput& in) {
  // An absent, zero or NaN count adds nothing to the cost.
  auto counted = [](const std::optional<double>& v) {
    return (!v || *v == 0 || std::isnan(*v)) ? 0.0 : *v;
  };
  const ModelPricingDefinition& p = in.pricing;
  const double prompt = p.prompt_usd_per_million / 1e6;
  const double completion = p.completion_usd_per_million / 1e6;
  // Absent rates fall back to 10% of the prompt rate for cached tokens, 125% for cache writes, and
  // the completion rate for reasoning.
  const double cached_rate =
      p.cached_prompt_usd_per_million ? *p.cached_prompt_usd_per_million / 1e6 : 0.1 * prompt;
  const double write_rate = p.cache_write_prompt_usd_per_million
                                ? *p.cache_write_prompt_usd_per_million / 1e6
                                : 1.25 * prompt;
  const double reasoning_rate =
      p.reasoning_usd_per_million ? *p.reasoning_usd_per_million / 1e6 : completion;
  const double cached = counted(in.usage.cached_prompt_tokens);
  const double written = counted(in.usage.cache_write_prompt_tokens);
  const double reasoning = counted(in.usage.reasoning_tokens);
  double billable = in.usage.completion_tokens;
  // With deduplication, reasoning tokens come out of the completion count but are still billed at
  // their own rate. Completion 1000 with reasoning 1500 leaves 0 billable completion tokens.
  if (in.deduplicate) billable = std::max(billable - reasoning, 0.0);
  const double uncached = std::max(in.usage.prompt_tokens - cached - written, 0.0);
  double total = uncached * prompt + cached * cached_rate + written * write_rate +
                 billable * completion + reasoning * reasoning_rate;
  // The batch multiplier applies only when it is present and nonzero.
  if (in.is_batch && p.batch_discount_multiplier && *p.batch_discount_multiplier != 0) {
    total *= *p.batch_discount_multiplier;
  }
  // Rounds to six decimals through text. The checksum comparison in bench_cost is exact, so this
  // rounding must give the same values as the timed call for each input.
  return *parse_decimal(format_fixed(total, 6));
}

// The expected sum is built once, untimed, in the same order as the timed loop. Each run resets
// the checksum, so the comparison uses the last run's sum.
bool bench_cost(const Options& options) {
  const std::vector<CostInput> inputs = make_cost_inputs(options.count);
  double expected = 0;
  for (const CostInput& in : inputs) expected += plain_cost(in);
  double checksum = 0;
  const Timing t = time_runs(options.runs, [&] {
    checksum = 0;
    for (const CostInput& in : inputs) {
      checksum += calculate_inference_cost_usd(in.usage, in.pricing, in.is_batch, in.deduplicate);
    }
  });
  if (checksum != expected) {
    print_line("cost formula: checksum " + format_js_number(checksum) + " differs from " +
               format_js_number(expected) + "; no figure\n");
    return false;
  }
  report("calculate_inference_cost_usd", options.count, options.runs, t);
  return true;
}

// A separate fixed seed from the cost inputs; catalog rows are picked by a random pick times 7,
// modulo the row count.
std::vector<EvalTrial> make_trials(std::size_t count) {
  std::mt19937_64 random(1337);
  std::uniform_int_distribution<int> tokens(0, 50'000);
  std::uniform_int_distribution<int> pick(0, 99);
  const std::vector<ModelRate>& rates = embedded_catalog_snapshot().rates;
  std::vector<EvalTrial> trials;
  trials.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    EvalTrial t;
    const ModelRate& rate = rates[static_cast<std::size_t>(pick(random)) * 7 % rates.size()];
    // kind is 0 to 99. Below 5 the model is unknown, 5 to 14 use the first alias when one exists,
    // 15 to 19 use the catalog name padded with spaces, and the rest use the plain name. Below 95
    // trials get token counts, multiples of 4 get cached tokens, and 90 and up get three steps.
    const int kind = pick(random);
    // Mostly catalog names; some aliases in capitals, some unknown models, some without counts.
    t.model = kind < 5 ? "unknown-model" : (kind < 15 && !rate.aliases.empty() ? rate.aliases[0] : rate.model);
    if (kind >= 15 && kind < 20) t.model = "  " + rate.model + " ";
    t.provider = kind % 3 == 0 ? rate.provider : "";
    // Eight configs and 500 tasks repeat across the trials.
    t.config_id = "config-" + format_js_number(static_cast<double>(i % 8));
    t.task_id = "task-" + format_js_number(static_cast<double>(i % 500));
    // Every trial starts at the same cost, so trials that are not repriced still add to the
    // checksum in the same way on every run.
    t.cost_usd = 0.01;
    if (kind < 95) {
      t.prompt_tokens = tokens(random);
      t.completion_tokens = tokens(random) / 10;
    }
    if (kind % 4 == 0) t.cached_tokens = tokens(random) / 4;
    if (kind >= 90) {
      t.steps = std::vector<TrialStep>{};
      for (int s = 0; s < 3; ++s) {
        TrialStep step;
        step.step = "step-" + format_js_number(s);
        step.model = rates[static_cast<std::size_t>(pick(random))].model;
        step.prompt_tokens = tokens(random);
        step.completion_tokens = tokens(random) / 10;
        t.steps->push_back(std::move(step));
      }
    }
    trials.push_back(std::move(t));
  }
  return trials;
}

// The copy inside the timed body is part of every timed run.
bool bench_reprice(const Options& options) {
  const std::vector<EvalTrial> trials = make_trials(options.count);
  const std::vector<ModelRate>& rates = embedded_catalog_snapshot().rates;
  std::optional<double> first_checksum;
  bool consistent = true;
  std::size_t repriced = 0;
  const Timing t = time_runs(options.runs, [&] {
    // reprice_trials takes its list over: every run reprices a fresh copy.
    const RepriceOutcome out = reprice_trials(std::vector<EvalTrial>(trials), rates, "2026-10-12");
    double checksum = 0;
    for (const EvalTrial& trial : out.trials) checksum += trial.cost_usd;
    // A run is flagged when it drops trials, when its repriced and unpriced counts do not add up
    // to the input size, or when its checksum differs from the previous run's.
    if (out.trials.size() != trials.size() ||
        out.repriced_count + out.unpriced_count != trials.size() ||
        (first_checksum && *first_checksum != checksum)) {
      consistent = false;
    }
    // Overwritten each run, so each run is compared with the one before it.
    first_checksum = checksum;
    repriced = out.repriced_count;
  });
  if (!consistent) {
    print_line("reprice_trials: counts or checksum differ between runs; no figure\n");
    return false;
  }
  report("reprice_trials", options.count, options.runs, t);
  print_line("  repriced " + format_js_number(static_cast<double>(repriced)) + " of " +
             format_js_number(static_cast<double>(options.count)) + " trials against " +
             format_js_number(static_cast<double>(rates.size())) + " catalog rows\n");
  return true;
}

// Reads flag and value pairs. Unknown flags are skipped, and an unpaired last argument is ignored.
Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const std::string_view value = argv[i + 1];
    // A value that is no number (NaN) or out of range keeps the default.
    const double number = parse_int_prefix(value);
    // Counts outside 1 to 1e9 are ignored, so "--runs 0" keeps 5 runs.
    const bool usable = number >= 1 && number <= 1e9;
    if (flag == "--count" && usable) options.count = static_cast<std::size_t>(number);
    if (flag == "--runs" && usable) options.runs = static_cast<int>(number);
    if (flag == "--only") options.only = std::string(value);
  }
  return options;
}

}  // namespace
}  // namespace quarvel

int main(int argc, char** argv) {
  const quarvel::Options options = quarvel::parse_options(argc, argv);
  bool ok = true;
  // The benchmark call comes before `&& ok`, so a failed cost check does not skip the repricing
  // benchmark; either failure makes the exit code 1.
  if (options.only.empty() || options.only == "cost") ok = quarvel::bench_cost(options) && ok;
  if (options.only.empty() || options.only == "reprice") ok = quarvel::bench_reprice(options) && ok;
  return ok ? 0 : 1;
}
