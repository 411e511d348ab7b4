// Finding the saved baselines nearest to a commit along first-parent history, or the suite's
// pinned record.
//
//   Result<FetchedBaselines> found = fetch_nearest_baselines({.combine = 2, .store = {...}});
//   if (found.ok() && found->records.empty()) ...;   // nothing saved yet: not an error
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "baselines/baseline_record.h"
#include "baselines/baseline_store.h"
#include "common/result.h"
#include "trials/trial.h"

namespace quarvel {

inline constexpr std::uint64_t kDefaultFetchDepth = 500;

struct BaselineFetchOptions {
  std::optional<std::uint64_t> combine;    // records wanted; absent or 0 means 1
  std::optional<std::uint64_t> max_depth;  // first-parent commits walked; absent means 500
  StoreOptions store;
  std::optional<std::string> base;  // the commit to start from
  bool pinned = false;              // the pinned record only
  // False leaves FetchedBaselines::trials empty, for a caller that reads the records' own
  // trials: a copy of a million-trial record costs as much as reading it.
  bool copy_trials = true;
};

struct FetchedBaselines {
  std::vector<BaselineRecord> records;  // nearest commit first
  std::vector<EvalTrial> trials;        // copies of the records' trials, in record order (none
                                        // without `copy_trials`)
  // The commit the walk started from; in pinned mode the pinned record's "sha". Absent when the
  // suite has no records, (pinned) no pinned record, or with `history_missing`.
  std::optional<std::string> base_commit;
  std::size_t saved_count = 0;  // the records the suite holds, near or not
  // Why no record could be chosen although the suite has some: the clone is shallow and the
  // history the choice needs could not be fetched. Names git's reason (or that the remote gave
  // nothing more) and the remedy, a checkout of the full history. `records` is then empty.
  std::optional<std::string> history_missing;
  // What the caller should show on the way: a target branch that could not be fetched.
  std::vector<std::string> warnings;
};

// Without `base`, the walk starts at the merge base of HEAD with the CI target branch
// (GITHUB_BASE_REF, else CI_MERGE_REQUEST_TARGET_BRANCH_NAME) when the store's remote is a
// configured one, else at HEAD; a target branch that cannot be fetched is named in `warnings`.
// A shallow clone that hides that merge base is first deepened until it shows (by the depth,
// then twice as much each round); a checked-out commit that deepening cannot reach (a pull
// request's merge commit whose ref has moved on the remote) has its parents fetched by their
// ids. The walk starts at HEAD when the two have no merge base; when the merge base stays
// hidden, `history_missing` says why. A shallow clone that then shows fewer records than wanted
// is deepened by the depth once more and walked again; when that walk still ends at the clone's
// boundary without a record, `history_missing` says why.
// Failures: the store's texts, "Unknown commit ..." for a base that cannot be resolved, git's
// text when HEAD cannot be read, and the read failure of any wanted record.
Result<FetchedBaselines> fetch_nearest_baselines(const BaselineFetchOptions& options);

// The first-parent history from `base`, nearest first (`base` itself first), at most `depth`
// commits; just `base` when git cannot walk it. Never fails.
std::vector<std::string> list_first_parent_commits(std::uint64_t depth, const BaselineStore& store,
                                                   const std::string& base);

}  // namespace quarvel
