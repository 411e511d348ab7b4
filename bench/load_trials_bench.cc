// Loading native trials from one file, next to the JSON reader alone on the same file.
//
//   load_trials_bench --file trials.json [--runs 5]
//
// Each contender runs in its own process (this program started again with --contender), so
// each reports its own peak RSS. A contender prints one line:
//   <count> <cost checksum> <peak RSS KiB> <ready s> <freed s> <ready s> <freed s> ...
// per run: the time until its result is in memory, and until it has been freed again. The
// driver prints the table only when both agree on the count and the checksum.
//   reader: read the file, parse_json of the whole text (JSON Lines: of every line, all the
//           documents kept, as the loader keeps them);
//   load:   load_trial_file in auto mode, trials built, source objects kept.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/number_text.h"

#include "cli_loading.h"
#include "contender.h"

namespace {

using quarvel::JsonValue;
using namespace quarvel::bench;

struct Tally {
  std::size_t count = 0;
  double cost_sum = 0;

  void add(const JsonValue& trial) {
    ++count;
    const JsonValue* cost = trial.is_object() ? trial.find("costUsd") : nullptr;
    if (cost != nullptr && cost->is_number()) cost_sum += cost->as_double();
  }
};

// What a contender holds until it is freed.
struct Held {
  std::vector<JsonValue> documents;
  std::vector<quarvel::EvalTrial> trials;
};

bool is_jsonl(std::string_view path) { return path.ends_with(".jsonl"); }

bool report(const quarvel::Error& error) {
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return false;
}

// One run up to the result in memory; false on failure (printed).
bool run_reader(const std::string& path, Tally& tally, Held& held) {
  quarvel::Result<std::string> text = quarvel::read_file(path);
  if (!text.ok()) return report(text.error());
  std::string_view view(*text);
  if (!is_jsonl(path)) {
    quarvel::Result<JsonValue> document = quarvel::parse_json(view);
    if (!document.ok()) return report(document.error());
    const JsonValue* trials = document->is_object() ? document->find("trials") : &*document;
    if (trials != nullptr && trials->is_array()) {
      for (const JsonValue& trial : trials->elements()) tally.add(trial);
    }
    held.documents.push_back(std::move(document).value());
    return true;
  }
  held.documents.reserve(static_cast<std::size_t>(std::count(view.begin(), view.end(), '\n')) + 1);
  std::size_t start = 0;
  while (start < view.size()) {
    std::size_t end = view.find('\n', start);
    if (end == std::string_view::npos) end = view.size();
    std::string_view line = view.substr(start, end - start);
    start = end + 1;
    if (quarvel::trim_white_space(line).empty()) continue;
    quarvel::Result<JsonValue> document = quarvel::parse_json(line);
    if (!document.ok()) return report(document.error());
    tally.add(*document);
    held.documents.push_back(std::move(document).value());
  }
  return true;
}

bool run_load(const std::string& path, Tally& tally, Held& held) {
  auto result = quarvel::bench::load_as_cli(path, quarvel::InputFormat::auto_detect);
  if (!result.ok()) return report(quarvel::Error{result.error().message});
  held.trials = std::move(result).value();
  for (const quarvel::EvalTrial& trial : held.trials) {
    ++tally.count;
    tally.cost_sum += trial.cost_usd;
  }
  return true;
}

int contender_main(std::string_view name, const std::string& path, int runs) {
  Tally first;
  std::string times;
  for (int run = 0; run < runs; ++run) {
    Tally tally;
    auto start = std::chrono::steady_clock::now();
    double ready = 0;
    {
      Held held;
      bool ok = name == "reader" ? run_reader(path, tally, held) : run_load(path, tally, held);
      ready = seconds_since(start);
      if (!ok) return 1;
    }
    append_run_times(times, ready, seconds_since(start));
    if (run == 0) first = tally;
  }
  print_contender_line(std::to_string(first.count), quarvel::format_js_number(first.cost_sum),
                       times);
  return 0;
}

std::string fixed(double value, int digits) { return quarvel::format_fixed(value, digits); }

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  std::string contender;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view option = argv[i];
    if (option == "--file") {
      path = argv[i + 1];
    } else if (option == "--contender") {
      contender = argv[i + 1];
    } else if (option == "--runs") {
      runs = std::max(1, static_cast<int>(quarvel::parse_int_prefix(argv[i + 1])));
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: load_trials_bench --file PATH [--runs N]\n");
    return 2;
  }
  if (!contender.empty()) return contender_main(contender, path, runs);

  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  std::fseek(file, 0, SEEK_END);
  double bytes = static_cast<double>(std::ftell(file));
  std::fclose(file);

  const auto measure = [&](const char* name, ContenderFigures& out) {
    return run_contender(
        argv[0], {"--contender", name, "--file", path, "--runs", std::to_string(runs)}, out);
  };
  ContenderFigures reader;
  ContenderFigures load;
  if (!measure("reader", reader) || !measure("load", load)) {
    std::fprintf(stderr, "a contender failed\n");
    return 1;
  }
  if (reader.count != load.count || reader.checksum != load.checksum) {
    std::fprintf(stderr, "contenders disagree: reader %s trials, cost %s; load %s, cost %s\n",
                 reader.count.c_str(), reader.checksum.c_str(), load.count.c_str(),
                 load.checksum.c_str());
    return 1;
  }
  double items = quarvel::parse_decimal(reader.count).value_or(0);
  std::printf("file %s: %s MB, %s trials, %s runs per contender\n", path.c_str(),
              fixed(bytes / 1e6, 1).c_str(), reader.count.c_str(), std::to_string(runs).c_str());
  std::printf("%-7s %8s %9s %8s %11s %8s %9s %9s %11s\n", "", "best s", "median s", "MB/s",
              "trials/s", "+free s", "RSS MB", "RSS/file", "vs reader");
  const double reader_best = best_of(reader.ready);
  const double reader_freed = best_of(reader.freed);
  for (const auto& [name, figures] : {std::pair{"reader", &reader}, std::pair{"load", &load}}) {
    double best = best_of(figures->ready);
    double freed = best_of(figures->freed);
    double rss_bytes = figures->rss_kib * 1024;
    std::string ratio = fixed(best / reader_best, 2) + " / " + fixed(freed / reader_freed, 2);
    std::printf("%-7s %8s %9s %8s %11s %8s %9s %9s %11s\n", name, fixed(best, 3).c_str(),
                fixed(median_of(figures->ready), 3).c_str(), fixed(bytes / 1e6 / best, 1).c_str(),
                fixed(items / best, 0).c_str(), fixed(freed, 3).c_str(),
                fixed(rss_bytes / 1e6, 1).c_str(), fixed(rss_bytes / bytes, 2).c_str(),
                ratio.c_str());
  }
  std::printf("best/median s: until the result is in memory; +free s: best run until it is freed"
              " again;\nvs reader: both over the reader's\n");
  return 0;
}
