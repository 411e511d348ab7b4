// Loading other tools' exports next to loading the same trials in the native format.
//
//   importers_bench --format langsmith --size-mb 100 --dir build/bench_data [--runs 5]
//                   [--spans 4]
//
// Writes a seeded export of about the given size in the format (promptfoo, braintrust,
// deepeval, csv, langsmith, opentelemetry; --spans is the OpenTelemetry spans per trace), imports
// it once, and writes those trials as a native trial file (each with the record's output text,
// so both files carry the same text per trial). Each contender then runs in its own process
// (this program again, with --contender) and prints
//   <count> <cost checksum> <peak RSS KiB> <ready s> <freed s> (a pair per run)
// The table is printed only when both agree on the count and the checksum.
//   native:   load_trial_file of the native file, format quarvel
//   importer: load_trial_file of the export, in its format
//   json:     the export read and parsed as JSON only (JSON formats), the floor under its importer
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/number_text.h"
#include "importers/eval_text.h"
#include "importers/input_format.h"

#include "cli_loading.h"
#include "contender.h"

namespace {

using quarvel::InputFormat;
using namespace quarvel::bench;

std::string num(double x) { return quarvel::format_js_number(x); }
std::string fixed(double x, int digits) { return quarvel::format_fixed(x, digits); }

struct ModelChoice {
  const char* provider;
  const char* model;
};
// Catalog models and one without a rate, so the OpenTelemetry importer prices and misses.
constexpr ModelChoice kModels[] = {
    {"openai", "gpt-4o"},          {"openai", "gpt-4o-mini"},   {"anthropic", "claude-3-5-sonnet"},
    {"google", "gemini-flash"},    {"mistral", "mistral-large-2"}, {"acme", "house-model-7"},
};
// The output text draws only lowercase words with no quote, backslash or comma, so every writer
// can paste it raw into a JSON string or a quoted CSV field without escaping.
constexpr const char* kWords[] = {"the", "answer", "is", "forty", "two", "because", "reasons",
                                  "model", "tokens", "cost", "latency", "frontier", "pareto"};

// One evaluated case; every format writes the same values in its own shape.
struct Case {
  // Numbers the cases from 0 in generation order; the writers build record ids from it, such as
  // "pf-12" or "run-12".
  std::size_t index = 0;
  ModelChoice model;
  bool passed = false;
  double score = 0;
  double cost = 0;
  std::uint64_t latency_ms = 0;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t cached_tokens = 0;
  std::uint64_t task = 0;
  std::string output;  // free text, as exports carry model outputs
};

// Makes the cases from one fixed-seed engine, so a given format, size and span count always yields
// the same export; `next` and `hex` share the engine, so their call order is part of the output.
class CaseSource {
 public:
  // Each field takes its draws in a fixed order, and reordering them changes every later case. The
  // score is a whole number of thousandths, 0 to 0.999, and a case passes when it is at least 0.7:
  // a draw of 700 passes, 699 fails.
  Case next() {
    Case c;
    c.index = index_++;
    c.model = kModels[rng_() % std::size(kModels)];
    c.score = static_cast<double>(rng_() % 1000) / 1000;
    c.passed = c.score >= 0.7;
    // The cost is k / 1e7 for k below 100000, so always under 0.01 USD; a draw of 12345 gives
    // 0.0012345.
    c.cost = static_cast<double>(rng_() % 100000) / 1e7;
    c.latency_ms = 50 + rng_() % 5000;
    c.prompt_tokens = 10 + rng_() % 4000;
    c.completion_tokens = 5 + rng_() % 1000;
    c.cached_tokens = rng_() % 500;
    c.task = rng_() % 500;
    // From 15 to 54 words, separated by single spaces.
    const std::size_t words = 15 + rng_() % 40;
    for (std::size_t w = 0; w < words; ++w) {
      if (w > 0) c.output += ' ';
      c.output += kWords[rng_() % std::size(kWords)];
    }
    return c;
  }
  // Lowercase hex of the requested length, one engine draw per character; the OpenTelemetry writer
  // uses it for trace and span ids.
  std::string hex(std::size_t digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < digits; ++i) out += kHex[rng_() % 16];
    return out;
  }

