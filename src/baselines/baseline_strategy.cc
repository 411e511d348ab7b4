#include "baselines/baseline_strategy.h"

#include "common/enum_text.h"

namespace quarvel {
namespace {

constexpr EnumName<BaselineStrategy> kStrategyNames[] = {
    {BaselineStrategy::merge_queue, "merge-queue"},
    {BaselineStrategy::post_merge, "post-merge"},
    {BaselineStrategy::promote_pr, "promote-pr"},
};

}  // namespace

std::string_view to_string(BaselineStrategy value) {
  return enum_text<BaselineStrategy>(kStrategyNames, value);
}

std::optional<BaselineStrategy> parse_baseline_strategy(std::string_view text) {
  return enum_value<BaselineStrategy>(kStrategyNames, text);
}

}  // namespace quarvel
