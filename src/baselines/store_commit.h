// Changing the baselines branch: one commit per call, built with git's plumbing on a temporary
// index (the user's checkout, index and current branch are never touched), pushed without force,
// and rebuilt on the new tip when another writer pushed first.
//
//   Result<std::string> commit = commit_store_changes(
//       store, StoreFileChange{pinned_record_path(store.suite), pinned_baseline_text(sha, now)},
//       {}, pin_commit_message(store.suite, sha));
//   Result<SavedBaseline> saved = save_baseline_record(trials, "HEAD", {.store = {...}});
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "baselines/baseline_record.h"
#include "baselines/baseline_store.h"
#include "common/result.h"
#include "trials/trial.h"

namespace quarvel {

// Pushes made before giving up; a refused push is followed by a short random wait.
inline constexpr int kStorePushAttempts = 6;
// The wait after a refused push grows from tens of milliseconds to about a second: its ceiling
// starts at kFirstPushWaitCeiling and triples with every refusal up to kPushWaitCeilingLimit, and
// the wait is drawn evenly from the upper three quarters of it. An attempt holds the branch tip
// for as long as a fetch and a push take; the waits spread the attempts of writers that collided
// over a few seconds, enough for eight writers saving at once in separate clones to all land.
inline constexpr std::chrono::microseconds kFirstPushWaitCeiling{100'000};
inline constexpr std::chrono::microseconds kPushWaitCeilingLimit{1'000'000};
// The commit identity when the repository configures none.
inline constexpr std::string_view kFallbackAuthorName = "quarvel";
inline constexpr std::string_view kFallbackAuthorEmail = "quarvel@users.noreply.invalid";
// Temporary index folders: this prefix and 6 random letters and digits.
inline constexpr std::string_view kTempIndexPrefix = "quarvel-baseline-";

// A file to write on the branch: `path` from the branch's root with "/" separators, `content`
// written unchanged (mode 100644).
struct StoreFileChange {
  std::string path;
  std::string content;
};

struct BaselineSaveOptions {
  std::optional<std::uint64_t> expected_tasks;
  StoreOptions store;
  std::optional<BaselineProvenance> provenance;
  std::optional<bool> complete;
};

struct SavedBaseline {
  BaselineRecord record;  // as written; `raw_object` the written object
  std::string path;       // "suites/<suite>/<sha>.json"
  std::string commit;     // the new commit on the store branch
};

// The wait after the `refused_pushes`-th refused push (1 or more) before the next attempt, with
// `random_bits` (evenly drawn) choosing where in the upper three quarters of the ceiling it
// falls. Writers that lost a race together thus spread out instead of colliding again in step.
std::chrono::microseconds push_retry_wait(int refused_pushes, std::uint32_t random_bits);

// Makes one commit on the branch tip (a first, parentless commit when the branch does not exist)
// that adds or replaces `add` and removes `remove`, pushes it to refs/heads/<branch> without
// force and points the mirror ref at it; returns its id. A refused push starts a new attempt
// from a fresh fetch after push_retry_wait, up to 6 in all, then fails with "Could not push to
// {branch} after 6 attempts: {git's text}". Any other failure ends the call at once with its
// text. The temporary index folder of an attempt is removed when the attempt ends, however it
// ends.
Result<std::string> commit_store_changes(const BaselineStore& store,
                                         const std::optional<StoreFileChange>& add,
                                         const std::vector<std::string>& remove,
                                         std::string_view message);

// Builds the record of `trials` for `commit` (resolved to its full id first) and commits it as
// "suites/<suite>/<sha>.json" with the message "baseline(<suite>): <12 digits>", replacing an
// earlier record of the same commit. The run address is stored as an address is shown
// (redact_address_credentials, common/http.h): the branch may be public, and CI_JOB_URL or
// GITHUB_SERVER_URL may carry a password.
Result<SavedBaseline> save_baseline_record(std::span<const EvalTrial> trials,
                                           std::string_view commit,
                                           const BaselineSaveOptions& options);

// One step of collecting the save times of a suite's records: the (sha, "createdAt") pair of the
// record of `sha`, or that record's read failure, which ends the collection.
Result<std::pair<std::string, std::string>> next_record_created_at(const BaselineStore& store,
                                                                   const std::string& sha);

}  // namespace quarvel