 private:
  // The fixed seed that makes every export reproducible.
  std::mt19937_64 rng_{20261214};
  std::size_t index_ = 0;
};

std::string u(std::uint64_t value) { return std::to_string(value); }

// Builds the record by plain concatenation, so every pasted value must already be valid JSON text.
// The prompt label cycles v0, v1, v2 by index, and "total" is prompt plus completion tokens, e.g.
// 100 + 20 = 120.
void write_promptfoo(std::string& out, const Case& c) {
  out += R"({"id":"pf-)" + u(c.index) + R"(","provider":")" + c.model.provider + ":" +
         c.model.model + R"(","prompt":{"label":"v)" + u(c.index % 3) +
         R"(","raw":"Answer the question: {{q}}"},"success":)" + (c.passed ? "true" : "false") +
         R"(,"score":)" + num(c.score) + R"(,"cost":)" + num(c.cost) + R"(,"latencyMs":)" +
         u(c.latency_ms) + R"(,"tokenUsage":{"prompt":)" + u(c.prompt_tokens) +
         R"(,"completion":)" + u(c.completion_tokens) + R"(,"cached":)" + u(c.cached_tokens) +
         R"(,"total":)" + u(c.prompt_tokens + c.completion_tokens) + R"(},"testIdx":)" +
         u(c.task) + R"(,"testCase":{"description":"case )" + u(c.task) +
         R"(","vars":{"q":"what is six times seven"}},"response":{"output":")" + c.output +
         R"("}})";
}

// The duration is written in seconds: 1234 ms becomes 1.234. "relevance" is a constant second
// score next to the case's accuracy.
void write_braintrust(std::string& out, const Case& c) {
  out += R"({"id":"bt-)" + u(c.index) + R"(","experiment_id":"exp-1","dataset_record_id":"ds-)" +
         u(c.task) + R"(","metadata":{"model":")" + c.model.model + R"(","provider":")" +
         c.model.provider + R"(","prompt_version":"v1"},"scores":{"accuracy":)" + num(c.score) +
         R"(,"relevance":0.5},"metrics":{"cost":)" + num(c.cost) + R"(,"duration":)" +
         num(static_cast<double>(c.latency_ms) / 1000) + R"(,"prompt_tokens":)" +
         u(c.prompt_tokens) + R"(,"completion_tokens":)" + u(c.completion_tokens) +
         R"(,"cached_tokens":)" + u(c.cached_tokens) +
         R"(},"input":"what is six times seven","output":")" + c.output + R"("})";
}

// One metric carries the case's score with a 0.7 threshold, matching the pass rule in
// `CaseSource::next`.
void write_deepeval(std::string& out, const Case& c) {
  out += R"({"name":"case-)" + u(c.index) + R"(","model":")" + c.model.model +
         R"(","success":)" + (c.passed ? "true" : "false") + R"(,"run_duration":)" +
         num(static_cast<double>(c.latency_ms) / 1000) + R"(,"cost":)" + num(c.cost) +
         R"(,"metrics_data":[{"name":"Faithfulness","score":)" + num(c.score) +
         R"(,"threshold":0.7,"success":)" + (c.passed ? "true" : "false") +
         R"(,"reason":"checked"}],"input":"what is six times seven","actual_output":")" +
         c.output + R"("})";
}

// The columns follow the header that `generate` writes, in the same order; the config id is the
// model name plus "-v1". The output is quoted, and cached tokens and score are not written.
void write_csv(std::string& out, const Case& c) {
  out += std::string(c.model.model) + "-v1," + c.model.model + "," + c.model.provider + "," +
         (c.passed ? "yes" : "no") + "," + num(c.cost) + "," + u(c.latency_ms) + "," +
         u(c.prompt_tokens) + "," + u(c.completion_tokens) + ",task-" + u(c.task) + ",\"" +
         c.output + "\"\n";
}

