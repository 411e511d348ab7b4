// The monitor's arithmetic: exact sums against IEEE operations that round once (a + b, x * y,
// fma), the Simpson integral against its literal form, and the integral's bound against the
// integral.

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/internal/early_stop_math.h"
#include "common/number_text.h"
#include "early_stop_literal.h"

namespace quarvel {
namespace {

using detail::ExactSum;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Doubles of every scale: random mantissa and sign, exponent from -1074 (subnormal) to 1023.
double random_double(std::mt19937_64& random) {
  // A 53-bit integer mantissa.
  const std::uint64_t mantissa = random() & ((std::uint64_t{1} << 53) - 1);
  // Exponents run from −1126 to 971. The 52 values below −1074 clamp to it, and mantissa < 2^53
  // keeps every result below 2^1024.
  const int exponent = static_cast<int>(random() % 2098) - 1074 - 52;
  const double x = std::ldexp(static_cast<double>(mantissa), std::max(exponent, -1074));
  return (random() & 1) != 0 ? -x : x;
}

// Scales where sums and products stay finite and are not all lost below the smallest double.
double moderate_double(std::mt19937_64& random) {
  // A 53-bit integer times 2^−153 to 2^46. Magnitudes stay below 2^99, so products stay below
  // 2^198 and non-zero ones above 2^−306.
  const double x = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 200) - 153);
  return (random() & 1) != 0 ? -x : x;
}

// Like same_double without NaN: +0 and −0 differ, and NaN never matches.
bool same(double a, double b) { return a == b && std::signbit(a) == std::signbit(b); }

TEST(ExactSum, RoundsOnceLikeIeeeOperations) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    const double a = random_double(random);
    const double b = random_double(random);
    ExactSum sum;
    sum.add(a);
    sum.add(b);
    // Exact zeros are skipped: the IEEE sign depends on the operands (−0 + −0 is −0), while a
    // cancelled ExactSum gives +0.
    if (a + b != 0) {
      ASSERT_TRUE(same(sum.rounded(), a + b)) << format_js_number(a) << " + " << format_js_number(b);
    }

    ExactSum product;
    product.add_product(a, b);
    const double expected = a * b;
    // Products that underflow to zero are skipped for the same reason.
    if (expected != 0) {
      ASSERT_TRUE(same(product.rounded(), expected)) << format_js_number(a) << " * " << format_js_number(b);
    }

    const double x = moderate_double(random);
    const double y = moderate_double(random);
    const double z = moderate_double(random);
    ExactSum fused;
    fused.add_product(x, y);
    fused.add(z);
    // fma rounds x·y + z once, the same rule ExactSum must follow.
    const double fma = std::fma(x, y, z);
    if (fma != 0) {
      ASSERT_TRUE(same(fused.rounded(), fma))
          << format_js_number(x) << " * " << format_js_number(y) << " + " << format_js_number(z);
    }
  }
}

// The cost statistics' form: c^2 - 2 m c + m^2 is (c - m)^2, which IEEE gives with one rounding
// when c - m is exact (m/2 <= c <= 2m).
TEST(ExactSum, ScaledSumsAndCountedSquaresGiveTheSquaredDeviation) {
  std::mt19937_64 random(11);
  for (int i = 0; i < 5000; ++i) {
    const double m = std::fabs(moderate_double(random));
    const double c = m * std::uniform_real_distribution<double>(0.5, 2.0)(random);
    ExactSum costs;
    costs.add(c);
    ExactSum total;
    total.add_product(c, c);
    total.add_scaled(costs, -m, 1);
    total.add_count_square(1, m);
    // ASSERT_EQ rather than same: c == m gives a zero whose sign is not compared.
    ASSERT_EQ(total.rounded(), (c - m) * (c - m)) << format_js_number(c) << " " << format_js_number(m);
  }
}

TEST(ExactSum, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<double> values;                    // added
    std::vector<std::pair<double, double>> products;  // added
    double expected;
  } cases[] = {
      {"nothing", {}, {}, 0.0},
      {"cancels to +0", {5, -5}, {}, 0.0},
      {"tie to even stays", {0x1p53, 1}, {}, 0x1p53},
      {"tie to even goes up", {0x1p53, 3}, {}, 0x1p53 + 4},
      {"beyond the tie", {0x1p53, 1, 0x1p-100}, {}, 0x1p53 + 2},
      {"negative", {-3, 1}, {}, -2},
      {"overflow of a sum", {1e308, 1e308}, {}, kInf},
      {"square past the largest double", {}, {{1e200, 1e200}}, kInf},
      {"square below the smallest", {}, {{1e-300, 1e-300}}, 0.0},
      {"smallest subnormal exactly", {}, {{0x1p-537, 0x1p-537}}, 0x1p-1074},
      {"half the smallest: ties to 0", {}, {{0x1p-538, 0x1p-537}}, 0.0},
      {"just over half the smallest", {}, {{0x1p-538, 0x1p-537}, {0x1p-600, 0x1p-600}}, 0x1p-1074},
      {"tiny next to huge", {1e300}, {{0x1p-1074, 0x1p-1074}}, 1e300},
      {"count times square", {}, {{3, 3}, {3, 3}, {3, 3}}, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExactSum sum;
    for (double v : c.values) sum.add(v);
    for (const auto& [x, y] : c.products) sum.add_product(x, y);
    EXPECT_TRUE(same(sum.rounded(), c.expected)) << format_js_number(sum.rounded());
  }
  // add_count_square(n, x) adds n·x². 3·3² gives the 27, and the second call uses the full 64-bit
  // count.
  ExactSum counted;
  counted.add_count_square(3, 3);
  counted.add_count_square(std::numeric_limits<std::uint64_t>::max(), 0x1p-10);
  EXPECT_EQ(counted.rounded(), 27 + 0x1p44);  // (2^64 - 1) 2^-20 rounds to 2^44 at this scale
}

