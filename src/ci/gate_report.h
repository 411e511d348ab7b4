// The Markdown gate report of a `ci` run: a heading with the status badge, the gating-mode note,
// violations and warnings, the recommended sweet spot, the comparisons with the baseline and the
// pinned anchor, the frontier chart, the table of every configuration and the optimization
// actions. The same text goes to the step summary, the --report file and the pull-request
// comment.
//
//   GateReportInput input{.violations = violations, .warnings = warnings, .baseline = comparison,
//                         .min_success_rate = 0.9, .gating_mode = mode};
//   std::string markdown = render_gate_report_markdown(result, input);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/frontier.h"
#include "ci/gate_findings.h"
#include "ci/gating_mode.h"

namespace quarvel {

// The value of the gate-status workflow output.
enum class GateStatus {
  PASSED,                 // no violations, hard or informational mode
  FAILED,                 // violations in hard mode, or an error that failed the gate
  INFORMATIONAL_FAILURE,  // violations in informational mode
  DISABLED,               // gating off
  SKIPPED,                // a pull request from a fork, which is not gated
};

std::string_view to_string(GateStatus status);

struct GateReportInput {
  // Findings that fail the gate, in the order found; the gate passed when there are none.
  std::vector<std::string> violations{};
  std::vector<std::string> warnings{};    // findings that do not
  std::optional<BaselineComparison> baseline{};
  std::optional<BaselineComparison> anchor{};
  double min_success_rate = 0;  // the gate's --min-acc; widens the chart's accuracy axis
  GatingMode gating_mode = GatingMode::hard;
};

// Pure; never fails. Texts from configurations and findings are inserted as they are, except
// that a line break in them becomes a space (so none can start a heading or a list of its
// own), a "|" in a table cell is written "\|", and chart labels are reduced as
// chart_point_label says.
std::string render_gate_report_markdown(const ParetoResult& result, const GateReportInput& input);

}  // namespace quarvel