// A parent run and its two child runs, the children naming it by "parent_run_id".
void write_langsmith(std::string& out, const Case& c) {
  // The parent's id also names both children, so the three runs can be tied back together.
  const std::string id = "run-" + u(c.index);
  out += R"({"id":")" + id + R"(","run_type":"chain","name":"agent","status":"success",)"
         R"("error":null,"extra":{"metadata":{"ls_model_name":")" + c.model.model +
         R"(","ls_provider":")" + c.model.provider +
         R"(","prompt_version":"v1"}},"reference_example_id":"ex-)" + u(c.task) +
         R"(","start_time":"2024-05-01T10:00:00Z","end_time":"2024-05-01T10:00:0)" +
         u(c.latency_ms % 10) + R"(.500Z","prompt_tokens":)" + u(c.prompt_tokens) +
         R"(,"completion_tokens":)" + u(c.completion_tokens) +
         R"(,"tags":["bench"],"outputs":{"output":")" + c.output + R"("}},)";
  out += R"({"id":")" + id + R"(-a","parent_run_id":")" + id +
         R"(","name":"retrieve","run_type":"retriever","total_cost":0,"latency":0.3,)"
         R"("status":"success"},)";
  // Only the "llm" child carries the case's cost and prompt tokens; the retriever child costs 0.
  out += R"({"id":")" + id + R"(-b","parent_run_id":")" + id +
         R"(","name":"llm","run_type":"llm","total_cost":)" + num(c.cost) +
         R"(,"latency":1.2,"extra":{"metadata":{"ls_model_name":")" + c.model.model +
         R"("}},"prompt_tokens":)" + u(c.prompt_tokens) + R"(,"error":null})";
}

// A root span and `spans - 1` model spans in OTLP form; every other model span has no cost.
void write_otel(std::string& out, const Case& c, std::size_t spans, CaseSource& source) {
  // The trace id and root span id come from the shared engine, so the draws between cases also
  // depend on `spans`.
  const std::string trace = source.hex(32);
  const std::string root = source.hex(16);
  // Start times in nanoseconds, ten seconds apart per case index; the root span ends `latency_ms`
  // milliseconds after its start.
  const std::uint64_t start = 1700000000000000000ULL + c.index * 10000000000ULL;
  out += R"({"traceId":")" + trace + R"(","spanId":")" + root +
         R"(","parentSpanId":"","name":"agent","kind":1,"startTimeUnixNano":")" + u(start) +
         R"(","endTimeUnixNano":")" + u(start + c.latency_ms * 1000000) +
         R"(","status":{"code":1},"attributes":[{"key":"output","value":{"stringValue":")" +
         c.output + R"("}}]})";
  // Model spans are numbered from 1, so spans = 4 writes three of them (1, 2, 3), and spans = 1
  // writes the root span alone.
  for (std::size_t s = 1; s < spans; ++s) {
    out += R"(,{"traceId":")" + trace + R"(","spanId":")" + source.hex(16) +
           R"(","parentSpanId":")" + root + R"(","name":"chat","kind":3,"startTimeUnixNano":")" +
           u(start + s * 1000) + R"(","endTimeUnixNano":")" + u(start + s * 1000 + 5000000) +
           R"(","status":{"code":)" + (c.passed || s > 1 ? "1" : "2") +
           R"(},"attributes":[{"key":"gen_ai.system","value":{"stringValue":")" +
           c.model.provider +
           R"("}},{"key":"gen_ai.request.model","value":{"stringValue":")" + c.model.model +
           R"("}},{"key":"gen_ai.usage.input_tokens","value":{"intValue":")" +
           u(c.prompt_tokens) +
           R"("}},{"key":"gen_ai.usage.output_tokens","value":{"intValue":)" +
           u(c.completion_tokens) + "}}";
    // Cost goes only on even-numbered spans: with spans = 4, span 2 has it and spans 1 and 3 do
    // not.
    if (s % 2 == 0) {
      out += R"(,{"key":"gen_ai.usage.cost","value":{"doubleValue":)" + num(c.cost) + "}}";
    }
    out += "]}";
  }
}

// The export text and the output text of each trial it holds, in order.
struct Generated {
  // The complete export as written to disk.
  std::string text;
  // One output text per generated case, kept so the native twin can carry the same text per trial.
  std::vector<std::string> outputs;
};

