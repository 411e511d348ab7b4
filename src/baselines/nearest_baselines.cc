#include "baselines/nearest_baselines.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "baselines/git_runner.h"
#include "baselines/store_utils.h"
#include "common/http.h"
#include "common/number_text.h"

namespace quarvel {
namespace {

// The remote-tracking branch the target branch is fetched into ("origin/main").
std::string tracking_branch(const BaselineStore& store, const std::string& target) {
  return store.remote + "/" + target;
}

// The merge base of HEAD with the target branch as last fetched, or nothing when git finds none
// (in a shallow clone, when the clone ends before it).
std::optional<std::string> merge_base_with(const BaselineStore& store, const std::string& target) {
  return run_git_optional(store.working_directory, {"merge-base", "--end-of-options", "HEAD",
                                                    tracking_branch(store, target)});
}

bool is_shallow_clone(const BaselineStore& store) {
  const std::optional<std::string> shallow =
      run_git_optional(store.working_directory, {"rev-parse", "--is-shallow-repository"});
  return shallow && *shallow == "true";
}

// The remote as messages name it: an address's user part (a token, a password) hidden.
std::string shown_remote(const BaselineStore& store) {
  return redact_address_credentials(store.remote);
}

// git's error text on one line, as a reason within a sentence of ours; the remote's addresses
// hidden as the store's other failures hide them.
std::string git_reason(const BaselineStore& store, const Error& error) {
  const Error redacted = redact_remote_credentials(store, error);
  std::string reason;
  for (std::string_view line : git_output_lines(redacted.message)) {
    line = trim_white_space(line);
    if (line.empty()) continue;
    if (!reason.empty()) reason += ' ';
    reason += line;
  }
  return reason;
}

// Fetches from the store's remote, `option` (if any) before it and `refs` (refspecs or commit
// ids) after it; nothing when git succeeded, else its reason.
std::optional<std::string> fetch_from_remote(const BaselineStore& store,
                                             const std::vector<std::string>& refs,
                                             std::optional<std::string> option = std::nullopt) {
  std::vector<std::string> args = {"fetch", "--quiet", "--no-tags"};
  if (option) args.push_back(std::move(*option));
  args.insert(args.end(), {"--end-of-options", store.remote});
  args.insert(args.end(), refs.begin(), refs.end());
  Result<std::string> fetched = run_git(store.working_directory, args);
  if (fetched.ok()) return std::nullopt;
  return git_reason(store, fetched.error());
}

// Fetches `commits` more commits of history behind the clone's shallow boundary; nothing when
// git succeeded, else its reason.
std::optional<std::string> deepen_clone(const BaselineStore& store, std::uint64_t commits) {
  return fetch_from_remote(store, {}, "--deepen=" + std::to_string(commits));
}

// The reason given when fetching added no commit behind the boundary: the remote keeps the
// commit on no branch any more (a pull request's merge ref moved, a branch pushed anew), or is
// shallow itself.
std::string no_history_added_reason(const BaselineStore& store) {
  return "fetching more history from \"" + shown_remote(store) +
         "\" added none behind the checked-out commits (the remote keeps them on no branch "
         "any more, or is shallow itself)";
}

// The parents a commit's object names when the clone's shallow boundary hides them (the commit
// then shows no parent); nothing for any other commit or one git cannot read.
std::vector<std::string> hidden_parents(const BaselineStore& store, const std::string& commit) {
  const std::optional<std::string> shown = run_git_optional(
      store.working_directory, {"show", "--no-patch", "--format=%P", "--end-of-options", commit});
  if (!shown || !shown->empty()) return {};
  const std::optional<std::string> object =
      run_git_optional(store.working_directory, {"cat-file", "commit", commit});
  if (!object) return {};
  std::vector<std::string> parents;
  for (std::string_view line : git_output_lines(*object)) {
    if (line.empty()) break;  // the end of the header
    if (line.starts_with("parent ")) parents.emplace_back(line.substr(7));
  }
  return parents;
}

// The number of commits the clone holds behind HEAD and the target branch, as git prints it;
// nothing when git cannot count them (the target branch is not in the clone).
std::optional<std::string> count_history(const BaselineStore& store, const std::string& target) {
  return run_git_optional(store.working_directory, {"rev-list", "--count", "--end-of-options",
                                                    "HEAD", tracking_branch(store, target)});
}

// git reads --deepen as a signed 32-bit count.
constexpr std::uint64_t kMaxDeepening = 2147483647;

// What the search for a merge base hidden by the clone's shallow boundary came to: the merge
// base, or why the history that hides it could not be fetched; neither when the two have none.
struct MergeBaseSearch {
  std::optional<std::string> merge_base;
  std::optional<std::string> blocked;
};

// Deepens a shallow clone whose end hides the merge base of HEAD with `target` until the merge
// base shows: by `first_step` commits, then twice as many each round, so that a merge base n
// commits back takes about log2(n / first_step) fetches. Stops when the target branch is not in
// the clone or the clone holds the whole history (the two have no merge base), and is blocked
// when a fetch fails or a round adds nothing behind HEAD and the target (the remote has no more
// to give: a shallow remote, or a commit on none of its branches any more).
MergeBaseSearch deepen_to_merge_base(const BaselineStore& store, const std::string& target,
                                     std::uint64_t first_step) {
  std::optional<std::string> held = count_history(store, target);
  if (!held) return {};
  std::uint64_t step = std::clamp<std::uint64_t>(first_step, 1, kMaxDeepening);
  while (true) {
    if (std::optional<std::string> failure = deepen_clone(store, step)) {
      return {std::nullopt, std::move(failure)};
    }
    if (std::optional<std::string> merge_base = merge_base_with(store, target)) {
      return {std::move(merge_base), std::nullopt};
    }
    if (!is_shallow_clone(store)) return {};
    std::optional<std::string> now = count_history(store, target);
    if (!now || *now == *held) return {std::nullopt, no_history_added_reason(store)};
    held = std::move(now);
    step = std::min(step * 2, kMaxDeepening);
  }
}

// The merge base of a checked-out commit the shallow boundary cuts from its parents (a pull
// request's merge commit, fetched alone) with `target`, through its parents fetched by their
// ids: deepening cannot reach them once the commit is on no branch of the remote. The merge base
// of the commit is that of its parents taken together. `blocked` says why when the parents
// cannot be fetched.
MergeBaseSearch merge_base_through_parents(const BaselineStore& store, const std::string& target,
                                           const std::vector<std::string>& parents) {
  if (std::optional<std::string> failure = fetch_from_remote(store, parents)) {
    return {std::nullopt, std::move(failure)};
  }
  std::vector<std::string> merge_base = {"merge-base", "--end-of-options",
                                         tracking_branch(store, target)};
  merge_base.insert(merge_base.end(), parents.begin(), parents.end());
  return {run_git_optional(store.working_directory, merge_base), std::nullopt};
}

// The merge base of HEAD with `target` that a shallow clone's boundary hides: the clone is
// deepened until it shows; when that is blocked, a checked-out commit cut from its parents has
// them fetched by their ids.
MergeBaseSearch find_hidden_merge_base(const BaselineStore& store, const std::string& target,
                                       std::uint64_t first_step) {
  MergeBaseSearch search = deepen_to_merge_base(store, target, first_step);
  // Blocked, the clone is still shallow: HEAD itself may be cut from its parents.
  if (!search.blocked) return search;
  const std::vector<std::string> parents = hidden_parents(store, "HEAD");
  if (parents.empty()) return search;
  MergeBaseSearch through = merge_base_through_parents(store, target, parents);
  if (!through.merge_base && !through.blocked) return search;
  return through;
}

// The text of FetchedBaselines::history_missing, around git's reason.
std::string history_missing_text(const BaselineStore& store, std::string_view reason) {
  return "The checkout is shallow and the history needed to choose a baseline could not be "
         "fetched from \"" + shown_remote(store) + "\": " + std::string(reason) +
         ". Check out the full history (actions/checkout with fetch-depth: 0; GIT_DEPTH: 0 on "
         "GitLab CI) and run again.";
}

// The commit the walk starts from when no base is given; nothing, with `found.history_missing`
// set, when a shallow clone hides the merge base and the history that would show it cannot be
// fetched. A shallow clone that hides the merge base is deepened until it shows, first by `depth`
// commits: a pull request would otherwise walk from HEAD, into records on its own side, or past
// the target branch's records to older ones. A target branch that cannot be fetched is named in
// `found.warnings` and the walk starts at HEAD.
Result<std::optional<std::string>> default_base(const BaselineStore& store, std::uint64_t depth,
                                                FetchedBaselines& found) {
  std::optional<std::string> target = read_nonempty_env("GITHUB_BASE_REF");
  if (!target) target = read_nonempty_env("CI_MERGE_REQUEST_TARGET_BRANCH_NAME");
  // The target branch is kept as a remote-tracking branch ("origin/main"), which only a
  // configured remote has: from a remote given as an address or a path the walk starts at HEAD.
  if (target && !run_git_optional(store.working_directory,
                                  {"remote", "get-url", "--end-of-options", store.remote})) {
    target.reset();
  }
  if (target) {
    std::optional<std::string> failure = fetch_from_remote(
        store, {"+refs/heads/" + *target + ":refs/remotes/" + tracking_branch(store, *target)});
    if (failure) {
      found.warnings.push_back("The target branch \"" + *target +
                               "\" could not be fetched from \"" + shown_remote(store) + "\" (" +
                               *failure +
                               "); the baseline is searched from HEAD instead of the merge "
                               "base.");
    } else if (std::optional<std::string> merge_base = merge_base_with(store, *target)) {
      return std::optional<std::string>(std::move(*merge_base));
    } else if (is_shallow_clone(store)) {
      MergeBaseSearch search = find_hidden_merge_base(store, *target, depth);
      if (search.merge_base) return std::optional<std::string>(std::move(*search.merge_base));
      if (search.blocked) {
        found.history_missing = history_missing_text(store, *search.blocked);
        return std::optional<std::string>();
      }
    }
  }
  Result<std::string> head = run_git(store.working_directory, {"rev-parse", "HEAD"});
  if (!head.ok()) return head.error();
  return std::optional<std::string>(std::move(head).value());
}

// One walk of the first-parent history: the walked commits that have a record, in walk order,
// and the last walked commit when the history ended before `depth` commits.
struct Walk {
  std::vector<std::string> kept;
  std::optional<std::string> ended_at;
};

Walk walk_saved(std::uint64_t depth, const BaselineStore& store, const std::string& base,
                const std::unordered_set<std::string_view>& saved) {
  std::vector<std::string> commits = list_first_parent_commits(depth, store, base);
  Walk walk;
  if (!commits.empty() && commits.size() < depth) walk.ended_at = commits.back();
  for (std::string& commit : commits) {
    if (saved.contains(commit)) walk.kept.push_back(std::move(commit));
  }
  return walk;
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
  found.saved_count = listed->size();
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
  std::string base;
  if (options.base) {
    Result<std::string> given = resolve_commit_sha(store->working_directory, *options.base);
    if (!given.ok()) return given.error();
    base = std::move(given).value();
  } else {
    Result<std::optional<std::string>> chosen = default_base(*store, depth, found);
    if (!chosen.ok()) return chosen.error();
    if (!*chosen) return found;
    base = std::move(**chosen);
  }

  Walk walk = walk_saved(depth, *store, base, saved);
  if (walk.kept.size() < wanted && is_shallow_clone(*store)) {
    // A failed deepening changes nothing: the walk stays as it was.
    std::optional<std::string> failure = deepen_clone(*store, depth);
    if (!failure) walk = walk_saved(depth, *store, base, saved);
    // Records exist, but the walk ends where the clone does, short of any of them.
    if (walk.kept.empty() && walk.ended_at && !hidden_parents(*store, *walk.ended_at).empty()) {
      found.history_missing =
          history_missing_text(*store, failure ? *failure : no_history_added_reason(*store));
      return found;
    }
  }

  for (const std::string& commit : walk.kept) {
    if (found.records.size() == wanted) break;
    Result<BaselineRecord> record = read_baseline_record(*store, commit);
    if (!record.ok()) return record.error();
    found.records.push_back(std::move(record).value());
  }
  if (options.copy_trials) {
    for (const BaselineRecord& record : found.records) append_copies(found.trials, record.trials);
  }
  found.base_commit = std::move(base);
  return found;
}

}  // namespace quarvel
