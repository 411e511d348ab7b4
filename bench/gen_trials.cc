// gen_trials: writes a synthetic native trial file for the benchmarks, the same bytes for the
// same options on every machine (a fixed seed and our own JSON writer).
//
//   gen_trials --count 1000000 --out trials.json                 # a JSON array, one trial a line
//   gen_trials --count 1000 --steps 3 --models 4 --format jsonl --out trials.jsonl
//   gen_trials --count 1000000 --layout minified --out trials.json  # as JSON.stringify writes it
//   gen_trials --count 12 --history 20000 --layout minified --out nested.json  # ~95 MiB
//   gen_trials --count 1 --lookalike-lists 790 --lookalike-length 800 --out lists.json
//   gen_trials --count 30 --agent-turns 1000 --turn-events 50 --layout minified --out agents.json
//   gen_trials --count 1000000 --heartbeats 1 --out stray.json    # one record that holds no trial
//
// Options: --count N (default 1000), --configs K (default 50), --tasks T (default N / K + 1),
// --steps S (default 0: no steps), --models M (default 5, the models steps choose from),
// --history H (default 0: none; each trial holds a list "history" of H earlier attempts, trial
// objects that open with "trialId" as the trials do: a few huge elements whose insides look
// like element starts throughout, the array reader's worst case), --lookalike-lists L and
// --lookalike-length N (default 0: none; each trial's metadata holds L lists "list0" to
// "list{L-1}" of N objects that hold a trial id alone: many nested lists of objects that open
// as the trials do), --lookalike-ids numbers|texts (those ids: their places in their lists,
// {"trialId":0}, the default; or texts numbered over the file, {"trialId":"t-00000000"}),
// --agent-turns T and --turn-events E (default 0: none; each trial opens with "id" in place of
// "trialId" and holds "turns", T turns of E events, each event opening with "id" too, as agent
// traces do), --heartbeats N (default 0: none; N records {"type":"heartbeat","ts":K} that hold
// no trial, spread evenly among the trials, the first of one halfway through), --log-every K
// (default 0: none; a log record {"level":"info","msg":"trial finished","ts":I} after every K-th
// trial, so that 1 makes half the records log records; neither kind changes the trials), --format
// json|jsonl (default json), --layout
// trailing|leading|aligned|minified|pretty (an array's layout: one element a line with trailing
// commas, the default; one a line, each after a leading ", "; the first on a line of its own
// indented by two spaces, each other after a leading ", " at the start of its line, so that all
// begin at one column; all on one line; indented by two spaces a level), --out PATH (required).
// Prints the number of bytes written.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <charconv>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "common/json_value.h"
#include "common/json_writer.h"

namespace {

using quarvel::JsonValue;

// How an array's elements are laid out.
enum class Layout { trailing, leading, aligned, minified, pretty };

struct Options {
  std::uint64_t count = 1000;
  std::uint64_t configs = 50;
  std::uint64_t tasks = 0;  // 0: count / configs + 1
  std::uint64_t steps = 0;
  std::uint64_t models = 5;
  std::uint64_t history = 0;
  std::uint64_t lookalike_lists = 0;
  std::uint64_t lookalike_length = 0;
  bool lookalike_texts = false;
  std::uint64_t agent_turns = 0;
  std::uint64_t turn_events = 0;
  std::uint64_t heartbeats = 0;
  std::uint64_t log_every = 0;
  bool lines = false;
  Layout layout = Layout::trailing;
  std::string out;
};

struct ModelInfo {
  const char* name;
  const char* provider;
  double prompt_usd_per_million;
  double completion_usd_per_million;
};

constexpr ModelInfo kModels[] = {
    {"aurora-large-2025-01", "aurora-labs", 2.5, 10.0},
    {"aurora-mini-2025-01", "aurora-labs", 0.15, 0.6},
    {"cirrus-pro-v2", "cirrus-ai", 3.0, 15.0},
    {"cirrus-lite-v2", "cirrus-ai", 0.8, 4.0},
    {"nimbus-70b-instruct", "selfhosted", 0.59, 0.79},
    {"nimbus-8b-instruct", "selfhosted", 0.05, 0.08},
    {"stratus-reasoner-1", "stratus", 15.0, 60.0},
    {"stratus-flash-1", "stratus", 0.1, 0.4},
};
constexpr std::uint64_t kModelCount = std::size(kModels);

constexpr const char* kStepNames[] = {"plan", "retrieve", "draft", "tool_call", "review", "finalize"};
constexpr const char* kErrorCategories[] = {"assertion_failed", "timeout", "refusal", "format_error"};
constexpr const char* kErrorMessages[] = {
    "Expected output to contain the reference answer",
    "Request timed out after 30000 ms",
    "Model declined to answer the question",
    "Output was not valid JSON",
};
constexpr const char* kTags[] = {"regression", "smoke", "long-context", "math", "retrieval", "coding"};

class Generator {
 public:
  explicit Generator(const Options& options) : options_(options), random_(0x9e3779b97f4a7c15ULL) {}

