// Exact sums, the Simpson log integral and its upper bound.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "analysis/internal/early_stop_math.h"

namespace quarvel::detail {
namespace {

// x = (negative ? -1 : 1) * mantissa * 2^exponent, mantissa < 2^53, exponent >= -1074.
struct Decomposed {
  bool negative = false;
  std::uint64_t mantissa = 0;
  int exponent = 0;
};

// Reads the IEEE-754 bits through memcpy. A zero exponent field marks a subnormal: its 52 stored
// bits are the whole mantissa and the exponent is fixed at -1074. Any other field gets the hidden
// bit 2^52 added and the exponent field minus 1075. Example: 1.0 has field 1023, so mantissa 2^52
// and exponent -52, giving 2^52 * 2^-52 = 1. Both zeros give mantissa 0, which deposit ignores.
Decomposed decompose(double x) {
  assert(std::isfinite(x));
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  Decomposed d;
  d.negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  d.mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0) {
    d.exponent = -1074;
  } else {
    d.mantissa |= std::uint64_t{1} << 52;
    d.exponent = biased - 1075;
  }
  return d;
}

}  // namespace

// Adds ±magnitude * 2^position into 32-bit limbs counted from kLowBit. The magnitude is shifted by
// position mod 32 inside 128 bits. The bits pushed past bit 127 go to `high`, which is why shift 0
// is special-cased: a shift by 128 is undefined. Example: position kLowBit + 37 starts at limb 1
// with shift 5. Limbs are signed, so carries are left in place until normalize runs, once
// deposits_ reaches kMaxDeposits.
void ExactSum::deposit(bool negative, unsigned __int128 magnitude, int position) {
  if (magnitude == 0) return;
  const int offset = position - kLowBit;
  assert(offset >= 0);
  const std::size_t first = static_cast<std::size_t>(offset) >> 5;
  const int shift = offset & 31;
  const unsigned __int128 low = magnitude << shift;
  const std::uint64_t high =
      shift == 0 ? 0 : static_cast<std::uint64_t>(magnitude >> (128 - shift));
  const std::uint64_t words[5] = {
      static_cast<std::uint64_t>(low) & 0xFFFFFFFFu,
      static_cast<std::uint64_t>(low >> 32) & 0xFFFFFFFFu,
      static_cast<std::uint64_t>(low >> 64) & 0xFFFFFFFFu,
      static_cast<std::uint64_t>(low >> 96),
      high,
  };
  for (std::size_t j = 0; j < 5; ++j) {
    if (words[j] == 0) continue;
    assert(first + j < kLimbs);
    const auto w = static_cast<std::int64_t>(words[j]);
    limbs_[first + j] += negative ? -w : w;
  }
  if (++deposits_ >= kMaxDeposits) normalize();
}

// Brings every limb below the top one into [0, 2^32) and pushes its carry upward, so the top limb
// alone carries the sign. Example: a limb of -1 becomes 0xFFFFFFFF and borrows 1 from the next
// limb.
void ExactSum::normalize() {
  std::int64_t carry = 0;
  for (std::size_t k = 0; k + 1 < kLimbs; ++k) {
    const std::int64_t v = limbs_[k] + carry;
    carry = v >> 32;  // arithmetic: floor division by 2^32
    limbs_[k] = v & 0xFFFFFFFF;
  }
  limbs_[kLimbs - 1] += carry;
  deposits_ = 0;
}

void ExactSum::add(double x) {
  const Decomposed d = decompose(x);
  deposit(d.negative, d.mantissa, d.exponent);
}

// The product of two 53-bit mantissas needs at most 106 bits and the exponents add, so x*y enters
// the sum without any rounding.
void ExactSum::add_product(double x, double y) {
  const Decomposed a = decompose(x);
  const Decomposed b = decompose(y);
  deposit(a.negative != b.negative, static_cast<unsigned __int128>(a.mantissa) * b.mantissa,
          a.exponent + b.exponent);
}

// count times a mantissa square can need up to 170 bits. The 106-bit square is therefore split
// into 64-bit halves, each times count fitting in 128 bits, and the high half is deposited 64 bits
// higher.
void ExactSum::add_count_square(std::uint64_t count, double x) {
  const Decomposed d = decompose(x);
  const unsigned __int128 square = static_cast<unsigned __int128>(d.mantissa) * d.mantissa;
  const auto low = static_cast<std::uint64_t>(square);
  const auto high = static_cast<std::uint64_t>(square >> 64);
  deposit(false, static_cast<unsigned __int128>(count) * low, 2 * d.exponent);
  deposit(false, static_cast<unsigned __int128>(count) * high, 2 * d.exponent + 64);
}

