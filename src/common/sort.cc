#include "common/sort.h"

#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>

namespace quarvel {
namespace {

// Below this many values the merge sort is as fast as the radix passes.
constexpr std::size_t kRadixMinimum = 256;

// The bit pattern of a double as an unsigned key in the numeric order of the values.
std::uint64_t order_key(double value) {
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return (bits & kSign) != 0 ? ~bits : bits | kSign;
}

double from_order_key(std::uint64_t key) {
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  return std::bit_cast<double>((key & kSign) != 0 ? key & ~kSign : ~key);
}

// The merge sort's order, equal values in input order, is the order of the keys whenever no two
// values compare equal with different bits; a NaN or a negative zero rules the fast path out.
bool keys_give_merge_order(std::span<const double> values) {
  for (double v : values) {
    if (std::isnan(v) || (v == 0 && std::signbit(v))) return false;
  }
  return true;
}

// An LSD radix sort over the order keys, a byte per pass. The keys live in `values` and
// `scratch` as doubles holding the key bits, so nothing is allocated.
void radix_sort(std::span<double> values, std::span<double> scratch) {
  const std::size_t n = values.size();
  std::array<std::array<std::size_t, 256>, 8> counts{};
  for (double& v : values) {
    const std::uint64_t key = order_key(v);
    for (int byte = 0; byte < 8; ++byte) ++counts[byte][(key >> (8 * byte)) & 0xFF];
    v = std::bit_cast<double>(key);
  }
  std::span<double> from = values;
  std::span<double> to = scratch;
  for (int byte = 0; byte < 8; ++byte) {
    std::array<std::size_t, 256>& count = counts[byte];
    const int shift = 8 * byte;
    const auto digit = [shift](double key_bits) {
      return (std::bit_cast<std::uint64_t>(key_bits) >> shift) & 0xFF;
    };
    if (count[digit(from[0])] == n) continue;  // every key has this byte
    std::size_t start = 0;
    for (std::size_t& c : count) start += std::exchange(c, start);
    for (double key_bits : from) to[count[digit(key_bits)]++] = key_bits;
    std::swap(from, to);
  }
  for (std::size_t i = 0; i < n; ++i) {
    values[i] = from_order_key(std::bit_cast<std::uint64_t>(from[i]));
  }
}

}  // namespace

void sort_floats(std::span<double> values, std::span<double> scratch) {
  assert(scratch.size() >= values.size());
  // Long lists without NaN or negative zero take the radix sort, which gives the same sequence
  // a few times faster.
  if (values.size() >= kRadixMinimum && keys_give_merge_order(values)) {
    radix_sort(values, scratch.first(values.size()));
    return;
  }
  // A NaN compares false both ways, so at a NaN the left element is taken.
  merge_sort(values, scratch.first(values.size()),
             [](double right, double left) { return right < left; });
}

void sort_by_second_text(std::span<std::pair<std::string, std::string>> pairs,
                         std::span<std::pair<std::string, std::string>> scratch) {
  assert(scratch.size() >= pairs.size());
  // std::string compares bytes as unsigned char, and a proper prefix as the smaller.
  using TextPair = std::pair<std::string, std::string>;
  merge_sort(pairs, scratch.first(pairs.size()),
             [](const TextPair& right, const TextPair& left) { return right.second > left.second; });
}

}  // namespace quarvel
