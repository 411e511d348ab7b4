// json_reader_bench: times parse_json on a native trial array beside simdjson's DOM parser.
//
//   gen_trials --count 1000000 --out trials.json
//   json_reader_bench trials.json [--runs N]
//
// Each contender runs in a process of its own (the peak RSS belongs to a process): it loads the
// file, parses it N times and reports the element count, a checksum of the costs in file order,
// the wall time of every parse, the memory the first parsed document holds and its peak RSS.
// The counts and checksums must agree before any figure is printed. MB/s and items/s are taken
// from the best time; "first" is the first parse of its process, which also pays for fresh
// memory (simdjson reuses its parser's buffers after that, we allocate anew every time).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/number_text.h"

#ifdef QUARVEL_HAVE_SIMDJSON
#include <simdjson.h>
#endif

// Declared so that posix_spawn can hand the child process the same environment this process has.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using quarvel::Result;

// One contender's figures. The child process fills them in and prints them with print_report, and
// the driver rebuilds them from that line in run_contender.
struct Report {
  std::uint64_t count = 0;
  // The driver compares these bits exactly, so both contenders must add the costs in the same
  // order to produce the same sum.
  std::uint64_t checksum_bits = 0;  // the bits of the double sum of "costUsd"
  // Only the driver sets this, from the child's line. The child prints the live getrusage value
  // instead.
  std::uint64_t peak_rss_kib = 0;
  // How much the resident size grew across the first parse, which is taken as the memory that
  // document holds.
  std::uint64_t document_kib = 0;
  std::vector<std::uint64_t> times_ns;
  std::vector<std::uint64_t> free_ns;  // ours only: the time to free each document
};

// Writes the bytes as they are, so a '%' in a path or name is never read as a format directive.
void put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Twenty-four characters is more than the 20 digits of the largest uint64, so to_chars always
// fits. The string runs from the buffer start to the returned end pointer, so 1234 gives "1234".
std::string number(std::uint64_t n) {
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// The second field of statm is the resident page count. For example, 2500 pages of 4096 bytes
// gives 10000 KiB. The result is 0 if the file cannot be read or has no space in it.
std::uint64_t resident_kib() {
  Result<std::string> statm = quarvel::read_file("/proc/self/statm");
  if (!statm.ok()) return 0;
  std::string_view text = *statm;
  std::size_t space = text.find(' ');
  std::uint64_t pages = 0;
  if (space != std::string_view::npos) {
    std::from_chars(text.data() + space + 1, text.data() + text.size(), pages);
  }
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

// On Linux ru_maxrss is already in KiB, so it is returned unconverted. It covers the whole process
// lifetime up to the moment of the call.
std::uint64_t peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss);
}

// Copies the double's representation into an integer, so the checksum can be printed and compared
// as an integer with no rounding in the text.
std::uint64_t bits_of(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// Builds one line of space-separated key=value pairs, which run_contender's field lookup parses.
// Peak RSS is sampled here, after all runs, so it covers all of them.
void print_report(const Report& r) {
  std::string line = "count=" + number(r.count) + " checksum=" + number(r.checksum_bits) +
                     " peak_rss_kib=" + number(peak_rss_kib()) + " document_kib=" + number(r.document_kib) +
                     " times_ns=";
  // A comma goes before every time except the first, so three runs print as "5,7,6".
  for (std::size_t i = 0; i < r.times_ns.size(); ++i) line += (i ? "," : "") + number(r.times_ns[i]);
  if (!r.free_ns.empty()) {
    line += " free_ns=";
    for (std::size_t i = 0; i < r.free_ns.size(); ++i) line += (i ? "," : "") + number(r.free_ns[i]);
  }
  put(line + "\n");
}

// The file is read once, outside any timing. Each run times parse_json alone, then times releasing
// the document. The resident growth and the checksum come from the first run only.
int run_quarvel(const std::string& path, int runs) {
  Result<std::string> text = quarvel::read_file(path);
  if (!text.ok()) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), text.error().message.c_str());
    return 1;
  }
  Report report;
  for (int run = 0; run < runs; ++run) {
    std::uint64_t before = resident_kib();
    auto start = Clock::now();
    Result<quarvel::JsonValue> doc = quarvel::parse_json(*text);
    auto stop = Clock::now();
    if (!doc.ok()) {
      std::fprintf(stderr, "parse_json: %s\n", doc.error().message.c_str());
      return 1;
    }
    report.times_ns.push_back(static_cast<std::uint64_t>((stop - start).count()));
    // Only the first parse is measured for memory, because later runs could reuse pages that the
    // previous document freed.
    if (run == 0) {
      std::uint64_t after = resident_kib();
      // Clamped at zero because the resident size can shrink between the two samples.
      report.document_kib = after > before ? after - before : 0;
      double sum = 0;
      for (const quarvel::JsonValue& trial : doc->elements()) {
        const quarvel::JsonValue* cost = trial.find("costUsd");
        // An element with no numeric costUsd adds nothing. The simdjson loop likewise skips any
        // element whose costUsd does not read as a double.
        if (cost != nullptr && cost->is_number()) sum += cost->as_double();
      }
      report.count = doc->size();
      report.checksum_bits = bits_of(sum);
    }
    auto free_start = Clock::now();
    // Assigning an Error replaces the held document, so its destruction is what free_ns times.
    doc = quarvel::Error{};
    report.free_ns.push_back(static_cast<std::uint64_t>((Clock::now() - free_start).count()));
  }
  print_report(report);
  return 0;
}

