// The Pareto frontier of the gate report as a Mermaid quadrant chart: cost per successful task
// (log scale) across, success rate up, one point per configuration that has a finite, positive
// cost per success.
//
//   std::optional<std::string> block = render_frontier_chart(result.all_configurations, 0.8);
//   // "```mermaid\nquadrantChart\n    title Cost per successful task vs success rate\n..."
//
// Points keep to [0.06, 0.94] x [0.05, 0.83] of the unit square. Labels are the configuration
// names reduced to letters, numbers, spaces, ".", "-" and "_"; one that Mermaid's lexer would not
// read as a plain label (a letter outside ASCII, a leading "-", a keyword such as "title" or
// "x-axis" at the start of a word) is written in double quotes, so every chart parses.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analysis/frontier.h"

namespace quarvel {

// Mermaid renders no diagram longer than this many characters (UTF-16 code units).
inline constexpr std::size_t kMermaidMaxTextSize = 50000;

// The point label of a configuration: its name with every character that is neither a Unicode
// letter or number nor one of space, ".", "-" and "_" turned into a space, white space runs
// joined into single spaces and the ends trimmed ("unnamed" when nothing is left), then
// " - dominated" when it is off the frontier; in double quotes when Mermaid would not read it
// plainly.
std::string chart_point_label(std::string_view config_name, bool on_frontier);

// The fenced mermaid block, closing line included, or nothing when fewer than 2 configurations
// can be plotted or the chart would be longer than kMermaidMaxTextSize. `min_success_rate`
// widens the accuracy axis down to it when it is finite.
std::optional<std::string> render_frontier_chart(std::span<const ModelMetrics> configurations,
                                                 double min_success_rate);

}  // namespace quarvel