// Appends cases until the text reaches `target_bytes`, always writing at least one. Reserving 2%
// extra leaves room for the last case, which overshoots the target.
Generated generate(InputFormat format, double target_bytes, std::size_t spans) {
  Generated g;
  CaseSource source;
  std::string& out = g.text;
  out.reserve(static_cast<std::size_t>(target_bytes * 1.02));
  const bool csv = format == InputFormat::csv;
  if (csv) {
    out += "config_id,model,provider,passed,cost_usd,duration_ms,prompt_tokens,"
           "completion_tokens,task_id,output\n";
  } else if (format == InputFormat::opentelemetry) {
    out += R"({"resourceSpans":[{"resource":{"attributes":[{"key":"service.name",)"
           R"("value":{"stringValue":"bench-agent"}}]},"scopeSpans":[{"scope":{"name":"bench"},)"
           R"("spans":[)";
  } else {
    // The record array's key per JSON format; langsmith takes the final "runs" branch.
    const char* key = format == InputFormat::promptfoo    ? "results"
                      : format == InputFormat::braintrust ? "records"
                      : format == InputFormat::deepeval   ? "test_results"
                                                          : "runs";
    out += std::string("{\"") + key + "\":[";
  }
  // The size check runs before each case, so the file ends up at or just past the target;
  // `g.outputs.empty()` forces one case even for a tiny target.
  while (static_cast<double>(out.size()) < target_bytes || g.outputs.empty()) {
    Case c = source.next();
    // JSON records are separated by a comma and newline; CSV rows already end in their own
    // newline.
    if (!csv && !g.outputs.empty()) out += ",\n";
    switch (format) {
      case InputFormat::promptfoo: write_promptfoo(out, c); break;
      case InputFormat::braintrust: write_braintrust(out, c); break;
      case InputFormat::deepeval: write_deepeval(out, c); break;
      case InputFormat::csv: write_csv(out, c); break;
      case InputFormat::langsmith: write_langsmith(out, c); break;
      // OpenTelemetry is the format that reaches this default branch; its spans also draw from
      // `source`.
      default: write_otel(out, c, spans, source); break;
    }
    // One output per case assumes each case imports as exactly one trial; `write_files` checks the
    // count against this list.
    g.outputs.push_back(std::move(c.output));
  }
  // Closes the spans, scopeSpans and resourceSpans arrays and the objects around them.
  if (format == InputFormat::opentelemetry) {
    out += "]}]}]}\n";
  } else if (!csv) {
    out += "]}\n";
  }
  return g;
}

// The imported trials in the native form, each carrying its record's output text.
bool write_native(const std::string& path, const std::vector<quarvel::EvalTrial>& trials,
                  const std::vector<std::string>& outputs) {
  // The whole file is built in memory and written at once.
  std::string text = "[";
  for (std::size_t i = 0; i < trials.size(); ++i) {
    quarvel::JsonValue object = quarvel::serialize_trial(trials[i]);
    // Adds the record's output text so the native file is not lighter than the export;
    // `outputs[i]` relies on the caller's check that both lists have the same length.
    object.set("output", quarvel::JsonValue(outputs[i]));
    if (i > 0) text += ",\n";
    quarvel::write_json_text(text, object, /*pretty=*/false);
  }
  text += "]\n";
  quarvel::Result<void> written = quarvel::write_file_atomic(path, text);
  if (!written.ok()) std::fprintf(stderr, "%s: %s\n", path.c_str(), written.error().message.c_str());
  return written.ok();
}

// The export and its native twin; false after printing what failed.
bool write_files(InputFormat format, double target_bytes, std::size_t spans,
                 const std::string& export_path, const std::string& native_path) {
  // The export is first imported in memory, pricing with the embedded catalog rates; it is written
  // to disk only if it yields one trial per case. The native twin is then built from those
  // imported trials.
  Generated generated = generate(format, target_bytes, spans);
  quarvel::Result<std::vector<quarvel::EvalTrial>> imported =
      quarvel::parse_eval_text(generated.text, format, &quarvel::embedded_catalog_rates);
  if (!imported.ok() || imported->size() != generated.outputs.size()) {
    std::fprintf(stderr, "the generated export does not import as %zu trials\n",
                 generated.outputs.size());
    return false;
  }
  quarvel::Result<void> written = quarvel::write_file_atomic(export_path, generated.text);
  if (!written.ok()) {
    std::fprintf(stderr, "%s: %s\n", export_path.c_str(), written.error().message.c_str());
    return false;
  }
  return write_native(native_path, *imported, generated.outputs);
}

