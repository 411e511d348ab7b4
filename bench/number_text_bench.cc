// Throughput of the number text routines next to the standard library's shortest form.
//
//   number_text_bench [--count N] [--runs R] [--seed S]
//
// The inputs are a fixed-seed mix of typical report values (costs, rates, latencies) and random
// bit patterns. Every contender's output is checked once before it is timed: the shortest forms
// must read back as the input and format_fixed must agree with a slow reference built from
// to_chars' exact fixed form. Figures: best and median wall time of R runs, items per second,
// MB/s of text produced, and the process's peak RSS.
#include <sys/resource.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/number_text.h"

namespace {

using quarvel::format_fixed;

struct Options {
  std::size_t count = 1000000;
  int runs = 5;
  std::uint64_t seed = 42;
};

bool read_count(const char* text, std::uint64_t& out) {
  auto [end, ec] = std::from_chars(text, text + std::strlen(text), out);
  return ec == std::errc() && *end == '\0';
}

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::uint64_t value = 0;
    if (i + 1 >= argc || !read_count(argv[i + 1], value)) return false;
    if (arg == "--count") {
      options.count = value;
    } else if (arg == "--runs") {
      options.runs = static_cast<int>(std::max<std::uint64_t>(1, value));
    } else if (arg == "--seed") {
      options.seed = value;
    } else {
      return false;
    }
    ++i;
  }
  return true;
}

std::vector<double> make_inputs(const Options& options) {
  std::mt19937_64 rng(options.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> values;
  values.reserve(options.count);
  for (std::size_t i = 0; i < options.count; ++i) {
    double x = 0;
    switch (i % 4) {
      case 0: x = std::round(unit(rng) * 1e6) / 1e6; break;  // a cost with six decimals
      case 1: x = unit(rng); break;                           // a rate
      case 2: x = std::round(unit(rng) * 60000); break;       // a latency in ms
      default:
        do {
          x = std::bit_cast<double>(rng());
        } while (!std::isfinite(x) || std::fabs(x) >= 1e21);
    }
    values.push_back(x);
  }
  return values;
}

// to_chars' fixed form with a precision is the exactly rounded decimal (ties to even), so it
// gives the exact expansion when asked for more digits than the rounding needs; the reference
// rounds that half up by hand.
std::string reference_fixed(double x, int digits) {
  if (x < 0) return reference_fixed(-x, digits).insert(0, 1, '-');
  std::vector<char> buf(1200);
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), x + 0.0,
                                 std::chars_format::fixed, 1100);
  std::string text(buf.data(), end);
  std::size_t point = text.find('.');
  std::string kept = text.substr(0, point) + text.substr(point + 1, static_cast<std::size_t>(digits));
  if (text[point + 1 + static_cast<std::size_t>(digits)] >= '5') {
    std::size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i == 0) {
      kept.insert(kept.begin(), '1');
    } else {
      ++kept[i - 1];
    }
  }
  std::size_t int_end = kept.size() - static_cast<std::size_t>(digits);
  return digits == 0 ? kept : kept.substr(0, int_end) + "." + kept.substr(int_end);
}

bool reads_back(std::string_view text, double x) {
  double back = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
  return ec == std::errc() && end == text.data() + text.size() && back == x;
}

struct Contender {
  const char* name;
  std::function<std::size_t(const std::vector<double>&)> run;  // returns bytes produced
};

std::string padding(std::string_view text, std::size_t width) {
  return std::string(text.size() < width ? width - text.size() : 0, ' ');
}
std::string left(std::string_view text, std::size_t width) {
  return std::string(text) + padding(text, width);
}
std::string right(std::string_view text, std::size_t width) {
  return padding(text, width) + std::string(text);
}

// A contender that appends each value's text to a string.
template <class Append>
Contender appending(const char* name, Append append) {
  return {name, [append](const std::vector<double>& values) {
            std::size_t bytes = 0;
            std::string out;
            for (double x : values) {
              out.clear();
              append(out, x);
              bytes += out.size();
            }
            return bytes;
          }};
}

// A contender that writes each value's text into a buffer and returns its end.
template <class Write>
Contender writing_to_buffer(const char* name, Write write) {
  return {name, [write](const std::vector<double>& values) {
            std::size_t bytes = 0;
            char buf[400];  // fixed form of any value below 1e21
            for (double x : values) bytes += static_cast<std::size_t>(write(buf, buf + sizeof buf, x) - buf);
            return bytes;
          }};
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fputs("usage: number_text_bench [--count N] [--runs R] [--seed S]\n", stderr);
    return 2;
  }
  const std::vector<double> inputs = make_inputs(options);

  // Check before timing.
  std::size_t checked = 0;
  for (double x : inputs) {
    std::string js = quarvel::format_js_number(x);
    std::string round_trip;
    quarvel::append_round_trip_number(round_trip, x);
    if (!reads_back(js, x) || !quarvel::parse_decimal(round_trip).has_value() ||
        *quarvel::parse_decimal(round_trip) != x) {
      std::fputs(("shortest form of " + js + " does not read back\n").c_str(), stderr);
      return 1;
    }
    if (checked++ % 16 == 0) {
      for (int digits : {0, 2, 6}) {
        if (format_fixed(x, digits) != reference_fixed(x, digits)) {
          std::fputs(("format_fixed(" + js + ", " + std::to_string(digits) +
                      ") disagrees with the reference\n").c_str(), stderr);
          return 1;
        }
      }
    }
  }

  const std::vector<Contender> contenders = {
      writing_to_buffer("std::to_chars (shortest)",
                        [](char* first, char* last, double x) { return std::to_chars(first, last, x).ptr; }),
      appending("append_js_number", quarvel::append_js_number),
      appending("append_round_trip_number", quarvel::append_round_trip_number),
      writing_to_buffer("std::to_chars (fixed, 2)",
                        [](char* first, char* last, double x) {
                          return std::to_chars(first, last, x, std::chars_format::fixed, 2).ptr;
                        }),
      appending("format_fixed(x, 2)", [](std::string& out, double x) { out = format_fixed(x, 2); }),
      appending("format_fixed(x, 6)", [](std::string& out, double x) { out = format_fixed(x, 6); }),
  };

  std::string report = "number_text_bench: " + std::to_string(inputs.size()) + " values, " +
                       std::to_string(options.runs) + " runs\n";
  report += left("contender", 26) + right("best ms", 12) + right("median ms", 12) +
            right("items/s", 14) + right("MB/s", 10) + "\n";
  for (const Contender& c : contenders) {
    std::vector<double> times;
    std::size_t bytes = 0;
    for (int r = 0; r < options.runs; ++r) {
      const auto start = std::chrono::steady_clock::now();
      bytes = c.run(inputs);
      const auto stop = std::chrono::steady_clock::now();
      times.push_back(std::chrono::duration<double>(stop - start).count());
    }
    std::sort(times.begin(), times.end());
    const double best = times.front();
    const double median = times[times.size() / 2];
    report += left(c.name, 26) + right(format_fixed(best * 1e3, 2), 12) +
              right(format_fixed(median * 1e3, 2), 12) +
              right(format_fixed(static_cast<double>(inputs.size()) / best, 0), 14) +
              right(format_fixed(static_cast<double>(bytes) / best / 1e6, 1), 10) + "\n";
  }
  report += "peak RSS: " + std::to_string(peak_rss_kib()) + " KiB\n";
  std::fputs(report.c_str(), stdout);
  return 0;
}
