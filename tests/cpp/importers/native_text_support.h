// Helpers of the tests that hold the fields-only reading of native files against the full
// reader: seeded trial texts and documents, and what the full reader alone makes of a file.
//
//   TrialTextMaker maker(seed);
//   std::string line = maker.trial();                       // one trial object, on one line
//   Loaded expected = full_reading(bytes, /*json_lines=*/true, options);
//   EXPECT_TRUE(same_load(load_trial_file(path, options), expected));
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/number_text.h"
#include "common/utf8.h"
#include "importers/eval_text.h"
#include "importers/trial_loading.h"
#include "support/same_trial.h"

namespace quarvel::testing {

// Trial objects whose members take values of every kind, in the spellings JSON allows, and the
// lines and documents around them that the loader must treat as the full reader does.
class TrialTextMaker {
 public:
  explicit TrialTextMaker(unsigned seed) : rng_(seed) {}

  std::size_t pick(std::size_t n) { return rng_() % n; }

  // A trial object on one line, opening with a key that makes it a trial; now and then with a
  // key that makes detection look twice.
  std::string trial(bool detection_keys = false) {
    static constexpr const char* kTrialKeys[] = {"configId", "config_id", "configName",
                                                 "config_name", "passed"};
    static constexpr const char* kKeys[] = {
        "trialId", "trial_id", "taskId", "task_id", "configId", "config_id", "configName",
        "config_name", "model", "provider", "promptVersion", "prompt_version", "costUsd",
        "cost_usd", "passed", "errorCategory", "error_category", "errorMessage", "error_message",
        "durationMs", "duration_ms", "promptTokens", "completionTokens", "cachedTokens",
        "cacheWriteTokens", "reasoningTokens", "metadata", "steps", "other", "c\\u006efigId"};
    static constexpr const char* kDetectionKeys[] = {
        "run_type", "experiment_id", "traceId", "trace_id", "scores", "metrics", "extra",
        "spanId", "attributes"};
    std::string text = "{";
    const std::size_t members = 1 + pick(9);
    for (std::size_t i = 0; i < members; ++i) {
      if (i > 0) text += pick(4) == 0 ? " , " : ",";
      const char* key = detection_keys && pick(3) == 0 ? kDetectionKeys[pick(std::size(kDetectionKeys))]
                        : i == 0                       ? kTrialKeys[pick(std::size(kTrialKeys))]
                                                       : kKeys[pick(std::size(kKeys))];
      text += '"';
      text += key;
      text += pick(4) == 0 ? "\" :\t" : "\":";
      text += std::string_view(key) == "steps" ? steps() : value(0);
    }
    return text + "}";
  }

  // A trial object on one line that opens with "trialId": "t{id}".
  std::string trial_with_id(std::size_t id) {
    return "{\"trialId\":\"t" + std::to_string(id) + "\"," + trial().substr(1);
  }

  // A JSON Lines text: trials, blank lines, lines the fast reading leaves to the full reader,
  // lines that hold no trial, CR LF endings; `broken` lines do not parse.
  std::string json_lines(std::size_t lines, std::size_t broken = 0) {
    std::string text = pick(4) == 0 ? "\xEF\xBB\xBF" : "";
    std::vector<std::size_t> breaks;
    for (std::size_t i = 0; i < broken; ++i) breaks.push_back(pick(lines));
    for (std::size_t i = 0; i < lines; ++i) {
      std::string line;
      switch (pick(16)) {
        case 0: line = pick(2) ? "" : " \t\r"; break;
        case 1: line = "\xC2\xA0"; break;                          // blank once trimmed
        case 2: line = "[" + trial() + "," + trial() + "]"; break; // two trials on one line
        case 3: line = trial(true); break;                         // maybe another format
        case 4: line = "{\"trials\":[" + trial() + "]}"; break;
        case 5: line = "\"just text\""; break;
        case 6: line = "{\"configId\":\"caf\xC3\xA9 \xFF bad bytes\"}"; break;
        case 7: line = pick(2) ? "{\"level\":\"info\",\"model\":\"m\"}" : "{}"; break;  // no trial
        default: line = (pick(3) == 0 ? "  " : "") + trial(); break;
      }
      for (std::size_t at : breaks) {
        if (at == i) line = trial().substr(0, 1 + pick(8)) + "\"";
      }
      text += line;
      if (i + 1 < lines || pick(2) == 0) text += pick(5) == 0 ? "\r\n" : "\n";
    }
    return text;
  }

