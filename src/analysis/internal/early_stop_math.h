// The arithmetic behind the early-stop monitor: exact sums for the cost statistics, the
// Simpson integral behind every Bayes factor, and a cheap upper bound of that integral.
//
//   ExactSum sum;  sum.add_product(x, x);  double s = sum.rounded();   // one rounding only
//   SimpsonGrid grid = make_simpson_grid(0.5, 1.0);
//   double l = log_beta_integral(grid, 10, 0, scratch);            // ln ∫ x^10 dx over [0.5, 1]
//   LogBound b = log_beta_integral_bound(0.5, 1.0, 10, 0);         // b.value >= l
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace quarvel::detail {

// An exact sum of doubles and of products of doubles, held as a fixed-point integer whose lowest
// bit is worth 2^-2176 and whose range covers every sum of squares of finite doubles a run can
// hold; rounded() gives the nearest double (ties to even) of the exact total. Adding is
// amortised constant work, reading and scaling are linear in the (fixed) width.
class ExactSum {
 public:
  void add(double x);                                 // x finite
  void add_product(double x, double y);               // x and y finite
  void add_count_square(std::uint64_t count, double x);  // count * x * x, x finite
  // Adds `other` * `factor` * 2^shift, `factor` finite and `shift` >= 0. `other` holds only
  // terms of add() (so its lowest bit is worth at least 2^-1088).
  void add_scaled(const ExactSum& other, double factor, int shift);
  double rounded() const;

 private:
  static constexpr int kLowBit = -2176;
  static constexpr std::size_t kLimbs = 136;  // 32 value bits each; the top one carries the sign
  static constexpr std::uint32_t kMaxDeposits = 1u << 30;

  void deposit(bool negative, unsigned __int128 magnitude, int position);
  void normalize();
  // Normalizes to the absolute value; true when the value was negative.
  bool make_magnitude();
  std::uint64_t bits(int offset, int count) const;
  bool any_bit_below(int offset) const;

  std::array<std::int64_t, kLimbs> limbs_{};
  std::uint32_t deposits_ = 0;  // since the last carry pass; bounds every limb below 2^63
};

constexpr int kSimpsonIntervals = 2000;

// The points x_i = lo + i * h of the composite Simpson rule over [lo, hi], h = (hi - lo) / 2000,
// with their logarithms, computed once for a range used by many integrals.
struct SimpsonGrid {
  double lo = 0;
  double hi = 0;
  double h = 0;
  std::vector<double> log_x;            // ln x_i
  std::vector<double> log_one_minus_x;  // ln(1 - x_i)
};

SimpsonGrid make_simpson_grid(double lo, double hi);

// ln of the integral of x^a (1 - x)^b over the grid's range by composite Simpson on its 2001
// points, in log space: g_i = a ln x_i + b ln(1 - x_i) (a term with a non-positive exponent is
// 0), M the largest finite g_i, and ln(h * sum(w_i exp(g_i - M)) / 3) + M over the finite g_i.
// `scratch` is working space.
double log_beta_integral(const SimpsonGrid& grid, double a, double b,
                         std::vector<double>& scratch);

// An upper bound of log_beta_integral over [lo, hi] (0 <= lo < hi <= 1, a and b finite and
// not negative), from the concavity of g: the integrand never exceeds exp(G - (a+b)(x - x*)^2
// / 2) around its largest value G at x*. `magnitude` is |G|, the scale of the rounding in the
// computed integral, which a caller's margin must cover.
struct LogBound {
  double value = 0;
  double magnitude = 0;
};
LogBound log_beta_integral_bound(double lo, double hi, double a, double b);

// Whether exp(x) >= threshold is impossible for every x up to `log_upper`, with a margin for
// rounding proportional to `magnitude`. `log_threshold` comes from log_threshold_of.
bool rules_out(double log_upper, double magnitude, double log_threshold);
// ln(threshold) for the pruning test; a level just below the overflow of exp for +infinity,
// and NaN (nothing ruled out) for a threshold that is not positive or NaN.
double log_threshold_of(double threshold);

}  // namespace quarvel::detail
