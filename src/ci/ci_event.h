// The CI event that started a run, and the save policy: whether a gated run may be stored as a
// baseline, under which suite and for which commit.
//
//   const std::string event = detect_ci_event();          // "pull_request", "push", ...
//   SavePlan plan = plan_baseline_save(event, sha, head_sha, "default", args.baseline_strategy);
//   if (!plan.save) note(*plan.message);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "baselines/baseline_strategy.h"

namespace quarvel {

// The first that applies: GITHUB_EVENT_NAME (set, valid UTF-8, not empty) unchanged;
// "merge_group" when CI_MERGE_REQUEST_EVENT_TYPE is exactly "merge_train"; from
// CI_PIPELINE_SOURCE (set, valid UTF-8) "pull_request" for "merge_request_event", "push" when
// empty, else its value; otherwise "push".
std::string detect_ci_event();

struct SavePlan {
  bool save = false;
  std::string suite;                    // the given suite, or "{suite}-pending"
  std::optional<std::string> sha{};     // present exactly when `save`
  std::optional<std::string> message{};  // why nothing is saved; present exactly when not `save`
};

// A pull-request run (event exactly "pull_request") is saved only with promote-pr, under
// "{suite}-pending" for the pull request's head commit (else the run's); promote-pr saves
// nothing on other runs, and every other strategy (or none) saves every other run under the
// suite for the run's commit.
SavePlan plan_baseline_save(std::string_view event, std::string_view sha,
                            std::optional<std::string_view> pull_request_head_sha,
                            std::string_view suite, std::optional<BaselineStrategy> strategy);

// The ref when given; else CI_COMMIT_REF_NAME when set, valid UTF-8 and not empty; else nothing.
std::optional<std::string> resolve_ref_name(std::optional<std::string> ref);

}  // namespace quarvel
