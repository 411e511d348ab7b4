// The command table of quarvel: names, hidden aliases, about texts and every option, each
// option one row that names the field of the argument record it fills.
#include "cli/cli_command.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "cli/arg_field.h"
#include "cli/cli_args.h"

namespace quarvel {
namespace {

using detail::date_value;
using detail::defaulted;
using detail::flag;
using detail::non_negative;
using detail::option;
using detail::positive;
using detail::positional;
using detail::probability;
using detail::required;
using detail::trailing_words;
using detail::with_hyphen_values;
using detail::with_short;

// A shorthand for option() that sets the value name "number". It adds no range check and no
// default of its own, so rows that need them wrap the result in non_negative, positive,
// probability or defaulted. Because it is consteval, any row it builds is checked while compiling,
// and a bad argument fails the build.
consteval ArgSpec number(detail::FieldRef field, std::string_view long_name,
                         std::string_view help) {
  return option(field, long_name, "number", help);
}
// Every format option defaults to the text "auto". Per the record rule, a record's initialiser
// must be that default, which is why each InputFormat field starts as InputFormat::auto_detect.
// Change both together.
consteval ArgSpec input_format(detail::FieldRef field, std::string_view long_name,
                               std::string_view help) {
  return defaulted(option(field, long_name, "format", help), "auto");
}

// The texts of `Parts` as one, kept in static storage while compiling, so that help texts that
// share a piece spell it in one place.
template <const std::string_view&... Parts>
struct JoinedText {
  // kChars is built once at compile time: its size is the sum of the part lengths, from the fold
  // expression, and the lambda copies each part in order. For kEvaluationFormatHelp that is 24 +
  // 68 + 1 = 93 chars. The array has no terminating NUL, so the joined text is usable only through
  // kText, as a string_view, and never as a C string.
  static constexpr auto kChars = [] {
    std::array<char, (Parts.size() + ...)> chars{};
    std::size_t at = 0;
    // The braced list turns the pack into an initializer_list of views. The running index `at`
    // never passes the array size, because that size is exactly the sum of the same parts.
    for (std::string_view part : {Parts...}) {
      for (char c : part) chars[at++] = c;
    }
    return chars;
  }();
  // The view points into kChars, a static constexpr member, so it stays valid for the whole
  // program and can be stored in ArgSpec rows that outlive any call.
  static constexpr std::string_view kText{kChars.data(), kChars.size()};
};

// The names `--format` takes, as every command that reads evaluation files lists them.
constexpr std::string_view kFormatNames =
    "auto, promptfoo, langsmith, braintrust, deepeval, csv, otel, quarvel";
// The pieces joined into help texts are named namespace-scope constants rather than literals,
// because JoinedText takes them as const references in template parameters, and those must name
// objects with static storage.
constexpr std::string_view kInputFormatLead = "Input format: ";
constexpr std::string_view kEvaluationFormatLead = "Evaluation file format (";
constexpr std::string_view kClosingParenthesis = ")";
// "Input format: " is 14 chars and kFormatNames is 68, so this view is 82 chars long.
constexpr std::string_view kFormatHelp = JoinedText<kInputFormatLead, kFormatNames>::kText;
constexpr std::string_view kEvaluationFormatHelp =
    JoinedText<kEvaluationFormatLead, kFormatNames, kClosingParenthesis>::kText;
// Help texts shared by analyze, gate and ci, so that the options those commands have in common
// read the same everywhere.
constexpr std::string_view kAsOfHelp =
    "Re-evaluate pricing as of this date (YYYY-MM-DD); defaults to today or trial date";
constexpr std::string_view kPricingFileHelp =
    "Custom pricing JSON file (default: $QUARVEL_PRICING_FILE or ./quarvel.pricing.json)";
// The three words named here are the values the --gating-mode option accepts. The GateArgs and
// CiArgs field is optional, so leaving the option out gives std::nullopt, not a mode.
constexpr std::string_view kGatingModeHelp =
    "Gating enforcement mode: hard (exit 1 on failure), informational (exit 0, warn only), or "
    "off (skip gating)";
constexpr std::string_view kInformationalHelp =
    "Shortcut for --gating-mode informational (warn on failure, but exit 0)";

// Rows are read in this order by fill_fields. An option with no defaulted() fills a std::optional
// field (min_acc, max_cost, min_sample), so leaving it out gives std::nullopt. A flag fills a bool
// that stays false.
constexpr ArgSpec kAnalyzeArgs[] = {
    positional(QUARVEL_FIELD(AnalyzeArgs, files), "files",
               "Evaluation results file(s), directories, or wildcard patterns"),
    input_format(QUARVEL_FIELD(AnalyzeArgs, format), "format", kFormatHelp),
    number(QUARVEL_FIELD(AnalyzeArgs, min_acc), "min-acc",
           "Minimum acceptable accuracy/success rate (e.g. 0.85)"),
    number(QUARVEL_FIELD(AnalyzeArgs, max_cost), "max-cost", "Maximum cost per task in USD"),
    flag(QUARVEL_FIELD(AnalyzeArgs, three_d), "3d",
         "true 3D Pareto frontier optimization (Cost, Accuracy, Latency)"),
    flag(QUARVEL_FIELD(AnalyzeArgs, confidence), "confidence",
         "use the Wilson 95% lower bound for statistical certainty"),
    option(QUARVEL_FIELD(AnalyzeArgs, min_sample), "min-sample", "number",
           "Minimum trial sample count threshold"),
    flag(QUARVEL_FIELD(AnalyzeArgs, json), "json", "Output raw analysis results as JSON"),
    flag(QUARVEL_FIELD(AnalyzeArgs, reprice), "reprice",
         "Recompute costUsd from token counts using the pricing catalog (+ "
         "./quarvel.pricing.json)"),
    date_value(option(QUARVEL_FIELD(AnalyzeArgs, as_of), "as-of", "date", kAsOfHelp)),
    flag(QUARVEL_FIELD(AnalyzeArgs, by_step), "by-step",
         "Break down costs and token spend by step / role across multi-step flows"),
    option(QUARVEL_FIELD(AnalyzeArgs, pricing_file), "pricing-file", "path", kPricingFileHelp),
};

// fill_fields rejects a missing value for any plain value field that is not a flag. So each
// non-optional field here gets either required() (config, a std::string) or defaulted(). The
// default text must equal the record's initialiser: "0.9" for 0.9, "0.02" for 0.02, "0.15" for
// 0.15. The margins are non_negative, so a negative tolerance never reaches the comparison.
constexpr ArgSpec kGateArgs[] = {
    positional(QUARVEL_FIELD(GateArgs, files), "files",
               "Evaluation results file(s), directory, or pattern"),
    required(option(QUARVEL_FIELD(GateArgs, config), "config", "id",
                    "Configuration ID (or name) to evaluate")),
    input_format(QUARVEL_FIELD(GateArgs, format), "format", kFormatHelp),
    defaulted(number(QUARVEL_FIELD(GateArgs, min_acc), "min-acc",
                     "Minimum required success rate (e.g. 0.90)"),
              "0.9"),
    number(QUARVEL_FIELD(GateArgs, max_cost_per_success), "max-cost-per-success",
           "Maximum allowed Cost-per-Successful-Task ($)"),
    option(QUARVEL_FIELD(GateArgs, baseline), "baseline", "file",
           "earlier results to compare against, paired by taskId (e.g. the main-branch run)"),
    option(QUARVEL_FIELD(GateArgs, baseline_config), "baseline-config", "id",
           "Config in the baseline file (default: same as --config, or its only config)"),
    input_format(QUARVEL_FIELD(GateArgs, baseline_format), "baseline-format",
                 "Baseline file format"),
    defaulted(non_negative(number(QUARVEL_FIELD(GateArgs, accuracy_margin),
                                   "accuracy-margin",
                                   "Allowed accuracy drop vs baseline before failing (e.g. "
                                   "0.02 = 2pp)")),
              "0.02"),
    defaulted(non_negative(number(QUARVEL_FIELD(GateArgs, cost_margin),
                                   "cost-margin",
                                   "Allowed cost-per-success increase vs baseline (e.g. "
                                   "0.10 = +10%)")),
              "0.1"),
    flag(QUARVEL_FIELD(GateArgs, strict), "strict",
         "Also fail when the baseline comparison is inconclusive (not enough evidence of no "
         "regression)"),
    flag(QUARVEL_FIELD(GateArgs, allow_missing_baseline), "allow-missing-baseline",
         "Skip the baseline comparison if the baseline file does not exist (first run)"),
    option(QUARVEL_FIELD(GateArgs, anchor), "anchor", "file",
           "pinned anchor baseline (e.g. last release) to stop gradual drift across many PRs"),
    defaulted(non_negative(number(QUARVEL_FIELD(GateArgs, anchor_accuracy_margin),
                                   "anchor-accuracy-margin",
                                   "Allowed cumulative accuracy drop vs the anchor")),
              "0.03"),
    defaulted(non_negative(number(QUARVEL_FIELD(GateArgs, anchor_cost_margin),
                                   "anchor-cost-margin",
                                   "Allowed cumulative cost-per-success increase vs the anchor")),
              "0.15"),
    flag(QUARVEL_FIELD(GateArgs, reprice), "reprice",
         "Recompute costUsd on both sides of every comparison from token counts using the "
         "effective pricing catalog (+ ./quarvel.pricing.json), so a provider price change is not "
         "mistaken for a cost regression"),
    date_value(option(QUARVEL_FIELD(GateArgs, as_of), "as-of", "date", kAsOfHelp)),
    option(QUARVEL_FIELD(GateArgs, gating_mode), "gating-mode", "GATING_MODE", kGatingModeHelp),
    flag(QUARVEL_FIELD(GateArgs, informational), "informational", kInformationalHelp),
    option(QUARVEL_FIELD(GateArgs, pricing_file), "pricing-file", "path", kPricingFileHelp),
};

// Unlike gate, --config is optional here (std::optional<std::string>), so leaving it out gates
// every config. The defaulted texts "0.85", "default", "1" and "auto" mirror the CiArgs
// initialisers 0.85, "default", 1 and PrCommentMode::auto_detect. Keep each pair in step.
constexpr ArgSpec kCiArgs[] = {
    positional(QUARVEL_FIELD(CiArgs, files), "files",
               "Evaluation results file(s), directory, or pattern"),
    input_format(QUARVEL_FIELD(CiArgs, format), "format", kFormatHelp),
    defaulted(number(QUARVEL_FIELD(CiArgs, min_acc), "min-acc", "Minimum required success rate"),
              "0.85"),
    number(QUARVEL_FIELD(CiArgs, max_cost_per_success), "max-cost-per-success",
           "Maximum allowed cost per successful task (USD)"),
    option(QUARVEL_FIELD(CiArgs, config), "config", "id",
           "Config to gate (default: every config in the file)"),
    option(QUARVEL_FIELD(CiArgs, baseline), "baseline", "mode",
           "Where the comparison baseline comes from: none, file (--baseline-file) or auto (the "
           "git-branch store)"),
    option(QUARVEL_FIELD(CiArgs, baseline_file), "baseline-file", "file",
           "Earlier results to compare against, paired by taskId (implies --baseline file)"),
    defaulted(option(QUARVEL_FIELD(CiArgs, baseline_suite), "baseline-suite", "name",
                     "Baseline store suite name"),
              "default"),
    option(QUARVEL_FIELD(CiArgs, baseline_config), "baseline-config", "id",
           "Config ID in the baseline (default: same as --config, or the baseline's only config)"),
    defaulted(non_negative(number(QUARVEL_FIELD(CiArgs, accuracy_margin),
                                   "accuracy-margin",
                                   "Allowed accuracy drop vs baseline before failing (0.02 = "
                                   "2pp)")),
              "0.02"),
    defaulted(non_negative(number(QUARVEL_FIELD(CiArgs, cost_margin),
                                   "cost-margin",
                                   "Allowed cost-per-success increase vs baseline (0.10 = +10%)")),
              "0.1"),
    flag(QUARVEL_FIELD(CiArgs, strict), "strict",
         "Also fail when the baseline comparison is inconclusive"),
    flag(QUARVEL_FIELD(CiArgs, save_baseline), "save-baseline",
         "After a passing gate, save these results as the baseline for this commit (never for "
         "plain PR runs)"),
    option(QUARVEL_FIELD(CiArgs, baseline_strategy), "baseline-strategy", "strategy",
           "How baselines are produced: merge-queue, post-merge or promote-pr (see the baseline "
           "strategies guide)"),
    defaulted(option(QUARVEL_FIELD(CiArgs, min_trials), "min-trials", "number",
                     "With --save-baseline: refuse to save fewer trials than this"),
              "1"),
    option(QUARVEL_FIELD(CiArgs, expected_tasks), "expected-tasks", "number",
           "With --save-baseline: refuse to save fewer distinct taskIds than this"),
    option(QUARVEL_FIELD(CiArgs, status_file), "status-file", "path",
           "With --save-baseline: a `watch --status-file` output that must say complete: true"),
    defaulted(option(QUARVEL_FIELD(CiArgs, pr_comment), "pr-comment", "mode",
                     "Post or update the PR comment: auto (on pull requests when GITHUB_TOKEN is "
                     "set), always or never"),
              "auto"),
    option(QUARVEL_FIELD(CiArgs, report), "report", "file",
           "Also write the markdown report to this file (for GitLab, Jenkins or archiving)"),
    flag(QUARVEL_FIELD(CiArgs, reprice), "reprice",
         "Recompute costUsd on both sides of every comparison from token counts using the "
         "effective pricing catalog (+ ./quarvel.pricing.json)"),
    date_value(option(QUARVEL_FIELD(CiArgs, as_of), "as-of", "date", kAsOfHelp)),
    option(QUARVEL_FIELD(CiArgs, gating_mode), "gating-mode", "GATING_MODE", kGatingModeHelp),
    flag(QUARVEL_FIELD(CiArgs, informational), "informational", kInformationalHelp),
    option(QUARVEL_FIELD(CiArgs, pricing_file), "pricing-file", "path", kPricingFileHelp),
};

// Each field is an optional or a flag, so no row needs defaulted() or required(), and a bare
// `pricing` fills nothing.
constexpr ArgSpec kPricingArgs[] = {
    option(QUARVEL_FIELD(PricingArgs, file), "file", "path",
           "Path to a custom pricing JSON file (default: ./quarvel.pricing.json if present)"),
    flag(QUARVEL_FIELD(PricingArgs, sync), "sync",
         "download and verify the signed live pricing catalog"),
    option(QUARVEL_FIELD(PricingArgs, source), "source", "url|file",
           "Signed catalog feed URL or local file (default: $QUARVEL_CATALOG_URL)"),
    date_value(option(QUARVEL_FIELD(PricingArgs, as_of), "as-of", "date",
                      "Show rates effective as of this date (YYYY-MM-DD); defaults to today")),
    flag(QUARVEL_FIELD(PricingArgs, json), "json",
         "Output the catalog in JSON format (e.g. for generating quarvel.pricing.json)"),
};

// Shared by pricing:gpu and pricing:set, whose --file rows both default to
// "./quarvel.pricing.json", as both records do.
constexpr std::string_view kPricingFileToSave = "Custom pricing JSON file to save the rate to";

// hourly_cost may be zero (non_negative), but tokens_per_sec and utilization must be positive. The
// two required rows fill plain doubles whose record initialiser of 0 is never kept from the
// command line, because fill_fields fails when they are missing.
constexpr ArgSpec kPricingGpuArgs[] = {
    required(option(QUARVEL_FIELD(PricingGpuArgs, cluster), "cluster", "name",
                    "Hardware cluster description (e.g. \"8x NVIDIA H100 SXM5\")")),
    required(option(QUARVEL_FIELD(PricingGpuArgs, model), "model", "model",
                    "Hosted model name (e.g. \"meta-llama/Llama-3.3-70B-Instruct\")")),
    required(non_negative(number(QUARVEL_FIELD(PricingGpuArgs, hourly_cost), "hourly-cost",
                                 "Total compute & hosting cost per node-hour in USD"))),
    required(positive(number(QUARVEL_FIELD(PricingGpuArgs, tokens_per_sec), "tokens-per-sec",
                             "Average sustained throughput in tokens/second under load"))),
    defaulted(positive(number(QUARVEL_FIELD(PricingGpuArgs, utilization), "utilization",
                              "Estimated duty cycle / load utilization percent (0-100)")),
              "80"),
    defaulted(option(QUARVEL_FIELD(PricingGpuArgs, provider), "provider", "provider",
                     "Provider tag"),
              "self-hosted-vllm"),
    defaulted(option(QUARVEL_FIELD(PricingGpuArgs, file), "file", "path", kPricingFileToSave),
              "./quarvel.pricing.json"),
};

// cached and reasoning have no default, so their fields are std::optional<double> and stay absent
// when not given. context is a std::int64_t defaulting to "128000", matching the record.
constexpr ArgSpec kPricingSetArgs[] = {
    required(option(QUARVEL_FIELD(PricingSetArgs, model), "model", "model",
                    "Model identifier (e.g. gpt-6.1-sol, claude-sonnet-5, internal-llama)")),
    required(option(QUARVEL_FIELD(PricingSetArgs, provider), "provider", "provider",
                    "Provider name (e.g. openai, anthropic, azure, internal-vpc)")),
    required(non_negative(number(QUARVEL_FIELD(PricingSetArgs, prompt), "prompt",
                                 "Prompt input cost per 1M tokens in USD"))),
    required(non_negative(number(QUARVEL_FIELD(PricingSetArgs, completion), "completion",
                                 "Completion output cost per 1M tokens in USD"))),
    non_negative(number(QUARVEL_FIELD(PricingSetArgs, cached), "cached",
                        "Cache read cost per 1M tokens in USD")),
    non_negative(number(QUARVEL_FIELD(PricingSetArgs, reasoning), "reasoning",
                        "Reasoning token cost per 1M tokens in USD")),
    defaulted(option(QUARVEL_FIELD(PricingSetArgs, context), "context", "number",
                     "Context window token limit"),
              "128000"),
    defaulted(option(QUARVEL_FIELD(PricingSetArgs, file), "file", "path", kPricingFileToSave),
              "./quarvel.pricing.json"),
};

// RESULTS is a positional into a plain std::string, so fill_fields requires it. command collects
// the words after `--` into a vector, a list field, which may stay empty without error. alpha must
// be a probability and defaults to 0.05, the WatchArgs initialiser.
constexpr ArgSpec kWatchArgs[] = {
    positional(QUARVEL_FIELD(WatchArgs, results), "RESULTS",
               "JSONL results file the eval writes (one trial per line)"),
    trailing_words(QUARVEL_FIELD(WatchArgs, command), "command",
                   "Eval command to run and stop early (after `--`)"),
    option(QUARVEL_FIELD(WatchArgs, reference), "reference", "file",
           "Earlier results (with taskIds) for the baseline and any cheaper models"),
    number(QUARVEL_FIELD(WatchArgs, min_acc), "min-acc",
           "Stop once the success rate is significantly below this (e.g. 0.85)"),
    number(QUARVEL_FIELD(WatchArgs, max_cost_per_success), "max-cost-per-success",
           "Stop once cost per successful task is significantly above this (USD)"),
    number(QUARVEL_FIELD(WatchArgs, max_spend), "max-spend",
           "Hard budget: stop as soon as the run has spent this much (USD)"),
    input_format(QUARVEL_FIELD(WatchArgs, reference_format), "reference-format",
                 "Reference file format"),
    option(QUARVEL_FIELD(WatchArgs, baseline_config), "baseline-config", "id",
           "Reference config treated as the baseline (default: the only reference config)"),
    option(QUARVEL_FIELD(WatchArgs, config), "config", "id",
           "Candidate config in the results stream (default: first seen)"),
    input_format(QUARVEL_FIELD(WatchArgs, format), "format", "Format of each JSONL line"),
    option(QUARVEL_FIELD(WatchArgs, total_tasks), "total-tasks", "number",
           "Size of the full suite, to estimate spend saved"),
    defaulted(probability(number(QUARVEL_FIELD(WatchArgs, alpha), "alpha",
                                 "Maximum false-stop probability")),
              "0.05"),
    defaulted(option(QUARVEL_FIELD(WatchArgs, min_tasks), "min-tasks", "number",
                     "Never stop before this many shared tasks"),
              "20"),
    flag(QUARVEL_FIELD(WatchArgs, stop_when_better), "stop-when-better",
         "Also stop once the candidate is significantly better than the baseline"),
    defaulted(option(QUARVEL_FIELD(WatchArgs, interval), "interval", "ms",
                     "Polling interval in milliseconds while following a running command"),
              "1000"),
    flag(QUARVEL_FIELD(WatchArgs, json), "json", "Print the final decision as JSON"),
    option(QUARVEL_FIELD(WatchArgs, status_file), "status-file", "path",
           "Write { complete, action, candidateTrials, finishedAt } on exit; `complete` is true "
           "only if the wrapped command exited 0 and the run was never stopped. `baseline save "
           "--status-file` reads this to refuse partial runs"),
};

// The store options, added after the own options of every `baseline` subcommand.
template <class Record>
consteval std::array<ArgSpec, 3> store_rows() {
  // The three store rows, in this fixed order. QUARVEL_NESTED_FIELD points each one at
  // Record::store.suite, .branch or .remote, so the same rows land in every baseline record's own
  // StoreArgs member. The defaults match the StoreArgs initialisers.
  return {
      defaulted(option(QUARVEL_NESTED_FIELD(Record, store, suite), "suite", "name",
                       "Eval suite name (separate baselines per suite)"),
                "default"),
      defaulted(option(QUARVEL_NESTED_FIELD(Record, store, branch), "branch", "name",
                       "Git branch that stores baselines"),
                "quarvel/baselines"),
      defaulted(option(QUARVEL_NESTED_FIELD(Record, store, remote), "remote", "name", "Git remote"),
                "origin"),
  };
}
// The result is N + 3 rows: the command's own rows first, then the store rows. Because fill_fields
// walks rows in order, own options are filled before the store options.
template <class Record, std::size_t N>
consteval std::array<ArgSpec, N + 3> with_store_rows(const ArgSpec (&own)[N]) {
  // std::to_array copies the braced C array into a std::array so that join_rows can concatenate
  // two fixed-size arrays while compiling.
  return detail::join_rows(std::to_array(own), store_rows<Record>());
}

// The braced list binds to with_store_rows' array reference, so N is deduced from it. Here 7 own
// rows plus 3 store rows give 10.
constexpr auto kBaselineSaveArgs = with_store_rows<BaselineSaveArgs>({
    positional(QUARVEL_FIELD(BaselineSaveArgs, results), "RESULTS", "Evaluation results file"),
    option(QUARVEL_FIELD(BaselineSaveArgs, sha), "sha", "sha",
           "Commit the results belong to (default: $GITHUB_SHA / $CI_COMMIT_SHA / HEAD)"),
    input_format(QUARVEL_FIELD(BaselineSaveArgs, format), "format", "Results file format"),
    defaulted(option(QUARVEL_FIELD(BaselineSaveArgs, strategy), "strategy", "name",
                     "Label for how this baseline was produced: merge-queue | post-merge | "
                     "promote-pr | manual"),
              "manual"),
    defaulted(option(QUARVEL_FIELD(BaselineSaveArgs, min_trials), "min-trials", "number",
                     "Refuse to save fewer trials than this (guards against partial runs)"),
              "1"),
    option(QUARVEL_FIELD(BaselineSaveArgs, status_file), "status-file", "path",
           "Refuse to save unless this `watch --status-file` output says the run completed "
           "(complete: true)"),
    option(QUARVEL_FIELD(BaselineSaveArgs, expected_tasks), "expected-tasks", "number",
           "Refuse to save fewer distinct taskIds than this (a partial run with no early-stop "
           "signal)"),
});

// 6 own rows plus 3 store rows give 9. out, combine and max_depth are defaulted because their
// fields are plain values; base is optional.
constexpr auto kBaselineFetchArgs = with_store_rows<BaselineFetchArgs>({
    defaulted(option(QUARVEL_FIELD(BaselineFetchArgs, out), "out", "file",
                     "Output file (quarvel JSON)"),
              "quarvel-baseline.json"),
    option(QUARVEL_FIELD(BaselineFetchArgs, base), "base", "ref",
           "Commit to search back from (default: PR merge base, else HEAD)"),
    defaulted(option(QUARVEL_FIELD(BaselineFetchArgs, combine), "combine", "number",
                     "Merge the N nearest baselines to reduce noise"),
              "1"),
    defaulted(option(QUARVEL_FIELD(BaselineFetchArgs, max_depth), "max-depth", "number",
                     "How many commits back to search"),
              "500"),
    flag(QUARVEL_FIELD(BaselineFetchArgs, pinned), "pinned",
         "Fetch the pinned anchor baseline instead"),
    flag(QUARVEL_FIELD(BaselineFetchArgs, allow_missing), "allow-missing",
         "Exit 0 without writing a file when no baseline exists yet"),
});

// from-sha is a positional and --to is required, both plain strings. from_suite is optional, so
// leaving it out gives std::nullopt, not the pending suite name.
constexpr auto kBaselinePromoteArgs = with_store_rows<BaselinePromoteArgs>({
    positional(QUARVEL_FIELD(BaselinePromoteArgs, from_sha), "from-sha",
               "PR head commit the results were saved for"),
    required(option(QUARVEL_FIELD(BaselinePromoteArgs, to), "to", "sha",
                    "Merge commit on the main branch (e.g. "
                    "github.event.pull_request.merge_commit_sha)")),
    option(QUARVEL_FIELD(BaselinePromoteArgs, from_suite), "from-suite", "name",
           "Suite the PR results were saved to (default: <suite>-pending)"),
});

// 1 own row plus 3 store rows give 4. The positional SHA has an empty help text.
constexpr auto kBaselinePinArgs = with_store_rows<BaselinePinArgs>({
    positional(QUARVEL_FIELD(BaselinePinArgs, sha), "SHA", ""),
});

// list has no own options, so its rows are only the three store rows, used directly without
// joining.
constexpr auto kBaselineListArgs = store_rows<BaselineListArgs>();

// keep is a std::int64_t and is required, so fill_fields fails when it is missing instead of using
// the initialiser 0. 2 own rows plus 3 store rows give 5.
constexpr auto kBaselinePruneArgs = with_store_rows<BaselinePruneArgs>({
    with_hyphen_values(required(option(QUARVEL_FIELD(BaselinePruneArgs, keep), "keep", "number",
                                       "Number of most-recent records to keep per suite"))),
    flag(QUARVEL_FIELD(BaselinePruneArgs, dry_run), "dry-run",
         "Report what would be removed without writing a commit"),
});

// 2 own rows plus 3 store rows give 5. The positional ref fills a plain std::string, so it must be
// given.
constexpr auto kBaselineShowArgs = with_store_rows<BaselineShowArgs>({
    positional(QUARVEL_FIELD(BaselineShowArgs, reference), "ref", ""),
    flag(QUARVEL_FIELD(BaselineShowArgs, json), "json", "Print the raw baseline record as JSON"),
});

// 5 own rows plus 3 store rows give 8. Both SHAs are required positionals, and config is optional.
constexpr auto kBaselineDiffArgs = with_store_rows<BaselineDiffArgs>({
    positional(QUARVEL_FIELD(BaselineDiffArgs, sha_a), "sha-a", ""),
    positional(QUARVEL_FIELD(BaselineDiffArgs, sha_b), "sha-b", ""),
    option(QUARVEL_FIELD(BaselineDiffArgs, config), "config", "id",
           "Config to compare (default: the only config, if both records have exactly one)"),
    defaulted(non_negative(number(QUARVEL_FIELD(BaselineDiffArgs, accuracy_margin),
                                   "accuracy-margin",
                                   "Allowed accuracy drop before flagging WORSE")),
              "0.02"),
    defaulted(non_negative(number(QUARVEL_FIELD(BaselineDiffArgs, cost_margin),
                                   "cost-margin",
                                   "Allowed cost-per-success increase before flagging WORSE")),
              "0.1"),
});

// read_chosen finds a subcommand by comparing .name, then read_alternative picks the
// BaselineCommand alternative whose record_type_of equals .record. So the entries may come in any
// order, but each .record must be one of the variant's eight alternatives, or reading fails as a
// table defect.
constexpr CommandSpec kBaselineCommands[] = {
    {.name = "save",
     .about = "Save results as the baseline for a commit. Run only for main-branch state, after "
              "the gate passed and the run completed",
     .record = record_type_of<BaselineSaveArgs>(),
     .args = kBaselineSaveArgs},
    {.name = "fetch",
     .about = "Write the nearest earlier baseline to a file. In a PR, searches from the merge "
              "base with the target branch",
     .record = record_type_of<BaselineFetchArgs>(),
     .args = kBaselineFetchArgs},
    {.name = "promote",
     .about = "Promote results saved for a PR head (in a pending suite) to the merge commit, "
              "without re-running evals",
     .record = record_type_of<BaselinePromoteArgs>(),
     .args = kBaselinePromoteArgs},
    {.name = "pin",
     .about = "Pin a saved baseline as the anchor (e.g. at each release) to catch gradual drift",
     .record = record_type_of<BaselinePinArgs>(),
     .args = kBaselinePinArgs},
    {.name = "list",
     .about = "List commits that have a saved baseline",
     .record = record_type_of<BaselineListArgs>(),
     .args = kBaselineListArgs},
    {.name = "prune",
     .about = "Keep the N most recent saved baselines per suite (plus the pinned one, however "
              "old) and remove the rest. Never rewrites history: the branch stays append-only, "
              "so pruned commits remain reachable",
     .record = record_type_of<BaselinePruneArgs>(),
     .args = kBaselinePruneArgs},
    {.name = "show",
     .about = "Show a saved baseline: commit, createdAt, source, trial count, and per-config "
              "metrics. <ref> is a SHA, \"pinned\" or \"latest\" (nearest to HEAD)",
     .record = record_type_of<BaselineShowArgs>(),
     .args = kBaselineShowArgs},
    {.name = "diff",
     .about = "Compare two saved baselines with the paired regression test (same report as "
              "`gate --baseline`). <sha-a>/<sha-b> may also be \"pinned\" or \"latest\"",
     .record = record_type_of<BaselineDiffArgs>(),
     .args = kBaselineDiffArgs},
};

// by_entropy is a bool filled by a value-taking option, not a flag: it defaults to "true" and
// takes an explicit value. out also answers to the short name -o.
constexpr ArgSpec kPruneSuiteArgs[] = {
    positional(QUARVEL_FIELD(PruneSuiteArgs, eval_files), "files",
               "Evaluation results file(s), directories, or wildcard patterns to prune"),
    with_short(option(QUARVEL_FIELD(PruneSuiteArgs, out), "out", "path",
                      "Output file path to write the pruned & reordered benchmark dataset"),
               'o'),
    defaulted(number(QUARVEL_FIELD(PruneSuiteArgs, min_pass), "min-pass",
                     "Minimum empirical pass rate to retain a task (default: 0.30)"),
              "0.30"),
    defaulted(number(QUARVEL_FIELD(PruneSuiteArgs, max_pass), "max-pass",
                     "Maximum empirical pass rate to retain a task (default: 0.70)"),
              "0.70"),
    defaulted(option(QUARVEL_FIELD(PruneSuiteArgs, by_entropy), "by-entropy", "BY_ENTROPY",
                     "Order retained tasks by descending Shannon information entropy"),
              "true"),
    defaulted(option(QUARVEL_FIELD(PruneSuiteArgs, min_trials), "min-trials", "number",
                     "Minimum trials required per task to classify (default: 1)"),
              "1"),
    input_format(QUARVEL_FIELD(PruneSuiteArgs, format), "format", kEvaluationFormatHelp),
    flag(QUARVEL_FIELD(PruneSuiteArgs, json), "json",
         "Print machine-readable JSON summary and task classifications"),
};

// Hidden aliases of three subcommands. read_chosen compares the parsed name only with each spec's
// .name, the primary name.
constexpr std::string_view kPricingGpuAliases[] = {"pricing-gpu"};
constexpr std::string_view kPricingSetAliases[] = {"pricing-set"};
constexpr std::string_view kPruneSuiteAliases[] = {"prune"};

constexpr CommandSpec kSubcommands[] = {
    {.name = "analyze",
     .about = "Analyze evaluation trials, compute the Pareto Frontier, and print optimization "
              "recommendations",
     .record = record_type_of<AnalyzeArgs>(),
     .args = kAnalyzeArgs},
    {.name = "gate",
     .about = "CI/CD Gatekeeper: exit 0 if the config meets your accuracy and cost bars, 1 "
              "otherwise",
     .record = record_type_of<GateArgs>(),
     .args = kGateArgs},
    {.name = "ci",
     .about = "CI gate for pull requests: thresholds, a step summary and a sticky PR comment, "
              "with baselines kept on a git branch and a paired regression check against them",
     .record = record_type_of<CiArgs>(),
     .args = kCiArgs},
    {.name = "pricing",
     .about = "Display the current Model Pricing Catalog with caching and custom rates",
     .record = record_type_of<PricingArgs>(),
     .args = kPricingArgs},
    {.name = "pricing:gpu",
     .hidden_aliases = kPricingGpuAliases,
     .about = "equivalent token pricing for self-hosted GPU infrastructure (e.g. vLLM / Ollama)",
     .record = record_type_of<PricingGpuArgs>(),
     .args = kPricingGpuArgs},
    {.name = "pricing:set",
     .hidden_aliases = kPricingSetAliases,
     .about = "Add or override a model pricing definition in local quarvel.pricing.json",
     .record = record_type_of<PricingSetArgs>(),
     .args = kPricingSetArgs},
    {.name = "watch",
     .about = "early-stop an eval run once it falls below your thresholds, exceeds its budget, "
              "or is significantly worse than the baseline or a cheaper model. Reads JSONL "
              "results (one trial per line). With `-- <command>`, runs the eval and stops it "
              "early",
     .record = record_type_of<WatchArgs>(),
     .args = kWatchArgs},
    {.name = "baseline",
     .about = "store and retrieve baseline eval results on a dedicated git branch (default: "
              "quarvel/baselines)",
     .record = record_type_of<BaselineArgs>(),
     .subcommands = kBaselineCommands},
    {.name = "prune-suite",
     .hidden_aliases = kPruneSuiteAliases,
     .about = "prune low-signal tasks from evaluation suites and order remaining tasks by "
              "Shannon entropy",
     .record = record_type_of<PruneSuiteArgs>(),
     .args = kPruneSuiteArgs},
};

// The root has no record of its own. read_subcommand_args starts from it and reads only the chosen
// subcommand's record. The exit codes listed in long_about are only text here.
constexpr CommandSpec kRoot{
    .name = "quarvel",
    .about = "Quarvel: AI Cost-per-Successful-Task FinOps & Pareto Frontier Optimizer",
    .long_about = "Docs: https://github.com/quarvel/quarvel#readme · Exit codes: 0 pass, 1 gate "
                  "failed or error, 2 usage error, 3 watch stopped the run early, 130 interrupted "
                  "(Ctrl-C).",
    .version = kQuarvelVersion,
    .subcommands = kSubcommands,
};

// Runs over the whole tree while compiling, so a failed check stops the build instead of surfacing
// as an internal error when the arguments are read.
static_assert(detail::rows_fit_fields(kRoot));

}  // namespace

// Returns kRoot by value. read_subcommand_args calls this each time it reads a command line and
// builds its result from the returned copy.
CommandSpec build_cli_command() { return kRoot; }

}  // namespace quarvel