// Adds other * factor * 2^shift exactly, one limb of the copied magnitude at a time at that limb's
// weight. A factor of ±0 adds nothing. The top limb is skipped because make_magnitude leaves it 0.
void ExactSum::add_scaled(const ExactSum& other, double factor, int shift) {
  const Decomposed f = decompose(factor);
  if (f.mantissa == 0) return;
  // Sign and magnitude: the limbs of a negative value in two's complement would reach the top.
  ExactSum source = other;
  const bool negative = source.make_magnitude();
  for (std::size_t k = 0; k + 1 < kLimbs; ++k) {
    const auto limb = static_cast<std::uint64_t>(source.limbs_[k]);
    if (limb == 0) continue;
    deposit(f.negative != negative, static_cast<unsigned __int128>(limb) * f.mantissa,
            kLowBit + 32 * static_cast<int>(k) + f.exponent + shift);
  }
}

// Turns the value into its absolute value and reports the sign. Negating every limb and
// normalizing again yields the magnitude in normalized limbs.
bool ExactSum::make_magnitude() {
  normalize();
  const bool negative = limbs_[kLimbs - 1] < 0;
  if (negative) {
    for (std::int64_t& limb : limbs_) limb = -limb;
    normalize();
  }
  // The range ends far below the weight of the top limb, so a magnitude leaves it 0.
  assert(limbs_[kLimbs - 1] == 0);
  return negative;
}

// Reads `count` bits starting `offset` bits above kLowBit, from a window of up to three limbs. The
// limbs must be normalized (each in [0, 2^32)), as on the make_magnitude copies rounded uses. The
// mask needs count below 64; rounded asks for at most 53.
std::uint64_t ExactSum::bits(int offset, int count) const {
  const std::size_t k = static_cast<std::size_t>(offset) >> 5;
  unsigned __int128 window = 0;
  for (std::size_t j = 0; j < 3 && k + j < kLimbs; ++j) {
    window |= static_cast<unsigned __int128>(static_cast<std::uint64_t>(limbs_[k + j])) << (32 * j);
  }
  window >>= (offset & 31);
  return static_cast<std::uint64_t>(window) & ((std::uint64_t{1} << count) - 1);
}

// The sticky test: is any bit below the given offset set. A non-positive offset has nothing below
// it.
bool ExactSum::any_bit_below(int offset) const {
  if (offset <= 0) return false;
  const std::size_t k = static_cast<std::size_t>(offset) >> 5;
  for (std::size_t j = 0; j < k; ++j) {
    if (limbs_[j] != 0) return true;
  }
  const std::uint64_t mask = (std::uint64_t{1} << (offset & 31)) - 1;
  return (static_cast<std::uint64_t>(limbs_[k]) & mask) != 0;
}

// Rounds the exact value once, to nearest with ties to even. top_bit is the absolute weight of the
// leading 1. Up to 53 bits are kept, and the bit just below them is the half bit. The value rounds
// up when that bit is set and either a lower bit is set or the kept digits are odd. A carry out of
// the digits is still exact in ldexp or overflows to infinity.
double ExactSum::rounded() const {
  ExactSum v = *this;
  const bool negative = v.make_magnitude();
  std::size_t top = kLimbs - 1;
  while (top > 0 && v.limbs_[top - 1] == 0) --top;
  if (top == 0) return 0.0;
  const std::size_t k = top - 1;
  const int top_offset =
      32 * static_cast<int>(k) + (63 - std::countl_zero(static_cast<std::uint64_t>(v.limbs_[k])));
  const int top_bit = top_offset + kLowBit;
  double result;
  if (top_bit > 1023) {
    result = std::numeric_limits<double>::infinity();
  } else {
    // Example: a leading bit of 2^-1060 would want a low bit of 2^-1112; it is held at 2^-1074,
    // keeping 15 digits.
    const int low_bit = std::max(top_bit - 52, -1074);  // subnormals keep fewer digits
    const int low_offset = low_bit - kLowBit;
    // Below half the smallest subnormal there are no digits to keep, only the rounding.
    std::uint64_t digits =
        top_offset >= low_offset ? v.bits(low_offset, top_offset - low_offset + 1) : 0;
    const bool half = v.bits(low_offset - 1, 1) != 0;
    if (half && (v.any_bit_below(low_offset - 1) || (digits & 1) != 0)) ++digits;
    result = std::ldexp(static_cast<double>(digits), low_bit);  // exact, or overflow to inf
  }
  return negative ? -result : result;
}