#ifdef QUARVEL_HAVE_SIMDJSON
// The parser lives outside the loop, so every run after the first parses into buffers it already
// owns. padded_string gives the trailing padding that simdjson requires.
int run_simdjson(const std::string& path, int runs) {
  simdjson::padded_string text;
  if (simdjson::padded_string::load(path).get(text) != simdjson::SUCCESS) {
    std::fprintf(stderr, "%s: cannot read\n", path.c_str());
    return 1;
  }
  Report report;
  simdjson::dom::parser parser;
  for (int run = 0; run < runs; ++run) {
    std::uint64_t before = resident_kib();
    auto start = Clock::now();
    // doc points into the parser's buffers and is valid only until the next parse with that
    // parser.
    simdjson::dom::element doc;
    auto error = parser.parse(text).get(doc);
    auto stop = Clock::now();
    if (error != simdjson::SUCCESS) {
      std::fprintf(stderr, "simdjson: %s\n", simdjson::error_message(error));
      return 1;
    }
    report.times_ns.push_back(static_cast<std::uint64_t>((stop - start).count()));
    if (run == 0) {
      std::uint64_t after = resident_kib();
      report.document_kib = after > before ? after - before : 0;
      simdjson::dom::array trials;
      // Here the top level must be an array. Any other shape ends this contender with exit status
      // 1.
      if (doc.get_array().get(trials) != simdjson::SUCCESS) {
        std::fprintf(stderr, "simdjson: the document is not an array\n");
        return 1;
      }
      double sum = 0;
      std::uint64_t count = 0;
      for (simdjson::dom::element trial : trials) {
        ++count;
        double cost;
        if (trial["costUsd"].get_double().get(cost) == simdjson::SUCCESS) sum += cost;
      }
      report.count = count;
      report.checksum_bits = bits_of(sum);
    }
  }
  print_report(report);
  return 0;
}
#endif

// Runs this program as one contender and reads its report line.
bool run_contender(const std::string& contender, const std::string& path, int runs, Report& report) {
  // The child's stdout is duplicated onto the pipe's write end, and the child closes its copy of
  // the read end.
  int fds[2];
  if (::pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // On Linux, /proc/self/exe starts this same binary again. The same path is also passed as the
  // child's argv[0].
  std::string self = "/proc/self/exe";
  std::string flag = "--contender=" + contender;
  std::string runs_flag = "--runs=" + number(static_cast<std::uint64_t>(runs));
  std::string path_arg = path;
  // posix_spawn takes non-const char pointers, so the arguments live in local strings that outlive
  // the call.
  char* argv[] = {self.data(), flag.data(), runs_flag.data(), path_arg.data(), nullptr};
  pid_t pid;
  int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return false;
  }
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A signal or any non-zero exit counts as failure. The child's own message has already gone to
  // the inherited stderr.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;

  // Finds "name=" and returns the text up to the next space or newline. For example, "count=3
  // checksum=9" with name "count" gives "3". A missing key gives an empty view.
  auto field = [&](std::string_view name) -> std::string_view {
    std::string key = std::string(name) + "=";
    std::size_t at = output.find(key);
    if (at == std::string::npos) return {};
    std::size_t end = output.find_first_of(" \n", at);
    return std::string_view(output).substr(at + key.size(), end - at - key.size());
  };
  // Parses leading digits. Empty or non-numeric text leaves 0.
  auto read_number = [](std::string_view text) {
    std::uint64_t n = 0;
    std::from_chars(text.data(), text.data() + text.size(), n);
    return n;
  };
  report.count = read_number(field("count"));
  report.checksum_bits = read_number(field("checksum"));
  report.peak_rss_kib = read_number(field("peak_rss_kib"));
  report.document_kib = read_number(field("document_kib"));
  std::string_view times = field("times_ns");
  // Splits the list on commas, so "5,7,6" becomes three entries. The last piece has no comma,
  // which ends the loop.
  while (!times.empty()) {
    std::size_t comma = times.find(',');
    report.times_ns.push_back(read_number(times.substr(0, comma)));
    times = comma == std::string_view::npos ? std::string_view() : times.substr(comma + 1);
  }
  // A report with no times counts as a failed run.
  return !report.times_ns.empty();
}

// Right-aligns by padding on the left. Text longer than width is kept whole.
std::string pad(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

int usage() {
  std::fprintf(stderr, "usage: json_reader_bench FILE [--runs N]\n");
  return 2;
}

}  // namespace

