/*
 * Works out the CI event name from provider environment variables, then decides from the event and
 * the strategy whether a run is saved as a baseline, under which suite and for which commit. The
 * event from detect_ci_event is passed to plan_baseline_save. That returns a SavePlan holding
 * either a suite and commit to save, or a message that explains the refusal.
 */
#include "ci/ci_event.h"

#include <cstdlib>

#include "baselines/store_utils.h"
#include "common/utf8.h"

namespace quarvel {
namespace {

constexpr std::string_view kPromoteOnlyOnPullRequests =
    "--baseline-strategy promote-pr only saves pending results on pull request runs; promote the "
    "merge commit with `quarvel baseline promote` once the PR merges.";
constexpr std::string_view kNeverSavePullRequests =
    "Not saving: pull request runs are never saved as a baseline (use --baseline-strategy "
    "promote-pr to save pending results that are promoted on merge).";

}  // namespace

std::string detect_ci_event() {
  // GITHUB_EVENT_NAME takes precedence over every other variable.
  if (std::optional<std::string> event = read_nonempty_env("GITHUB_EVENT_NAME")) return *event;
  if (const char* type = std::getenv("CI_MERGE_REQUEST_EVENT_TYPE");
      type != nullptr && std::string_view(type) == "merge_train") {
    return "merge_group";
  }
  if (const char* source = std::getenv("CI_PIPELINE_SOURCE");
      source != nullptr && is_valid_utf8(source)) {
    const std::string_view value(source);
    // A CI_PIPELINE_SOURCE that is set but empty still gives "push", the same as an unset one. A
    // value that is not valid UTF-8 also falls through to "push".
    if (value == "merge_request_event") return "pull_request";
    if (value.empty()) return "push";
    return std::string(value);
  }
  return "push";
}

SavePlan plan_baseline_save(std::string_view event, std::string_view sha,
                            std::optional<std::string_view> pull_request_head_sha,
                            std::string_view suite, std::optional<BaselineStrategy> strategy) {
  const bool pull_request = event == "pull_request";
  // An absent strategy compares unequal to promote_pr, so it takes the default path below.
  if (strategy == BaselineStrategy::promote_pr) {
    if (!pull_request) {
      return {.suite = std::string(suite), .message = std::string(kPromoteOnlyOnPullRequests)};
    }
    return {.save = true,
            .suite = std::string(suite) + "-pending",
            .sha = std::string(pull_request_head_sha.value_or(sha))};
  }
  if (pull_request) {
    return {.suite = std::string(suite), .message = std::string(kNeverSavePullRequests)};
  }
  return {.save = true, .suite = std::string(suite), .sha = std::string(sha)};
}

std::optional<std::string> resolve_ref_name(std::optional<std::string> ref) {
  if (ref) return ref;
  // An explicit ref, even an empty string, is returned unchanged; only a missing one consults the
  // environment.
  return read_nonempty_env("CI_COMMIT_REF_NAME");
}

}  // namespace quarvel