  // A native array document, pretty or not, with an element now and then that holds no trial
  // (no object, or an object of other keys) or that holds steps spread over lines.
  std::string array(std::size_t elements, bool detection_keys = false) {
    const int layout = static_cast<int>(pick(4));  // 0: one a line, 1: indented, 2: minified, 3: nested lines
    std::string text = pick(5) == 0 ? "\xEF\xBB\xBF" : "";
    text += layout == 2 ? "[" : "[\n";
    for (std::size_t i = 0; i < elements; ++i) {
      std::string element = trial(detection_keys && i == 0);
      if (pick(20) == 0) {
        static constexpr const char* kNoTrials[] = {"5", "[1,{\"a\":2}]", "{\"level\":\"info\",\"model\":\"m\"}"};
        element = kNoTrials[pick(3)];
      }
      if (layout == 3 && pick(3) == 0) {
        element = "{\n    \"configId\": \"nested\",\n    \"steps\": [\n      {\n        \"step\": \"a\"\n      },\n      {\n        \"step\": \"b\"\n      }\n    ]\n  }";
      }
      if (layout == 1 || layout == 3) text += "  ";
      text += element;
      if (i + 1 < elements) text += layout == 2 ? "," : ",\n";
    }
    text += layout == 2 ? "]" : "\n]\n";
    return text;
  }

 private:
  std::string number() {
    static constexpr const char* kNumbers[] = {
        "0", "-0", "1", "42", "-7", "0.5", "2.50", "1e21", "1E-7", "-1.5e3", "0.00058815",
        "12359.8", "9007199254740993", "18446744073709551615", "18446744073709551616",
        "-9223372036854775809", "0.30000000000000004", "1e-400", "123456789012345678901234"};
    return kNumbers[pick(std::size(kNumbers))];
  }

  std::string string() {
    static constexpr const char* kTexts[] = {
        "\"\"", "\"0\"", "\" 0.25 \"", "\"abc\"", "\"Infinity\"", "\"cfg-001\"",
        "\"a configuration name longer than fifteen bytes\"", "\"esc\\\"aped\\\\\\u00e9\\n\\t\"",
        "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "\"\\ud83d\\ude00\"", "\"\\/slash\"",
        "\"0123456789abcde\"", "\"0123456789abcdef\""};
    return kTexts[pick(std::size(kTexts))];
  }

  std::string value(int depth) {
    switch (depth > 2 ? pick(4) : pick(7)) {
      case 0: return pick(2) ? "true" : "false";
      case 1: return "null";
      case 2: return number();
      case 3: return string();
      case 4: {
        std::string out = "[";
        for (std::size_t i = pick(4); i > 0; --i) out += value(depth + 1) + (i > 1 ? "," : "");
        return out + "]";
      }
      default: {
        std::string out = pick(3) == 0 ? "{ " : "{";
        for (std::size_t i = pick(4); i > 0; --i) {
          out += "\"k" + std::to_string(pick(3)) + "\":" + value(depth + 1) + (i > 1 ? "," : "");
        }
        return out + "}";
      }
    }
  }

  std::string steps() {
    if (pick(4) == 0) return value(1);
    std::string out = "[";
    for (std::size_t i = pick(4); i > 0; --i) {
      out += "{\"step\":" + (pick(4) == 0 ? value(2) : string()) + ",\"model\":" + string() +
             ",\"costUsd\":" + (pick(3) == 0 ? string() : number()) +
             ",\"durationMs\":" + number() + ",\"passed\":" + value(2) + "}";
      if (i > 1) out += ",";
    }
    return out + "]";
  }

