#include "common/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<std::uint64_t> bits_of(const std::vector<double>& values) {
  std::vector<std::uint64_t> bits;
  for (double v : values) bits.push_back(std::isnan(v) ? 0x7ff8000000000000u : std::bit_cast<std::uint64_t>(v));
  return bits;
}

std::vector<double> sorted(std::vector<double> values) {
  std::vector<double> scratch(values.size());
  sort_floats(values, scratch);
  return values;
}

TEST(SortFloats, Cases) {
  struct Row {
    std::vector<double> input;
    std::vector<double> expected;
  };
  const Row rows[] = {
      {{}, {}},
      {{5}, {5}},
      {{3, 1, 2}, {1, 2, 3}},
      {{2, -0.0, 0.0, 1}, {-0.0, 0.0, 1, 2}},  // equal zeros keep their order
      {{0.0, -0.0}, {0.0, -0.0}},
      {{-1e308, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()},
       {-std::numeric_limits<double>::infinity(), -1e308, std::numeric_limits<double>::infinity()}},
      // At a NaN the left element is taken, so a NaN blocks what follows it in its run.
      {{3, kNaN, 1, 2}, {1, 2, 3, kNaN}},
      {{kNaN, 2, 1}, {kNaN, 1, 2}},
      {{2, 1, kNaN}, {1, 2, kNaN}},
      {{1, kNaN, 0}, {1, kNaN, 0}},
      {{4, 3, kNaN, 2, 1}, {3, 4, kNaN, 1, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.input));
    EXPECT_EQ(bits_of(sorted(row.input)), bits_of(row.expected));
  }
}

// Without NaN the order is that of a stable ascending sort, signed zeros included.
TEST(SortFloats, AgreesWithStableSort) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<double> values(rng() % 300);
    for (double& v : values) {
      v = static_cast<double>(static_cast<int>(rng() % 21) - 10) / 2;
      if (v == 0 && rng() % 2 == 0) v = -0.0;
    }
    std::vector<double> expected = values;
    std::stable_sort(expected.begin(), expected.end());
    std::vector<double> scratch(values.size() + 5);  // a longer scratch area is fine
    sort_floats(values, scratch);
    ASSERT_EQ(bits_of(values), bits_of(expected));
  }
}

// Long lists may take a faster path; the sequence must stay exactly the merge sort's, also when
// a NaN or a negative zero sends the list back to the merge sort.
TEST(SortFloats, LongListsGiveTheMergeSortSequence) {
  std::mt19937_64 rng(23);
  const auto reference = [](std::vector<double> values) {
    std::vector<double> scratch(values.size());
    merge_sort(std::span<double>(values), std::span<double>(scratch),
               [](double right, double left) { return right < left; });
    return values;
  };
  for (std::size_t n : {255u, 256u, 257u, 1000u, 5000u}) {
    for (int kind = 0; kind < 4; ++kind) {
      SCOPED_TRACE("n=" + std::to_string(n) + " kind=" + std::to_string(kind));
      std::vector<double> values(n);
      for (double& v : values) {
        switch (kind) {
          case 0: v = std::bit_cast<double>(rng() & ~(std::uint64_t{0x7ff} << 52)) * 1e300; break;
          case 1: v = static_cast<double>(static_cast<int>(rng() % 41) - 20) / 4; break;
          case 2: v = static_cast<double>(rng() % 100000) / 7 - 5000; break;
          default: v = std::ldexp(static_cast<double>(rng() % 1000), static_cast<int>(rng() % 2000) - 1000);
        }
      }
      // Infinities and large magnitudes on both sides.
      values[n / 3] = std::numeric_limits<double>::infinity();
      values[n / 2] = -std::numeric_limits<double>::infinity();
      EXPECT_EQ(bits_of(sorted(values)), bits_of(reference(values)));
      values[n / 4] = -0.0;
      EXPECT_EQ(bits_of(sorted(values)), bits_of(reference(values)));
      values[n / 5] = kNaN;
      EXPECT_EQ(bits_of(sorted(values)), bits_of(reference(values)));
    }
  }
}

using TextPair = std::pair<std::string, std::string>;

std::vector<std::string> firsts_after_sort(std::vector<TextPair> pairs) {
  std::vector<TextPair> scratch(pairs.size());
  sort_by_second_text(pairs, scratch);
  std::vector<std::string> firsts;
  for (const TextPair& p : pairs) firsts.push_back(p.first);
  return firsts;
}

TEST(SortBySecondText, Cases) {
  struct Row {
    std::vector<TextPair> input;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {{}, {}},
      {{{"a", "2025-01-02T00:00:00.000Z"},
        {"b", "2025-03-01T00:00:00.000Z"},
        {"c", "2025-01-02T00:00:00.000Z"}},
       {"b", "a", "c"}},
      {{{"1", "ab"}, {"2", "abc"}, {"3", "b"}}, {"3", "2", "1"}},  // a longer text is greater
      {{{"1", "a"}, {"2", "\xc3\xa9"}, {"3", "z"}}, {"2", "3", "1"}},  // bytes are unsigned
      {{{"1", ""}, {"2", ""}, {"3", "a"}, {"4", ""}}, {"3", "1", "2", "4"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(firsts_after_sort(row.input), row.expected);
  }
}

TEST(SortBySecondText, AgreesWithStableSort) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 100; ++round) {
    std::vector<TextPair> pairs(rng() % 200);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      // Long keys, so that texts live on the heap and must survive the moves.
      pairs[i] = {std::to_string(i), "2025-01-0" + std::to_string(rng() % 4) + "T00:00:00.000Z"};
    }
    std::vector<TextPair> expected = pairs;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const TextPair& a, const TextPair& b) { return a.second > b.second; });
    std::vector<TextPair> scratch(pairs.size());
    sort_by_second_text(pairs, scratch);
    ASSERT_EQ(pairs, expected);
  }
}

}  // namespace
}  // namespace quarvel
