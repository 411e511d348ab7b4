// Baseline records: one saved run per suite and commit, stored on the baselines branch as
// "suites/<suite>/<sha>.json", and the suite's pinned record "suites/<suite>/pinned.json".
//
//   BaselineRecord record{.suite = "default", .sha = sha, .created_at = format_now_rfc3339()};
//   record.trials = trials;
//   JsonValue object = baseline_record_object(record);
//   std::string bytes = record_file_text(object);             // compact JSON and one line feed
//   Result<BaselineRecord> back = parse_baseline_record(bytes);
//
// Records are read leniently: no key is required and a key of the wrong type counts as absent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"
#include "common/result.h"
#include "trials/trial.h"

namespace quarvel {

inline constexpr std::string_view kDefaultSuite = "default";
inline constexpr std::string_view kDefaultRemote = "origin";
inline constexpr std::string_view kDefaultBranch = "quarvel/baselines";
// The local mirror of the branch; fixed, whatever branch the store uses.
inline constexpr std::string_view kStoreRef = "refs/quarvel/baselines";

// Where a saved run came from; written under "source", absent fields left out.
struct BaselineProvenance {
  std::optional<std::string> strategy;  // "merge-queue", "post-merge", "promote-pr" or free text
  std::optional<std::string> event;     // the CI event kind
  std::optional<std::string> ref;       // the git ref of the CI run
  std::optional<std::string> run_url;   // the address of the CI run

  friend bool operator==(const BaselineProvenance&, const BaselineProvenance&) = default;
};

struct BaselineRecord {
  std::string suite;
  std::string sha;         // full commit id of the evaluated commit
  std::string created_at;  // RFC 3339 UTC with milliseconds
  std::optional<BaselineProvenance> provenance;
  std::uint64_t trial_count = 0;
  std::optional<bool> complete;
  std::optional<std::uint64_t> expected_tasks;
  std::vector<EvalTrial> trials;
  // The object the record was written as, or read from. A record read from text usually keeps
  // the text instead (`raw_text`, which its trials' sources point into): record_object gives
  // the object either way.
  JsonValue raw_object;
  std::shared_ptr<const std::string> raw_text;
};

// The object the record was read from, or was written as.
JsonValue record_object(const BaselineRecord& record);

// "suites/{suite}/{sha}.json" and "suites/{suite}/pinned.json".
std::string record_path(std::string_view suite, std::string_view sha);
std::string pinned_record_path(std::string_view suite);

// The record's JSON object in write order: "schemaVersion" 1, "suite", "sha", "createdAt",
// "source" (only with a provenance), "trialCount" (the number of trials), "complete" and
// "expectedTasks" (only when set), "trials" (serialize_trial of each). `raw_object` and
// `trial_count` are not read.
JsonValue baseline_record_object(const BaselineRecord& record);

// The bytes of a record or pinned file: compact JSON text and one line feed.
std::string record_file_text(const JsonValue& object);

// Reads a record file. Fails with the JSON reader's text ("... at line L column C") or
// "Baseline record is not a JSON object."; anything else loads, with defaults for what is
// missing or of the wrong type ("trialCount" falls back to the number of trials read). The
// trials are read straight from the text, which the record then keeps; a text the fields-only
// reading is unsure of is read whole by the JSON reader, with the same outcome.
Result<BaselineRecord> parse_baseline_record(std::string text);

// The pinned file's bytes: {"sha":...,"pinnedAt":...} and a line feed.
std::string pinned_baseline_text(std::string_view sha, std::string_view pinned_at);
// The string under "sha" of a pinned file's object, unchecked; nothing when the text is not JSON,
// not an object, or has no string "sha".
std::optional<std::string> parse_pinned_sha(std::string_view text);

// Commit messages of the store branch.
std::string save_commit_message(std::string_view suite, std::string_view sha);  // "baseline(s): 0123456789ab"
std::string pin_commit_message(std::string_view suite, std::string_view sha);   // "baseline(s): pin 0123456789ab"
std::string prune_commit_message(std::string_view suite, std::uint64_t removed,
                                 std::uint64_t keep);  // "baseline(s): prune 3 record(s), keep 10"

}  // namespace quarvel