  std::mt19937 rng_;
};

// How programs lay out the arrays they write.
enum class ArrayLayout {
  minified,               // [a,b]: JSON.stringify
  spaced,                 // [a, b]: Python's json.dump
  leading_commas,         // [a\n,b]
  trailing_commas,        // [\na,\nb\n]
  crlf_lines,             // the same with CR LF line ends
  pretty,                 // JSON.stringify(trials, null, 2)
  pretty_leading_commas,  // [\n  a\n  , b\n]: indented, each comma leading its element
  aligned_leading_commas, // [\n  a\n, b\n]: every element at one column, the others' commas
                          // leading their lines
};

// The array of `elements` (JSON texts) in a layout: the pretty layouts write those that parse
// out again indented, the others stand as they are.
inline std::string lay_out_array(const std::vector<std::string>& elements, ArrayLayout layout) {
  const bool pretty = layout == ArrayLayout::pretty || layout == ArrayLayout::pretty_leading_commas;
  std::string text;
  switch (layout) {
    case ArrayLayout::minified: case ArrayLayout::spaced: case ArrayLayout::leading_commas:
      text = "[";
      break;
    case ArrayLayout::crlf_lines: text = "[\r\n"; break;
    case ArrayLayout::aligned_leading_commas: text = "[\n  "; break;
    default: text = "[\n"; break;
  }
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) {
      switch (layout) {
        case ArrayLayout::minified: text += ","; break;
        case ArrayLayout::spaced: text += ", "; break;
        case ArrayLayout::leading_commas: text += "\n,"; break;
        case ArrayLayout::trailing_commas: text += ",\n"; break;
        case ArrayLayout::crlf_lines: text += ",\r\n"; break;
        case ArrayLayout::pretty: text += ",\n"; break;
        case ArrayLayout::pretty_leading_commas: text += "\n  , "; break;
        case ArrayLayout::aligned_leading_commas: text += "\n, "; break;
      }
    }
    if (!pretty) {
      text += elements[i];
      continue;
    }
    if (i == 0 || layout == ArrayLayout::pretty) text += "  ";
    // An element that does not parse stands as it is.
    Result<JsonValue> element = parse_json(elements[i]);
    if (element.ok()) {
      write_json_text(text, *element, true, JsonNumberForm::kEcmaScript, 1);
    } else {
      text += elements[i];
    }
  }
  switch (layout) {
    case ArrayLayout::minified: case ArrayLayout::spaced: return text + "]";
    case ArrayLayout::crlf_lines: return text + "\r\n]\r\n";
    default: return text + "\n]\n";
  }
}

// Elements whose strings, keys and nested objects hold what looks like the start of an element
// that opens with "trialId", as the first element of the arrays below does.
inline const std::string kBoundaryLookalikes[] = {
    R"({"trialId":"q","configName":"a\"},{\"trialId\":\"x\",\"b"})",
    R"({"trialId":"c","configId":"x, {\"trialId\": 1}","model":",\n{\"trialId\":"})",
    R"({"trialId":"b\\","configId":"\\\\\"},{\"trialId\":\"y\\\\"})",
    "{\"trialId\":\"u\",\"configName\":"
    "\"caf\xC3\xA9 \xF0\x9F\x98\x80,{\\\"trialId\\\":\xE2\x82\xAC\"}",
    R"({"trialId":"k","passed":true,"metadata":{"},{\"trialId\":":{"trialId":[{"trialId":{}}]}}})",
    // Nested objects that open with the key, after a comma: only the reading tells them from
    // elements.
    R"({"trialId":"n","passed":true,"metadata":{"history":[{"trialId":"old1","costUsd":1},)"
    R"({"trialId":"old2"},{ "trialId" : "old3"}]}})",
    R"({"trialId":"s","passed":true,"steps":[{"trialId":"s1","step":"plan","costUsd":0.5},)"
    R"({"trialId":"s2","step":"act"}],"costUsd":2})",
    // An element over several lines, its nested objects beginning lines as elements do.
    "{\"trialId\":\"m\",\"passed\":true,\"metadata\":{\"list\":[\n{\"trialId\":\"m1\"},\n{\"trialId\":\"m2\"}]}}",
};