  JsonValue trial(std::uint64_t index, bool with_history = true) {
    std::uint64_t config = pick(options_.configs);
    const ModelInfo& model = kModels[config % kModelCount];
    std::uint64_t tasks = options_.tasks > 0 ? options_.tasks : options_.count / options_.configs + 1;
    std::uint64_t prompt_version = config % 4 + 1;

    JsonValue t = JsonValue::object();
    t.reserve(16);
    if (options_.agent_turns > 0) {
      t.set("id", "run-" + padded(index, 8));
    } else {
      t.set("trialId", "trial-" + padded(index, 8));
    }
    t.set("taskId", "task-" + padded(pick(tasks), 6));
    t.set("configId", "cfg-" + padded(config, 3));
    t.set("configName", std::string(model.name) + " / prompt v" + std::to_string(prompt_version));
    t.set("model", model.name);
    t.set("provider", model.provider);
    t.set("promptVersion", "v" + std::to_string(prompt_version));
    if (with_history && options_.history > 0) t.set("history", history(index));

    double prompt_tokens = static_cast<double>(200 + pick(4000));
    double completion_tokens = static_cast<double>(20 + pick(1200));
    double cost = prompt_tokens * model.prompt_usd_per_million / 1e6 +
                  completion_tokens * model.completion_usd_per_million / 1e6;
    // Pass rates differ by configuration, from about 50% to 95%.
    bool passed = pick(100) < 50 + (config * 7) % 46;
    t.set("costUsd", JsonValue::number(cost));
    t.set("passed", JsonValue::boolean(passed));
    if (!passed) {
      std::uint64_t error = pick(std::size(kErrorCategories));
      t.set("errorCategory", kErrorCategories[error]);
      t.set("errorMessage", kErrorMessages[error]);
    }
    t.set("durationMs", JsonValue::number(static_cast<double>(300 + pick(20000)) + static_cast<double>(pick(10)) / 10));
    t.set("promptTokens", JsonValue::unsigned_integer(static_cast<std::uint64_t>(prompt_tokens)));
    t.set("completionTokens", JsonValue::unsigned_integer(static_cast<std::uint64_t>(completion_tokens)));
    if (std::string_view(model.name).find("reasoner") != std::string_view::npos) {
      t.set("reasoningTokens", JsonValue::unsigned_integer(100 + pick(8000)));
    }
    if (pick(2) == 0) t.set("cachedTokens", JsonValue::unsigned_integer(pick(static_cast<std::uint64_t>(prompt_tokens))));
    const bool lookalikes = options_.lookalike_lists > 0 && options_.lookalike_length > 0;
    if (pick(3) != 0 || lookalikes) {
      JsonValue metadata = JsonValue::object();
      metadata.set("temperature", JsonValue::number(static_cast<double>(pick(11)) / 10));
      metadata.set("seed", JsonValue::unsigned_integer(pick(100000)));
      metadata.set("datasetVersion", "2025-0" + std::to_string(1 + pick(9)) + "-1" + std::to_string(pick(10)));
      metadata.set("runId", "run-" + padded(index / 10000, 4));
      metadata.set("grader", pick(2) == 0 ? "exact-match-v2" : "llm-judge-rubric-v3");
      metadata.set("judgeScore", JsonValue::number(static_cast<double>(pick(101)) / 100));
      JsonValue tags = JsonValue::array();
      for (std::uint64_t i = 0, n = 1 + pick(2); i < n; ++i) tags.push_back(kTags[pick(std::size(kTags))]);
      metadata.set("tags", std::move(tags));
      if (lookalikes) {
        for (std::uint64_t i = 0; i < options_.lookalike_lists; ++i) {
          metadata.set("list" + std::to_string(i), lookalike_list());
        }
      }
      t.set("metadata", std::move(metadata));
    }
    if (options_.steps > 0) t.set("steps", steps());
    if (options_.agent_turns > 0) t.set("turns", turns(index));
    return t;
  }

