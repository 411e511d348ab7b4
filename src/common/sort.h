// Stable top-down merge sorts whose order is part of the results (percentiles, bootstrap
// intervals, newest-first record lists).
//
//   std::vector<double> scratch(values.size());
//   sort_floats(values, scratch);   // ascending; at a NaN the left element is taken
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <utility>

namespace quarvel {

// Ascending; equal values keep their input order. `scratch` holds at least values.size().
// Long lists without NaN or negative zero are radix-sorted, giving the same sequence.
void sort_floats(std::span<double> values, std::span<double> scratch);

// By the second text, bytewise, largest first; equal texts keep their input order.
void sort_by_second_text(std::span<std::pair<std::string, std::string>> pairs,
                         std::span<std::pair<std::string, std::string>> scratch);

// The merge sort behind both: split at n / 2, sort both runs, move the whole range to
// `scratch` (at least values.size() long), then merge back, taking the right run's element
// only when `right_first(right, left)` holds, otherwise the left one. Stable whenever
// `right_first` is false for equal elements.
template <class T, class RightFirst>
void merge_sort(std::span<T> values, std::span<T> scratch, const RightFirst& right_first) {
  const std::size_t n = values.size();
  if (n < 2) return;
  const std::size_t middle = n / 2;
  merge_sort(values.first(middle), scratch.first(middle), right_first);
  merge_sort(values.subspan(middle), scratch.subspan(middle, n - middle), right_first);
  // Moving rather than copying keeps texts from being reallocated at every level.
  std::move(values.begin(), values.end(), scratch.begin());
  std::size_t left = 0;
  std::size_t right = middle;
  std::size_t out = 0;
  while (left < middle && right < n) {
    if (right_first(scratch[right], scratch[left])) {
      values[out++] = std::move(scratch[right++]);
    } else {
      values[out++] = std::move(scratch[left++]);
    }
  }
  while (left < middle) values[out++] = std::move(scratch[left++]);
  while (right < n) values[out++] = std::move(scratch[right++]);
}

}  // namespace quarvel
