// The argument records of the quarvel subcommands, filled from the parser's result.
//
//   Result<CliCommand> command = read_subcommand_args(parsed);
//   if (auto* analyze = std::get_if<AnalyzeArgs>(&*command)) run_analyze_command(*analyze);
//
// An option without a default that was not given is absent (std::nullopt), never a sentinel;
// an option with a default always has a value, and a record's own initialiser is that default
// (so a record built in code is the command line without options); flags are false unless given.
// Each field is filled by one row of the command table (cli/cli_command.cc).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/arg_parser.h"
#include "cli/option_values.h"
#include "common/result.h"
#include "importers/input_format.h"

namespace quarvel {

struct AnalyzeArgs {
  std::vector<std::string> files;
  InputFormat format = InputFormat::auto_detect;
  std::optional<double> min_acc;
  std::optional<double> max_cost;
  bool three_d = false;
  bool confidence = false;
  std::optional<std::uint64_t> min_sample;
  bool json = false;
  bool reprice = false;
  std::optional<std::string> as_of;
  bool by_step = false;
  std::optional<std::string> pricing_file;
};

struct GateArgs {
  std::vector<std::string> files;
  std::string config;
  InputFormat format = InputFormat::auto_detect;
  double min_acc = 0.9;
  std::optional<double> max_cost_per_success;
  std::optional<std::string> baseline;
  std::optional<std::string> baseline_config;
  InputFormat baseline_format = InputFormat::auto_detect;
  double accuracy_margin = 0.02;
  double cost_margin = 0.1;
  bool strict = false;
  bool allow_missing_baseline = false;
  std::optional<std::string> anchor;
  double anchor_accuracy_margin = 0.03;
  double anchor_cost_margin = 0.15;
  bool reprice = false;
  std::optional<std::string> as_of;
  std::optional<GatingMode> gating_mode;
  bool informational = false;
  std::optional<std::string> pricing_file;
};

struct CiArgs {
  std::vector<std::string> files;
  InputFormat format = InputFormat::auto_detect;
  double min_acc = 0.85;
  std::optional<double> max_cost_per_success;
  std::optional<std::string> config;
  std::optional<BaselineSource> baseline;
  std::optional<std::string> baseline_file;
  std::string baseline_suite = "default";
  std::optional<std::string> baseline_config;
  double accuracy_margin = 0.02;
  double cost_margin = 0.1;
  bool strict = false;
  bool save_baseline = false;
  std::optional<BaselineStrategy> baseline_strategy;
  std::uint64_t min_trials = 1;
  std::optional<std::uint64_t> expected_tasks;
  std::optional<std::string> status_file;
  PrCommentMode pr_comment = PrCommentMode::auto_detect;
  std::optional<std::string> report;
  bool reprice = false;
  std::optional<std::string> as_of;
  std::optional<GatingMode> gating_mode;
  bool informational = false;
  std::optional<std::string> pricing_file;
};

struct PricingArgs {
  std::optional<std::string> file;
  bool sync = false;
  std::optional<std::string> source;
  std::optional<std::string> as_of;
  bool json = false;
};

struct PricingGpuArgs {
  std::string cluster;
  std::string model;
  double hourly_cost = 0;
  double tokens_per_sec = 0;
  double utilization = 80;
  std::string provider = "self-hosted-vllm";
  std::string file = "./quarvel.pricing.json";
};

struct PricingSetArgs {
  std::string model;
  std::string provider;
  double prompt = 0;
  double completion = 0;
  std::optional<double> cached;
  std::optional<double> reasoning;
  std::int64_t context = 128000;
  std::string file = "./quarvel.pricing.json";
};

struct WatchArgs {
  std::string results;
  std::vector<std::string> command;
  std::optional<std::string> reference;
  std::optional<double> min_acc;
  std::optional<double> max_cost_per_success;
  std::optional<double> max_spend;
  InputFormat reference_format = InputFormat::auto_detect;
  std::optional<std::string> baseline_config;
  std::optional<std::string> config;
  InputFormat format = InputFormat::auto_detect;
  std::optional<std::uint64_t> total_tasks;
  double alpha = 0.05;
  std::uint64_t min_tasks = 20;
  bool stop_when_better = false;
  std::uint64_t interval = 1000;
  bool json = false;
  std::optional<std::string> status_file;
};

// The store options every `baseline` subcommand takes.
struct StoreArgs {
  std::string suite = "default";
  std::string branch = "quarvel/baselines";
  std::string remote = "origin";
};

struct BaselineSaveArgs {
  std::string results;
  std::optional<std::string> sha;
  InputFormat format = InputFormat::auto_detect;
  std::string strategy = "manual";
  std::uint64_t min_trials = 1;
  std::optional<std::string> status_file;
  std::optional<std::uint64_t> expected_tasks;
  StoreArgs store;
};

struct BaselineFetchArgs {
  std::string out = "quarvel-baseline.json";
  std::optional<std::string> base;
  std::uint64_t combine = 1;
  std::uint64_t max_depth = 500;
  bool pinned = false;
  bool allow_missing = false;
  StoreArgs store;
};

struct BaselinePromoteArgs {
  std::string from_sha;
  std::string to;
  std::optional<std::string> from_suite;
  StoreArgs store;
};

struct BaselinePinArgs {
  std::string sha;
  StoreArgs store;
};

struct BaselineListArgs {
  StoreArgs store;
};

struct BaselinePruneArgs {
  std::int64_t keep = 0;
  bool dry_run = false;
  StoreArgs store;
};

struct BaselineShowArgs {
  std::string reference;
  bool json = false;
  StoreArgs store;
};

struct BaselineDiffArgs {
  std::string sha_a;
  std::string sha_b;
  std::optional<std::string> config;
  double accuracy_margin = 0.02;
  double cost_margin = 0.1;
  StoreArgs store;
};

using BaselineCommand =
    std::variant<BaselineSaveArgs, BaselineFetchArgs, BaselinePromoteArgs, BaselinePinArgs,
                 BaselineListArgs, BaselinePruneArgs, BaselineShowArgs, BaselineDiffArgs>;

struct BaselineArgs {
  BaselineCommand command;
};

struct PruneSuiteArgs {
  std::vector<std::string> eval_files;
  std::optional<std::string> out;
  double min_pass = 0.30;
  double max_pass = 0.70;
  bool by_entropy = true;
  std::uint64_t min_trials = 1;
  InputFormat format = InputFormat::auto_detect;
  bool json = false;
};

// The chosen subcommand with its record, in the order of the command table.
using CliCommand = std::variant<AnalyzeArgs, GateArgs, CiArgs, PricingArgs, PricingGpuArgs,
                                PricingSetArgs, WatchArgs, BaselineArgs, PruneSuiteArgs>;

// The parsed root command into the chosen subcommand's record. Fails with a usage message
// ("a subcommand is required but one was not provided", "the subcommand '{}' wasn't
// recognized", "the following required argument was not provided: {id}") only when the
// definitions and the records disagree.
Result<CliCommand> read_subcommand_args(ParsedCommand parsed);

}  // namespace quarvel
