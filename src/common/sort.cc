#include "common/sort.h"

#include <cassert>

namespace quarvel {

void sort_floats(std::span<double> values, std::span<double> scratch) {
  assert(scratch.size() >= values.size());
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
