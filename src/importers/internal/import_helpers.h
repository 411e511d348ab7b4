// Small operations the importers share.
//
//   infer_provider("gpt-4o", false, false, "custom")   // "openai"
//   split_provider_model("openai:gpt-4o")              // {"openai", "gpt-4o"}
//   seconds_to_ms(0.0125)                              // 13
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/json_value.h"
#include "common/shared_text.h"

namespace quarvel {

// Case-sensitive substring tests: "gpt" (or "o1"/"o3" with `with_o_series`) gives "openai",
// "claude" "anthropic", "gemini" (with `with_gemini`) "google", else `default_provider`.
std::string infer_provider(std::string_view model, bool with_o_series, bool with_gemini,
                           std::string_view default_provider);

// "provider:model[:rest]" gives {provider, model}; an id without ":" gives {"promptfoo", id}.
// The parts view `provider_id`.
std::pair<std::string_view, std::string_view> split_provider_model(std::string_view provider_id);

// value_to_text of a present, truthy value; else the default.
SharedText text_or_default(const JsonValue* value, std::string_view default_text);

// Numbers as they are, numeric texts (trimmed, read whole), true 1 and false 0; else nothing.
std::optional<double> value_to_count(const JsonValue* value);

// Seconds to milliseconds, rounded as ECMAScript's Math.round.
double seconds_to_ms(double seconds);

// A duration or latency whose unit the export does not say: up to 100 it is seconds (turned
// into milliseconds by seconds_to_ms), above that already milliseconds.
double seconds_or_ms(double value);

// A score of at least 0.7 passes; a missing score or NaN does not.
inline constexpr double kPassingScore = 0.7;
inline bool score_passes(std::optional<double> score) {
  return score && *score >= kPassingScore;
}

// Texts that recur from trial to trial (configuration ids, models, providers), each kept once
// per import so that the trials share one block instead of each making its own. Texts of up to
// 15 bytes live inside the SharedText and are never kept; past `kMaxTexts` different texts new
// ones are made each time.
//
//   TextInterner texts;
//   trial.model = texts.get(model_view);
class TextInterner {
 public:
  SharedText get(std::string_view text) {
    if (text.size() <= kInlineBytes) return SharedText(text);
    if (auto found = texts_.find(text); found != texts_.end()) return found->second;
    SharedText made(text);
    if (texts_.size() < kMaxTexts) texts_.emplace(made.view(), made);
    return made;
  }
  // get() of the parts written one after another.
  SharedText joined(std::initializer_list<std::string_view> parts) {
    joined_.clear();
    for (std::string_view part : parts) joined_ += part;
    return get(joined_);
  }

 private:
  static constexpr std::size_t kInlineBytes = 15;
  static constexpr std::size_t kMaxTexts = 4096;
  // Keys view the text of their own value, whose block does not move.
  std::unordered_map<std::string_view, SharedText> texts_;
  std::string joined_;  // scratch for joined()
};

}  // namespace quarvel
