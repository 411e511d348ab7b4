// How a CI run's results become a baseline: saved from the merge queue, after the merge, or saved
// as pending on the pull request and promoted once it merges.
//
//   to_string(BaselineStrategy::promote_pr) == "promote-pr"
//   parse_baseline_strategy("post-merge")   == BaselineStrategy::post_merge
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarvel {

enum class BaselineStrategy : std::uint8_t { merge_queue, post_merge, promote_pr };

std::string_view to_string(BaselineStrategy value);
// Exact, case-sensitive match of the names; nothing for any other text.
std::optional<BaselineStrategy> parse_baseline_strategy(std::string_view text);

}  // namespace quarvel
