// The command table of quarvel: names, hidden aliases, about texts and every option.
#include "cli/cli_command.h"

namespace quarvel {
namespace {

// Builders for the rows of the option tables.
constexpr ArgSpec positional_list(std::string_view id, std::string_view value_name,
                                  std::string_view help) {
  return {.id = id, .value_name = value_name, .positional = true, .required = true,
          .multiple = true, .help = help};
}
constexpr ArgSpec positional(std::string_view id, std::string_view value_name,
                             std::string_view help) {
  return {.id = id, .value_name = value_name, .positional = true, .required = true, .help = help};
}
constexpr ArgSpec flag(std::string_view id, std::string_view long_name, std::string_view help) {
  return {.id = id, .long_name = long_name, .kind = ValueKind::kFlag, .help = help};
}
constexpr ArgSpec option(std::string_view id, std::string_view long_name,
                         std::string_view value_name, ValueKind kind, std::string_view help) {
  return {.id = id, .long_name = long_name, .value_name = value_name, .kind = kind, .help = help};
}
constexpr ArgSpec text(std::string_view id, std::string_view long_name,
                       std::string_view value_name, std::string_view help) {
  return option(id, long_name, value_name, ValueKind::kText, help);
}
constexpr ArgSpec number(std::string_view id, std::string_view long_name, std::string_view help) {
  return option(id, long_name, "number", ValueKind::kNumber, help);
}
constexpr ArgSpec count(std::string_view id, std::string_view long_name,
                        std::string_view value_name, std::string_view help) {
  return option(id, long_name, value_name, ValueKind::kCount, help);
}
constexpr ArgSpec input_format(std::string_view id, std::string_view long_name,
                               std::string_view help) {
  ArgSpec arg = option(id, long_name, "format", ValueKind::kInputFormat, help);
  arg.default_text = "auto";
  arg.has_default = true;
  return arg;
}
constexpr ArgSpec choice(std::string_view id, std::string_view long_name,
                         std::string_view value_name, EnumChoices choices,
                         std::string_view help) {
  ArgSpec arg = option(id, long_name, value_name, ValueKind::kEnum, help);
  arg.choices = choices;
  return arg;
}
constexpr ArgSpec defaulted(ArgSpec arg, std::string_view default_text) {
  arg.default_text = default_text;
  arg.has_default = true;
  return arg;
}
constexpr ArgSpec required(ArgSpec arg) {
  arg.required = true;
  return arg;
}

constexpr std::string_view kFormatHelp =
    "Input format: auto, promptfoo, langsmith, braintrust, deepeval, csv, quarvel";
constexpr std::string_view kAsOfHelp =
    "Re-evaluate pricing as of this date (YYYY-MM-DD); defaults to today or trial date";
constexpr std::string_view kPricingFileHelp =
    "Custom pricing JSON file (default: $QUARVEL_PRICING_FILE or ./quarvel.pricing.json)";
constexpr std::string_view kGatingModeHelp =
    "Gating enforcement mode: hard (exit 1 on failure), informational (exit 0, warn only), or "
    "off (skip gating)";
constexpr std::string_view kInformationalHelp =
    "Shortcut for --gating-mode informational (warn on failure, but exit 0)";

constexpr ArgSpec kAnalyzeArgs[] = {
    positional_list("files", "files", "Evaluation results file(s), directories, or wildcard patterns"),
    input_format("format", "format", kFormatHelp),
    number("min_acc", "min-acc", "Minimum acceptable accuracy/success rate (e.g. 0.85)"),
    number("max_cost", "max-cost", "Maximum cost per task in USD"),
    flag("three_d", "3d", "true 3D Pareto frontier optimization (Cost, Accuracy, Latency)"),
    flag("confidence", "confidence", "use the Wilson 95% lower bound for statistical certainty"),
    count("min_sample", "min-sample", "number", "Minimum trial sample count threshold"),
    flag("json", "json", "Output raw analysis results as JSON"),
    flag("reprice", "reprice",
         "Recompute costUsd from token counts using the pricing catalog (+ ./quarvel.pricing.json)"),
    text("as_of", "as-of", "date", kAsOfHelp),
    flag("by_step", "by-step", "Break down costs and token spend by step / role across multi-step flows"),
    text("pricing_file", "pricing-file", "path", kPricingFileHelp),
};

constexpr ArgSpec kGateArgs[] = {
    positional_list("files", "files", "Evaluation results file(s), directory, or pattern"),
    required(text("config", "config", "id", "Configuration ID (or name) to evaluate")),
    input_format("format", "format", kFormatHelp),
    defaulted(number("min_acc", "min-acc", "Minimum required success rate (e.g. 0.90)"), "0.9"),
    number("max_cost_per_success", "max-cost-per-success",
           "Maximum allowed Cost-per-Successful-Task ($)"),
    text("baseline", "baseline", "file",
         "earlier results to compare against, paired by taskId (e.g. the main-branch run)"),
    text("baseline_config", "baseline-config", "id",
         "Config in the baseline file (default: same as --config, or its only config)"),
    input_format("baseline_format", "baseline-format", "Baseline file format"),
    defaulted(number("accuracy_margin", "accuracy-margin",
                     "Allowed accuracy drop vs baseline before failing (e.g. 0.02 = 2pp)"),
              "0.02"),
    defaulted(number("cost_margin", "cost-margin",
                     "Allowed cost-per-success increase vs baseline (e.g. 0.10 = +10%)"),
              "0.1"),
    flag("strict", "strict",
         "Also fail when the baseline comparison is inconclusive (not enough evidence of no "
         "regression)"),
    flag("allow_missing_baseline", "allow-missing-baseline",
         "Skip the baseline comparison if the baseline file does not exist (first run)"),
    text("anchor", "anchor", "file",
         "pinned anchor baseline (e.g. last release) to stop gradual drift across many PRs"),
    defaulted(number("anchor_accuracy_margin", "anchor-accuracy-margin",
                     "Allowed cumulative accuracy drop vs the anchor"),
              "0.03"),
    defaulted(number("anchor_cost_margin", "anchor-cost-margin",
                     "Allowed cumulative cost-per-success increase vs the anchor"),
              "0.15"),
    flag("reprice", "reprice",
         "Recompute costUsd on both sides of every comparison from token counts using the "
         "effective pricing catalog (+ ./quarvel.pricing.json), so a provider price change is not "
         "mistaken for a cost regression"),
    text("as_of", "as-of", "date", kAsOfHelp),
    choice("gating_mode", "gating-mode", "GATING_MODE", kGatingModeChoices, kGatingModeHelp),
    flag("informational", "informational", kInformationalHelp),
    text("pricing_file", "pricing-file", "path", kPricingFileHelp),
};

constexpr ArgSpec kCiArgs[] = {
    positional_list("files", "files", "Evaluation results file(s), directory, or pattern"),
    input_format("format", "format", kFormatHelp),
    defaulted(number("min_acc", "min-acc", "Minimum required success rate"), "0.85"),
    number("max_cost_per_success", "max-cost-per-success",
           "Maximum allowed cost per successful task (USD)"),
    text("config", "config", "id", "Config to gate (default: every config in the file)"),
    choice("baseline", "baseline", "mode", kBaselineSourceChoices,
           "Where the comparison baseline comes from: none, file (--baseline-file) or auto (the "
           "git-branch store)"),
    text("baseline_file", "baseline-file", "file",
         "Earlier results to compare against, paired by taskId (implies --baseline file)"),
    defaulted(text("baseline_suite", "baseline-suite", "name", "Baseline store suite name"),
              "default"),
    text("baseline_config", "baseline-config", "id",
         "Config ID in the baseline (default: same as --config, or the baseline's only config)"),
    defaulted(number("accuracy_margin", "accuracy-margin",
                     "Allowed accuracy drop vs baseline before failing (0.02 = 2pp)"),
              "0.02"),
    defaulted(number("cost_margin", "cost-margin",
                     "Allowed cost-per-success increase vs baseline (0.10 = +10%)"),
              "0.1"),
    flag("strict", "strict", "Also fail when the baseline comparison is inconclusive"),
    flag("save_baseline", "save-baseline",
         "After a passing gate, save these results as the baseline for this commit (never for "
         "plain PR runs)"),
    choice("baseline_strategy", "baseline-strategy", "strategy", kBaselineStrategyChoices,
           "How baselines are produced: merge-queue, post-merge or promote-pr (see the baseline "
           "strategies guide)"),
    defaulted(count("min_trials", "min-trials", "number",
                    "With --save-baseline: refuse to save fewer trials than this"),
              "1"),
    count("expected_tasks", "expected-tasks", "number",
          "With --save-baseline: refuse to save fewer distinct taskIds than this"),
    text("status_file", "status-file", "path",
         "With --save-baseline: a `watch --status-file` output that must say complete: true"),
    defaulted(choice("pr_comment", "pr-comment", "mode", kPrCommentModeChoices,
                     "Post or update the PR comment: auto (on pull requests when GITHUB_TOKEN is "
                     "set), always or never"),
              "auto"),
    text("report", "report", "file",
         "Also write the markdown report to this file (for GitLab, Jenkins or archiving)"),
    flag("reprice", "reprice",
         "Recompute costUsd on both sides of every comparison from token counts using the "
         "effective pricing catalog (+ ./quarvel.pricing.json)"),
    text("as_of", "as-of", "date", kAsOfHelp),
    choice("gating_mode", "gating-mode", "GATING_MODE", kGatingModeChoices, kGatingModeHelp),
    flag("informational", "informational", kInformationalHelp),
    text("pricing_file", "pricing-file", "path", kPricingFileHelp),
};

constexpr ArgSpec kPricingArgs[] = {
    text("file", "file", "path",
         "Path to a custom pricing JSON file (default: ./quarvel.pricing.json if present)"),
    flag("sync", "sync", "download and verify the signed live pricing catalog"),
    text("source", "source", "url|file",
         "Signed catalog feed URL or local file (default: $QUARVEL_CATALOG_URL)"),
    text("as_of", "as-of", "date",
         "Show rates effective as of this date (YYYY-MM-DD); defaults to today"),
    flag("json", "json",
         "Output the catalog in JSON format (e.g. for generating quarvel.pricing.json)"),
};

constexpr std::string_view kPricingFileToSave = "Custom pricing JSON file to save the rate to";

constexpr ArgSpec kPricingGpuArgs[] = {
    required(text("cluster", "cluster", "name",
                  "Hardware cluster description (e.g. \"8x NVIDIA H100 SXM5\")")),
    required(text("model", "model", "model",
                  "Hosted model name (e.g. \"meta-llama/Llama-3.3-70B-Instruct\")")),
    required(number("hourly_cost", "hourly-cost",
                    "Total compute & hosting cost per node-hour in USD")),
    required(number("tokens_per_sec", "tokens-per-sec",
                    "Average sustained throughput in tokens/second under load")),
    defaulted(number("utilization", "utilization",
                     "Estimated duty cycle / load utilization percent (0-100)"),
              "80"),
    defaulted(text("provider", "provider", "provider", "Provider tag"), "self-hosted-vllm"),
    defaulted(text("file", "file", "path", kPricingFileToSave), "./quarvel.pricing.json"),
};

constexpr ArgSpec kPricingSetArgs[] = {
    required(text("model", "model", "model",
                  "Model identifier (e.g. gpt-6.1-sol, claude-sonnet-5, internal-llama)")),
    required(text("provider", "provider", "provider",
                  "Provider name (e.g. openai, anthropic, azure, internal-vpc)")),
    required(number("prompt", "prompt", "Prompt input cost per 1M tokens in USD")),
    required(number("completion", "completion", "Completion output cost per 1M tokens in USD")),
    number("cached", "cached", "Cache read cost per 1M tokens in USD"),
    number("reasoning", "reasoning", "Reasoning token cost per 1M tokens in USD"),
    defaulted(option("context", "context", "number", ValueKind::kInteger,
                     "Context window token limit"),
              "128000"),
    defaulted(text("file", "file", "path", kPricingFileToSave), "./quarvel.pricing.json"),
};

constexpr ArgSpec watch_command_words() {
  ArgSpec arg{.id = "command", .value_name = "command", .positional = true, .multiple = true,
              .trailing = true, .allow_hyphen_values = true,
              .help = "Eval command to run and stop early (after `--`)"};
  return arg;
}

constexpr ArgSpec kWatchArgs[] = {
    positional("results", "RESULTS", "JSONL results file the eval writes (one trial per line)"),
    watch_command_words(),
    text("reference", "reference", "file",
         "Earlier results (with taskIds) for the baseline and any cheaper models"),
    number("min_acc", "min-acc",
           "Stop once the success rate is significantly below this (e.g. 0.85)"),
    number("max_cost_per_success", "max-cost-per-success",
           "Stop once cost per successful task is significantly above this (USD)"),
    number("max_spend", "max-spend", "Hard budget: stop as soon as the run has spent this much (USD)"),
    input_format("reference_format", "reference-format", "Reference file format"),
    text("baseline_config", "baseline-config", "id",
         "Reference config treated as the baseline (default: the only reference config)"),
    text("config", "config", "id", "Candidate config in the results stream (default: first seen)"),
    input_format("format", "format", "Format of each JSONL line"),
    count("total_tasks", "total-tasks", "number", "Size of the full suite, to estimate spend saved"),
    defaulted(number("alpha", "alpha", "Maximum false-stop probability"), "0.05"),
    defaulted(count("min_tasks", "min-tasks", "number", "Never stop before this many shared tasks"),
              "20"),
    flag("stop_when_better", "stop-when-better",
         "Also stop once the candidate is significantly better than the baseline"),
    defaulted(count("interval", "interval", "ms",
                    "Polling interval in milliseconds while following a running command"),
              "1000"),
    flag("json", "json", "Print the final decision as JSON"),
    text("status_file", "status-file", "path",
         "Write { complete, action, candidateTrials, finishedAt } on exit; `complete` is true only "
         "if the wrapped command exited 0 and the run was never stopped. `baseline save "
         "--status-file` reads this to refuse partial runs"),
};

// The store options, added after the own options of every `baseline` subcommand.
#define QUARVEL_STORE_ARGS                                                                     \
  defaulted(text("suite", "suite", "name", "Eval suite name (separate baselines per suite)"),   \
            "default"),                                                                        \
      defaulted(text("branch", "branch", "name", "Git branch that stores baselines"),           \
                "quarvel/baselines"),                                                          \
      defaulted(text("remote", "remote", "name", "Git remote"), "origin")

constexpr ArgSpec kBaselineSaveArgs[] = {
    positional("results", "RESULTS", "Evaluation results file"),
    text("sha", "sha", "sha", "Commit the results belong to (default: $GITHUB_SHA / $CI_COMMIT_SHA / HEAD)"),
    input_format("format", "format", "Results file format"),
    defaulted(text("strategy", "strategy", "name",
                   "Label for how this baseline was produced: merge-queue | post-merge | "
                   "promote-pr | manual"),
              "manual"),
    defaulted(count("min_trials", "min-trials", "number",
                    "Refuse to save fewer trials than this (guards against partial runs)"),
              "1"),
    text("status_file", "status-file", "path",
         "Refuse to save unless this `watch --status-file` output says the run completed "
         "(complete: true)"),
    count("expected_tasks", "expected-tasks", "number",
          "Refuse to save fewer distinct taskIds than this (a partial run with no early-stop "
          "signal)"),
    QUARVEL_STORE_ARGS,
};

constexpr ArgSpec kBaselineFetchArgs[] = {
    defaulted(text("out", "out", "file", "Output file (quarvel JSON)"), "quarvel-baseline.json"),
    text("base", "base", "ref", "Commit to search back from (default: PR merge base, else HEAD)"),
    defaulted(count("combine", "combine", "number", "Merge the N nearest baselines to reduce noise"),
              "1"),
    defaulted(count("max_depth", "max-depth", "number", "How many commits back to search"), "500"),
    flag("pinned", "pinned", "Fetch the pinned anchor baseline instead"),
    flag("allow_missing", "allow-missing", "Exit 0 without writing a file when no baseline exists yet"),
    QUARVEL_STORE_ARGS,
};

constexpr ArgSpec kBaselinePromoteArgs[] = {
    positional("from_sha", "from-sha", "PR head commit the results were saved for"),
    required(text("to", "to", "sha",
                  "Merge commit on the main branch (e.g. github.event.pull_request.merge_commit_sha)")),
    text("from_suite", "from-suite", "name",
         "Suite the PR results were saved to (default: <suite>-pending)"),
    QUARVEL_STORE_ARGS,
};

constexpr ArgSpec kBaselinePinArgs[] = {
    positional("sha", "SHA", ""),
    QUARVEL_STORE_ARGS,
};

constexpr ArgSpec kBaselineListArgs[] = {QUARVEL_STORE_ARGS};

constexpr ArgSpec keep_option() {
  ArgSpec arg = required(option("keep", "keep", "number", ValueKind::kInteger,
                                "Number of most-recent records to keep per suite"));
  arg.allow_hyphen_values = true;
  return arg;
}

constexpr ArgSpec kBaselinePruneArgs[] = {
    keep_option(),
    flag("dry_run", "dry-run", "Report what would be removed without writing a commit"),
    QUARVEL_STORE_ARGS,
};

constexpr ArgSpec kBaselineShowArgs[] = {
    positional("reference", "ref", ""),
    flag("json", "json", "Print the raw baseline record as JSON"),
    QUARVEL_STORE_ARGS,
};

constexpr ArgSpec kBaselineDiffArgs[] = {
    positional("sha_a", "sha-a", ""),
    positional("sha_b", "sha-b", ""),
    text("config", "config", "id",
         "Config to compare (default: the only config, if both records have exactly one)"),
    defaulted(number("accuracy_margin", "accuracy-margin", "Allowed accuracy drop before flagging WORSE"),
              "0.02"),
    defaulted(number("cost_margin", "cost-margin",
                     "Allowed cost-per-success increase before flagging WORSE"),
              "0.1"),
    QUARVEL_STORE_ARGS,
};

#undef QUARVEL_STORE_ARGS

constexpr CommandSpec kBaselineCommands[] = {
    {.name = "save",
     .about = "Save results as the baseline for a commit. Run only for main-branch state, after "
              "the gate passed and the run completed",
     .args = kBaselineSaveArgs},
    {.name = "fetch",
     .about = "Write the nearest earlier baseline to a file. In a PR, searches from the merge "
              "base with the target branch",
     .args = kBaselineFetchArgs},
    {.name = "promote",
     .about = "Promote results saved for a PR head (in a pending suite) to the merge commit, "
              "without re-running evals",
     .args = kBaselinePromoteArgs},
    {.name = "pin",
     .about = "Pin a saved baseline as the anchor (e.g. at each release) to catch gradual drift",
     .args = kBaselinePinArgs},
    {.name = "list", .about = "List commits that have a saved baseline", .args = kBaselineListArgs},
    {.name = "prune",
     .about = "Keep the N most recent saved baselines per suite (plus the pinned one, however "
              "old) and remove the rest. Never rewrites history: the branch stays append-only, "
              "so pruned commits remain reachable",
     .args = kBaselinePruneArgs},
    {.name = "show",
     .about = "Show a saved baseline: commit, createdAt, source, trial count, and per-config "
              "metrics. <ref> is a SHA, \"pinned\" or \"latest\" (nearest to HEAD)",
     .args = kBaselineShowArgs},
    {.name = "diff",
     .about = "Compare two saved baselines with the paired regression test (same report as "
              "`gate --baseline`). <sha-a>/<sha-b> may also be \"pinned\" or \"latest\"",
     .args = kBaselineDiffArgs},
};

constexpr ArgSpec kPruneSuiteArgs[] = {
    positional_list("eval_files", "files",
                    "Evaluation results file(s), directories, or wildcard patterns to prune"),
    {.id = "out", .long_name = "out", .short_name = 'o', .value_name = "path",
     .help = "Output file path to write the pruned & reordered benchmark dataset"},
    defaulted(number("min_pass", "min-pass",
                     "Minimum empirical pass rate to retain a task (default: 0.30)"),
              "0.30"),
    defaulted(number("max_pass", "max-pass",
                     "Maximum empirical pass rate to retain a task (default: 0.70)"),
              "0.70"),
    defaulted(option("by_entropy", "by-entropy", "BY_ENTROPY", ValueKind::kBool,
                     "Order retained tasks by descending Shannon information entropy"),
              "true"),
    defaulted(count("min_trials", "min-trials", "number",
                    "Minimum trials required per task to classify (default: 1)"),
              "1"),
    defaulted(option("format", "format", "format", ValueKind::kInputFormat,
                     "Evaluation file format (auto, promptfoo, langsmith, braintrust, deepeval, "
                     "csv, otel, quarvel)"),
              "auto"),
    flag("json", "json", "Print machine-readable JSON summary and task classifications"),
};

constexpr std::string_view kPricingGpuAliases[] = {"pricing-gpu"};
constexpr std::string_view kPricingSetAliases[] = {"pricing-set"};
constexpr std::string_view kPruneSuiteAliases[] = {"prune"};

constexpr CommandSpec kSubcommands[] = {
    {.name = "analyze",
     .about = "Analyze evaluation trials, compute the Pareto Frontier, and print optimization "
              "recommendations",
     .args = kAnalyzeArgs},
    {.name = "gate",
     .about = "CI/CD Gatekeeper: exit 0 if the config meets your accuracy and cost bars, 1 "
              "otherwise",
     .args = kGateArgs},
    {.name = "ci",
     .about = "CI gate for pull requests: thresholds, a step summary and a sticky PR comment, "
              "with baselines kept on a git branch and a paired regression check against them",
     .args = kCiArgs},
    {.name = "pricing",
     .about = "Display the current Model Pricing Catalog with caching and custom rates",
     .args = kPricingArgs},
    {.name = "pricing:gpu",
     .hidden_aliases = kPricingGpuAliases,
     .about = "equivalent token pricing for self-hosted GPU infrastructure (e.g. vLLM / Ollama)",
     .args = kPricingGpuArgs},
    {.name = "pricing:set",
     .hidden_aliases = kPricingSetAliases,
     .about = "Add or override a model pricing definition in local quarvel.pricing.json",
     .args = kPricingSetArgs},
    {.name = "watch",
     .about = "early-stop an eval run once it falls below your thresholds, exceeds its budget, "
              "or is significantly worse than the baseline or a cheaper model. Reads JSONL "
              "results (one trial per line). With `-- <command>`, runs the eval and stops it "
              "early",
     .args = kWatchArgs},
    {.name = "baseline",
     .about = "store and retrieve baseline eval results on a dedicated git branch (default: "
              "quarvel/baselines)",
     .subcommands = kBaselineCommands},
    {.name = "prune-suite",
     .hidden_aliases = kPruneSuiteAliases,
     .about = "prune low-signal tasks from evaluation suites and order remaining tasks by "
              "Shannon entropy",
     .args = kPruneSuiteArgs},
};

constexpr CommandSpec kRoot{
    .name = "quarvel",
    .about = "Quarvel: AI Cost-per-Successful-Task FinOps & Pareto Frontier Optimizer",
    .long_about = "Docs: https://github.com/quarvel/quarvel#readme · Exit codes: 0 pass, 1 gate "
                  "failed or error, 2 usage error, 3 watch stopped the run early.",
    .version = kQuarvelVersion,
    .subcommands = kSubcommands,
};

}  // namespace

CommandSpec build_cli_command() { return kRoot; }

}  // namespace quarvel
