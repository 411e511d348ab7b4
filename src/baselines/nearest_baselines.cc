#include "baselines/nearest_baselines.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "baselines/git_runner.h"
#include "baselines/store_utils.h"

namespace quarvel {
namespace {

// The merge base of HEAD with the target branch as last fetched, or nothing when git finds none
// (in a shallow clone, when the clone ends before it).
std::optional<std::string> merge_base_with(const BaselineStore& store, const std::string& target) {
  return run_git_optional(store.working_directory,
                          {"merge-base", "--end-of-options", "HEAD", store.remote + "/" + target});
}

bool is_shallow_clone(const BaselineStore& store) {
  const std::optional<std::string> shallow =
      run_git_optional(store.working_directory, {"rev-parse", "--is-shallow-repository"});
  return shallow && *shallow == "true";
}

// Fetches `commits` more commits of history behind the clone's shallow boundary; false when the
// fetch failed.
bool deepen_clone(const BaselineStore& store, std::uint64_t commits) {
  return run_git_optional(store.working_directory,
                          {"fetch", "--quiet", "--no-tags", "--deepen=" + std::to_string(commits),
                           "--end-of-options", store.remote})
      .has_value();
}

// The number of commits the clone holds behind HEAD and the target branch, as git prints it;
// nothing when git cannot count them (the target branch is not in the clone).
std::optional<std::string> count_history(const BaselineStore& store, const std::string& target) {
  return run_git_optional(store.working_directory, {"rev-list", "--count", "--end-of-options",
                                                    "HEAD", store.remote + "/" + target});
}

// git reads --deepen as a signed 32-bit count.
constexpr std::uint64_t kMaxDeepening = 2147483647;

// Deepens a shallow clone whose end hides the merge base of HEAD with `target` until the merge
// base shows: by `first_step` commits, then twice as many each round, so that a merge base n
// commits back takes about log2(n / first_step) fetches. Gives up, with nothing, when the target
// branch is not in the clone, a fetch fails, the clone holds the whole history (the two have no
// merge base) or a round adds nothing behind HEAD and the target (the remote has no more to
// give: a shallow remote, or a branch pushed anew since the checkout).
std::optional<std::string> deepen_to_merge_base(const BaselineStore& store,
                                                const std::string& target,
                                                std::uint64_t first_step) {
  std::optional<std::string> held = count_history(store, target);
  if (!held) return std::nullopt;
  std::uint64_t step = std::clamp<std::uint64_t>(first_step, 1, kMaxDeepening);
  while (deepen_clone(store, step)) {
    if (std::optional<std::string> merge_base = merge_base_with(store, target)) return merge_base;
    if (!is_shallow_clone(store)) return std::nullopt;
    std::optional<std::string> now = count_history(store, target);
    if (!now || *now == *held) return std::nullopt;
    held = std::move(now);
    step = std::min(step * 2, kMaxDeepening);
  }
  return std::nullopt;
}

// The commit the walk starts from when no base is given. A shallow clone that hides the merge
// base is deepened until it shows, first by `depth` commits: a pull request would otherwise walk
// from HEAD, into records on its own side, or past the target branch's records to older ones.
Result<std::string> default_base(const BaselineStore& store, std::uint64_t depth) {
  std::optional<std::string> target = read_nonempty_env("GITHUB_BASE_REF");
  if (!target) target = read_nonempty_env("CI_MERGE_REQUEST_TARGET_BRANCH_NAME");
  if (target) {
    run_git_optional(store.working_directory,
                     {"fetch", "--quiet", "--no-tags", "--end-of-options", store.remote,
                      "+refs/heads/" + *target + ":refs/remotes/" + store.remote + "/" + *target});
    if (std::optional<std::string> merge_base = merge_base_with(store, *target)) {
      return std::move(*merge_base);
    }
    if (is_shallow_clone(store)) {
      if (std::optional<std::string> merge_base = deepen_to_merge_base(store, *target, depth)) {
        return std::move(*merge_base);
      }
    }
  }
  return run_git(store.working_directory, {"rev-parse", "HEAD"});
}

// The walked commits that have a record, in walk order.
std::vector<std::string> walk_saved(std::uint64_t depth, const BaselineStore& store,
                                    const std::string& base,
                                    const std::unordered_set<std::string_view>& saved) {
  std::vector<std::string> kept;
  for (std::string& commit : list_first_parent_commits(depth, store, base)) {
    if (saved.contains(commit)) kept.push_back(std::move(commit));
  }
  return kept;
}

void append_copies(std::vector<EvalTrial>& out, const std::vector<EvalTrial>& trials) {
  out.reserve(out.size() + trials.size());
  for (const EvalTrial& trial : trials) out.push_back(clone_trial(trial));
}

}  // namespace

std::vector<std::string> list_first_parent_commits(std::uint64_t depth, const BaselineStore& store,
                                                   const std::string& base) {
  Result<std::string> listed =
      run_git(store.working_directory, {"rev-list", "--first-parent",
                                        "--max-count=" + std::to_string(depth), "--end-of-options",
                                        base});
  if (!listed.ok()) return {base};
  std::vector<std::string> commits;
  for (std::string_view line : git_output_lines(*listed)) {
    if (!line.empty()) commits.emplace_back(line);
  }
  return commits;
}

Result<FetchedBaselines> fetch_nearest_baselines(const BaselineFetchOptions& options) {
  Result<BaselineStore> store = resolve_baseline_store(options.store);
  if (!store.ok()) return store.error();
  Result<std::vector<std::string>> listed = list_suite_baselines(*store);
  if (!listed.ok()) return listed.error();
  FetchedBaselines found;
  if (listed->empty()) return found;
  const std::unordered_set<std::string_view> saved(listed->begin(), listed->end());

  if (options.pinned) {
    std::optional<std::string> pinned = read_pinned_sha(*store);
    if (!pinned) return found;
    Result<BaselineRecord> record = read_baseline_record(*store, *pinned);
    if (!record.ok()) return record.error();
    if (options.copy_trials) append_copies(found.trials, record->trials);
    found.base_commit = record->sha;
    found.records.push_back(std::move(record).value());
    return found;
  }

  const std::uint64_t depth = options.max_depth.value_or(kDefaultFetchDepth);
  const std::uint64_t wanted = options.combine && *options.combine > 0 ? *options.combine : 1;
  Result<std::string> base = options.base
                                 ? resolve_commit_sha(store->working_directory, *options.base)
                                 : default_base(*store, depth);
  if (!base.ok()) return base.error();

  std::vector<std::string> kept = walk_saved(depth, *store, *base, saved);
  if (kept.size() < wanted && is_shallow_clone(*store)) {
    deepen_clone(*store, depth);
    kept = walk_saved(depth, *store, *base, saved);
  }

  for (const std::string& commit : kept) {
    if (found.records.size() == wanted) break;
    Result<BaselineRecord> record = read_baseline_record(*store, commit);
    if (!record.ok()) return record.error();
    found.records.push_back(std::move(record).value());
  }
  if (options.copy_trials) {
    for (const BaselineRecord& record : found.records) append_copies(found.trials, record.trials);
  }
  found.base_commit = std::move(base).value();
  return found;
}

}  // namespace quarvel