 private:
  std::uint64_t pick(std::uint64_t n) { return random_() % n; }

  static std::string padded(std::uint64_t n, std::size_t width) {
    std::string digits = std::to_string(n);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
  }

  // Earlier attempts at a trial: trial objects of their own, numbered after it.
  JsonValue history(std::uint64_t index) {
    JsonValue list = JsonValue::array();
    list.reserve(options_.history);
    for (std::uint64_t i = 0; i < options_.history; ++i) {
      list.push_back(trial(index * options_.history + i, false));
    }
    return list;
  }

  // A list of objects that hold nothing but a trial id.
  JsonValue lookalike_list() {
    JsonValue list = JsonValue::array();
    list.reserve(options_.lookalike_length);
    for (std::uint64_t i = 0; i < options_.lookalike_length; ++i) {
      JsonValue object = JsonValue::object();
      if (options_.lookalike_texts) {
        object.set("trialId", "t-" + padded(lookalikes_++, 8));
      } else {
        object.set("trialId", JsonValue::unsigned_integer(i));
      }
      list.push_back(std::move(object));
    }
    return list;
  }

  // An agent run's turns, each a list of events that open with "id".
  JsonValue turns(std::uint64_t run) {
    constexpr const char* kEventTypes[] = {"message", "tool_call", "tool_result", "thought"};
    JsonValue list = JsonValue::array();
    list.reserve(options_.agent_turns);
    for (std::uint64_t t = 0; t < options_.agent_turns; ++t) {
      JsonValue turn = JsonValue::object();
      const std::string turn_id = "run-" + padded(run, 4) + "-turn-" + padded(t, 5);
      turn.set("turn", JsonValue::unsigned_integer(t));
      JsonValue events = JsonValue::array();
      events.reserve(options_.turn_events);
      for (std::uint64_t e = 0; e < options_.turn_events; ++e) {
        JsonValue event = JsonValue::object();
        event.set("id", turn_id + "-event-" + padded(e, 3));
        event.set("type", kEventTypes[pick(std::size(kEventTypes))]);
        event.set("durationMs", JsonValue::unsigned_integer(pick(5000)));
        event.set("tokens", JsonValue::unsigned_integer(pick(2000)));
        events.push_back(std::move(event));
      }
      turn.set("events", std::move(events));
      list.push_back(std::move(turn));
    }
    return list;
  }

