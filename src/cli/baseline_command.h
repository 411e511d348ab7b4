// `quarvel baseline`: save, fetch, promote, pin, list, prune, show and diff the baseline runs
// kept on the store branch of the repository under test.
//
//   int code = run_baseline_command(std::move(args));   // 0 on success, 1 on any failure
//
// Every failure is one red line "{title}: {text}" on standard error, the title naming the
// subcommand ("Baseline save failed", ...); results and success lines go to standard output.
// The subcommands that write (save, promote, pin, prune) make one commit on the store branch or
// none at all. Save, fetch, promote and pin live in baseline_command.cc; list, prune, show and
// diff in baseline_review.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "baselines/baseline_store.h"
#include "cli/cli_args.h"
#include "common/result.h"
#include "trials/trial.h"

namespace quarvel {

int run_baseline_command(BaselineArgs args);

int run_baseline_save(const BaselineSaveArgs& args);
int run_baseline_fetch(const BaselineFetchArgs& args);
int run_baseline_promote(const BaselinePromoteArgs& args);
int run_baseline_pin(const BaselinePinArgs& args);
int run_baseline_list(const BaselineListArgs& args);
int run_baseline_prune(const BaselinePruneArgs& args);
int run_baseline_show(const BaselineShowArgs& args);
int run_baseline_diff(const BaselineDiffArgs& args);

// The store options of the command line: the current directory, the given remote, branch and
// suite.
StoreOptions store_options_of(const StoreArgs& args);

// The address of the CI run: "{GITHUB_SERVER_URL}/{GITHUB_REPOSITORY}/actions/runs/{GITHUB_RUN_ID}"
// when all three are set and non-empty, else CI_JOB_URL when set and non-empty, else nothing.
std::optional<std::string> detect_ci_run_url();

// The file `fetch --out` writes: the trials in the trial JSON form (each written over the object
// it was read from) as one pretty JSON array, without a line feed after the closing bracket.
std::string trial_array_text(std::span<const EvalTrial> trials);

// What prune keeps and removes, both newest first (full commit ids).
struct BaselinePrunePlan {
  std::vector<std::string> kept;
  std::vector<std::string> removed;
};

// Splits the suite's records, given as (commit id, createdAt) pairs in listed order: newest
// first by createdAt compared byte by byte (equal times keep the listed order), the first
// min(keep, records) kept, and the pinned commit kept wherever it falls.
BaselinePrunePlan plan_baseline_prune(std::vector<std::pair<std::string, std::string>> records,
                                      std::uint64_t keep,
                                      const std::optional<std::string>& pinned_sha);

namespace detail {
// Prints "{title}: {text}" in red on standard error and gives the exit code 1.
int print_baseline_failure(std::string_view title, std::string_view text);
// The same for an error's message, whose own line feeds stay when it is multi-line.
int print_baseline_failure(std::string_view title, const Error& error);
}  // namespace detail

}  // namespace quarvel
