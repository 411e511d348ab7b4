// The baseline store: saved runs on a branch of the repository under test ("quarvel/baselines"
// on "origin" unless configured), read through a local mirror ref that every listing or loading
// first brings up to date with a fetch.
//
//   Result<BaselineStore> store = resolve_baseline_store({.suite = "nightly"});
//   Result<std::vector<std::string>> shas = list_suite_baselines({.suite = "nightly"});
//   Result<BaselineRecord> record = load_baseline_at("HEAD~1", {.suite = "nightly"});
//
// Every git command runs in the store's working directory through run_git. Remote, branch and
// commit texts come from the command line: a value that begins with "-" is refused before it
// reaches git, and "--end-of-options" stands before every argument built from one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "baselines/baseline_record.h"
#include "common/result.h"

namespace quarvel {

// Where the store lives, as the command line gives it; all optional.
struct StoreOptions {
  std::optional<std::string> working_directory;
  std::optional<std::string> remote;
  std::optional<std::string> branch;  // without "refs/heads/"
  std::optional<std::string> suite;
};

// The resolved store.
struct BaselineStore {
  std::string working_directory;
  std::string remote;
  std::string branch;
  std::string suite;
};

// Defaults: the current directory (else "."), "origin", "quarvel/baselines", "default". Fails with
// "Invalid suite name "{}" (letters, digits, . _ - only)." for an empty suite or one with any
// other character, and refuses a remote or branch that begins with "-". Runs no git command.
Result<BaselineStore> resolve_baseline_store(const StoreOptions& options);

// Fetches the branch into the mirror ref. True when the branch exists (the mirror now equals its
// tip), false when the remote has no such branch. Fails with "Cannot reach git remote "{}" to
// read baselines." or, when the branch exists but cannot be fetched, "Failed to fetch {} from {}."
// (the remote shown by redact_address_credentials, common/http.h)
// A branch that the remote lists after the fetch missed it (another writer just created it) is
// fetched once more before that failure.
Result<bool> sync_store_ref(const BaselineStore& store);

// `error`, git's own output about the store's remote, with the credentials of every address git
// may have used for it hidden (redact_known_credentials, common/http.h): the remote as given and,
// for a remote's name, its fetch and push addresses from git's configuration, as git rewrites
// them. Runs git for the addresses, which a failure is rare enough to afford.
Error redact_remote_credentials(const BaselineStore& store, const Error& error);

// The commit ids (40 lower-case hex digits) with a record in the suite, in git's listing order;
// empty when the branch or the suite's folder does not exist. Synchronises first.
Result<std::vector<std::string>> list_suite_baselines(const StoreOptions& options);
Result<std::vector<std::string>> list_suite_baselines(const BaselineStore& store);

// The full commit id of any revision git resolves locally; a full id the clone lacks is taken as
// it stands. Fails with "Unknown commit "{}". Pass a full 40-character SHA."
Result<std::string> resolve_commit_sha(const std::string& working_directory,
                                       std::string_view commit);

// The record of `sha` in the store's suite, read from the mirror ref without fetching. Fails with
// git's text (a missing record), the JSON reader's text or "Baseline record is not a JSON object."
Result<BaselineRecord> read_baseline_record(const BaselineStore& store, std::string_view sha);

// Resolves the store, synchronises ("No baselines branch "{}" yet." when it is missing),
// resolves the commit and reads its record; a failed read becomes "No saved baseline for {} in
// suite "{}"." with the first 12 characters of the commit id.
Result<BaselineRecord> load_baseline_at(std::string_view commit, const StoreOptions& options);

// The "sha" text of the suite's pinned record on the mirror ref, unchecked; nothing when there is
// none or it cannot be read. Never fails.
std::optional<std::string> read_pinned_sha(const BaselineStore& store);

// 40 characters, each of 0-9 and a-f.
bool is_full_sha(std::string_view text);

}  // namespace quarvel
