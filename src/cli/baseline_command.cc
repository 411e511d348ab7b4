// The `baseline` dispatcher and the subcommands that bring runs into the store or out of it:
// save, fetch, promote and pin.
#include "cli/baseline_command.h"

#include <string>
#include <utility>
#include <variant>

#include "baselines/baseline_record.h"
#include "baselines/nearest_baselines.h"
#include "baselines/save_guards.h"
#include "baselines/store_commit.h"
#include "baselines/store_utils.h"
#include "cli/load_inputs.h"
#include "cli/output.h"
#include "common/file_io.h"
#include "common/json_writer.h"
#include "common/style.h"
#include "common/time_text.h"

namespace quarvel {
namespace {

constexpr std::string_view kSaveTitle = "Baseline save failed";
constexpr std::string_view kFetchTitle = "Baseline fetch failed";
constexpr std::string_view kPromoteTitle = "Baseline promote failed";
constexpr std::string_view kPinTitle = "Baseline pin failed";

using detail::print_baseline_failure;

// Wraps the text in double quotes with no escaping of quotes inside it, so a suite "main" is shown
// as "main" with its quotes.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

// An empty task id counts as absent, so only a trial with a non-empty id makes this true; an empty
// span gives false.
bool any_task_id(std::span<const EvalTrial> trials) {
  for (const EvalTrial& trial : trials) {
    if (trial.task_id && !trial.task_id->empty()) return true;
  }
  return false;
}

// The separator goes only between elements: {"a", "b"} with ", " gives "a, b", and an empty vector
// gives an empty string.
std::string join_texts(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  return out;
}

// One overload per subcommand record, chosen by std::visit from the alternative the variant holds;
// each returns the process exit code. A variant alternative without a matching overload here does
// not compile.
struct BaselineRunner {
  int operator()(const BaselineSaveArgs& args) const { return run_baseline_save(args); }
  int operator()(const BaselineFetchArgs& args) const { return run_baseline_fetch(args); }
  int operator()(const BaselinePromoteArgs& args) const { return run_baseline_promote(args); }
  int operator()(const BaselinePinArgs& args) const { return run_baseline_pin(args); }
  int operator()(const BaselineListArgs& args) const { return run_baseline_list(args); }
  int operator()(const BaselinePruneArgs& args) const { return run_baseline_prune(args); }
  int operator()(const BaselineShowArgs& args) const { return run_baseline_show(args); }
  int operator()(const BaselineDiffArgs& args) const { return run_baseline_diff(args); }
};

}  // namespace

namespace detail {

// Prints the formatted failure to standard error and returns 1, so callers can return its result
// directly as their exit code.
int print_baseline_failure(std::string_view title, std::string_view text) {
  print_err_line(format_failure(title, text));
  return 1;
}

int print_baseline_failure(std::string_view title, const Error& error) {
  print_err_line(format_failure(title, error));
  return 1;
}

}  // namespace detail

int run_baseline_command(BaselineArgs args) { return std::visit(BaselineRunner{}, args.command); }

// Copies only remote, branch and suite; every other StoreOptions field keeps its default.
StoreOptions store_options_of(const StoreArgs& args) {
  StoreOptions options;
  options.remote = args.remote;
  options.branch = args.branch;
  options.suite = args.suite;
  return options;
}

// The run URL is built only when all three variables are non-empty: server S, repository o/r and
// run id 42 give "S/o/r/actions/runs/42". If any one is missing, the result is CI_JOB_URL, or
// nothing when that is unset too.
std::optional<std::string> detect_ci_run_url() {
  std::optional<std::string> server = read_nonempty_env("GITHUB_SERVER_URL");
  std::optional<std::string> repository = read_nonempty_env("GITHUB_REPOSITORY");
  std::optional<std::string> run_id = read_nonempty_env("GITHUB_RUN_ID");
  if (server && repository && run_id) {
    return *server + "/" + *repository + "/actions/runs/" + *run_id;
  }
  return read_nonempty_env("CI_JOB_URL");
}

// Builds a pretty JSON array with one trial per element at depth 1. While `text` is still just
// "[", its size is 1, which marks the first element so that only later ones get a leading comma.
// Two trials give "[\n  {...},\n  {...}\n]", and no trials give "[]".
std::string trial_array_text(std::span<const EvalTrial> trials) {
  if (trials.empty()) return "[]";
  std::string text = "[";
  for (const EvalTrial& trial : trials) {
    text += text.size() == 1 ? "\n  " : ",\n  ";
    write_json_text(text, serialize_trial(trial), /*pretty=*/true, JsonNumberForm::kEcmaScript,
                    /*depth=*/1);
  }
  text += "\n]";
  return text;
}

int run_baseline_save(const BaselineSaveArgs& args) {
  std::optional<std::vector<EvalTrial>> loaded =
      load_command_trials(std::span(&args.results, 1), args.format, kSaveTitle);
  // load_command_trials has already printed the failure under kSaveTitle.
  if (!loaded) return 1;  // the failure is printed
  const std::vector<EvalTrial> trials = std::move(*loaded);

  SaveGuards guards;
  guards.min_trials = args.min_trials;
  guards.expected_tasks = args.expected_tasks;
  // The status file is read before any guard runs, and a read error stops the save. Its
  // completeness is then handed to the guards with its path.
  if (args.status_file) {
    Result<std::optional<JsonValue>> complete = read_status_file_complete(*args.status_file);
    if (!complete.ok()) return print_baseline_failure(kSaveTitle, complete.error());
    guards.status_file = *args.status_file;
    guards.status_complete = StatusCompleteness::from(*complete);
  }
  // Any refusal text stops the save before anything is written to the store.
  if (std::optional<std::string> refusal = check_save_guards(trials, guards)) {
    return print_baseline_failure(kSaveTitle, *refusal);
  }
  // A warning only: the save still goes ahead.
  if (!any_task_id(trials)) {
    print_err_line(paint_text(kYellow,
                              "⚠️ No trial has a taskId; paired comparisons against this baseline "
                              "will not be possible."));
  }

  // An explicit sha wins; otherwise the detected commit is used, and failing that the default head
  // ref text.
  std::string commit;
  if (args.sha) {
    commit = *args.sha;
  } else {
    commit = detect_commit_sha().value_or(std::string(default_head_ref()));
  }

  BaselineSaveOptions options;
  options.store = store_options_of(args.store);
  options.provenance = BaselineProvenance{.strategy = args.strategy,
                                          .event = read_nonempty_env("GITHUB_EVENT_NAME"),
                                          .ref = read_nonempty_env("GITHUB_REF"),
                                          .run_url = detect_ci_run_url()};
  // Marked complete whenever a status file was given; this line is reached only after the guards
  // accepted it.
  if (args.status_file) options.complete = true;
  options.expected_tasks = args.expected_tasks;

  Result<SavedBaseline> saved = save_baseline_record(trials, commit, options);
  if (!saved.ok()) return print_baseline_failure(kSaveTitle, saved.error());
  print_out_line(paint_text(kGreen, "✔ Saved " + std::to_string(trials.size()) +
                                        " trials as baseline for " + short_sha(saved->record.sha) +
                                        " → " + terminal_safe(args.store.branch) + ":" +
                                        terminal_safe(saved->path)));
  return 0;
}

int run_baseline_fetch(const BaselineFetchArgs& args) {
  BaselineFetchOptions options;
  options.store = store_options_of(args.store);
  options.base = args.base;
  options.combine = args.combine;
  options.max_depth = args.max_depth;
  options.pinned = args.pinned;
  Result<FetchedBaselines> found = fetch_nearest_baselines(options);
  if (!found.ok()) return print_baseline_failure(kFetchTitle, found.error());
  // Warnings are printed before any failure check, so they appear even when the fetch then fails.
  for (const std::string& warning : found->warnings) {
    print_err_line(paint_text(kYellow, "⚠️ " + terminal_safe(warning)));
  }
  // Not a missing baseline: one exists, and the checkout cannot tell which.
  if (found->history_missing) return print_baseline_failure(kFetchTitle, *found->history_missing);

  // No records is an error unless missing baselines are allowed. In that case it becomes a warning
  // with exit code 0, and no output file is written. The message names the pinned case, or the
  // search depth and base commit, with "HEAD" when no base commit was reported.
  if (found->records.empty()) {
    std::string message;
    if (args.pinned) {
      message = "No pinned baseline.";
    } else {
      message = "No baseline found within " + std::to_string(args.max_depth) + " commits of " +
                (found->base_commit ? short_sha(*found->base_commit) : std::string("HEAD")) + ".";
    }
    if (!args.allow_missing) return print_baseline_failure(kFetchTitle, message);
    print_err_line(paint_text(kYellow, "⚠️ " + message + " Continuing without one."));
    return 0;
  }

  // The output file is written only when at least one record was found. It receives the combined
  // trials of all fetched records.
  if (Result<void> written = write_file_atomic(args.out, trial_array_text(found->trials),
                                               {.flush_buffered_output = flush_out});
      !written.ok()) {
    return print_baseline_failure(kFetchTitle, written.error());
  }
  print_out_line(paint_text(kGreen, "✔ Wrote " + std::to_string(found->trials.size()) +
                                        " baseline trials from " +
                                        join_texts(collect_short_shas(found->records), ", ") +
                                        " → " + terminal_safe(args.out)));
  return 0;
}

// Reads the record saved for from_sha in a source suite and saves its trials again as the baseline
// for `to` in the store's own suite.
int run_baseline_promote(const BaselinePromoteArgs& args) {
  StoreOptions source_options = store_options_of(args.store);
  // Without a source suite given, the source is the store suite plus "-pending": suite "main"
  // reads from "main-pending".
  source_options.suite = args.from_suite.value_or(args.store.suite + "-pending");
  Result<BaselineStore> source = resolve_baseline_store(source_options);
  if (!source.ok()) return print_baseline_failure(kPromoteTitle, source.error());

  Result<bool> exists = sync_store_ref(*source);
  if (!exists.ok()) return print_baseline_failure(kPromoteTitle, exists.error());
  // A false result means the baselines branch does not exist yet, which is distinct from a sync
  // error.
  if (!*exists) {
    return print_baseline_failure(kPromoteTitle,
                                  "No baselines branch " + quoted(args.store.branch) + " yet.");
  }
  // from_sha is resolved within the source store's working directory before the record is read.
  Result<std::string> from = resolve_commit_sha(source->working_directory, args.from_sha);
  if (!from.ok()) return print_baseline_failure(kPromoteTitle, from.error());
  Result<BaselineRecord> record = read_baseline_record(*source, *from);
  // Whatever the read error is, the message reports no results for that commit in the source
  // suite.
  if (!record.ok()) {
    return print_baseline_failure(kPromoteTitle, "No results saved for " + short_sha(*from) +
                                                     " in suite " + quoted(source->suite) + ".");
  }

  BaselineSaveOptions options;
  options.store = store_options_of(args.store);
  // The strategy is always "promote-pr"; event, ref and run URL carry over only when the source
  // record has provenance. Completeness and expected tasks are always copied.
  BaselineProvenance provenance;
  provenance.strategy = "promote-pr";
  if (record->provenance) {
    provenance.event = record->provenance->event;
    provenance.ref = record->provenance->ref;
    provenance.run_url = record->provenance->run_url;
  }
  options.provenance = std::move(provenance);
  options.complete = record->complete;
  options.expected_tasks = record->expected_tasks;

  Result<SavedBaseline> saved = save_baseline_record(record->trials, args.to, options);
  if (!saved.ok()) return print_baseline_failure(kPromoteTitle, saved.error());
  print_out_line(paint_text(kGreen, "✔ Promoted " + short_sha(args.from_sha) +
                                        " → baseline for " + short_sha(saved->record.sha) + " (" +
                                        std::to_string(saved->record.trial_count) + " trials)"));
  return 0;
}

int run_baseline_pin(const BaselinePinArgs& args) {
  Result<BaselineStore> store = resolve_baseline_store(store_options_of(args.store));
  if (!store.ok()) return print_baseline_failure(kPinTitle, store.error());
  Result<std::vector<std::string>> listed = list_suite_baselines(*store);
  if (!listed.ok()) return print_baseline_failure(kPinTitle, listed.error());

  const std::string* match = nullptr;
  // The first listed sha that starts with the given text is pinned, so a short prefix matching
  // several baselines picks whichever the listing returns first. An empty sha never matches and
  // fails.
  if (!args.sha.empty()) {
    for (const std::string& sha : *listed) {
      if (sha.starts_with(args.sha)) {
        match = &sha;
        break;
      }
    }
  }
  if (match == nullptr) {
    return print_baseline_failure(kPinTitle, "No saved baseline for " + args.sha + " in suite " +
                                                 quoted(args.store.suite) + ".");
  }

  // One file change writes the pin record for the suite, holding the matched full sha and the
  // current time; it is committed with the suite's pin message.
  const StoreFileChange pinned{pinned_record_path(store->suite),
                               pinned_baseline_text(*match, format_now_rfc3339())};
  Result<std::string> commit =
      commit_store_changes(*store, pinned, {}, pin_commit_message(store->suite, *match));
  if (!commit.ok()) return print_baseline_failure(kPinTitle, commit.error());
  print_out_line(paint_text(kGreen, "✔ Pinned " + short_sha(*match) +
                                        " as the anchor baseline for suite " +
                                        quoted(store->suite)));
  return 0;
}

}  // namespace quarvel