// The program has two roles. With --contender it is a child that runs one parser and prints a
// report line; without it, it is the driver that spawns one child per contender and prints the
// table.
int main(int argc, char** argv) {
  std::string contender;
  std::string path;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--contender=")) {
      // 12 is the length of "--contender=".
      contender = std::string(arg.substr(12));
    } else if (arg.starts_with("--runs=") || arg == "--runs") {
      // Accepts both "--runs=N" and "--runs N". A missing value becomes empty text, which
      // from_chars rejects.
      std::string_view value = arg == "--runs" ? (i + 1 < argc ? argv[++i] : "") : arg.substr(7);
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), runs);
      // The whole value must be digits and at least 1, so "3x" and "0" both lead to usage.
      if (ec != std::errc() || end != value.data() + value.size() || runs < 1) return usage();
    } else if (path.empty() && !arg.starts_with("--")) {
      path = std::string(arg);
    } else {
      return usage();
    }
  }
  if (path.empty()) return usage();

  if (contender == "quarvel") return run_quarvel(path, runs);
#ifdef QUARVEL_HAVE_SIMDJSON
  if (contender == "simdjson") return run_simdjson(path, runs);
#endif
  // An unknown name, such as simdjson in a build without it, is a usage error.
  if (!contender.empty()) return usage();

  // The driver reads the file only to learn its size for MB/s.
  Result<std::string> probe = quarvel::read_file(path);
  if (!probe.ok()) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), probe.error().message.c_str());
    return 1;
  }
  const double file_mb = static_cast<double>(probe->size()) / 1e6;
  // Releases the text before any child is spawned, so the driver does not hold the file while the
  // children run.
  probe = std::string();

  std::vector<std::pair<std::string, Report>> results;
  std::vector<std::string> contenders = {"quarvel"};
#ifdef QUARVEL_HAVE_SIMDJSON
  contenders.push_back("simdjson");
#endif
  // Contenders run one after another, never at the same time.
  for (const std::string& name : contenders) {
    Report report;
    if (!run_contender(name, path, runs, report)) {
      std::fprintf(stderr, "json_reader_bench: the %s run failed\n", name.c_str());
      return 1;
    }
    results.emplace_back(name, std::move(report));
  }
  for (const auto& [name, report] : results) {
    // Every contender is checked against the first, quarvel, for an exact count and exact checksum
    // bits.
    if (report.count != results[0].second.count || report.checksum_bits != results[0].second.checksum_bits) {
      std::fprintf(stderr, "json_reader_bench: %s disagrees with %s on the element count or the cost checksum\n",
                   name.c_str(), results[0].first.c_str());
      return 1;
    }
  }

  using quarvel::format_fixed;
  put("input: " + path + ", " + format_fixed(file_mb, 1) + " MB, " + number(results[0].second.count) +
      " elements, " + number(static_cast<std::uint64_t>(runs)) + " runs each\n");
#ifdef QUARVEL_BENCH_BUILD
  put(std::string("build: ") + QUARVEL_BENCH_BUILD + "\n");
#endif
  put("contender    first ms     best ms   median ms      MB/s        items/s   peak RSS MB   document MB   document/file\n");
  for (auto& [name, report] : results) {
    // Sorts a copy, because times_ns.front() must stay the first run's time for the "first"
    // column.
    std::vector<std::uint64_t> sorted = report.times_ns;
    std::sort(sorted.begin(), sorted.end());
    double best_s = static_cast<double>(sorted.front()) / 1e9;
    // With an even number of runs this takes the upper middle: sorted [10,12,15,20] gives index 2,
    // which is 15.
    double median_s = static_cast<double>(sorted[sorted.size() / 2]) / 1e9;
    // Converts KiB to decimal megabytes, so 1000 KiB gives 1.024 MB.
    double document_mb = static_cast<double>(report.document_kib) * 1024 / 1e6;
    double first_s = static_cast<double>(report.times_ns.front()) / 1e9;
    // The name is left-aligned in 10 columns, and the numbers are right-aligned to match the
    // header.
    put(name + std::string(name.size() < 10 ? 10 - name.size() : 0, ' ') + pad(format_fixed(first_s * 1e3, 1), 10) +
        pad(format_fixed(best_s * 1e3, 1), 12) +
        pad(format_fixed(median_s * 1e3, 1), 12) + pad(format_fixed(file_mb / best_s, 1), 10) +
        pad(format_fixed(static_cast<double>(report.count) / best_s, 0), 15) +
        pad(format_fixed(static_cast<double>(report.peak_rss_kib) * 1024 / 1e6, 1), 14) +
        pad(format_fixed(document_mb, 1), 14) + pad(format_fixed(document_mb / file_mb, 2), 16) + "\n");
  }
  // Printed only when simdjson was built in. For example, best times of 80 ms against 50 ms print
  // 1.60, and a value below 1 means quarvel was faster.
  if (results.size() == 2) {
    double ours = static_cast<double>(*std::min_element(results[0].second.times_ns.begin(), results[0].second.times_ns.end()));
    double theirs = static_cast<double>(*std::min_element(results[1].second.times_ns.begin(), results[1].second.times_ns.end()));
    put("best-time ratio quarvel/simdjson: " + format_fixed(ours / theirs, 2) + "\n");
  }
  return 0;
}