TEST(SimpsonIntegral, MatchesTheLiteralFormBitForBit) {
  struct Case {
    double lo, hi, a, b;
  } cases[] = {
      {0, 0.9, 0, 0},      {0, 0.9, 0, 1},       {0, 0.9, 0, 2},      {0, 0.9, 17, 3},
      {0.5, 1, 10, 0},     {0.5, 1, 0, 10},      {0.5, 1, 3, 4},      {0.5, 1, 4000, 3900},
      {0, 0.37, 1e5, 2e5}, {0, 0.999, 1e6, 1}, {0, 1e-9, 3, 5},     {0, 0.5, 123456, 7},
  };
  // Reused across all cases.
  std::vector<double> scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(format_js_number(c.hi) + " " + format_js_number(c.a) + " " + format_js_number(c.b));
    // Cases cover zero exponents, counts in the hundreds of thousands and more, and ranges from
    // (0, 1e-9) to (0, 0.999).
    const detail::SimpsonGrid grid = detail::make_simpson_grid(c.lo, c.hi);
    const double got = detail::log_beta_integral(grid, c.a, c.b, scratch);
    const double want = testing::LiteralMonitor::literal_log_beta_integral(c.lo, c.hi, c.a, c.b);
    EXPECT_TRUE(same(got, want)) << format_js_number(got) << " vs " << format_js_number(want);
  }
}

// The bound may only be loose, never short, across ranges, counts from 0 to millions and peaks
// inside, at and outside the range.
TEST(SimpsonIntegral, BoundIsNeverBelowTheIntegral) {
  std::mt19937_64 random(3);
  std::vector<double> scratch;
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  for (int i = 0; i < 3000; ++i) {
    // Even cases use (0.5, 1), the comparison factors' range. Odd ones use (0, hi), the rate
    // factor's range.
    const bool upper_half = i % 2 == 0;
    const double lo = upper_half ? 0.5 : 0.0;
    const double hi = upper_half ? 1.0 : uniform(1e-6, 1.0);
    // n is log-uniform from 1 to 3e6.
    const double n = std::floor(std::exp(uniform(0, std::log(3e6))));
    // Most peaks a/n lie within 0.05 of hi, just inside, at or outside the range; every fifth lies
    // anywhere.
    const double share = i % 5 == 0 ? uniform(0, 1) : std::clamp(hi + uniform(-0.05, 0.05), 0.0, 1.0);
    // Every 7th case has a = 0 and every 11th has b = 0.
    const double a = i % 7 == 0 ? 0 : std::floor(n * share);
    const double b = i % 11 == 0 ? 0 : n - a;
    const double integral =
        detail::log_beta_integral(detail::make_simpson_grid(lo, hi), a, b, scratch);
    const detail::LogBound bound = detail::log_beta_integral_bound(lo, hi, a, b);
    // The bound must never rule out the computed integral.
    ASSERT_FALSE(detail::rules_out(bound.value, bound.magnitude, integral))
        << "lo " << lo << " hi " << hi << " a " << a << " b " << b << ": bound " << bound.value
        << " integral " << integral;
  }
}

TEST(SimpsonIntegral, ThresholdLogarithms) {
  // Must equal std::log exactly.
  EXPECT_EQ(detail::log_threshold_of(20), std::log(20.0));
  // An infinite threshold maps to 709, just below ln of the largest double (about 709.78), so the
  // log stays finite.
  EXPECT_EQ(detail::log_threshold_of(kInf), 709.0);
  // A zero, negative or NaN threshold has no usable log and gives NaN.
  EXPECT_TRUE(std::isnan(detail::log_threshold_of(0)));
  EXPECT_TRUE(std::isnan(detail::log_threshold_of(-3)));
  EXPECT_TRUE(std::isnan(detail::log_threshold_of(std::nan(""))));
  EXPECT_FALSE(detail::rules_out(-1000, 0, std::nan("")));  // nothing is ruled out then
}

}  // namespace
}  // namespace quarvel
