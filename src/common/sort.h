// Stable top-down merge sorts whose order is part of the results (percentiles, bootstrap
// intervals, newest-first record lists).
//
//   std::vector<double> scratch(values.size());
//   sort_floats(values, scratch);   // ascending; at a NaN the left element is taken
#pragma once

#include <span>
#include <string>
#include <utility>

namespace quarvel {

// Ascending; equal values keep their input order. `scratch` holds at least values.size().
void sort_floats(std::span<double> values, std::span<double> scratch);

// By the second text, bytewise, largest first; equal texts keep their input order.
void sort_by_second_text(std::span<std::pair<std::string, std::string>> pairs,
                         std::span<std::pair<std::string, std::string>> scratch);

}  // namespace quarvel
