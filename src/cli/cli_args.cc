// Reading the parser's result into the argument records.
#include "cli/cli_args.h"

#include <cassert>
#include <utility>

namespace quarvel {
namespace {

EnumChoices choices_of(GatingMode) { return kGatingModeChoices; }
EnumChoices choices_of(PrCommentMode) { return kPrCommentModeChoices; }
EnumChoices choices_of(BaselineStrategy) { return kBaselineStrategyChoices; }
EnumChoices choices_of(BaselineSource) { return kBaselineSourceChoices; }

// The enumerations whose values the parser stores as positions in their table.
template <class T>
constexpr bool kIsChoiceEnum = requires { choices_of(T{}); };

// Takes values out of one parsed command by identifier, checking the stored type.
class ValueReader {
 public:
  explicit ValueReader(ParsedCommand& parsed) : parsed_(parsed) {}

  // The first failure met, if any; once failed, every later read is a no-op.
  const std::optional<Error>& failure() const { return failure_; }

  template <class T>
  std::optional<T> optional(std::string_view id) {
    ArgValue* value = find(id);
    if (value == nullptr) return std::nullopt;
    if (T* typed = std::get_if<T>(value)) return std::move(*typed);
    mismatch(id);
    return std::nullopt;
  }

  template <class T>
  T required(std::string_view id) {
    std::optional<T> value = optional<T>(id);
    if (value) return std::move(*value);
    if (!failure_) {
      failure_ = Error{"the following required argument was not provided: " + std::string(id)};
    }
    return T{};
  }

  std::vector<std::string> list(std::string_view id) {
    return optional<std::vector<std::string>>(id).value_or(std::vector<std::string>{});
  }

  bool flag(std::string_view id) { return optional<bool>(id).value_or(false); }

  // An enumeration option: the stored position in the enumeration's own table.
  template <class E>
  std::optional<E> enumeration(std::string_view id, EnumChoices choices) {
    std::optional<EnumValue> value = optional<EnumValue>(id);
    if (!value) return std::nullopt;
    if (value->choices.data() != choices.data() || value->index >= choices.size()) {
      mismatch(id);
      return std::nullopt;
    }
    return static_cast<E>(value->index);
  }

  template <class E>
  E required_enumeration(std::string_view id, EnumChoices choices) {
    std::optional<E> value = enumeration<E>(id, choices);
    if (value) return *value;
    if (!failure_) {
      failure_ = Error{"the following required argument was not provided: " + std::string(id)};
    }
    return E{};
  }

  // Fills a record field from the value of the same identifier; the field's type says how:
  // optional fields stay absent when not given, lists are empty, flags false.
  template <class T>
  void read(std::string_view id, T& field) {
    if constexpr (kIsChoiceEnum<T>) field = required_enumeration<T>(id, choices_of(T{}));
    else field = required<T>(id);
  }
  template <class T>
  void read(std::string_view id, std::optional<T>& field) {
    if constexpr (kIsChoiceEnum<T>) field = enumeration<T>(id, choices_of(T{}));
    else field = optional<T>(id);
  }
  void read(std::string_view id, std::vector<std::string>& field) { field = list(id); }
  void read(std::string_view id, bool& field) { field = flag(id); }

  void read_store(StoreArgs& store) {
    read("suite", store.suite);
    read("branch", store.branch);
    read("remote", store.remote);
  }

 private:
  ArgValue* find(std::string_view id) {
    for (ParsedArg& arg : parsed_.values) {
      if (arg.id == id) return &arg.value;
    }
    return nullptr;
  }

  // The definitions and the record disagree about a value's type: a defect, not bad input.
  void mismatch(std::string_view id) {
    assert(false && "argument definition and record disagree");
    if (!failure_) {
      failure_ = Error{"internal error: the value of `" + std::string(id) +
                       "` does not have the type its record expects"};
    }
  }

