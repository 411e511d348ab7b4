// How the `ci` command saves baselines (`--baseline-strategy`): "merge-queue", "post-merge" or
// "promote-pr"; the names are in ci/ci_event.h (baseline_strategy_name).
#pragma once

#include <cstdint>

namespace quarvel {

enum class BaselineStrategy : std::uint8_t { merge_queue, post_merge, promote_pr };

}  // namespace quarvel
