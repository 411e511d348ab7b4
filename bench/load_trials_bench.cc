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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "trials/trial_loading.h"

namespace {

using quarvel::JsonValue;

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
  quarvel::TrialLoadResult result =
      quarvel::load_trial_file(path, quarvel::InputFormat::auto_detect);
  if (!result.ok()) return report(quarvel::Error{result.failure().message});
  held.trials = std::move(result).value();
  for (const quarvel::EvalTrial& trial : held.trials) {
    ++tally.count;
    tally.cost_sum += trial.cost_usd;
  }
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    double freed = seconds_since(start);
    for (double seconds : {ready, freed}) {
      times += ' ';
      times += quarvel::format_fixed(seconds, 6);
    }
    if (run == 0) first = tally;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::string line = std::to_string(first.count) + " " +
                     quarvel::format_js_number(first.cost_sum) + " " +
                     std::to_string(usage.ru_maxrss) + times;
  std::printf("%s\n", line.c_str());
  return 0;
}

struct Figures {
  std::string count;
  std::string checksum;
  double rss_kib = 0;
  std::vector<double> ready;  // seconds per run
  std::vector<double> freed;
};

std::vector<std::string> split_fields(std::string_view text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(" \n", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) fields.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// Starts this program again as one contender and reads its line.
bool run_contender(const char* self, const char* name, const std::string& path, int runs,
                   Figures& out) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::string runs_text = std::to_string(runs);
    execl(self, self, "--contender", name, "--file", path.c_str(), "--runs", runs_text.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;

  std::vector<std::string> fields = split_fields(text);
  if (fields.size() < 5) return false;
  out.count = fields[0];
  out.checksum = fields[1];
  out.rss_kib = quarvel::parse_decimal(fields[2]).value_or(0);
  for (std::size_t i = 3; i + 1 < fields.size(); i += 2) {
    out.ready.push_back(quarvel::parse_decimal(fields[i]).value_or(0));
    out.freed.push_back(quarvel::parse_decimal(fields[i + 1]).value_or(0));
  }
  return true;
}

std::string fixed(double value, int digits) { return quarvel::format_fixed(value, digits); }

double best_of(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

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

  Figures reader;
  Figures load;
  if (!run_contender(argv[0], "reader", path, runs, reader) ||
      !run_contender(argv[0], "load", path, runs, load)) {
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