  JsonValue steps() {
    JsonValue list = JsonValue::array();
    list.reserve(options_.steps);
    std::uint64_t models = options_.models < kModelCount ? options_.models : kModelCount;
    for (std::uint64_t i = 0; i < options_.steps; ++i) {
      const ModelInfo& model = kModels[pick(models)];
      double prompt_tokens = static_cast<double>(100 + pick(2000));
      double completion_tokens = static_cast<double>(10 + pick(500));
      JsonValue step = JsonValue::object();
      step.reserve(8);
      step.set("step", kStepNames[i % std::size(kStepNames)]);
      step.set("model", model.name);
      step.set("provider", model.provider);
      step.set("costUsd", JsonValue::number(prompt_tokens * model.prompt_usd_per_million / 1e6 +
                                            completion_tokens * model.completion_usd_per_million / 1e6));
      step.set("durationMs", JsonValue::number(static_cast<double>(50 + pick(5000))));
      step.set("promptTokens", JsonValue::unsigned_integer(static_cast<std::uint64_t>(prompt_tokens)));
      step.set("completionTokens", JsonValue::unsigned_integer(static_cast<std::uint64_t>(completion_tokens)));
      step.set("passed", JsonValue::boolean(pick(10) != 0));
      list.push_back(std::move(step));
    }
    return list;
  }

