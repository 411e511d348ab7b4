/*
 * Writes commits to the baselines branch without touching the user's checkout. Each attempt syncs
 * the store ref, reads its tip into a throwaway index, stages the change, writes a tree and a
 * commit, and pushes without force. commit_store_changes repeats attempts after random, growing
 * waits while pushes are refused, and moves the local store ref only after a push lands.
 * save_baseline_record builds a record from trials and commits it this way; next_record_created_at
 * reads one record's save time.
 */
#include "baselines/store_commit.h"

#include <algorithm>
#include <cerrno>
#include <random>

#include "baselines/git_runner.h"
#include "common/file_io.h"
#include "common/http.h"
#include "common/interrupt.h"
#include "common/temp_dir.h"
#include "common/time_text.h"

namespace quarvel {
namespace {

// Given with -c to the push alone, so the repository's own configuration is left unchanged.
constexpr std::string_view kPushBigFileThreshold = "core.bigFileThreshold=16m";

// The environment pairs that stand in for an identity the repository does not configure.
std::vector<EnvVar> fallback_identity(const std::string& working_directory) {
  // Each missing or empty setting is filled separately: a repository with only user.name
  // configured gets just the fallback email pair. The variables override git's configuration for
  // the commands that receive them.
  std::vector<EnvVar> env;
  const std::optional<std::string> name =
      run_git_optional(working_directory, {"config", "user.name"});
  if (!name || name->empty()) {
    env.push_back({"GIT_AUTHOR_NAME", std::string(kFallbackAuthorName)});
    env.push_back({"GIT_COMMITTER_NAME", std::string(kFallbackAuthorName)});
  }
  const std::optional<std::string> email =
      run_git_optional(working_directory, {"config", "user.email"});
  if (!email || email->empty()) {
    env.push_back({"GIT_AUTHOR_EMAIL", std::string(kFallbackAuthorEmail)});
    env.push_back({"GIT_COMMITTER_EMAIL", std::string(kFallbackAuthorEmail)});
  }
  return env;
}

enum class AttemptEnd { kPushed, kPushRefused };

// Only the field that matches `end` is filled; the other keeps its default.
struct AttemptOutcome {
  AttemptEnd end = AttemptEnd::kPushed;
  std::string commit;      // kPushed
  Error push_error;        // kPushRefused
};

// One fetch, build, push cycle. The temporary index folder lives exactly as long as the call.
Result<AttemptOutcome> attempt_commit(const BaselineStore& store,
                                      const std::optional<StoreFileChange>& add,
                                      const std::vector<std::string>& remove,
                                      std::string_view message,
                                      const std::vector<EnvVar>& identity) {
  const std::string& dir = store.working_directory;
  // A true result means the branch exists and its tip becomes the parent; false leads to a first,
  // parentless commit.
  Result<bool> exists = sync_store_ref(store);
  if (!exists.ok()) return exists.error();
  std::optional<std::string> parent;
  if (*exists) {
    Result<std::string> tip = run_git(dir, {"rev-parse", std::string(kStoreRef)});
    if (!tip.ok()) return tip.error();
    parent = std::move(tip).value();
  }

  Result<TempDir> temp = TempDir::create(kTempIndexPrefix);
  if (!temp.ok()) {
    return temp.error().with_context("Could not create a temporary index directory");
  }
  std::vector<EnvVar> with_index = identity;
  // Only the index commands get this variable; hash-object writes straight into the object store
  // and commit-tree reads the tree id, so neither needs the index.
  with_index.push_back({"GIT_INDEX_FILE", temp->path() + "/index"});

  // Starting from the parent's tree keeps every other file on the branch; --empty gives a new
  // branch's first commit only the change.
  Result<std::string> read = parent ? run_git(dir, {"read-tree", *parent}, std::nullopt, with_index)
                                    : run_git(dir, {"read-tree", "--empty"}, std::nullopt, with_index);
  if (!read.ok()) return read.error();
  if (add) {
    Result<std::string> blob = run_git(dir, {"hash-object", "-w", "--stdin"}, add->content);
    if (!blob.ok()) return blob.error();
    // A path already in the tree gets the new blob, so saving a record for the same commit again
    // replaces the file.
    Result<std::string> added = run_git(
        dir, {"update-index", "--add", "--cacheinfo", "100644," + *blob + "," + add->path},
        std::nullopt, with_index);
    if (!added.ok()) return added.error();
  }
  for (const std::string& path : remove) {
    Result<std::string> removed =
        run_git(dir, {"update-index", "--force-remove", path}, std::nullopt, with_index);
    if (!removed.ok()) return removed.error();
  }
  Result<std::string> tree = run_git(dir, {"write-tree"}, std::nullopt, with_index);
  if (!tree.ok()) return tree.error();

  // The parent is the tip read at this attempt's sync, so the push is a fast-forward only when no
  // other writer moved the branch since; otherwise the remote refuses it.
  std::vector<std::string> commit_args = {"commit-tree", *tree};
  if (parent) {
    commit_args.push_back("-p");
    commit_args.push_back(*parent);
  }
  commit_args.push_back("-m");
  commit_args.emplace_back(message);
  Result<std::string> commit = run_git(dir, commit_args, std::nullopt, identity);
  if (!commit.ok()) return commit.error();

  // Large records are sent whole: a delta search between two records of hundreds of megabytes
  // costs git more time and memory than the push itself, and records of different commits
  // rarely share enough to pay for it.
  Result<std::string> pushed =
      run_git(dir, {"-c", std::string(kPushBigFileThreshold), "push", "--quiet",
                    "--end-of-options", store.remote, *commit + ":refs/heads/" + store.branch});
  // Any push failure is reported as refused and retried; failures of the earlier steps end the
  // call at once.
  if (!pushed.ok()) {
    return AttemptOutcome{AttemptEnd::kPushRefused, std::string(), pushed.error()};
  }
  return AttemptOutcome{AttemptEnd::kPushed, std::move(commit).value(), Error{}};
}

}  // namespace

std::chrono::microseconds push_retry_wait(int refused_pushes, std::uint32_t random_bits) {
  std::chrono::microseconds ceiling = kFirstPushWaitCeiling;
  // The loop stops once the ceiling reaches the limit, so it cannot overflow. Ceilings: refusal 1
  // gives 100000 µs, 2 gives 300000, 3 gives 900000, 4 gives 2700000, which is capped to 1000000.
  for (int i = 1; i < refused_pushes && ceiling < kPushWaitCeilingLimit; ++i) ceiling *= 3;
  ceiling = std::min(ceiling, kPushWaitCeilingLimit);
  // From a quarter of the ceiling to the ceiling, random_bits / 2^32 of the way.
  const std::uint64_t shortest = static_cast<std::uint64_t>(ceiling.count()) / 4;
  const std::uint64_t span = static_cast<std::uint64_t>(ceiling.count()) - shortest;
  // Because random_bits is below 2^32, offset is at most span, so the wait stays within the
  // ceiling. For refusal 3: shortest 225000, span 675000, random_bits 2^31 gives offset 337500 and
  // a wait of 562500 µs.
  const std::uint64_t offset = (static_cast<std::uint64_t>(random_bits) * (span + 1)) >> 32;
  return std::chrono::microseconds(static_cast<std::int64_t>(shortest + offset));
}

Result<std::string> commit_store_changes(const BaselineStore& store,
                                         const std::optional<StoreFileChange>& add,
                                         const std::vector<std::string>& remove,
                                         std::string_view message) {
  // Looked up once and used by every attempt.
  const std::vector<EnvVar> identity = fallback_identity(store.working_directory);
  // Seeded per call from the system's entropy, so that writers started at the same moment in
  // different processes draw different waits.
  std::mt19937 generator(std::random_device{}());
  Error last_push_error;
  for (int attempt = 1; attempt <= kStorePushAttempts; ++attempt) {
    // Each attempt fetches again, so a retry builds on the tip the winning writer pushed, not on
    // the stale parent.
    Result<AttemptOutcome> outcome = attempt_commit(store, add, remove, message, identity);
    if (!outcome.ok()) return outcome.error();
    if (outcome->end == AttemptEnd::kPushed) {
      // The local ref moves only after the remote accepted the commit.
      Result<std::string> moved = run_git(store.working_directory,
                                          {"update-ref", std::string(kStoreRef), outcome->commit});
      if (!moved.ok()) return moved.error();
      return std::move(outcome->commit);
    }
    last_push_error = std::move(outcome->push_error);
    // No wait follows the last refusal. Across 6 attempts the five waits have ceilings of 0.1,
    // 0.3, 0.9, 1 and 1 second.
    if (attempt < kStorePushAttempts) {
      const auto random_bits = static_cast<std::uint32_t>(generator());
      if (!sleep_unless_interrupted(push_retry_wait(attempt, random_bits))) {
        return Error{os_error_text(EINTR)};
      }
    }
  }
  // git and its transport show the push address in their own ways (ssh takes part of a password
  // that holds a "/" for the host).
  return redact_remote_credentials(store, last_push_error)
      .with_context("Could not push to " + store.branch + " after " +
                    std::to_string(kStorePushAttempts) + " attempts");
}

Result<SavedBaseline> save_baseline_record(std::span<const EvalTrial> trials,
                                           std::string_view commit,
                                           const BaselineSaveOptions& options) {
  Result<BaselineStore> store = resolve_baseline_store(options.store);
  if (!store.ok()) return store.error();
  // The full id is resolved first, so the record's sha and its path agree.
  Result<std::string> sha = resolve_commit_sha(store->working_directory, commit);
  if (!sha.ok()) return sha.error();

  SavedBaseline saved;
  BaselineRecord& record = saved.record;
  record.suite = store->suite;
  record.sha = std::move(sha).value();
  record.created_at = format_now_rfc3339();
  record.provenance = options.provenance;
  if (record.provenance && record.provenance->run_url) {
    record.provenance->run_url = redact_address_credentials(*record.provenance->run_url);
  }
  record.trial_count = trials.size();
  record.complete = options.complete;
  record.expected_tasks = options.expected_tasks;
  record.trials.reserve(trials.size());
  // Each trial is cloned, so the record owns copies that do not depend on the caller's span.
  for (const EvalTrial& trial : trials) record.trials.push_back(clone_trial(trial));
  // Built after every field is set, because this object, not the struct, is what gets written.
  record.raw_object = baseline_record_object(record);
  saved.path = record_path(record.suite, record.sha);

  // Only an addition, with no removals; the path depends on suite and sha alone, so the same
  // commit always maps to the same file.
  Result<std::string> made =
      commit_store_changes(*store, StoreFileChange{saved.path, record_file_text(record.raw_object)},
                           {}, save_commit_message(record.suite, record.sha));
  if (!made.ok()) return made.error();
  saved.commit = std::move(made).value();
  return saved;
}

Result<std::pair<std::string, std::string>> next_record_created_at(const BaselineStore& store,
                                                                   const std::string& sha) {
  Result<BaselineRecord> record = read_baseline_record(store, sha);
  if (!record.ok()) return record.error();
  // The whole record is read just for its save time, which is moved out before the record is
  // dropped.
  return std::make_pair(sha, std::move(record->created_at));
}

}  // namespace quarvel
