#include "baselines/baseline_store.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "baselines/git_runner.h"
#include "baselines/store_utils.h"
#include "common/http.h"

namespace quarvel {
namespace {

bool is_suite_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// A value that git would read as an option.
Result<void> refuse_option_like(std::string_view what, std::string_view value) {
  if (!value.starts_with('-')) return Result<void>::success();
  return Error{"Invalid " + std::string(what) + " \"" + redact_address_credentials(value) +
               "\": it must not begin with \"-\"."};
}

std::string tree_path(std::string_view path) {
  std::string spec(kStoreRef);
  spec += ':';
  spec += path;
  return spec;
}

}  // namespace

bool is_full_sha(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<BaselineStore> resolve_baseline_store(const StoreOptions& options) {
  BaselineStore store;
  if (options.suite) {
    const std::string& suite = *options.suite;
    bool valid = !suite.empty();
    for (char c : suite) valid = valid && is_suite_character(c);
    if (!valid) {
      return Error{"Invalid suite name \"" + suite + "\" (letters, digits, . _ - only)."};
    }
    store.suite = suite;
  } else {
    store.suite = kDefaultSuite;
  }
  if (options.working_directory) {
    store.working_directory = *options.working_directory;
  } else {
    std::error_code error;
    std::filesystem::path here = std::filesystem::current_path(error);
    store.working_directory = error ? std::string(".") : here.string();
  }
  store.remote = options.remote ? *options.remote : std::string(kDefaultRemote);
  store.branch = options.branch ? *options.branch : std::string(kDefaultBranch);
  if (Result<void> ok = refuse_option_like("remote", store.remote); !ok.ok()) return ok.error();
  if (Result<void> ok = refuse_option_like("branch", store.branch); !ok.ok()) return ok.error();
  return store;
}

Result<bool> sync_store_ref(const BaselineStore& store) {
  const std::string refspec = "+refs/heads/" + store.branch + ":" + std::string(kStoreRef);
  const auto fetch = [&] {
    return run_git(store.working_directory,
                   {"fetch", "--quiet", "--no-tags", "--end-of-options", store.remote, refspec})
        .ok();
  };
  if (fetch()) return true;
  Result<std::string> heads = run_git(
      store.working_directory, {"ls-remote", "--heads", "--end-of-options", store.remote, store.branch});
  const std::string remote = redact_address_credentials(store.remote);
  if (!heads.ok()) return Error{"Cannot reach git remote \"" + remote + "\" to read baselines."};
  // ls-remote matches the pattern against the tail of every ref; only the branch itself counts.
  const std::string wanted = "refs/heads/" + store.branch;
  for (std::string_view line : git_output_lines(*heads)) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string_view::npos && line.substr(tab + 1) == wanted) {
      // Another writer may have created the branch after the fetch looked for it: once more.
      if (fetch()) return true;
      return Error{"Failed to fetch " + store.branch + " from " + remote + "."};
    }
  }
  return false;
}

Error redact_remote_credentials(const BaselineStore& store, const Error& error) {
  std::vector<std::string> addresses{store.remote};
  const std::vector<std::vector<std::string>> lookups = {
      {"remote", "get-url", "--all", "--end-of-options", store.remote},
      {"remote", "get-url", "--push", "--all", "--end-of-options", store.remote},
      {"ls-remote", "--get-url", "--end-of-options", store.remote},
  };
  for (const std::vector<std::string>& lookup : lookups) {
    const std::optional<std::string> found = run_git_optional(store.working_directory, lookup);
    if (!found) continue;
    for (std::string_view line : git_output_lines(*found)) addresses.emplace_back(line);
  }
  return Error{redact_known_credentials(error.message, addresses), error.multi_line};
}

Result<std::vector<std::string>> list_suite_baselines(const StoreOptions& options) {
  Result<BaselineStore> store = resolve_baseline_store(options);
  if (!store.ok()) return store.error();
  return list_suite_baselines(*store);
}

Result<std::vector<std::string>> list_suite_baselines(const BaselineStore& store) {
  Result<bool> exists = sync_store_ref(store);
  if (!exists.ok()) return exists.error();
  std::vector<std::string> shas;
  if (!*exists) return shas;
  Result<std::string> names =
      run_git(store.working_directory,
              {"ls-tree", "--name-only", "--end-of-options", tree_path("suites/" + store.suite)});
  if (!names.ok()) return shas;  // no folder for the suite yet
  for (std::string_view name : git_output_lines(*names)) {
    if (name.size() > 4 && name.ends_with(".json")) name.remove_suffix(5);
    if (is_full_sha(name)) shas.emplace_back(name);
  }
  return shas;
}

Result<std::string> resolve_commit_sha(const std::string& working_directory,
                                       std::string_view commit) {
  if (Result<void> ok = refuse_option_like("commit", commit); !ok.ok()) return ok.error();
  Result<std::string> resolved =
      run_git(working_directory, {"rev-parse", "--verify", "--quiet", "--end-of-options",
                                  std::string(commit) + "^{commit}"});
  if (resolved.ok() && is_full_sha(*resolved)) return std::move(resolved).value();
  if (is_full_sha(commit)) return std::string(commit);
  return Error{"Unknown commit \"" + std::string(commit) + "\". Pass a full 40-character SHA."};
}

Result<BaselineRecord> read_baseline_record(const BaselineStore& store, std::string_view sha) {
  Result<std::string> text = run_git(
      store.working_directory, {"show", "--end-of-options", tree_path(record_path(store.suite, sha))});
  if (!text.ok()) return text.error();
  return parse_baseline_record(std::move(text).value());
}

Result<BaselineRecord> load_baseline_at(std::string_view commit, const StoreOptions& options) {
  Result<BaselineStore> store = resolve_baseline_store(options);
  if (!store.ok()) return store.error();
  Result<bool> exists = sync_store_ref(*store);
  if (!exists.ok()) return exists.error();
  if (!*exists) return Error{"No baselines branch \"" + store->branch + "\" yet."};
  Result<std::string> sha = resolve_commit_sha(store->working_directory, commit);
  if (!sha.ok()) return sha.error();
  Result<BaselineRecord> record = read_baseline_record(*store, *sha);
  if (!record.ok()) {
    return Error{"No saved baseline for " + short_sha(*sha) + " in suite \"" + store->suite +
                 "\"."};
  }
  return record;
}

std::optional<std::string> read_pinned_sha(const BaselineStore& store) {
  Result<std::string> text = run_git(
      store.working_directory, {"show", "--end-of-options", tree_path(pinned_record_path(store.suite))});
  if (!text.ok()) return std::nullopt;
  return parse_pinned_sha(*text);
}

}  // namespace quarvel
