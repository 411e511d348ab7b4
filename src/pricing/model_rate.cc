/*
 * Moves model rates between JSON and ModelRate. parse_model_rate accepts either key spelling and
 * fills gaps with NaN or absence rather than failing. parse_catalog_snapshot first checks the
 * document shape and every row with is_valid_catalog_row, so each row it passes on is sure to
 * parse. serialize_model_rate writes only camelCase keys, which parse_model_rate looks up first.
 */
#include "pricing/model_rate.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "common/json_writer.h"
#include "common/number_text.h"

namespace quarvel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The camelCase key when present (whatever its value), else the snake_case key.
const JsonValue* find_field(const JsonValue& object, std::string_view camel,
                            std::string_view snake) {
  // A present camelCase key ends the search even when its value has the wrong type. The snake_case
  // twin is then never read and the field counts as missing.
  if (const JsonValue* value = object.find(camel)) return value;
  // An empty snake name means the field has one spelling; "model" and "provider" are read this
  // way.
  if (snake.empty()) return nullptr;
  return object.find(snake);
}

std::optional<double> number_field(const JsonValue& object, std::string_view camel,
                                   std::string_view snake) {
  const JsonValue* value = find_field(object, camel, snake);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->as_double();
}

std::optional<std::string> text_field(const JsonValue& object, std::string_view camel,
                                      std::string_view snake) {
  const JsonValue* value = find_field(object, camel, snake);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

bool is_catalog_date(const JsonValue* value) {
  if (value == nullptr || !value->is_string()) return false;
  std::string_view text = value->as_string();
  // Only the shape is checked: four digits, a dash, two digits, a dash, two digits. Month and day
  // ranges are not checked.
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_position = i == 4 || i == 7;
    if (dash_position ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

bool is_finite_number(const JsonValue* value) {
  return value != nullptr && value->is_number() && std::isfinite(value->as_double());
}

bool is_valid_catalog_row(const JsonValue& row) {
  if (!row.is_object()) return false;
  const JsonValue* provider = row.find("provider");
  const JsonValue* model = row.find("model");
  if (provider == nullptr || !provider->is_string()) return false;
  if (model == nullptr || !model->is_string()) return false;
  // Only the two required rates must be finite and at least 0; optional rates pass unchecked here
  // and are read leniently later.
  for (std::string_view key : {"promptUsdPerMillion", "completionUsdPerMillion"}) {
    const JsonValue* rate = row.find(key);
    if (!is_finite_number(rate) || rate->as_double() < 0) return false;
  }
  // The context window must be a finite number; its sign is not checked.
  return is_finite_number(row.find("contextWindowTokens"));
}

}  // namespace

std::optional<ModelRate> parse_model_rate(const JsonValue& value) {
  if (!value.is_object()) return std::nullopt;
  std::optional<std::string> model = text_field(value, "model", "");
  if (!model) return std::nullopt;

  ModelRate rate;
  rate.provider = text_field(value, "provider", "").value_or("");
  rate.model = std::move(*model);
  // Non-text elements of aliases are dropped without an error.
  if (const JsonValue* aliases = value.find("aliases"); aliases != nullptr && aliases->is_array()) {
    for (const JsonValue& alias : aliases->elements()) {
      if (alias.is_string()) rate.aliases.emplace_back(alias.as_string());
    }
  }
  // A missing or non-number required rate becomes NaN, and the cost formula carries it into a NaN
  // cost.
  rate.prompt_usd_per_million =
      number_field(value, "promptUsdPerMillion", "prompt_usd_per_million").value_or(kNaN);
  rate.completion_usd_per_million =
      number_field(value, "completionUsdPerMillion", "completion_usd_per_million").value_or(kNaN);
  rate.cached_prompt_usd_per_million =
      number_field(value, "cachedPromptUsdPerMillion", "cached_prompt_usd_per_million");
  rate.cache_write_prompt_usd_per_million =
      number_field(value, "cacheWritePromptUsdPerMillion", "cache_write_prompt_usd_per_million");
  rate.reasoning_usd_per_million =
      number_field(value, "reasoningUsdPerMillion", "reasoning_usd_per_million");
  // A NaN or infinite completion rate leaves the reasoning rate absent instead of copying a
  // non-finite value.
  if (!rate.reasoning_usd_per_million && std::isfinite(rate.completion_usd_per_million)) {
    rate.reasoning_usd_per_million = rate.completion_usd_per_million;
  }
  rate.batch_discount_multiplier =
      number_field(value, "batchDiscountMultiplier", "batch_discount_multiplier");
  rate.context_window_tokens =
      number_field(value, "contextWindowTokens", "context_window_tokens").value_or(kNaN);
  // A missing lastUpdated becomes the empty text, which serialization writes back.
  rate.last_updated = text_field(value, "lastUpdated", "last_updated").value_or("");
  rate.effective_from = text_field(value, "effectiveFrom", "effective_from");
  rate.effective_until = text_field(value, "effectiveUntil", "effective_until");
  return rate;
}

JsonValue serialize_model_rate(const ModelRate& rate) {
  JsonValue out = JsonValue::object();
  out.set("provider", rate.provider);
  out.set("model", rate.model);
  // An empty alias list writes no key, so parsing the output still gives an empty list.
  if (!rate.aliases.empty()) {
    JsonValue aliases = JsonValue::array();
    aliases.reserve(rate.aliases.size());
    for (const std::string& alias : rate.aliases) aliases.push_back(JsonValue(alias));
    out.set("aliases", std::move(aliases));
  }
  out.set("promptUsdPerMillion", json_number_or_null(rate.prompt_usd_per_million));
  out.set("completionUsdPerMillion", json_number_or_null(rate.completion_usd_per_million));
  // This table fixes the output order of the optional keys.
  const std::pair<std::string_view, const std::optional<double>*> optional_rates[] = {
      {"cachedPromptUsdPerMillion", &rate.cached_prompt_usd_per_million},
      {"cacheWritePromptUsdPerMillion", &rate.cache_write_prompt_usd_per_million},
      {"reasoningUsdPerMillion", &rate.reasoning_usd_per_million},
      {"batchDiscountMultiplier", &rate.batch_discount_multiplier},
  };
  for (const auto& [key, field] : optional_rates) {
    set_optional_json_number(out, key, *field);
  }
  out.set("contextWindowTokens", json_number_or_null(rate.context_window_tokens));
  // lastUpdated is always written, even when it is the empty text, while the effective dates
  // appear only when set.
  out.set("lastUpdated", rate.last_updated);
  if (rate.effective_from) out.set("effectiveFrom", *rate.effective_from);
  if (rate.effective_until) out.set("effectiveUntil", *rate.effective_until);
  return out;
}

Result<CatalogSnapshot> parse_catalog_snapshot(const JsonValue& value) {
  if (!value.is_object()) return Error{"Catalog snapshot must be an object."};
  const JsonValue* version = value.find("catalogVersion");
  if (!is_catalog_date(version)) {
    return Error{"Catalog snapshot has an invalid catalogVersion (expected YYYY-MM-DD)."};
  }
  const JsonValue* rows = value.find("rates");
  // An empty rates array is rejected like a missing one.
  if (rows == nullptr || !rows->is_array() || rows->empty()) {
    return Error{"Catalog snapshot contains no rates."};
  }
  CatalogSnapshot snapshot;
  snapshot.catalog_version = std::string(version->as_string());
  snapshot.rates.reserve(rows->size());
  // The first invalid row stops parsing and its 0-based index goes into the error. With rows 0 and
  // 1 fine and row 2 missing its model, the text names rate #2.
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const JsonValue& row = (*rows)[i];
    if (!is_valid_catalog_row(row)) {
      return Error{"Catalog snapshot rate #" + integer_text(static_cast<std::int64_t>(i)) +
                   " is invalid."};
    }
    // A valid row always has a text model, so it always gives a rate.
    snapshot.rates.push_back(*parse_model_rate(row));
  }
  return snapshot;
}

}  // namespace quarvel
