// Helpers of the importer tests: import a text, and compare chosen fields of a trial.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_reader.h"
#include "common/json_value.h"
#include "common/json_writer.h"
#include "importers/eval_text.h"
#include "pricing/pricing_catalog.h"
#include "trials/trial.h"

namespace quarvel::testing {

// The exports other tools wrote (SOURCES.md there says what each is): the folder named by
// QUARVEL_REAL_EXPORTS, else the shared samples folder beside the checkout. Tests that read them
// skip when it is not there.
inline std::filesystem::path real_exports_root() {
  if (const char* dir = std::getenv("QUARVEL_REAL_EXPORTS"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return std::filesystem::path(QUARVEL_SOURCE_DIR) / "../shared/samples/real";
}

// The rates every caller prices OpenTelemetry spans with: the built-in catalog's.
inline SpanRateSource builtin_rates() { return &embedded_catalog_rates; }

// parse_eval_text of `text`; a failure fails the test and gives no trials.
inline std::vector<EvalTrial> import_trials(std::string_view text, InputFormat format) {
  Result<std::vector<EvalTrial>> trials = parse_eval_text(text, format, builtin_rates());
  EXPECT_TRUE(trials.ok()) << trials.error().message;
  if (!trials.ok()) return {};
  return std::move(trials).value();
}

// Deep equality where numbers compare by value, whatever form they were read in.
inline bool same_json(const JsonValue& a, const JsonValue& b) {
  if (a.is_number() && b.is_number()) return a.as_double() == b.as_double();
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a.key_at(i) != b.key_at(i) || !same_json(a.value_at(i), b.value_at(i))) return false;
    }
    return true;
  }
  return a == b;
}

inline std::string json_text(const JsonValue& value) { return to_json_text(value, false); }

// Every key of `expected`, a JSON object in the trial JSON form, must match the trial as
// serialize_trial writes it, its token counts as they were read (a completion count that holds
// the reasoning tokens is not written apart from them here); a null there means the key must be
// absent.
inline void expect_trial_fields(const EvalTrial& trial, std::string_view expected) {
  Result<JsonValue> wanted = parse_json(expected);
  ASSERT_TRUE(wanted.ok()) << "bad expectation: " << expected;
  EvalTrial as_read = trial;
  as_read.reasoning_in_completion = false;
  const JsonValue written = serialize_trial(as_read);
  for (std::size_t i = 0; i < wanted->size(); ++i) {
    std::string_view key = wanted->key_at(i);
    const JsonValue& want = wanted->value_at(i);
    const JsonValue* got = written.find(key);
    if (want.is_null()) {
      EXPECT_EQ(got, nullptr) << key << " should be absent, is " << json_text(*got);
    } else if (got == nullptr) {
      ADD_FAILURE() << key << " is absent, expected " << json_text(want);
    } else {
      EXPECT_TRUE(same_json(*got, want))
          << key << ": got " << json_text(*got) << ", expected " << json_text(want);
    }
  }
}

// A row of a field table: one record, and the fields of the one trial it gives.
struct FieldCase {
  const char* record;
  const char* expected;  // the fields to check, as for expect_trial_fields
};

// Imports each record as `prefix` + record + `suffix` in `format` and checks its one trial.
inline void expect_field_cases(std::span<const FieldCase> cases, std::string_view prefix,
                               std::string_view suffix, InputFormat format) {
  for (const FieldCase& row : cases) {
    SCOPED_TRACE(row.record);
    std::vector<EvalTrial> trials =
        import_trials(std::string(prefix) + row.record + std::string(suffix), format);
    ASSERT_EQ(trials.size(), 1u);
    expect_trial_fields(trials[0], row.expected);
  }
}

}  // namespace quarvel::testing
