/*
 * Renders the analysis as the terminal report: a boxed title, one fixed-width row per
 * configuration, a summary of counts, the sweet spot and knee point, failure breakdowns and
 * labelled recommendations. Every line goes through `line`, which appends to the stream's buffer
 * and lets the stream flush once the buffer is full. The table and recommendation loops stop once
 * the stream has failed. Names taken from the data pass through terminal_safe, and table labels
 * are first cut to kLabelUnits UTF-16 units.
 */
#include "analysis/analyze_report.h"

#include <cstdint>

#include "analysis/frontier_json.h"
#include "common/number_text.h"
#include "common/style.h"

namespace quarvel {
namespace {

// Width of the "=" rules; the title is padded to the same width.
constexpr std::size_t kRuleWidth = 54;
constexpr std::size_t kLabelUnits = 22;

struct Column {
  std::string_view heading;
  std::size_t width;
};
// The widths add up to 72 columns. The heading and table_row pad with the same widths so that the
// columns line up, and the "Status" column follows them.
constexpr Column kColumns[] = {
    {"Config / Model", 24}, {"Success %", 11}, {"95% Wilson", 12}, {"Avg Cost", 11},
    {"Cost/Success", 14},
};

struct RecommendationLabel {
  RecommendationKind kind;
  std::string_view label;
  const AnsiStyle* style;
};
// Looked up by kind; a kind missing from this table gets an empty label.
const RecommendationLabel kRecommendationLabels[] = {
    {RecommendationKind::UPGRADE, "- [UPGRADE] ", &kYellow},
    {RecommendationKind::DOWNGRADE, "- [DOWNGRADE] ", &kGreen},
    {RecommendationKind::ELIMINATE, "- [ELIMINATE] ", &kRed},
    {RecommendationKind::SWEET_SPOT, "- [SWEET SPOT] ", &kCyan},
    {RecommendationKind::KNEE_POINT, "- [KNEE POINT] ", &kBlue},
    {RecommendationKind::SAMPLE_SIZE_WARNING, "- [LOW SAMPLE] ", &kYellow},
};

void line(TextStream& out, std::string_view text) {
  std::string& buffer = out.buffer();
  buffer += text;
  buffer += '\n';
  out.flush_if_full();
}

std::string percent(double rate, int digits) { return format_fixed(rate * 100, digits); }

// `prefix`, the number with `digits` decimals, then `suffix`.
std::string cell(std::string_view prefix, double x, int digits, std::string_view suffix) {
  std::string out(prefix);
  out += format_fixed(x, digits);
  out += suffix;
  return out;
}

std::string table_row(const ModelMetrics& m) {
  // The row is labelled by config_id when the configuration has no name.
  const std::string& name = m.config_name.empty() ? m.config_id : m.config_name;
  std::string row =
      pad_to_width(terminal_safe(cut_to_utf16_units(name, kLabelUnits)), kColumns[0].width);
  row += pad_to_width(cell("", m.success_rate * 100, 1, "%"), kColumns[1].width);
  row += pad_to_width(cell("", m.success_rate_wilson_lower * 100, 0, "% min"), kColumns[2].width);
  row += pad_to_width(config_cost_text(m, m.avg_cost_per_task_usd), kColumns[3].width);
  row += pad_to_width(config_cost_text(m, m.cost_per_successful_task_usd), kColumns[4].width);
  row += m.is_pareto_optimal ? paint_text(kGreen, "✔ OPTIMAL") : paint_text(kRed, "✖ DOMINATED");
  return row;
}

std::string breakdown_text(const std::vector<std::pair<std::string, std::uint64_t>>& breakdown) {
  std::string out;
  for (std::size_t i = 0; i < breakdown.size(); ++i) {
    if (i > 0) out += ", ";
    out += terminal_safe(breakdown[i].first);
    out += ": ";
    out += std::to_string(breakdown[i].second);
  }
  return out;
}

const ModelMetrics* metrics_at(const ParetoResult& result, const std::optional<std::size_t>& index) {
  if (!index || *index >= result.all_configurations.size()) return nullptr;
  return &result.all_configurations[*index];
}

}  // namespace

// Counts UTF-16 code units: a lead byte of 0xF0 or above starts a 4-byte sequence that counts 2,
// and every other sequence counts 1. A sequence cut short by the end of the text is clipped to the
// bytes that remain. With units 3, "ab😀" keeps "ab" (2 units); the emoji would need 2 more, so
// U+FFFD ends the cut.
std::string cut_to_utf16_units(std::string_view text, std::size_t units) {
  std::string out;
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size() && used < units) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + length > text.size()) length = text.size() - i;
    if (length == 4) {
      if (used + 2 > units) {
        out += "\xEF\xBF\xBD";  // the lone first half of the pair
        break;
      }
      used += 2;
    } else {
      used += 1;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

void write_analysis_report(TextStream& out, const FrontierAnalysis& analysis) {
  const ParetoResult& result = analysis.result;
  const std::string rule(kRuleWidth, '=');
  line(out, paint_text(kBold, "\n" + rule));
  std::string title = std::string(16, ' ') + "Quarvel Analysis Report";
  // Padding the title to the rule's width makes the cyan span cover all 54 columns.
  title.resize(kRuleWidth, ' ');
  line(out, paint_text(kBold, paint_text(kCyan, title)));
  line(out, paint_text(kBold, rule + "\n"));

  std::string heading;
  for (const Column& column : kColumns) heading += pad_to_width(column.heading, column.width);
  heading += "Status";
  line(out, paint_text(kGrey, heading));
  line(out, std::string(80, '-'));
  for (const ModelMetrics& m : result.all_configurations) {
    if (out.failed()) return;
    line(out, table_row(m));
  }

  out.append("\n");  // an empty line before the heading
  line(out, paint_text(kBold, "Summary:"));
  line(out, "- Evaluated: " + std::to_string(result.total_evaluated) + " configurations");
  line(out, "- Frontier: " + paint_text(kGreen, std::to_string(result.optimal_count) + " optimal") +
                " (" + std::to_string(result.dominated_count) + " dominated)");

  const ModelMetrics* sweet = metrics_at(result, result.sweet_spot);
  const ModelMetrics* knee = metrics_at(result, result.knee_point);
  if (sweet != nullptr) {
    line(out, paint_text(kBold, "\n🌟 " + paint_text(kMagenta, "Recommended Sweet Spot") + ": " +
                                    paint_text(kCyan, terminal_safe(sweet->config_name)) + " at $" +
                                    format_fixed(sweet->cost_per_successful_task_usd, 4) +
                                    "/successful task (" + percent(sweet->success_rate, 1) +
                                    "% accuracy)"));
  }
  // The knee line is skipped when it names the same configuration as the sweet spot, so one
  // configuration is not shown twice.
  if (knee != nullptr && (sweet == nullptr || knee->config_id != sweet->config_id)) {
    line(out, paint_text(kBold, "⚡ " + paint_text(kBlue, "Trade-Off Knee-Point") + ": " +
                                    paint_text(kCyan, terminal_safe(knee->config_name)) +
                                    " (Optimal marginal ROI before steep diminishing returns)"));
  }

  bool any_breakdown = false;
  // The taxonomy heading is printed only when at least one configuration carries a breakdown.
  for (const ModelMetrics& m : result.all_configurations) any_breakdown |= m.error_breakdown.has_value();
  if (any_breakdown) {
    line(out, paint_text(kBold, "\nFailure Taxonomy Dissection:"));
    for (const ModelMetrics& m : result.all_configurations) {
      if (!m.error_breakdown) continue;
      line(out, "- " + paint_text(kYellow, terminal_safe(m.config_name)) + ": " +
                    breakdown_text(*m.error_breakdown));
    }
  }

  if (!result.recommendations.empty()) {
    line(out, paint_text(kBold, "\nRecommendations:"));
    for (std::size_t k = 0; k < result.recommendations.size(); ++k) {
      if (out.failed()) return;
      const Recommendation r = named_recommendation(analysis, k);
      std::string label;
      for (const RecommendationLabel& row : kRecommendationLabels) {
        // Each kind appears once in the table, so at most one row sets the label.
        if (row.kind == r.kind) label = paint_text(*row.style, row.label);
      }
      line(out, label + terminal_safe(r.description));
    }
  }
  line(out, "");
}

}  // namespace quarvel
