// `quarvel ci`: the gate a CI job runs on every change. Checks each selected configuration
// against the thresholds, compares the run with a baseline (a file, or the nearest saved record
// and the pinned anchor of the git-branch store), turns the findings into a gate status, saves
// a passing run as a baseline when asked, and publishes workflow outputs, annotations, the step
// summary, a report file and the sticky pull-request comment.
//
//   int code = run_ci_gate(std::move(args));   // 1: failed in hard mode, a failed save, an error
//
// A pull request from a fork is skipped (exit 0) before anything is loaded.
#pragma once

#include <string>
#include <string_view>

#include "cli/cli_args.h"
#include "common/json_value.h"

namespace quarvel {

int run_ci_gate(CiArgs args);

// Whether the event's `pull_request` object comes from a fork: exactly one of
// head.repo.full_name and base.repo.full_name is present, or both are and differ as JSON values.
bool is_fork_pull_request(const JsonValue& pull_request);

// Whether the sticky comment is attempted: `never` never; `always` always (a missing token,
// repository or number is then warned about); `auto` on a pull request with a token.
bool pr_comment_wanted(PrCommentMode mode, bool has_pull_request_number, bool has_token);

// The text with every "**" removed.
std::string strip_bold_markers(std::string_view text);

}  // namespace quarvel
