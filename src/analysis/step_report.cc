/*
 * Renders the two terminal step reports, each as one string built line by line through add_line,
 * so every line ends in a line feed. format_step_cost_report prints a heading box and one block
 * per configuration; format_step_frontiers_report prints a heading box, one block per step with a
 * tag for each model, and then the routing box when a routing exists. Text taken from the data
 * goes through terminal_safe, and styles nest through paint_text.
 */
#include "analysis/step_report.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "common/number_text.h"
#include "common/style.h"

namespace quarvel {
namespace {

// Length of every box rule; the box titles are padded with spaces to sit within it.
constexpr std::size_t kBoxWidth = 54;

void add_line(std::string& out, std::string_view line) {
  out.append(line);
  out.push_back('\n');
}

std::string count_text(std::uint64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;  // 24 bytes hold every 64-bit value
  return std::string(buffer, end);
}

// The parts joined; also keeps GCC 12 from a false -Wrestrict on `"literal" + std::string&&`.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out.append(part);
  return out;
}

std::string dollars(double value) { return cat({"$", format_fixed(value, 4)}); }

// percent takes a fraction and multiplies it by 100, so a share of 0.25 prints as 25 with one
// decimal and a % sign.
std::string percent(double fraction) { return cat({format_fixed(fraction * 100, 1), "%"}); }

// Left-aligns `painted` in `width` characters counted as code points of `plain`, the same text
// without its styling, so the columns after it line up with colour on or off. Never shortens.
std::string left_align(std::string_view painted, std::string_view plain, std::size_t width) {
  std::size_t code_points = 0;
  for (unsigned char byte : plain) {
    // UTF-8 continuation bytes (10xxxxxx) start no code point, so "é", two bytes, counts as one; a
    // name of 20 code points aligned to 22 gets two spaces.
    if ((byte & 0xC0) != 0x80) ++code_points;
  }
  std::string out(painted);
  if (code_points < width) out.append(width - code_points, ' ');
  return out;
}

// A box heading: rule, title, rule, all bold. A spaced box has an empty line before its first
// rule and after its second.
void add_box_heading(std::string& out, char rule, std::string_view title, bool spaced) {
  const std::string line(kBoxWidth, rule);
  add_line(out, paint_text(kBold, spaced ? cat({"\n", line}) : line));
  add_line(out, paint_text(kBold, paint_text(kCyan, title)));
  add_line(out, paint_text(kBold, spaced ? cat({line, "\n"}) : line));
}

void add_config_block(std::string& out, const ConfigStepDecomposition& config) {
  const std::string label =
      terminal_safe(config.config_name.empty() ? config.config_id : config.config_name);
  add_line(out, paint_text(kBold, cat({"Configuration: ", paint_text(kCyan, label), " (Total: ",
                                       dollars(config.total_config_cost_usd), ", ",
                                       count_text(config.trial_count), " tasks)"})));
  add_line(out, paint_text(kGrey, cat({"  ", pad_to_width("Step / Role", 20),
                                       pad_to_width("Model", 24), pad_to_width("Cost Share", 12),
                                       pad_to_width("Spend", 12), "Avg/Task"})));
  // The 76 dashes span the column widths 20 + 24 + 12 + 12 plus the eight characters of Avg/Task.
  add_line(out, cat({"  ", std::string(76, '-')}));
  for (const StepCostRow& row : config.steps) {
    add_line(out, cat({"  ", pad_to_width(terminal_safe(row.step), 20),
                       pad_to_width(terminal_safe(row.model), 24),
                       pad_to_width(percent(row.cost_share), 12),
                       pad_to_width(dollars(row.total_cost_usd), 12),
                       dollars(row.avg_cost_per_task_usd)}));
  }
  add_line(out, "");
}

std::string model_tag(const StepFrontierAnalysis& step, std::size_t at) {
  const StepModelMetrics& m = step.models[at];
  // Tags are chosen in order: sweet spot, then frontier membership, then dominance; an empty
  // sweet_spot matches no position.
  if (step.sweet_spot == at) return paint_text(kGreen, "[OPTIMAL — SWEET SPOT]");
  if (m.is_step_pareto_optimal) return paint_text(kGreen, "[OPTIMAL]");
  const bool named = m.dominated_by && !m.dominated_by->empty();
  // Only the first dominating model is named; an absent or empty list falls back to a generic
  // phrase.
  return paint_text(kRed, cat({"[DOMINATED by ",
                               named ? terminal_safe(m.dominated_by->front()) : "superior model",
                               "]"}));
}

void add_step_block(std::string& out, const StepFrontierAnalysis& step) {
  std::string suffix;
  // The note appears only for steps in which failed trials fail, never as zero failures.
  if (step.step_failure_count != 0) {
    suffix = cat({" ", paint_text(kYellow, cat({"(", count_text(step.step_failure_count),
                                                " task failures)"}))});
  }
  add_line(out, paint_text(kBold, cat({"Step: ", paint_text(kCyan, terminal_safe(step.step)),
                                       suffix})));
  for (std::size_t at = 0; at < step.models.size(); ++at) {
    const StepModelMetrics& m = step.models[at];
    std::string accuracy;
    // Accuracy and its Wilson lower bound print only when the model has outcomes, since
    // success_rate is otherwise fixed at 1.0.
    if (m.has_accuracy) {
      accuracy = cat({percent(m.success_rate), " acc (95% CI: ",
                      percent(m.success_rate_wilson_lower), "), "});
    }
    std::string latency;
    if (m.p95_duration_ms) latency = cat({"p95: ", format_fixed(*m.p95_duration_ms, 0), "ms, "});
    const std::string model = terminal_safe(m.model);
    // The model name carries no style yet, so it serves as both painted and plain text for the
    // 22-column alignment.
    add_line(out, cat({"  * ", left_align(model, model, 22), " ", accuracy, latency,
                       dollars(m.avg_cost_per_call_usd), "/call  ", model_tag(step, at)}));
  }
  add_line(out, "");
}

void add_routing_block(std::string& out, const CompoundRoutingRecommendation& routing) {
  add_box_heading(out, '-', "            Recommended Compound Pipeline             ", false);
  for (const auto& [step, model] : routing.step_assignments) {
    const std::string label = cat({terminal_safe(step), ":"});
    // The label is painted bold but measured unpainted, so the arrows line up at column 16 with
    // colour on or off.
    add_line(out, cat({"  * ", left_align(paint_text(kBold, label), label, 16), " -> ",
                       terminal_safe(model)}));
  }
  add_line(out, cat({"\n  Estimated Composite Cost: $",
                     paint_text(kBold, format_fixed(routing.estimated_cost_per_task_usd, 4)),
                     "/task"}));
  // The savings line needs the baseline model, its cost and the percent all present; with any one
  // missing it is left out.
  if (routing.monolithic_baseline_model && routing.monolithic_baseline_cost_usd &&
      routing.estimated_cost_savings_percent) {
    const std::string savings = cat(
        {"~", format_js_number(*routing.estimated_cost_savings_percent), "% cost savings"});
    add_line(out, cat({"  ", paint_text(kGreen, savings), " vs monolithic ",
                       terminal_safe(*routing.monolithic_baseline_model), " (",
                       dollars(*routing.monolithic_baseline_cost_usd), "/task)"}));
  }
  if (routing.bottleneck_step) {
    add_line(out, cat({"  Primary Pipeline Bottleneck: ",
                       paint_text(kYellow,
                                  cat({"Step '", terminal_safe(*routing.bottleneck_step), "'"}))}));
  }
  // The trailing line feed of the closing rule leaves an empty line after the box.
  add_line(out, paint_text(kBold, cat({std::string(kBoxWidth, '='), "\n"})));
}

}  // namespace

std::string format_step_cost_report(const std::vector<ConfigStepDecomposition>& decompositions) {
  std::string out;
  // The heading prints even for an empty list, so this report is never empty.
  add_box_heading(out, '=', "             Step Cost Decomposition Report           ", true);
  for (const ConfigStepDecomposition& config : decompositions) add_config_block(out, config);
  return out;
}

std::string format_step_frontiers_report(const StepAnalysisResult& result) {
  std::string out;
  // Without step frontiers nothing prints, even when a routing exists because some trial had an
  // empty step list.
  if (result.step_frontiers.empty()) return out;
  add_box_heading(out, '=', "             Step-Level Pareto Frontiers              ", true);
  for (const StepFrontierAnalysis& step : result.step_frontiers) add_step_block(out, step);
  if (result.compound_routing) add_routing_block(out, *result.compound_routing);
  return out;
}

}  // namespace quarvel
