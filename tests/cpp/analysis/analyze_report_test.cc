// The analyze terminal report, byte for byte, from hand-built results.
#include "analysis/analyze_report.h"

#include <gtest/gtest.h>

#include <limits>

#include "pareto_result_fixtures.h"
#include "support/colour_off.h"

namespace quarvel {
namespace {

using testing::full_result;
using testing::metrics;
using testing::named_analysis;
using testing::recommendation;

std::string format_analysis_report(const ParetoResult& result) {
  const FrontierAnalysis analysis = named_analysis(result);
  return testing::streamed_text([&](TextStream& out) { write_analysis_report(out, analysis); });
}

const std::string kBoxAndHeading =
    "\n"
    "======================================================\n"
    "                Quarvel Analysis Report               \n"
    "======================================================\n"
    "\n"
    "Config / Model          Success %  95% Wilson  Avg Cost   Cost/Success  Status\n"
    "--------------------------------------------------------------------------------\n";

TEST(AnalyzeReport, FullReportByteForByte) {
  const std::string expected =
      kBoxAndHeading +
      "Alpha                   80.0%      63% min     $0.0125    $0.0156       ✔ OPTIMAL\n"
      "b-id                    0.0%       0% min      $0.0200    $Infinity     ✖ DOMINATED\n"
      "A very long configurat  100.0%     72% min     $0.0500    $0.0500       ✔ OPTIMAL\n"
      "123456789012345678901\xEF\xBF\xBD  50.0%      19% min     $0.0010    $0.0020       ✖ DOMINATED\n"
      "\n"
      "Summary:\n"
      "- Evaluated: 4 configurations\n"
      "- Frontier: 2 optimal (2 dominated)\n"
      "\n"
      "🌟 Recommended Sweet Spot: Alpha at $0.0156/successful task (80.0% accuracy)\n"
      "⚡ Trade-Off Knee-Point: A very long configuration name! (Optimal marginal ROI before steep "
      "diminishing returns)\n"
      "\n"
      "Failure Taxonomy Dissection:\n"
      "- Alpha: timeout: 1, UNKNOWN: 1\n"
      "- : refusal: 3\n"
      "\n"
      "Recommendations:\n"
      "- [SWEET SPOT] desc sweet\n"
      "- [ELIMINATE] desc eliminate\n"
      "- [LOW SAMPLE] desc sample\n"
      "- [KNEE POINT] desc knee\n"
      "- [UPGRADE] desc upgrade\n"
      "- [DOWNGRADE] desc downgrade\n"
      "\n";
  EXPECT_EQ(format_analysis_report(full_result()), expected);
}

TEST(AnalyzeReport, OptionalSectionsLeftOut) {
  ParetoResult r;
  r.all_configurations = {metrics("x", "X", 1, 0.5, 0.01, 0.01, true)};
  r.frontier = {0};
  r.total_evaluated = 1;
  r.optimal_count = 1;
  const std::string bare = kBoxAndHeading +
                           "X                       100.0%     50% min     $0.0100    $0.0100       ✔ OPTIMAL\n"
                           "\n"
                           "Summary:\n"
                           "- Evaluated: 1 configurations\n"
                           "- Frontier: 1 optimal (0 dominated)\n"
                           "\n";
  EXPECT_EQ(format_analysis_report(r), bare);

  // A knee point equal to the sweet spot prints the sweet-spot line only.
  r.sweet_spot = 0;
  r.knee_point = 0;
  const std::string text = format_analysis_report(r);
  EXPECT_NE(text.find("🌟 Recommended Sweet Spot: X at $0.0100/successful task (100.0% accuracy)\n"),
            std::string::npos);
  EXPECT_EQ(text.find("Knee-Point"), std::string::npos);

  // A knee point without a sweet spot is printed, without an empty line before it.
  r.sweet_spot.reset();
  EXPECT_NE(format_analysis_report(r).find("(0 dominated)\n⚡ Trade-Off Knee-Point: X (Optimal"),
            std::string::npos);
}

// A configuration without a cost (its total is not a number) shows "no cost" in both cost
// columns, whatever its cost per success holds; one with an infinite cost per success does not.
TEST(AnalyzeReport, AConfigurationWithoutACostShowsNoCost) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ParetoResult r;
  r.all_configurations = {metrics("n", "N", 0.9, 0.5, nan, nan, true),
                          metrics("z", "Z", 0, 0, nan, nan, true),
                          metrics("i", "I", 0, 0, 0.02, std::numeric_limits<double>::infinity(),
                                  true)};
  r.all_configurations[1].total_cost_usd = nan;
  r.all_configurations[1].cost_per_successful_task_usd = 0;  // as a free configuration has
  r.total_evaluated = 3;
  const std::string text = format_analysis_report(r);
  EXPECT_NE(text.find(kBoxAndHeading +
                      "N                       90.0%      50% min     no cost    no cost       ✔ OPTIMAL\n"
                      "Z                       0.0%       0% min      no cost    no cost       ✔ OPTIMAL\n"
                      "I                       0.0%       0% min      $0.0200    $Infinity     ✔ OPTIMAL\n"),
            std::string::npos)
      << text;
}

TEST(AnalyzeReport, LabelCutCountsUtf16Units) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"short", "short"},
      {std::string(30, 'a'), std::string(22, 'a')},
      {std::string(22, 'b'), std::string(22, 'b')},
      // The emoji is two units: at units 21-22 it fits, at 22-23 its first half is cut off.
      {std::string(20, 'c') + "\xF0\x9F\x98\x80" + "d", std::string(20, 'c') + "\xF0\x9F\x98\x80"},
      {std::string(21, 'c') + "\xF0\x9F\x98\x80", std::string(21, 'c') + "\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(cut_to_utf16_units(row.text, 22), row.expected);
  }
}

// Written from the dominator positions, the text is the one of the named result.
TEST(AnalyzeReport, WrittenFromPositionsAsFromTheNamedResult) {
  const testing::WrittenBothWays texts = testing::written_both_ways(
      [](TextStream& out, const FrontierAnalysis& analysis) { write_analysis_report(out, analysis); });
  EXPECT_EQ(texts.from_positions, texts.from_names);
  EXPECT_NE(texts.from_positions.find("dominated by [Cheap, Config, better, tiny]"),
            std::string::npos)
      << texts.from_positions;
}

// Once the output has failed, nothing more is produced.
TEST(AnalyzeReport, StopsOnceTheOutputFails) {
  EXPECT_EQ(testing::blocks_offered_to_a_failing_sink(
                [](TextStream& out, const FrontierAnalysis& analysis) { write_analysis_report(out, analysis); }),
            1);
}

}  // namespace
}  // namespace quarvel