  const Options& options_;
  std::mt19937_64 random_;
  std::uint64_t lookalikes_ = 0;  // lookalike objects with text ids written so far
};

bool parse_count(std::string_view text, std::uint64_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

int usage(const char* problem) {
  std::fprintf(stderr,
               "gen_trials: %s\nusage: gen_trials --out PATH [--count N] [--configs K] [--tasks T] [--steps S] "
               "[--models M] [--history H] [--lookalike-lists L] [--lookalike-length N] "
               "[--lookalike-ids numbers|texts] "
               "[--agent-turns T] [--turn-events E] [--heartbeats N] [--log-every K] "
               "[--format json|jsonl] "
               "[--layout trailing|leading|aligned|minified|pretty]\n",
               problem);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view name = arg;
    std::string_view value;
    bool has_value = false;
    if (std::size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    } else if (i + 1 < argc) {
      value = argv[i + 1];
    }
    auto take = [&]() {
      if (!has_value) ++i;
    };
    if (name == "--count" || name == "--configs" || name == "--tasks" || name == "--steps" ||
        name == "--models" || name == "--history" || name == "--lookalike-lists" ||
        name == "--lookalike-length" || name == "--agent-turns" || name == "--turn-events" ||
        name == "--heartbeats" || name == "--log-every") {
      std::uint64_t n;
      if ((!has_value && i + 1 >= argc) || !parse_count(value, n)) return usage("a count must be a whole number");
      take();
      if (name == "--count") options.count = n;
      if (name == "--configs") options.configs = n;
      if (name == "--tasks") options.tasks = n;
      if (name == "--steps") options.steps = n;
      if (name == "--models") options.models = n;
      if (name == "--history") options.history = n;
      if (name == "--lookalike-lists") options.lookalike_lists = n;
      if (name == "--lookalike-length") options.lookalike_length = n;
      if (name == "--agent-turns") options.agent_turns = n;
      if (name == "--turn-events") options.turn_events = n;
      if (name == "--heartbeats") options.heartbeats = n;
      if (name == "--log-every") options.log_every = n;
    } else if (name == "--lookalike-ids") {
      if (value != "numbers" && value != "texts") return usage("--lookalike-ids is numbers or texts");
      take();
      options.lookalike_texts = value == "texts";
    } else if (name == "--format") {
      if (value != "json" && value != "jsonl") return usage("--format is json or jsonl");
      take();
      options.lines = value == "jsonl";
    } else if (name == "--layout") {
      constexpr std::pair<std::string_view, Layout> kLayouts[] = {
          {"trailing", Layout::trailing}, {"leading", Layout::leading},
          {"aligned", Layout::aligned},   {"minified", Layout::minified}, {"pretty", Layout::pretty}};
      const auto* found = std::find_if(std::begin(kLayouts), std::end(kLayouts),
                                       [&](const auto& row) { return row.first == value; });
      if (found == std::end(kLayouts)) {
        return usage("--layout is trailing, leading, aligned, minified or pretty");
      }
      take();
      options.layout = found->second;
    } else if (name == "--out") {
      if (!has_value && i + 1 >= argc) return usage("--out needs a path");
      take();
      options.out = std::string(value);
    } else {
      return usage("unknown option");
    }
  }
  if (options.out.empty()) return usage("--out is required");
  if (options.configs == 0 || options.models == 0) return usage("--configs and --models must be at least 1");

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(options.out.c_str(), "wb"), &std::fclose);
  if (!file) {
    std::fprintf(stderr, "gen_trials: cannot open %s: %s\n", options.out.c_str(), std::strerror(errno));
    return 1;
  }
  Generator generator(options);
  std::string chunk;
  std::uint64_t bytes = 0;
  auto flush = [&]() -> bool {
    bytes += chunk.size();
    bool ok = std::fwrite(chunk.data(), 1, chunk.size(), file.get()) == chunk.size();
    chunk.clear();
    return ok;
  };
  // What goes before each element and after the last, by layout; JSON Lines has neither
  // brackets nor commas.
  const bool array = !options.lines;
  const Layout layout = options.layout;
  if (array) {
    switch (layout) {
      case Layout::trailing: case Layout::pretty: chunk += "[\n"; break;
      case Layout::aligned: chunk += "[\n  "; break;
      case Layout::leading: case Layout::minified: chunk += "["; break;
    }
  }
  std::uint64_t records = 0;  // written so far
  auto write = [&](const JsonValue& record) {
    if (array && records > 0) {
      switch (layout) {
        case Layout::trailing: chunk += ",\n"; break;
        case Layout::leading: case Layout::aligned: chunk += "\n, "; break;
        case Layout::minified: chunk += ","; break;
        case Layout::pretty: chunk += ",\n"; break;
      }
    }
    ++records;
    if (!array) {
      quarvel::write_json_text(chunk, record, false);
      chunk.push_back('\n');
    } else if (layout == Layout::pretty) {
      // An element of JSON.stringify(trials, null, 2): indented one level, its members two.
      chunk += "  ";
      quarvel::write_json_text(chunk, record, true, quarvel::JsonNumberForm::kEcmaScript, 1);
    } else {
      quarvel::write_json_text(chunk, record, false);
    }
  };
  // Records that hold no trial, written without a draw of the generator: the trials stay those
  // of the file without them.
  auto stray = [](std::initializer_list<std::pair<const char*, JsonValue>> members) {
    JsonValue record = JsonValue::object();
    for (const auto& [key, value] : members) record.set(key, value);
    return record;
  };
  std::uint64_t heartbeats = 0;
  for (std::uint64_t i = 0; i < options.count; ++i) {
    // Heartbeat h stands before trial (h + 1) * count / (heartbeats + 1).
    while (heartbeats < options.heartbeats &&
           i == (heartbeats + 1) * options.count / (options.heartbeats + 1)) {
      write(stray({{"type", JsonValue("heartbeat")}, {"ts", JsonValue::unsigned_integer(++heartbeats)}}));
    }
    write(generator.trial(i));
    if (options.log_every > 0 && (i + 1) % options.log_every == 0) {
      write(stray({{"level", JsonValue("info")}, {"msg", JsonValue("trial finished")},
                   {"ts", JsonValue::unsigned_integer(i)}}));
    }
    if (chunk.size() >= (1u << 20) && !flush()) break;
  }
  if (array) chunk += layout == Layout::minified ? "]" : "\n]\n";
  bool ok = flush();
  if (!ok || std::fflush(file.get()) != 0) {
    std::fprintf(stderr, "gen_trials: cannot write %s: %s\n", options.out.c_str(), std::strerror(errno));
    return 1;
  }
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, bytes).ptr;
  *end++ = '\n';
  std::fwrite(digits, 1, static_cast<std::size_t>(end - digits), stdout);
  return 0;
}