// Returns 0 when the size cannot be read, which then shows as a 0.0 file size in the table.
double file_bytes(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<double>(size);
}

// "load": load_trial_file in `format`. "json": the file read and parsed as one JSON document,
// the floor under every JSON importer; its count and checksum are the load's, taken once.
int contender_main(std::string_view name, const std::string& path, InputFormat format,
                   int runs) {
  // Count and checksum are kept as text, since the parent compares them as strings across
  // processes.
  std::string count;
  std::string checksum;
  std::string times;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    double ready = 0;
    // The parsed document and the loaded trials live inside their branches, so by the time
    // `append_run_times` takes its second reading they have been freed; "freed" therefore includes
    // the teardown.
    if (name == "json") {
      quarvel::Result<std::string> text = quarvel::read_file(path);
      quarvel::Result<quarvel::JsonValue> document =
          text.ok() ? quarvel::parse_json(*text) : quarvel::Result<quarvel::JsonValue>(text.error());
      ready = seconds_since(start);
      if (!document.ok()) {
        std::fprintf(stderr, "%s\n", document.error().message.c_str());
        return 1;
      }
    } else {
      auto loaded = quarvel::bench::load_as_cli(path, format);
      ready = seconds_since(start);
      if (!loaded.ok()) {
        std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
        return 1;
      }
      // Count and checksum come from the first run only: the number of trials and the sum of their
      // costs, formatted by `num`.
      if (run == 0) {
        double cost_sum = 0;
        for (const quarvel::EvalTrial& trial : loaded.value()) cost_sum += trial.cost_usd;
        count = std::to_string(loaded.value().size());
        checksum = num(cost_sum);
      }
    }
    append_run_times(times, ready, seconds_since(start));
  }
  // The JSON contender builds no trials, so it takes one untimed load after its runs to report
  // figures comparable with the other contenders.
  if (name == "json") {
    auto loaded = quarvel::bench::load_as_cli(path, format);
    if (!loaded.ok()) return 1;
    double cost_sum = 0;
    for (const quarvel::EvalTrial& trial : loaded.value()) cost_sum += trial.cost_usd;
    count = std::to_string(loaded.value().size());
    checksum = num(cost_sum);
  }
  print_contender_line(count, checksum, times);
  return 0;
}

}  // namespace

