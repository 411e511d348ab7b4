// Measuring one contender per child process, so that each one's peak RSS is its own.
//
// The benchmark runs itself again with "--contender NAME ..."; the child times its runs, then
// prints one line: "{count} {checksum} {peak RSS KiB}" and, per run, " {ready s} {freed s}".
//
//   ContenderFigures figures;
//   if (!run_contender(argv[0], {"--contender", "load", "--file", path}, figures)) return 1;
//   best_of(figures.ready);
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/number_text.h"

namespace quarvel::bench {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// In the child: appends one run's times to `times`.
inline void append_run_times(std::string& times, double ready, double freed) {
  for (double seconds : {ready, freed}) {
    times += ' ';
    times += format_fixed(seconds, 6);
  }
}

// In the child: prints the line, with this process's peak RSS so far.
inline void print_contender_line(std::string_view count, std::string_view checksum,
                                 std::string_view times) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::string line(count);
  line += ' ';
  line += checksum;
  line += ' ';
  line += std::to_string(usage.ru_maxrss);
  line += times;
  std::printf("%s\n", line.c_str());
}

// The "--name value" pairs of a command line, by name (the last one wins).
inline std::map<std::string, std::string, std::less<>> read_options(int argc, char** argv) {
  std::map<std::string, std::string, std::less<>> options;
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  return options;
}

// A count option's value, at least 1; `fallback` when it is absent.
inline int count_option(const std::map<std::string, std::string, std::less<>>& options,
                        std::string_view name, int fallback) {
  auto it = options.find(name);
  if (it == options.end()) return fallback;
  return std::max(1, static_cast<int>(parse_int_prefix(it->second)));
}

struct ContenderFigures {
  std::string count;
  std::string checksum;
  double rss_kib = 0;
  std::vector<double> ready;  // seconds per run until the trials are in memory
  std::vector<double> freed;  // the same, until they are freed again
};

// Starts `self` with `args` and reads its line into `out`; false when it fails or prints no
// well-formed line.
inline bool run_contender(const char* self, std::vector<std::string> args,
                          ContenderFigures& out) {
  args.insert(args.begin(), self);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(self, argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;

  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(" \n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (fields.size() < 5) return false;
  out.count = fields[0];
  out.checksum = fields[1];
  out.rss_kib = parse_decimal(fields[2]).value_or(0);
  for (std::size_t i = 3; i + 1 < fields.size(); i += 2) {
    out.ready.push_back(parse_decimal(fields[i]).value_or(0));
    out.freed.push_back(parse_decimal(fields[i + 1]).value_or(0));
  }
  return true;
}

inline double best_of(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

inline double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace quarvel::bench
