// analyze_memory_bench: the peak memory of `quarvel analyze` on many configurations, against the
// size of what it writes and the memory of the input alone.
//
//   analyze_memory_bench write --configs 10000 --out many_configs.json
//   analyze_memory_bench --quarvel build/bin/quarvel --file many_configs.json [--runs 1]
//
// Every dominated configuration lists all that dominate it, in its metrics and again in its
// elimination advice, so the output grows with the square of the configuration count. The
// memory on top of the output must not: each run must stay within
//   peak RSS <= output bytes + peak RSS of loading the input alone
// (loading: this program started again with --load-only, in a fresh process like the command).
// The runs, each a child process whose output is counted through a pipe and dropped:
//   json     `quarvel analyze FILE --json`
//   report   `quarvel analyze FILE`
// Exit code 1 when a run fails or is over that budget.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "common/file_io.h"
#include "common/number_text.h"
#include "process_timing.h"  // run_forked, ProcessBenchOptions

#include "cli_loading.h"

namespace {

using quarvel::format_fixed;

// Configuration k has four trials; how many pass and what they cost are drawn from a fixed
// seed, so about half of all pairs of configurations are a dominance.
std::string many_configurations(std::uint64_t configs) {
  std::mt19937_64 random(0x5eed0f0a11);
  std::string text = "[\n";
  for (std::uint64_t k = 0; k < configs; ++k) {
    const std::string id = "config-" + std::to_string(100000 + k).substr(1);
    const std::uint64_t passes = random() % 5;
    const double cost = 0.001 + static_cast<double>(random() % 100000) / 1e6;
    for (std::uint64_t t = 0; t < 4; ++t) {
      text += R"({"configId":")" + id + R"(","taskId":"task-)" + std::to_string(t) +
              R"(","costUsd":)" + quarvel::format_js_number(cost) + R"(,"passed":)" +
              (t < passes ? "true" : "false") + "}";
      text += k + 1 == configs && t == 3 ? "\n" : ",\n";
    }
  }
  text += "]\n";
  return text;
}

int write_file(int argc, char** argv) {
  std::uint64_t configs = 10000;
  std::string out;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--configs") configs = static_cast<std::uint64_t>(quarvel::parse_int_prefix(argv[i + 1]));
    if (option == "--out") out = argv[i + 1];
  }
  if (out.empty() || configs == 0) {
    std::fputs("usage: analyze_memory_bench write --configs N --out PATH\n", stderr);
    return 2;
  }
  const std::string text = many_configurations(configs);
  if (!quarvel::write_file_atomic(out, text).ok()) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %s configurations, %zu bytes\n", out.c_str(), std::to_string(configs).c_str(),
              text.size());
  return 0;
}

int load_only(const std::string& file) {
  auto loaded = quarvel::bench::load_as_cli(file, quarvel::InputFormat::auto_detect);
  return loaded.ok() && !loaded.value().empty() ? 0 : 1;
}

struct CountedRun {
  std::uint64_t output_bytes = 0;
  long max_rss_kib = 0;
  int exit_code = -1;
  double seconds = 0;
};

// Runs `quarvel analyze FILE [--json]` with its standard output in a pipe whose bytes this
// process counts and drops.
CountedRun run_counted(const std::string& quarvel, const std::string& file, bool json) {
  CountedRun run;
  int ends[2];
  if (pipe(ends) != 0) return run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(ends[1], STDOUT_FILENO);
    close(ends[0]);
    close(ends[1]);
    if (json) {
      execl(quarvel.c_str(), quarvel.c_str(), "analyze", file.c_str(), "--json",
            static_cast<char*>(nullptr));
    } else {
      execl(quarvel.c_str(), quarvel.c_str(), "analyze", file.c_str(),
            static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  close(ends[1]);
  static char buffer[1 << 16];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0) run.output_bytes += static_cast<std::uint64_t>(got);
  }
  close(ends[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.max_rss_kib = usage.ru_maxrss;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string mib(double kib) { return format_fixed(kib / 1024.0, 1); }

// One line per run; false when it failed or went over the budget.
bool report(std::string_view name, const CountedRun& run, long load_rss_kib) {
  const double output_kib = static_cast<double>(run.output_bytes) / 1024.0;
  const double budget_kib = output_kib + static_cast<double>(load_rss_kib);
  const double rss_kib = static_cast<double>(run.max_rss_kib);
  const bool within = run.exit_code == 0 && rss_kib <= budget_kib;
  std::printf("%-7s output %s MiB  peak RSS %s MiB  budget %s MiB  peak/budget %s  %s s  %s\n",
              std::string(name).c_str(), mib(output_kib).c_str(), mib(rss_kib).c_str(),
              mib(budget_kib).c_str(), format_fixed(rss_kib / budget_kib, 3).c_str(),
              format_fixed(run.seconds, 2).c_str(),
              run.exit_code != 0 ? "FAILED" : within ? "within budget" : "OVER BUDGET");
  return within;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "write") return write_file(argc, argv);
  if (argc == 3 && std::string_view(argv[1]) == "--load-only") return load_only(argv[2]);
  const std::string self = argv[0];
  quarvel::bench::ProcessBenchOptions options;
  options.runs = 1;
  if (!quarvel::bench::read_process_bench_options(argc, argv, "analyze_memory_bench", options)) {
    return 2;
  }
  std::uint64_t trials = 0;
  {
    auto loaded = quarvel::bench::load_as_cli(options.file, quarvel::InputFormat::auto_detect);
    if (!loaded.ok()) {
      std::fprintf(stderr, "cannot load %s\n", options.file.c_str());
      return 1;
    }
    trials = loaded.value().size();
  }

  bool all_within = true;
  for (int run = 0; run < options.runs; ++run) {
    const quarvel::bench::Sample load = quarvel::bench::run_forked([&] {
      execl(self.c_str(), self.c_str(), "--load-only", options.file.c_str(),
            static_cast<char*>(nullptr));
      return 127;
    });
    if (load.exit_code != 0) {
      std::fputs("loading the input failed\n", stderr);
      return 1;
    }
    std::printf("input %s: %s trials; loading alone: peak RSS %s MiB\n", options.file.c_str(),
                std::to_string(trials).c_str(), mib(static_cast<double>(load.max_rss_kib)).c_str());
    all_within &= report("json", run_counted(options.quarvel, options.file, true), load.max_rss_kib);
    all_within &= report("report", run_counted(options.quarvel, options.file, false),
                         load.max_rss_kib);
  }
  return all_within ? 0 : 1;
}
