// Whether two trial records hold the same values, field by field: texts, numbers (a NaN equals a
// NaN), metadata, steps and the source object they would be written over.
//
//   EXPECT_TRUE(testing::same_trial(fast, full));
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "common/json_writer.h"
#include "trials/trial.h"

namespace quarvel::testing {

// Plain == would make two NaN values differ, since NaN never equals itself; this also counts 0 and
// -0 as the same, because 0 == -0 holds.
inline bool same_number(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Two empty optionals match, and one empty against one set differs; two set values go to the
// double overload. The `!a ||` guard means *a and *b are read only when both hold a value.
inline bool same_number(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || same_number(*a, *b));
}

// Compares field by field and stops at the first difference, naming that field in the failure
// message, so an EXPECT_TRUE on it says which field went wrong. After the field checks, both
// records are written back as JSON text and compared, which also covers the source object's
// members.
inline ::testing::AssertionResult same_trial(const EvalTrial& a, const EvalTrial& b) {
  auto differ = [](const char* field) { return ::testing::AssertionFailure() << field << " differs"; };
  if (a.trial_id != b.trial_id) return differ("trial_id");
  if (a.task_id != b.task_id) return differ("task_id");
  if (a.config_id != b.config_id) return differ("config_id");
  if (a.config_name != b.config_name) return differ("config_name");
  if (a.model != b.model) return differ("model");
  if (a.provider != b.provider) return differ("provider");
  if (a.prompt_version != b.prompt_version) return differ("prompt_version");
  if (!same_number(a.cost_usd, b.cost_usd)) return differ("cost_usd");
  if (a.passed != b.passed) return differ("passed");
  if (a.error_category != b.error_category) return differ("error_category");
  if (a.error_message != b.error_message) return differ("error_message");
  if (!same_number(a.duration_ms, b.duration_ms)) return differ("duration_ms");
  if (!same_number(a.prompt_tokens, b.prompt_tokens)) return differ("prompt_tokens");
  if (!same_number(a.completion_tokens, b.completion_tokens)) return differ("completion_tokens");
  if (!same_number(a.cached_tokens, b.cached_tokens)) return differ("cached_tokens");
  if (!same_number(a.cache_write_tokens, b.cache_write_tokens)) return differ("cache_write_tokens");
  if (!same_number(a.reasoning_tokens, b.reasoning_tokens)) return differ("reasoning_tokens");
  // Metadata compares by JsonValue's operator==, and only when both sides hold it.
  if (a.metadata.has_value() != b.metadata.has_value() || (a.metadata && !(*a.metadata == *b.metadata))) {
    return differ("metadata");
  }
  // An empty steps list and a missing one count as different.
  if (a.steps.has_value() != b.steps.has_value()) return differ("steps");
  if (a.steps) {
    if (a.steps->size() != b.steps->size()) return differ("steps");
    for (std::size_t i = 0; i < a.steps->size(); ++i) {
      const TrialStep& x = (*a.steps)[i];
      const TrialStep& y = (*b.steps)[i];
      if (x.step != y.step || x.model != y.model || x.provider != y.provider ||
          !same_number(x.cost_usd, y.cost_usd) || !same_number(x.duration_ms, y.duration_ms) ||
          !same_number(x.prompt_tokens, y.prompt_tokens) ||
          !same_number(x.completion_tokens, y.completion_tokens) || x.passed != y.passed) {
        return differ("steps");
      }
    }
  }
  // Only the presence of the source object is checked here; its members show up in the
  // written-back text below.
  if (a.source_object.has_value() != b.source_object.has_value()) return differ("source_object");
  // Written back, the two give the very same text.
  const std::string x = to_json_text(serialize_trial(a), false, JsonNumberForm::kRoundTrip);
  const std::string y = to_json_text(serialize_trial(b), false, JsonNumberForm::kRoundTrip);
  // Both texts go into the message so the failure shows where they part.
  if (x != y) return ::testing::AssertionFailure() << "written back: " << x << " vs " << y;
  return ::testing::AssertionSuccess();
}

}  // namespace quarvel::testing
