// libFuzzer target holding the fields-only reading against the full reader: for any input, read
// as a trial object, TrialTextReader accepts exactly what parse_json reads as an object, and then
// gives the trial parse_trial gives (every field, and the same text when written back); the
// JsonFieldReader underneath finds the same members as the parsed object holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "trials/trial.h"

namespace {

using quarvel::EvalTrial;
using quarvel::JsonValue;

[[noreturn]] void fault(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void put_number(std::string& out, const std::optional<double>& value) {
  if (!value) {
    out += "-|";
    return;
  }
  std::uint64_t bits;
  std::memcpy(&bits, &*value, sizeof bits);
  out += std::to_string(bits);
  out += '|';
}

void put_text(std::string& out, const std::optional<quarvel::SharedText>& value) {
  if (!value) {
    out += "-|";
    return;
  }
  out += std::to_string(value->size());
  out += ':';
  out += value->view();
  out += '|';
}

// Every field of a trial, numbers by their bits, and the trial written back.
std::string fingerprint(const EvalTrial& t) {
  std::string out;
  for (const auto* text : {&t.trial_id, &t.task_id, &t.prompt_version, &t.error_category,
                           &t.error_message}) {
    put_text(out, *text);
  }
  for (const quarvel::SharedText* text : {&t.config_id, &t.config_name, &t.model, &t.provider}) {
    put_text(out, *text);
  }
  put_number(out, t.cost_usd);
  out += t.passed ? "T|" : "F|";
  for (const auto* number : {&t.duration_ms, &t.prompt_tokens, &t.completion_tokens,
                             &t.cached_tokens, &t.cache_write_tokens, &t.reasoning_tokens}) {
    put_number(out, *number);
  }
  out += t.metadata ? quarvel::to_json_text(*t.metadata, false, quarvel::JsonNumberForm::kRoundTrip)
                    : "-";
  out += '|';
  if (t.steps) {
    for (const quarvel::TrialStep& step : *t.steps) {
      out += quarvel::to_json_text(quarvel::serialize_step(step), false,
                                   quarvel::JsonNumberForm::kRoundTrip);
      put_number(out, step.cost_usd);
    }
  }
  out += '|';
  out += quarvel::to_json_text(quarvel::serialize_trial(t), false,
                               quarvel::JsonNumberForm::kRoundTrip);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  const std::string_view text = *bytes;
  quarvel::Result<JsonValue> full = quarvel::parse_json(text);
  const bool object = full.ok() && full->is_object();

  quarvel::TrialTextReader reader({});
  EvalTrial fast;
  std::size_t pos = 0;
  const bool read = reader.read(text, pos, 0, bytes, fast) &&
                    quarvel::skip_json_white_space(text, pos) == text.size();
  if (read != object) fault(read ? "only the fields-only reader accepts" : "only the full reader accepts", text);
  if (!read) return 0;
  if (fingerprint(fast) != fingerprint(quarvel::parse_trial(*full))) {
    fault("the two readers give different trials", text);
  }
  // Read again with the source and metadata left out: the other fields stay the same.
  quarvel::TrialTextReader lean({.keep_source = false, .keep_metadata = false});
  EvalTrial without;
  pos = 0;
  if (!lean.read(text, pos, 0, bytes, without)) fault("a lean reading refuses", text);
  if (without.source_object || without.metadata) fault("a lean reading kept a part", text);
  without.source_object = fast.source_object;
  without.metadata = fast.metadata;
  if (fingerprint(without) != fingerprint(fast)) fault("a lean reading differs", text);
  return 0;
}