// Precomputes log x and log(1 - x) at kSimpsonIntervals + 1 equally spaced nodes, so each integral
// over the grid costs only multiplications and exp. A node at x = 0 or x = 1 holds -infinity.
SimpsonGrid make_simpson_grid(double lo, double hi) {
  SimpsonGrid grid;
  grid.lo = lo;
  grid.hi = hi;
  grid.h = (hi - lo) / kSimpsonIntervals;
  grid.log_x.resize(kSimpsonIntervals + 1);
  grid.log_one_minus_x.resize(kSimpsonIntervals + 1);
  for (int i = 0; i <= kSimpsonIntervals; ++i) {
    const double x = lo + static_cast<double>(i) * grid.h;
    grid.log_x[i] = std::log(x);
    grid.log_one_minus_x[i] = std::log(1.0 - x);
  }
  return grid;
}

// Returns the log of Simpson's estimate of the integral of x^a (1-x)^b over the grid. The largest
// exponent is subtracted before exp and added back after the log, so large a and b do not overflow
// or underflow. When a or b is 0 its term is skipped, so 0 * log 0 yields no NaN. Nodes where the
// integrand is 0 give -infinity and are skipped. Weights run 1, 4, 2, ..., 4, 1.
double log_beta_integral(const SimpsonGrid& grid, double a, double b,
                         std::vector<double>& scratch) {
  scratch.resize(kSimpsonIntervals + 1);
  double largest = -std::numeric_limits<double>::infinity();
  for (int i = 0; i <= kSimpsonIntervals; ++i) {
    double g = (a > 0 ? a * grid.log_x[i] : 0.0) + (b > 0 ? b * grid.log_one_minus_x[i] : 0.0);
    scratch[i] = g;
    if (std::isfinite(g) && g > largest) largest = g;
  }
  double sum = 0;
  for (int i = 0; i <= kSimpsonIntervals; ++i) {
    const double g = scratch[i];
    if (!std::isfinite(g)) continue;
    const double d = g - largest;
    // exp gives exactly +0 below about -745.13, and adding +0 changes no sum: skip the call.
    if (d < -746) continue;
    const double w = (i == 0 || i == kSimpsonIntervals) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
    sum += w * std::exp(d);
  }
  return std::log(grid.h * sum / 3) + largest;
}

// Gives an upper bound on the log of that integral. The integrand peaks at a/(a+b), clamped into
// the interval, and its peak value times an effective width bounds the integral. `magnitude` is
// |g|, the scale that rules_out takes its rounding margin from. With a = b = 0 the integrand is 1
// and the full width is used.
LogBound log_beta_integral_bound(double lo, double hi, double a, double b) {
  const double n = a + b;
  const double peak = std::clamp(n > 0 ? a / n : lo, lo, hi);
  const double g = (a > 0 ? a * std::log(peak) : 0.0) + (b > 0 ? b * std::log(1.0 - peak) : 0.0);
  double width = hi - lo;
  if (n > 0) {
    // Simpson's weighted sum of exp(-n (x_i - x*)^2 / 2) is at most 4 (1 + sqrt(2 pi / n) / h).
    constexpr double kTwoPi = 6.283185307179586;
    const double h = width / kSimpsonIntervals;
    width = std::min(width, 4.0 / 3.0 * h + 4.0 / 3.0 * std::sqrt(kTwoPi / n));
  }
  return {g + std::log(width), std::fabs(g)};
}

// True only when even the upper bound, plus a rounding margin, stays below the log threshold; the
// exact factor then cannot reach the threshold and need not be computed.
bool rules_out(double log_upper, double magnitude, double log_threshold) {
  // The computed integral and prefactors carry rounding of a few units in the last place of
  // their magnitudes; the margin is a thousand times that.
  return log_upper + 1e-9 + 1e-12 * magnitude < log_threshold;
}

// A threshold that is 0, negative or NaN gives NaN. Every comparison with NaN is false, so
// rules_out never rules anything out against it.
double log_threshold_of(double threshold) {
  if (!(threshold > 0)) return std::numeric_limits<double>::quiet_NaN();
  // exp(x) reaches +infinity only above ln(DBL_MAX) = 709.78...
  if (std::isinf(threshold)) return 709.0;
  return std::log(threshold);
}

}  // namespace quarvel::detail
