#include "ci/frontier_chart.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/number_text.h"
#include "common/unicode_text.h"

namespace quarvel {
namespace {

constexpr std::string_view kChartHead =
    "```mermaid\n"
    "quadrantChart\n"
    "    title Cost per successful task vs success rate\n"
    "    x-axis Cheaper per success --> Costlier per success\n"
    "    y-axis Less accurate --> More accurate\n"
    "    quadrant-1 Accurate but costly\n"
    "    quadrant-2 Sweet spot\n"
    "    quadrant-3 Cheap but unreliable\n"
    "    quadrant-4 Avoid\n";
constexpr std::string_view kFence = "```mermaid\n";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

bool is_word_character(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

// Whether Mermaid's quadrant lexer reads `text`, written before ": [x, y]", as one plain label.
// Its rules are tried in order at each position and the first that matches wins. The keyword
// rules come before the one for runs of letters, so a keyword at the start of such a run is
// taken as the keyword: "x-axis", "y-axis", "quadrant-1" to "quadrant-4" and "quadrantChart"
// wherever the run starts with them ("2x-axis", "quadrant-12"); "title" and "classDef" only
// where no letter, digit or "_" follows ("Title Case", "v2title", but not "titles");
// "accTitle" and "accDescr" only before the point's colon, at the end of the label. Letter case
// does not matter.
bool mermaid_reads_plainly(std::string_view text) {
  if (text.empty() || text.front() == '-' || text.front() == ' ') return false;
  for (char c : text) {
    if (!is_word_character(c) && c != ' ' && c != '.' && c != '-') return false;
  }
  static constexpr std::string_view kPrefixKeywords[] = {
      "x-axis", "y-axis", "quadrant-1", "quadrant-2", "quadrant-3", "quadrant-4", "quadrantchart",
  };
  static constexpr std::string_view kWordKeywords[] = {"title", "classdef"};
  static constexpr std::string_view kLastWordKeywords[] = {"acctitle", "accdescr"};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_ascii_letter(text[i]) || (i > 0 && is_ascii_letter(text[i - 1]))) continue;
    const std::string_view rest = text.substr(i);
    for (std::string_view keyword : kPrefixKeywords) {
      if (starts_with_ignoring_case(rest, keyword)) return false;
    }
    for (std::string_view keyword : kWordKeywords) {
      if (starts_with_ignoring_case(rest, keyword) &&
          (rest.size() == keyword.size() || !is_word_character(rest[keyword.size()]))) {
        return false;
      }
    }
    for (std::string_view keyword : kLastWordKeywords) {
      if (rest.size() == keyword.size() && starts_with_ignoring_case(rest, keyword)) return false;
    }
  }
  return true;
}

struct PlottedPoint {
  const ModelMetrics* config;
  double log_cost;
};

}  // namespace

std::string chart_point_label(std::string_view config_name, bool on_frontier) {
  std::string label;
  bool pending_space = false;
  for (std::size_t i = 0; i < config_name.size();) {
    const std::size_t start = i;
    const char32_t c = next_code_point(config_name, i);
    const bool kept = c == '.' || c == '-' || c == '_' || is_alphabetic_or_number(c);
    if (!kept) {
      pending_space = !label.empty();
      continue;
    }
    if (pending_space) label += ' ';
    pending_space = false;
    label.append(config_name.substr(start, i - start));
  }
  if (label.empty()) label = "unnamed";
  if (!on_frontier) label += " - dominated";
  if (mermaid_reads_plainly(label)) return label;
  return "\"" + label + "\"";
}

std::optional<std::string> render_frontier_chart(std::span<const ModelMetrics> configurations,
                                                 double min_success_rate) {
  std::vector<PlottedPoint> points;
  for (const ModelMetrics& config : configurations) {
    const double cost = config.cost_per_successful_task_usd;
    if (std::isfinite(cost) && cost > 0) points.push_back({&config, std::log10(cost)});
  }
  if (configurations.size() < 2 || points.size() < 2) return std::nullopt;

  double x_min = points.front().log_cost;
  double x_max = x_min;
  double y_min = points.front().config->success_rate;
  double y_max = y_min;
  for (const PlottedPoint& point : points) {
    x_min = std::min(x_min, point.log_cost);
    x_max = std::max(x_max, point.log_cost);
    y_min = std::min(y_min, point.config->success_rate);
    y_max = std::max(y_max, point.config->success_rate);
  }
  // A minimum that is not a finite number would put every point at NaN or off the chart.
  if (std::isfinite(min_success_rate)) y_min = std::min(min_success_rate, y_min);
  const double x_span = x_min < x_max ? x_max - x_min : 1;
  const double y_span = y_min < y_max ? y_max - y_min : 1;

  std::string block(kChartHead);
  for (const PlottedPoint& point : points) {
    const double x = (point.log_cost - x_min) / x_span * 0.88 + 0.06;
    const double y = (point.config->success_rate - y_min) / y_span * 0.78 + 0.05;
    block += "    ";
    block += chart_point_label(point.config->config_name, point.config->is_pareto_optimal);
    block += ": [" + format_fixed(x, 3) + ", " + format_fixed(y, 3) + "]\n";
  }
  // Mermaid measures the diagram between the fences.
  if (utf16_length(std::string_view(block).substr(kFence.size())) > kMermaidMaxTextSize) {
    return std::nullopt;
  }
  block += "```\n";
  return block;
}

}  // namespace quarvel
