// Small builders for the trial lists of the analysis tests.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trials/trial.h"

namespace quarvel::testing {

inline EvalTrial make_trial(std::string config_id, bool passed, double cost_usd,
                            std::optional<double> duration_ms = std::nullopt) {
  EvalTrial t;
  t.config_id = std::move(config_id);
  t.passed = passed;
  t.cost_usd = cost_usd;
  t.duration_ms = duration_ms;
  return t;
}

// `passed` passing and `failed` failing trials of one configuration, each costing `cost_usd`.
inline void add_trials(std::vector<EvalTrial>& trials, const std::string& config_id,
                       std::size_t passed, std::size_t failed, double cost_usd,
                       std::optional<double> duration_ms = std::nullopt) {
  for (std::size_t i = 0; i < passed; ++i) {
    trials.push_back(make_trial(config_id, true, cost_usd, duration_ms));
  }
  for (std::size_t i = 0; i < failed; ++i) {
    trials.push_back(make_trial(config_id, false, cost_usd, duration_ms));
  }
}

// "{prefix}{k}": "t0", "t1", ...
inline std::string numbered(std::string_view prefix, int k) {
  std::string name(prefix);
  name += std::to_string(k);
  return name;
}

inline EvalTrial task_trial(std::string task_id, bool passed, double cost_usd) {
  EvalTrial t = make_trial("c", passed, cost_usd);
  t.task_id = std::move(task_id);
  return t;
}

}  // namespace quarvel::testing

namespace quarvel::testing {

// A configuration of `total` trials, the first `passed` of them passing; the first trial
// carries the whole cost so the total is exact. Every trial gets `duration_ms` when given.
inline void add_config(std::vector<EvalTrial>& trials, const std::string& config_id,
                       std::size_t passed, std::size_t total, double total_cost_usd,
                       std::optional<double> duration_ms = std::nullopt) {
  for (std::size_t i = 0; i < total; ++i) {
    trials.push_back(make_trial(config_id, i < passed, i == 0 ? total_cost_usd : 0.0,
                                duration_ms));
  }
}

}  // namespace quarvel::testing
