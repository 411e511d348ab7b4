// stray_records_bench: `quarvel analyze` of native arrays with records that hold no trial (a
// heartbeat, log lines) beside the same array without them: skipping such records should cost
// little more than the bytes they add.
//
//   gen_trials --count 1000000 --out clean.json
//   gen_trials --count 1000000 --heartbeats 1 --out heartbeat.json
//   gen_trials --count 1000000 --log-every 1 --out logs.json
//   stray_records_bench --quarvel build/bin/quarvel --file clean.json --file heartbeat.json
//       --file logs.json [--runs 5]
//
// The first file is the yardstick; the others hold the same trials (gen_trials writes its strays
// without a draw of its generator), which `quarvel analyze --json` must report alike, checked
// once before timing (the warnings of those runs, which tell the records skipped, are shown): no
// figure is printed when a report differs. Every timed run is a child
// process, timed from fork to exit, its peak RSS taken from wait4, on two roads:
//   threads     quarvel analyze FILE: a regular file, read in stretches on every processor
//   one thread  cat FILE | quarvel analyze /dev/stdin: a pipe, read whole by the calling thread
// The ratios are to the yardstick's figures on the same road; the goal is at most 1.5 in both.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "process_timing.h"  // Sample, figures_of, run_forked, run_captured

#include "common/json_writer.h"
#include "common/number_text.h"
#include "importers/eval_text.h"

namespace {

using quarvel::bench::Sample;
using quarvel::bench::SampleFigures;
using quarvel::bench::figures_of;
using quarvel::bench::run_forked;

constexpr std::string_view kRoads[] = {"threads", "one thread"};

// `quarvel analyze` of `file` on `road`; the report as JSON, with its warnings on standard error,
// else the text report with no warning.
int exec_analyze(const std::string& quarvel, const std::string& file, std::string_view road,
                 bool json) {
  if (!json) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
  }
  if (road == "threads") {
    execl(quarvel.c_str(), quarvel.c_str(), "analyze", file.c_str(), json ? "--json" : nullptr,
          static_cast<char*>(nullptr));
  } else {
    execl("/bin/sh", "sh", "-c", "cat \"$1\" | \"$2\" analyze /dev/stdin $3", "sh", file.c_str(),
          quarvel.c_str(), json ? "--json" : "", static_cast<char*>(nullptr));
  }
  return 127;
}

// The configurations of `quarvel analyze --json` on `road`, as JSON text; empty on failure.
std::string reported_configurations(const std::string& quarvel, const std::string& file,
                                    std::string_view road) {
  int exit_code = -1;
  const std::string text = quarvel::bench::run_captured(
      [&] { return exec_analyze(quarvel, file, road, true); }, exit_code);
  if (exit_code != 0) return {};
  quarvel::Result<quarvel::JsonValue> report = quarvel::parse_json_text(text);
  if (!report.ok()) return {};
  const quarvel::JsonValue* all = report->find("allConfigurations");
  if (all == nullptr || all->empty()) return {};
  std::string out;
  quarvel::write_json_text(out, *all, false);
  return out;
}

std::string fixed(double value, int digits) { return quarvel::format_fixed(value, digits); }

double file_megabytes(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  std::fseek(file, 0, SEEK_END);
  const auto bytes = static_cast<double>(std::ftell(file));
  std::fclose(file);
  return bytes / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::string quarvel;
  std::vector<std::string> files;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--quarvel") {
      quarvel = argv[i + 1];
    } else if (option == "--file") {
      files.emplace_back(argv[i + 1]);
    } else if (option == "--runs") {
      runs = std::max(1, static_cast<int>(quarvel::parse_int_prefix(argv[i + 1])));
    }
  }
  if (quarvel.empty() || files.empty()) {
    std::fprintf(stderr,
                 "usage: stray_records_bench --quarvel PATH --file CLEAN [--file OTHER ...] "
                 "[--runs N]\n");
    return 2;
  }

  // Every file on every road reports the yardstick's configurations.
  const std::string expected = reported_configurations(quarvel, files.front(), kRoads[0]);
  if (expected.empty()) {
    std::fprintf(stderr, "quarvel analyze %s failed\n", files.front().c_str());
    return 1;
  }
  for (const std::string& file : files) {
    for (std::string_view road : kRoads) {
      if (reported_configurations(quarvel, file, road) != expected) {
        std::fprintf(stderr, "the report of %s (%s) differs from that of %s\n", file.c_str(),
                     std::string(road).c_str(), files.front().c_str());
        return 1;
      }
    }
  }

  // samples[file][road], the runs of each taking turns.
  std::vector<std::vector<std::vector<Sample>>> samples(
      files.size(), std::vector<std::vector<Sample>>(std::size(kRoads)));
  for (int run = 0; run < runs; ++run) {
    for (std::size_t f = 0; f < files.size(); ++f) {
      for (std::size_t r = 0; r < std::size(kRoads); ++r) {
        Sample sample =
            run_forked([&] { return exec_analyze(quarvel, files[f], kRoads[r], false); });
        if (sample.exit_code != 0) {
          std::fprintf(stderr, "quarvel analyze %s (%s) exited with %d\n", files[f].c_str(),
                       std::string(kRoads[r]).c_str(), sample.exit_code);
          return 1;
        }
        samples[f][r].push_back(sample);
      }
    }
  }

  std::printf("quarvel analyze, %d runs per file and road; ratios over the first file's on the "
              "same road\n",
              runs);
  std::printf("%-24s %8s  %-10s %7s %8s %8s %9s %8s\n", "file", "MB", "road", "best s",
              "median s", "RSS MiB", "time/1st", "RSS/1st");
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::string name = files[f].substr(files[f].find_last_of('/') + 1);
    for (std::size_t r = 0; r < std::size(kRoads); ++r) {
      const SampleFigures run = figures_of(samples[f][r]);
      const SampleFigures clean = figures_of(samples[0][r]);
      const auto rss = static_cast<double>(run.max_rss_kib);
      std::printf("%-24s %8s  %-10s %7s %8s %8s %9s %8s\n", name.c_str(),
                  fixed(file_megabytes(files[f]), 1).c_str(), std::string(kRoads[r]).c_str(),
                  fixed(run.best, 3).c_str(), fixed(run.median, 3).c_str(),
                  fixed(rss / 1024, 0).c_str(), fixed(run.best / clean.best, 2).c_str(),
                  fixed(rss / static_cast<double>(clean.max_rss_kib), 2).c_str());
    }
  }
  return 0;
}
