// Timing whole processes: each run is a forked child, timed from fork to exit, with its own
// peak RSS from wait4.
//
//   std::vector<Sample> runs;
//   runs.push_back(run_forked([&] { execl(...); return 127; }));
//   report_samples("analyze", runs, megabytes, trials);   // one line: best, median, MB/s, RSS
//   std::string out = run_captured([&] { execl(...); return 127; }, exit_code);
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/number_text.h"

namespace quarvel::bench {

struct Sample {
  double seconds = 0;
  long max_rss_kib = 0;
  int exit_code = -1;
};

// Runs `child` in a forked process; its stdout goes to `out_fd` (or /dev/null when -1).
template <class Child>
Sample run_forked(Child child, int out_fd = -1) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int target = out_fd >= 0 ? out_fd : open("/dev/null", O_WRONLY);
    dup2(target, STDOUT_FILENO);
    _exit(child());
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto stop = std::chrono::steady_clock::now();
  Sample sample;
  sample.seconds = std::chrono::duration<double>(stop - start).count();
  sample.max_rss_kib = usage.ru_maxrss;
  sample.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return sample;
}

// Runs `child` in a forked process and gives what it wrote on standard output.
template <class Child>
std::string run_captured(Child child, int& exit_code) {
  char path[] = "/tmp/quarvel_bench_XXXXXX";
  const int fd = mkstemp(path);
  exit_code = -1;
  if (fd < 0) return {};
  exit_code = run_forked(child, fd).exit_code;
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  unlink(path);
  return text;
}

// The options of a whole-process benchmark: --quarvel PATH --file PATH [--runs N].
struct ProcessBenchOptions {
  std::string quarvel;
  std::string file;
  int runs = 5;
};

// False (after printing the usage line with `name`) when --quarvel or --file is missing.
inline bool read_process_bench_options(int argc, char** argv, std::string_view name,
                                       ProcessBenchOptions& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--quarvel") options.quarvel = argv[i + 1];
    else if (option == "--file") options.file = argv[i + 1];
    else if (option == "--runs") options.runs = std::max(1, static_cast<int>(parse_int_prefix(argv[i + 1])));
  }
  if (options.quarvel.empty() || options.file.empty()) {
    std::fprintf(stderr, "usage: %.*s --quarvel PATH --file PATH [--runs N]\n",
                 static_cast<int>(name.size()), name.data());
    return false;
  }
  return true;
}

inline double best_seconds(const std::vector<Sample>& samples) {
  double best = samples.front().seconds;
  for (const Sample& s : samples) best = std::min(best, s.seconds);
  return best;
}

// The best and median time of some runs (at least one), and the highest peak RSS among them.
struct SampleFigures {
  double best = 0;
  double median = 0;
  long max_rss_kib = 0;
};

inline SampleFigures figures_of(const std::vector<Sample>& samples) {
  std::vector<double> seconds;
  long rss = 0;
  for (const Sample& s : samples) {
    seconds.push_back(s.seconds);
    rss = std::max(rss, s.max_rss_kib);
  }
  std::sort(seconds.begin(), seconds.end());
  return {.best = seconds.front(), .median = seconds[seconds.size() / 2], .max_rss_kib = rss};
}

// "{name}  best {s} s  median {s} s  {MB/s} MB/s  {M/s} M trials/s  peak RSS {MiB} MiB"
inline void report_samples(std::string_view name, const std::vector<Sample>& samples,
                           double megabytes, double items) {
  const auto [best, median, rss] = figures_of(samples);
  std::string line(name);
  line.resize(std::max<std::size_t>(line.size() + 1, 9), ' ');
  line += "best " + format_fixed(best, 3) + " s  median " + format_fixed(median, 3) + " s  " +
          format_fixed(megabytes / best, 1) + " MB/s  " + format_fixed(items / best / 1e6, 2) +
          " M trials/s  peak RSS " + format_fixed(static_cast<double>(rss) / 1024.0, 0) + " MiB";
  std::printf("%s\n", line.c_str());
}

}  // namespace quarvel::bench