  ParsedCommand& parsed_;
  std::optional<Error> failure_;
};

template <class Record>
Result<Record> finish(ValueReader& reader, Record&& record) {
  if (reader.failure()) return *reader.failure();
  return std::move(record);
}

Result<CliCommand> read_analyze(ValueReader& r) {
  AnalyzeArgs a;
  r.read("files", a.files);
  r.read("format", a.format);
  r.read("min_acc", a.min_acc);
  r.read("max_cost", a.max_cost);
  r.read("three_d", a.three_d);
  r.read("confidence", a.confidence);
  r.read("min_sample", a.min_sample);
  r.read("json", a.json);
  r.read("reprice", a.reprice);
  r.read("as_of", a.as_of);
  r.read("by_step", a.by_step);
  r.read("pricing_file", a.pricing_file);
  return finish<CliCommand>(r, std::move(a));
}

Result<CliCommand> read_gate(ValueReader& r) {
  GateArgs a;
  r.read("files", a.files);
  r.read("config", a.config);
  r.read("format", a.format);
  r.read("min_acc", a.min_acc);
  r.read("max_cost_per_success", a.max_cost_per_success);
  r.read("baseline", a.baseline);
  r.read("baseline_config", a.baseline_config);
  r.read("baseline_format", a.baseline_format);
  r.read("accuracy_margin", a.accuracy_margin);
  r.read("cost_margin", a.cost_margin);
  r.read("strict", a.strict);
  r.read("allow_missing_baseline", a.allow_missing_baseline);
  r.read("anchor", a.anchor);
  r.read("anchor_accuracy_margin", a.anchor_accuracy_margin);
  r.read("anchor_cost_margin", a.anchor_cost_margin);
  r.read("reprice", a.reprice);
  r.read("as_of", a.as_of);
  r.read("gating_mode", a.gating_mode);
  r.read("informational", a.informational);
  r.read("pricing_file", a.pricing_file);
  return finish<CliCommand>(r, std::move(a));
}

Result<CliCommand> read_ci(ValueReader& r) {
  CiArgs a;
  r.read("files", a.files);
  r.read("format", a.format);
  r.read("min_acc", a.min_acc);
  r.read("max_cost_per_success", a.max_cost_per_success);
  r.read("config", a.config);
  r.read("baseline", a.baseline);
  r.read("baseline_file", a.baseline_file);
  r.read("baseline_suite", a.baseline_suite);
  r.read("baseline_config", a.baseline_config);
  r.read("accuracy_margin", a.accuracy_margin);
  r.read("cost_margin", a.cost_margin);
  r.read("strict", a.strict);
  r.read("save_baseline", a.save_baseline);
  r.read("baseline_strategy", a.baseline_strategy);
  r.read("min_trials", a.min_trials);
  r.read("expected_tasks", a.expected_tasks);
  r.read("status_file", a.status_file);
  r.read("pr_comment", a.pr_comment);
  r.read("report", a.report);
  r.read("reprice", a.reprice);
  r.read("as_of", a.as_of);
  r.read("gating_mode", a.gating_mode);
  r.read("informational", a.informational);
  r.read("pricing_file", a.pricing_file);
  return finish<CliCommand>(r, std::move(a));
}

Result<CliCommand> read_pricing(ValueReader& r) {
  PricingArgs a;
  r.read("file", a.file);
  r.read("sync", a.sync);
  r.read("source", a.source);
  r.read("as_of", a.as_of);
  r.read("json", a.json);
  return finish<CliCommand>(r, std::move(a));
}

Result<CliCommand> read_pricing_gpu(ValueReader& r) {
  PricingGpuArgs a;
  r.read("cluster", a.cluster);
  r.read("model", a.model);
  r.read("hourly_cost", a.hourly_cost);
  r.read("tokens_per_sec", a.tokens_per_sec);
  r.read("utilization", a.utilization);
  r.read("provider", a.provider);
  r.read("file", a.file);
  return finish<CliCommand>(r, std::move(a));
}

Result<CliCommand> read_pricing_set(ValueReader& r) {
  PricingSetArgs a;
  r.read("model", a.model);
  r.read("provider", a.provider);
  r.read("prompt", a.prompt);
  r.read("completion", a.completion);
  r.read("cached", a.cached);
  r.read("reasoning", a.reasoning);
  r.read("context", a.context);
  r.read("file", a.file);
  return finish<CliCommand>(r, std::move(a));
}

Result<CliCommand> read_watch(ValueReader& r) {
  WatchArgs a;
  r.read("results", a.results);
  r.read("command", a.command);
  r.read("reference", a.reference);
  r.read("min_acc", a.min_acc);
  r.read("max_cost_per_success", a.max_cost_per_success);
  r.read("max_spend", a.max_spend);
  r.read("reference_format", a.reference_format);
  r.read("baseline_config", a.baseline_config);
  r.read("config", a.config);
  r.read("format", a.format);
  r.read("total_tasks", a.total_tasks);
  r.read("alpha", a.alpha);
  r.read("min_tasks", a.min_tasks);
  r.read("stop_when_better", a.stop_when_better);
  r.read("interval", a.interval);
  r.read("json", a.json);
  r.read("status_file", a.status_file);
  return finish<CliCommand>(r, std::move(a));
}

Result<BaselineCommand> read_baseline_command(std::string_view name, ValueReader& r) {
  if (name == "save") {
    BaselineSaveArgs a;
    r.read("results", a.results);
    r.read("sha", a.sha);
    r.read("format", a.format);
    r.read("strategy", a.strategy);
    r.read("min_trials", a.min_trials);
    r.read("status_file", a.status_file);
    r.read("expected_tasks", a.expected_tasks);
    r.read_store(a.store);
    return finish<BaselineCommand>(r, std::move(a));
  }
  if (name == "fetch") {
    BaselineFetchArgs a;
    r.read("out", a.out);
    r.read("base", a.base);
    r.read("combine", a.combine);
    r.read("max_depth", a.max_depth);
    r.read("pinned", a.pinned);
    r.read("allow_missing", a.allow_missing);
    r.read_store(a.store);
    return finish<BaselineCommand>(r, std::move(a));
  }
  if (name == "promote") {
    BaselinePromoteArgs a;
    r.read("from_sha", a.from_sha);
    r.read("to", a.to);
    r.read("from_suite", a.from_suite);
    r.read_store(a.store);
    return finish<BaselineCommand>(r, std::move(a));
  }
  if (name == "pin") {
    BaselinePinArgs a;
    r.read("sha", a.sha);
    r.read_store(a.store);
    return finish<BaselineCommand>(r, std::move(a));
  }
  if (name == "list") {
    BaselineListArgs a;
    r.read_store(a.store);
    return finish<BaselineCommand>(r, std::move(a));
  }
  if (name == "prune") {
    BaselinePruneArgs a;
    r.read("keep", a.keep);
    r.read("dry_run", a.dry_run);
    r.read_store(a.store);
    return finish<BaselineCommand>(r, std::move(a));
  }
  if (name == "show") {
    BaselineShowArgs a;
    r.read("reference", a.reference);
    r.read("json", a.json);
    r.read_store(a.store);
    return finish<BaselineCommand>(r, std::move(a));
  }
  if (name == "diff") {
    BaselineDiffArgs a;
    r.read("sha_a", a.sha_a);
    r.read("sha_b", a.sha_b);
    r.read("config", a.config);
    r.read("accuracy_margin", a.accuracy_margin);
    r.read("cost_margin", a.cost_margin);
    r.read_store(a.store);
    return finish<BaselineCommand>(r, std::move(a));
  }
  return Error{"the subcommand '" + std::string(name) + "' wasn't recognized"};
}

Result<CliCommand> read_baseline(ParsedCommand& parsed) {
  if (parsed.subcommand.empty()) {
    return Error{"a subcommand is required but one was not provided"};
  }
  ParsedCommand& sub = parsed.subcommand.front();
  ValueReader reader(sub);
  Result<BaselineCommand> command = read_baseline_command(sub.name, reader);
  if (!command.ok()) return command.error();
  return CliCommand(BaselineArgs{std::move(*command)});
}

Result<CliCommand> read_prune_suite(ValueReader& r) {
  PruneSuiteArgs a;
  r.read("eval_files", a.eval_files);
  r.read("out", a.out);
  r.read("min_pass", a.min_pass);
  r.read("max_pass", a.max_pass);
  r.read("by_entropy", a.by_entropy);
  r.read("min_trials", a.min_trials);
  r.read("format", a.format);
  r.read("json", a.json);
  return finish<CliCommand>(r, std::move(a));
}

}  // namespace

Result<CliCommand> read_subcommand_args(ParsedCommand parsed) {
  if (parsed.subcommand.empty()) {
    return Error{"a subcommand is required but one was not provided"};
  }
  ParsedCommand& sub = parsed.subcommand.front();
  ValueReader reader(sub);
  const std::string_view name = sub.name;
  if (name == "analyze") return read_analyze(reader);
  if (name == "gate") return read_gate(reader);
  if (name == "ci") return read_ci(reader);
  if (name == "pricing") return read_pricing(reader);
  if (name == "pricing:gpu") return read_pricing_gpu(reader);
  if (name == "pricing:set") return read_pricing_set(reader);
  if (name == "watch") return read_watch(reader);
  if (name == "baseline") return read_baseline(sub);
  if (name == "prune-suite") return read_prune_suite(reader);
  return Error{"the subcommand '" + std::string(name) + "' wasn't recognized"};
}

}  // namespace quarvel
