#include "baselines/baseline_strategy.h"

#include "analysis/enum_table.h"

namespace quarvel {
namespace {

constexpr detail::EnumName<BaselineStrategy> kStrategyNames[] = {
    {BaselineStrategy::merge_queue, "merge-queue"},
    {BaselineStrategy::post_merge, "post-merge"},
    {BaselineStrategy::promote_pr, "promote-pr"},
};

}  // namespace

std::string_view to_string(BaselineStrategy value) {
  return detail::enum_text<BaselineStrategy>(kStrategyNames, value);
}

std::optional<BaselineStrategy> parse_baseline_strategy(std::string_view text) {
  return detail::enum_value<BaselineStrategy>(kStrategyNames, text);
}

}  // namespace quarvel
