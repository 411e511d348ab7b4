// The OpenTelemetry importer: spans grouped by trace into trials, every span that names a
// model becoming one step. Spans with token counts but no cost are priced with the rates the
// caller hands in (the built-in catalog's).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <deque>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/number_text.h"
#include "common/time_text.h"
#include "common/unicode_text.h"
#include "importers/internal/export_readers.h"
#include "importers/internal/import_helpers.h"
#include "importers/pending_traces.h"
#include "pricing/cost.h"
#include "pricing/rate_choice.h"

namespace quarvel {
namespace {

using detail::json_number;
using detail::member;

constexpr double kNanosecondsPerMillisecond = 1'000'000;
constexpr double kErrorStatusCode = 2;

// An optional sign and decimal digits, nothing else, within the signed 64-bit range.
std::optional<std::int64_t> whole_integer(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') return std::nullopt;
  // from_chars reads a "-" itself (so the most negative value fits) but no "+".
  const char* begin = text.starts_with('-') ? text.data() : digits.data();
  const char* end = text.data() + text.size();
  std::int64_t value = 0;
  auto [stop, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The typed value of an OTLP attribute entry. An "intValue" text becomes the integer in
// `scratch`, to which the result then points.
const JsonValue* unwrap_otlp_value(const JsonValue& value, JsonValue& scratch) {
  if (const JsonValue* text = member(&value, "stringValue"); text != nullptr && text->is_string()) {
    return text;
  }
  if (const JsonValue* integer = member(&value, "intValue")) {
    if (integer->type() == JsonType::kSigned ||
        (integer->type() == JsonType::kUnsigned &&
         integer->as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
      return integer;
    }
    if (integer->is_string()) {
      if (std::optional<std::int64_t> parsed = whole_integer(integer->as_string())) {
        scratch = JsonValue::signed_integer(*parsed);
        return &scratch;
      }
    }
  }
  if (const JsonValue* number = member(&value, "doubleValue"); number != nullptr && number->is_number()) {
    return number;
  }
  if (const JsonValue* flag = member(&value, "boolValue"); flag != nullptr && flag->is_bool()) {
    return flag;
  }
  return &value;
}

// The attributes of one span, gathered once so that each lookup compares short texts only:
// the span's own members (flat spans with dotted keys), then either the OTLP "attributes"
// entries or an "attributes" object. Storage is reused from span to span.
class SpanAttributes {
 public:
  explicit SpanAttributes(const JsonValue* span) { read(span); }

  void read(const JsonValue* span) {
    direct_.clear();
    entries_.clear();
    has_entries_ = false;
    map_ = nullptr;
    if (span == nullptr || !span->is_object()) return;
    const JsonValue* attributes = nullptr;
    for (std::size_t i = 0, size = span->size(); i < size; ++i) {
      direct_.push_back({span->key_at(i), &span->value_at(i)});
      if (direct_.back().key == "attributes") attributes = direct_.back().value;
    }
    if (attributes == nullptr) return;
    if (attributes->is_object()) map_ = attributes;
    if (!attributes->is_array()) return;
    has_entries_ = true;
    static constexpr std::string_view kEntryKeys[] = {"key", "value"};
    for (const JsonValue& entry : attributes->elements()) {
      const JsonValue* found[2];
      detail::pick_members(&entry, kEntryKeys, found);
      if (found[0] != nullptr && found[0]->is_string() && found[1] != nullptr) {
        entries_.push_back({found[0]->as_string(), found[1]});
      }
    }
  }

  // A member of the span itself, or nothing.
  const JsonValue* member(std::string_view name) const {
    for (const Entry& entry : direct_) {
      if (entry.key == name) return entry.value;
    }
    return nullptr;
  }

  // The value, or nothing; an OTLP "intValue" text becomes the integer in `scratch`.
  const JsonValue* find(std::string_view name, JsonValue& scratch) const {
    if (const JsonValue* direct = member(name)) return direct;
    if (has_entries_) {
      for (const Entry& entry : entries_) {
        if (entry.key == name) return unwrap_otlp_value(*entry.value, scratch);
      }
      return nullptr;
    }
    return map_ != nullptr ? map_->find(name) : nullptr;
  }

  // A string as it is, a number as the JSON text the reader holds it as (integers as digits,
  // other numbers shortest round-trip with a whole value keeping ".0"); else nothing.
  std::optional<std::string> text(std::string_view name) const {
    JsonValue scratch;
    const JsonValue* value = find(name, scratch);
    if (value == nullptr) return std::nullopt;
    std::string out;
    switch (value->type()) {
      case JsonType::kString:
        return std::string(value->as_string());
      case JsonType::kUnsigned:
        append_integer(out, value->as_unsigned());
        return out;
      case JsonType::kSigned:
        append_integer(out, value->as_signed());
        return out;
      case JsonType::kDouble:
        append_round_trip_number(out, value->as_double());
        return out;
      default:
        return std::nullopt;
    }
  }

  // The first of `names` that gives a text or a number, as a text.
  std::optional<std::string> first_text(std::initializer_list<std::string_view> names) const {
    for (std::string_view name : names) {
      if (std::optional<std::string> found = text(name)) return found;
    }
    return std::nullopt;
  }

  // The first of `names` that is a JSON number.
  std::optional<double> first_number(std::initializer_list<std::string_view> names) const {
    for (std::string_view name : names) {
      JsonValue scratch;
      if (std::optional<double> number = json_number(find(name, scratch))) return number;
    }
    return std::nullopt;
  }

 private:
  struct Entry {
    std::string_view key;
    const JsonValue* value;
  };
  template <class Integer>
  static void append_integer(std::string& out, Integer value) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;  // 24 bytes hold any 64-bit integer
    out.append(digits, static_cast<std::size_t>(end - digits));
  }

  std::vector<Entry> direct_;
  std::vector<Entry> entries_;
  bool has_entries_ = false;
  const JsonValue* map_ = nullptr;
};

// A time in nanoseconds: a JSON number, or a text that reads wholly as a decimal number. Only
// finite values are times: "nan" and "inf" read as numbers but would make a NaN or infinite
// duration, which no later ordering of durations could place.
std::optional<double> span_time(const SpanAttributes& span, std::string_view key,
                                std::string_view snake_key) {
  for (std::string_view name : {key, snake_key}) {
    const JsonValue* value = span.member(name);
    if (value == nullptr) continue;
    std::optional<double> time;
    if (value->is_number()) time = value->as_double();
    if (value->is_string()) time = parse_decimal(value->as_string());
    if (time && std::isfinite(*time)) return time;
  }
  return std::nullopt;
}

// Nanosecond times subtracted as doubles, as the export's numbers are read; large epoch times
// lose their last digits, which a duration in milliseconds does not miss.
std::optional<double> span_duration_ms(const SpanAttributes& span) {
  std::optional<double> start = span_time(span, "startTimeUnixNano", "start_time");
  std::optional<double> end = span_time(span, "endTimeUnixNano", "end_time");
  if (!start || !end || *end < *start) return std::nullopt;
  return (*end - *start) / kNanosecondsPerMillisecond;
}

// A status object whose "code" is the number 2 or a text containing "ERROR".
bool step_failed(const SpanAttributes& span) {
  const JsonValue* code = member(span.member("status"), "code");
  if (code == nullptr) return false;
  if (code->is_number()) return code->as_double() == kErrorStatusCode;
  return code->is_string() && code->as_string().find("ERROR") != std::string_view::npos;
}

// The step rule, and a status that is itself the text "error" in any case.
bool root_failed(const SpanAttributes& span) {
  const JsonValue* status = span.member("status");
  if (status != nullptr && status->is_string()) return to_upper_unicode(status->as_string()) == "ERROR";
  return step_failed(span);
}

// A span has a parent when "parentSpanId" (else, when that is falsy, "parent_span_id") is
// truthy with a non-empty text.
bool has_parent(const JsonValue* span) {
  const JsonValue* parent = member(span, "parentSpanId");
  if (!is_truthy(parent)) parent = member(span, "parent_span_id");
  if (!is_truthy(parent)) return false;
  // Every truthy value but an array has a non-empty text ([] and [null] give "").
  return !parent->is_array() || !value_to_text(parent)->empty();
}

// The rate list and today's date of one import, asked for once, when the first span of any
// thread needs them.
class ImportRates {
 public:
  explicit ImportRates(SpanRateSource source) : source_(source) {}

  std::span<const ModelRate> rates() {
    ask();
    return rates_;
  }
  const std::string& today() {
    ask();
    return today_;
  }

 private:
  void ask() {
    std::call_once(asked_, [this] {
      today_ = format_today_date();
      rates_ = source_ != nullptr ? source_() : std::span<const ModelRate>();
    });
  }

  SpanRateSource source_;
  std::once_flag asked_;
  std::span<const ModelRate> rates_;
  std::string today_;  // the date that decides among dated rows
};

// Rates chosen once per model and provider by one thread of an import.
class SpanPricer {
 public:
  explicit SpanPricer(ImportRates& rates) : rates_(rates) {}

  // A priced cost, or nothing when the rates hold none for the model and provider.
  std::optional<double> price(const std::string& model, const std::string& provider,
                              const TokenUsage& usage) {
    key_.assign(model);
    key_ += '\0';
    key_ += provider;
    auto found = chosen_.find(key_);
    if (found == chosen_.end()) {
      const ModelRate* rate =
          find_effective_rate(model, provider, rates_.rates(), rates_.today());
      std::optional<ModelPricingDefinition> pricing;
      if (rate != nullptr) pricing = pricing_definition_from(*rate);
      found = chosen_.emplace(key_, std::move(pricing)).first;
    }
    if (!found->second) return std::nullopt;
    return calculate_inference_cost_usd(usage, *found->second, /*is_batch=*/false,
                                        /*deduplicate_reasoning_tokens=*/false);
  }

 private:
  ImportRates& rates_;
  std::string key_;                   // model, NUL, provider; reused from step to step
  std::unordered_map<std::string, std::optional<ModelPricingDefinition>> chosen_;
};

std::optional<TrialStep> span_step(const SpanAttributes& attributes, SpanPricer& pricer) {
  std::optional<std::string> model =
      attributes.first_text({"gen_ai.request.model", "gen_ai.response.model", "model"});
  if (!model) return std::nullopt;
  TrialStep step;
  step.model = std::move(*model);
  std::optional<std::string> provider =
      attributes.first_text({"gen_ai.system", "gen_ai.provider", "provider"});
  step.provider = provider ? std::move(*provider) : infer_provider(step.model, true, true, "unknown");
  if (std::optional<std::string> name = attributes.first_text({"step", "gen_ai.operation.name"})) {
    step.step = std::move(*name);
  } else {
    step.step = detail::first_truthy_text({attributes.member("name")}).value_or("step");
  }
  step.prompt_tokens =
      attributes.first_number({"gen_ai.usage.prompt_tokens", "gen_ai.usage.input_tokens"});
  step.completion_tokens =
      attributes.first_number({"gen_ai.usage.completion_tokens", "gen_ai.usage.output_tokens"});
  step.cost_usd = attributes.first_number({"gen_ai.usage.cost", "cost_usd"}).value_or(0.0);
  if (step.cost_usd == 0) {
    TokenUsage usage{
        .prompt_tokens = step.prompt_tokens.value_or(0.0),
        .completion_tokens = step.completion_tokens.value_or(0.0),
        .cached_prompt_tokens = attributes.first_number({"gen_ai.usage.cached_tokens"}),
        .cache_write_prompt_tokens = std::nullopt,
        .reasoning_tokens = std::nullopt,
    };
    if (std::optional<double> priced = pricer.price(step.model, *step.provider, usage)) {
      step.cost_usd = *priced;
    }
  }
  step.duration_ms = span_duration_ms(attributes);
  step.passed = !step_failed(attributes);
  return step;
}

struct Trace {
  SharedText key;
  std::vector<const JsonValue*> spans;
};

// Fills `trial`, a default-constructed record. `attributes` and `root_view` are scratch space.
void read_trace_trial(const Trace& trace, SpanAttributes& attributes, SpanAttributes& root_view,
                      SpanPricer& pricer, TextInterner& texts, EvalTrial& trial) {
  const JsonValue* root = trace.spans.front();
  for (const JsonValue* span : trace.spans) {
    if (!has_parent(span)) {
      root = span;
      break;
    }
  }

  std::vector<TrialStep> steps;
  steps.reserve(trace.spans.size());
  for (const JsonValue* span : trace.spans) {
    attributes.read(span);
    std::optional<TrialStep> step = span_step(attributes, pricer);
    if (!step) continue;
    if (trial.model.empty()) trial.model = texts.get(step->model);
    if (trial.provider.empty()) trial.provider = texts.get(*step->provider);
    steps.push_back(std::move(*step));
  }

  double prompt_tokens = 0;
  double completion_tokens = 0;
  for (const TrialStep& step : steps) {
    trial.cost_usd += step.cost_usd;
    if (step.prompt_tokens) prompt_tokens += *step.prompt_tokens;
    if (step.completion_tokens) completion_tokens += *step.completion_tokens;
  }
  trial.prompt_tokens = prompt_tokens;
  trial.completion_tokens = completion_tokens;

  root_view.read(root);
  std::optional<SharedText> config = detail::first_truthy_text({root_view.member("name")});
  if (!config) {
    if (std::optional<std::string> service = root_view.text("service.name")) config = *service;
  }
  // The steps' model, before a trace without one falls back to "compound" below.
  if (!config) config = trial.model.empty() ? SharedText("otel-pipeline") : trial.model;
  trial.config_id = *config;
  trial.config_name = std::move(*config);
  if (trial.model.empty()) trial.model = "compound";
  if (trial.provider.empty()) trial.provider = "custom";

  std::optional<SharedText> root_id =
      detail::first_truthy_text({root_view.member("spanId"), root_view.member("span_id")});
  trial.trial_id = root_id ? std::move(*root_id) : SharedText("otel-" + trace.key);
  trial.task_id = trace.key;
  trial.passed = !root_failed(root_view);
  trial.duration_ms = span_duration_ms(root_view);
  if (!steps.empty()) trial.steps = std::move(steps);
}

// The span elements of the export, in document order.
std::vector<const JsonValue*> collect_spans(const JsonValue& document) {
  std::vector<const JsonValue*> spans;
  auto take_all = [&spans](const JsonValue* list) {
    if (list == nullptr || !list->is_array()) return;
    for (const JsonValue& span : list->elements()) spans.push_back(&span);
  };
  // The spans of a collector's batch: {"resourceSpans": [{"scopeSpans": [{"spans": [...]}]}]}.
  auto take_batch = [&take_all](const JsonValue* resource_spans) {
    for (const JsonValue& resource : resource_spans->elements()) {
      const JsonValue* scopes = member(&resource, "scopeSpans");
      if (scopes == nullptr || !scopes->is_array()) continue;
      for (const JsonValue& scope : scopes->elements()) take_all(member(&scope, "spans"));
    }
  };
  if (document.is_array()) {
    // Spans, or batches (a JSON Lines file of them holds one a line).
    for (const JsonValue& element : document.elements()) {
      const JsonValue* batch = member(&element, "resourceSpans");
      if (batch != nullptr && batch->is_array()) {
        take_batch(batch);
      } else {
        spans.push_back(&element);
      }
    }
    return spans;
  }
  const JsonValue* resource_spans = member(&document, "resourceSpans");
  if (resource_spans == nullptr || !resource_spans->is_array()) {
    take_all(member(&document, "spans"));
    return spans;
  }
  take_batch(resource_spans);
  return spans;
}

// The text of a span's trace id ("traceId", else "trace_id", when truthy); nothing without one.
std::optional<SharedText> trace_id_text(const JsonValue* span) {
  const JsonValue* id = member(span, "traceId");
  if (!is_truthy(id)) id = member(span, "trace_id");
  if (!is_truthy(id)) return std::nullopt;
  return value_to_shared_text(id);
}

// Traces in the order their keys first appear; spans in document order within each.
std::deque<Trace> group_traces(const std::vector<const JsonValue*>& spans) {
  std::deque<Trace> traces;  // never moves a trace, so the keys below stay in place
  // Keys view the text of their trace's key.
  std::unordered_map<std::string_view, std::size_t> positions;
  std::size_t last = 0;  // the trace of the span before, which the next span most often shares
  for (std::size_t i = 0; i < spans.size(); ++i) {
    std::optional<SharedText> id = trace_id_text(spans[i]);
    SharedText key = id ? std::move(*id) : SharedText(detail::numbered_id("trace_", i));
    if (!traces.empty() && traces[last].key == key) {
      traces[last].spans.push_back(spans[i]);
      continue;
    }
    auto found = positions.find(key.view());
    if (found == positions.end()) {
      traces.push_back(Trace{.key = std::move(key), .spans = {}});
      found = positions.emplace(traces.back().key.view(), traces.size() - 1).first;
    }
    last = found->second;
    traces[last].spans.push_back(spans[i]);
  }
  return traces;
}

}  // namespace

std::span<const std::string_view> detail::otel_span_keys() {
  // The span's own members that a trial reads, then the attributes read from a flat span's
  // members (span_step's and read_trace_trial's names), then a batch's spans.
  static constexpr std::string_view kSpanKeys[] = {
      "traceId", "trace_id", "spanId", "span_id", "parentSpanId", "parent_span_id", "name",
      "status", "attributes", "startTimeUnixNano", "start_time", "endTimeUnixNano", "end_time",
      "gen_ai.request.model", "gen_ai.response.model", "model", "gen_ai.system",
      "gen_ai.provider", "provider", "step", "gen_ai.operation.name",
      "gen_ai.usage.prompt_tokens", "gen_ai.usage.input_tokens", "gen_ai.usage.completion_tokens",
      "gen_ai.usage.output_tokens", "gen_ai.usage.cost", "cost_usd", "gen_ai.usage.cached_tokens",
      "service.name", "resourceSpans"};
  return kSpanKeys;
}

std::optional<JsonValue> read_otel_attribute(const JsonValue& span, std::string_view name) {
  JsonValue scratch;
  const JsonValue* value = SpanAttributes(&span).find(name, scratch);
  if (value == nullptr) return std::nullopt;
  return *value;
}

Result<std::vector<EvalTrial>> parse_opentelemetry_export(JsonValue&& document,
                                                          SpanRateSource span_rates) {
  const std::deque<Trace> traces = group_traces(collect_spans(document));
  ImportRates rates(span_rates);
  // A thread's own storage; the traces only read the document, each its own spans.
  struct Scratch {
    SpanAttributes attributes{nullptr};
    SpanAttributes root_view{nullptr};
    SpanPricer pricer;
    TextInterner texts;
  };
  std::vector<EvalTrial> trials;
  const bool built = detail::append_built_trials(
      trials, traces.size(), [&rates] { return Scratch{.pricer = SpanPricer(rates), .texts = {}}; },
      [&traces](std::size_t i, Scratch& scratch, EvalTrial& trial) {
        read_trace_trial(traces[i], scratch.attributes, scratch.root_view, scratch.pricer,
                         scratch.texts, trial);
      });
  if (!built) return interrupted_error();
  return trials;
}

void PendingTraces::take(const JsonValue& records) {
  for (const JsonValue* span : collect_spans(records)) {
    HeldSpan held{.number = held_++, .span = *span};
    const std::optional<SharedText> id = trace_id_text(span);
    if (!id) {
      loose_.push_back(std::move(held));
      continue;
    }
    auto [it, added] = traces_.try_emplace(std::string(id->view()));
    OpenTrace& trace = it->second;
    if (!trace.rooted && !has_parent(span)) {
      trace.rooted = true;
      rooted_.push_back(it->first);
    }
    trace.spans.push_back(std::move(held));
  }
}

Result<std::vector<EvalTrial>> PendingTraces::read_held(std::vector<HeldSpan>&& spans,
                                                        SpanRateSource span_rates) {
  if (spans.empty()) return std::vector<EvalTrial>{};
  std::sort(spans.begin(), spans.end(),
            [](const HeldSpan& a, const HeldSpan& b) { return a.number < b.number; });
  JsonValue document = JsonValue::array();
  for (HeldSpan& held : spans) document.push_back(std::move(held.span));
  return parse_opentelemetry_export(std::move(document), span_rates);
}

Result<std::vector<EvalTrial>> PendingTraces::take_complete(SpanRateSource span_rates) {
  std::vector<HeldSpan> complete = std::exchange(loose_, {});
  for (const std::string& id : rooted_) {
    auto it = traces_.find(id);
    std::move(it->second.spans.begin(), it->second.spans.end(), std::back_inserter(complete));
    traces_.erase(it);
  }
  rooted_.clear();
  return read_held(std::move(complete), span_rates);
}

Result<std::vector<EvalTrial>> PendingTraces::take_all(SpanRateSource span_rates) {
  std::vector<HeldSpan> all = std::exchange(loose_, {});
  for (auto& [id, trace] : traces_) {
    std::move(trace.spans.begin(), trace.spans.end(), std::back_inserter(all));
  }
  traces_.clear();
  rooted_.clear();
  return read_held(std::move(all), span_rates);
}

}  // namespace quarvel