// Options are read in name-value pairs; unknown names are skipped, and a trailing name without a
// value is ignored.
int main(int argc, char** argv) {
  std::string file;
  std::string dir = ".";
  std::string contender;
  std::string format_name;
  double size_mb = 100;
  int runs = 5;
  std::size_t spans = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--file") file = value;
    else if (option == "--dir") dir = value;
    else if (option == "--contender") contender = value;
    else if (option == "--format") format_name = value;
    else if (option == "--size-mb") size_mb = quarvel::parse_float_prefix(value);
    else if (option == "--runs") runs = std::max(1, static_cast<int>(quarvel::parse_int_prefix(value)));
    else if (option == "--spans") spans = std::max<std::size_t>(1, static_cast<std::size_t>(quarvel::parse_int_prefix(value)));
  }
  quarvel::Result<InputFormat> format = quarvel::parse_input_format(format_name);
  // `!(size_mb > 0)` rejects zero, negatives and NaN.
  if (!format.ok() || *format == InputFormat::auto_detect || !(size_mb > 0)) {
    std::fprintf(stderr, "usage: importers_bench --format FORMAT --size-mb MB --dir DIR "
                         "[--runs N] [--spans N]\n");
    return 2;
  }
  // The child mode, used when this program is started again by `measure`: it times one contender
  // and prints its line.
  if (!contender.empty()) return contender_main(contender, file, *format, runs);

  const bool csv = *format == InputFormat::csv;
  const std::string export_path = dir + "/" + format_name + "_export" + (csv ? ".csv" : ".json");
  const std::string native_path = dir + "/" + format_name + "_native.json";
  // Generated in a child process: the peak RSS a process reaches survives exec, and the
  // contenders are started from this one.
  const pid_t generator = fork();
  if (generator < 0) return 1;
  if (generator == 0) {
    // `_exit` ends the child without running the parent's exit handlers or flushing its copied
    // stdio buffers.
    _exit(write_files(*format, size_mb * 1e6, spans, export_path, native_path) ? 0 : 1);
  }
  int generated_status = 0;
  waitpid(generator, &generated_status, 0);
  if (!WIFEXITED(generated_status) || WEXITSTATUS(generated_status) != 0) return 1;
  const double export_bytes = file_bytes(export_path);
  const double native_bytes = file_bytes(native_path);

  // Runs this same executable as a separate process per contender, so each one reports its own
  // peak RSS.
  const auto measure = [&](const char* name, const std::string& path, InputFormat as,
                           ContenderFigures& out) {
    return run_contender(argv[0],
                         {"--contender", name, "--file", path, "--format",
                          std::string(quarvel::to_string(as)), "--runs", std::to_string(runs)},
                         out);
  };
  ContenderFigures native;
  ContenderFigures importer;
  ContenderFigures json;
  // CSV is not JSON, so it has no parse-only contender.
  if (!measure("load", native_path, InputFormat::quarvel, native) ||
      !measure("load", export_path, *format, importer) ||
      (!csv && !measure("json", export_path, *format, json))) {
    std::fprintf(stderr, "a contender failed\n");
    return 1;
  }
  // Checksums are compared as formatted text; the same costs summed in the same order format
  // identically.
  if (native.count != importer.count || native.checksum != importer.checksum ||
      (!csv && (json.count != native.count || json.checksum != native.checksum))) {
    std::fprintf(stderr, "contenders disagree: native %s trials, cost %s; %s %s, cost %s\n",
                 native.count.c_str(), native.checksum.c_str(), format_name.c_str(),
                 importer.count.c_str(), importer.checksum.c_str());
    return 1;
  }
  // Trial count used for the trials/s column; 0 if it does not parse.
  const double trials = quarvel::parse_decimal(native.count).value_or(0);
  std::string header = format_name + ": " + native.count + " trials";
  if (*format == InputFormat::opentelemetry) header += " of " + std::to_string(spans) + " spans";
  std::printf("%s, %s runs per contender\n", header.c_str(), std::to_string(runs).c_str());
  std::printf("%-13s %8s %8s %9s %8s %10s %8s %8s %7s %7s\n", "", "file MB", "best s",
              "median s", "MB/s", "trials/s", "+free s", "RSS MB", "x load", "x +free");
  struct Row {
    const char* name;
    const ContenderFigures* figures;
    double bytes;
  };
  std::vector<Row> rows = {Row{"native", &native, native_bytes},
                           Row{format_name.c_str(), &importer, export_bytes}};
  if (!csv) rows.push_back(Row{"(json only)", &json, export_bytes});
  for (const Row& row : rows) {
    // The speed columns and the "x" ratios use best-of-runs times: a best of 0.5 s against a
    // native 0.25 s prints 2.00.
    const double best = best_of(row.figures->ready);
    const double freed = best_of(row.figures->freed);
    std::printf("%-13s %8s %8s %9s %8s %10s %8s %8s %7s %7s\n", row.name,
                fixed(row.bytes / 1e6, 1).c_str(), fixed(best, 3).c_str(),
                fixed(median_of(row.figures->ready), 3).c_str(),
                fixed(row.bytes / 1e6 / best, 1).c_str(), fixed(trials / best, 0).c_str(),
                fixed(freed, 3).c_str(), fixed(row.figures->rss_kib * 1024 / 1e6, 1).c_str(),
                fixed(best / best_of(native.ready), 2).c_str(),
                fixed(freed / best_of(native.freed), 2).c_str());
  }
  std::printf("best/median s: until the trials are in memory; +free s: best run until they are "
              "freed again;\nx load, x +free: over the native file, same trials; (json only): the export "
              "read and parsed, no trials built\n");
  return 0;
}