// Every layout above.
inline constexpr ArrayLayout kArrayLayouts[] = {
    ArrayLayout::minified,        ArrayLayout::spaced, ArrayLayout::leading_commas,
    ArrayLayout::trailing_commas, ArrayLayout::crlf_lines, ArrayLayout::pretty,
    ArrayLayout::pretty_leading_commas, ArrayLayout::aligned_leading_commas};

// The lookalikes, each between trial objects that open with "trialId", one of them first.
inline std::vector<std::string> lookalike_elements(TrialTextMaker& maker) {
  std::vector<std::string> elements;
  for (const std::string& lookalike : kBoundaryLookalikes) {
    elements.push_back(maker.trial_with_id(elements.size()));
    elements.push_back(lookalike);
  }
  elements.push_back(maker.trial_with_id(elements.size()));
  return elements;
}

// What loading gave: the trials, or the failure's stage and text.
struct Loaded {
  bool ok = false;
  std::vector<EvalTrial> trials;
  LoadStage stage = LoadStage::parse;
  std::string message;
};

inline Loaded loaded_from(Result<std::vector<EvalTrial>, TrialLoadError>&& result) {
  Loaded out;
  out.ok = result.ok();
  if (out.ok) {
    out.trials = std::move(result).value();
  } else {
    out.stage = result.error().stage;
    out.message = result.error().message;
  }
  return out;
}

// What the full reader alone makes of one file's bytes, as load_trial_file of that file:
// decoded, the byte-order mark dropped, parsed whole or line by line, then stripped of what the
// options do not keep.
inline Loaded full_reading(std::string bytes, bool json_lines, const TrialLoadOptions& options) {
  Loaded out;
  if (options.utf8 == Utf8Decoding::strict) {
    if (!is_valid_utf8(bytes)) {
      out.stage = LoadStage::read;
      out.message = "stream did not contain valid UTF-8";
      return out;
    }
  } else {
    bytes = decode_utf8_lossy(std::move(bytes));
  }
  std::string_view text = bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  SkippedRecords skipped;
  Result<void> read = json_lines ? append_json_lines_text(text, options.format, options.span_rates,
                                                          out.trials)
                                 : append_eval_text(text, options.format, std::nullopt,
                                                    options.span_rates, out.trials, &skipped);
  // A file whose records all hold no trial is refused.
  if (read.ok()) read = skipped.settle(!out.trials.empty(), nullptr);
  if (!read.ok()) {
    out.trials.clear();
    out.message = read.error().message;
    return out;
  }
  for (EvalTrial& trial : out.trials) {
    if (!options.keep_sources) trial.source_object.reset();
    if (!options.keep_metadata) trial.metadata.reset();
  }
  out.ok = true;
  return out;
}

// Whether two loads gave the same trials, or the same failure.
inline ::testing::AssertionResult same_load(const Loaded& got, const Loaded& expected) {
  if (got.ok != expected.ok) {
    return ::testing::AssertionFailure()
           << (got.ok ? "loaded, expected: " + expected.message : "failed: " + got.message);
  }
  if (!got.ok) {
    if (got.stage != expected.stage || got.message != expected.message) {
      return ::testing::AssertionFailure() << "failure \"" << got.message << "\", expected \""
                                           << expected.message << "\"";
    }
    return ::testing::AssertionSuccess();
  }
  if (got.trials.size() != expected.trials.size()) {
    return ::testing::AssertionFailure() << got.trials.size() << " trials, expected "
                                         << expected.trials.size();
  }
  for (std::size_t i = 0; i < got.trials.size(); ++i) {
    if (::testing::AssertionResult same = same_trial(got.trials[i], expected.trials[i]); !same) {
      return ::testing::AssertionFailure() << "trial " << i << ": " << same.message();
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quarvel::testing
