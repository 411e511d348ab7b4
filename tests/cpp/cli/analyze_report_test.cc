// The analyze terminal report and JSON document, byte for byte, from hand-built results.
#include "cli/analyze_report.h"

#include <gtest/gtest.h>

#include <limits>

#include "analysis/frontier_json.h"
#include "cli/analyze_command.h"
#include "cli_capture.h"
#include "common/json_writer.h"
#include "importers/eval_text.h"

namespace quarvel {
namespace {

// Sets only the fields the report and document read. The dominance status follows the optimal
// flag, so the Status column agrees with is_pareto_optimal.
ModelMetrics metrics(std::string id, std::string name, double success, double wilson, double avg,
                     double per_success, bool optimal) {
  ModelMetrics m;
  m.config_id = std::move(id);
  m.config_name = std::move(name);
  m.success_rate = success;
  m.success_rate_wilson_lower = wilson;
  m.avg_cost_per_task_usd = avg;
  m.cost_per_successful_task_usd = per_success;
  m.is_pareto_optimal = optimal;
  m.dominance_status = optimal ? DominanceStatus::OPTIMAL : DominanceStatus::DOMINATED;
  return m;
}

// The title is built from the description, so each recommendation differs; every one suggests
// configuration "a".
Recommendation recommendation(RecommendationKind kind, std::string description) {
  Recommendation r;
  r.kind = kind;
  r.title = "Title of " + description;
  r.description = std::move(description);
  r.suggested_config_id = "a";
  return r;
}

// Covers the label cases. "b-id" has an empty name, so its table row shows the id while its
// taxonomy line shows the empty name. The long name is cut to 22 units. The emoji straddles the
// cut. An infinite cost per success is printed as $Infinity.
ParetoResult full_result() {
  ParetoResult r;
  const double inf = std::numeric_limits<double>::infinity();
  r.all_configurations = {
      metrics("a", "Alpha", 0.8, 0.6349, 0.0125, 0.015625, true),
      metrics("b-id", "", 0, 0, 0.02, inf, false),
      metrics("long", "A very long configuration name!", 1, 0.7225, 0.05, 0.05, true),
      metrics("emoji", "123456789012345678901\xF0\x9F\x98\x80x", 0.5, 0.1871, 0.001, 0.002, false),
  };
  // Breakdown entries are printed in the given order. Configurations with no breakdown get no
  // taxonomy line, so only Alpha and the empty name appear there.
  r.all_configurations[0].error_breakdown = {{{"timeout", 1}, {"UNKNOWN", 1}}};
  r.all_configurations[1].error_breakdown = {{{"refusal", 3}}};
  // Frontier, sweet spot and knee point are indexes into all_configurations.
  r.frontier = {0, 2};
  r.sweet_spot = 0;
  r.knee_point = 2;
  r.total_evaluated = 4;
  r.optimal_count = 2;
  r.dominated_count = 2;
  r.recommendations = {
      recommendation(RecommendationKind::SWEET_SPOT, "desc sweet"),
      recommendation(RecommendationKind::ELIMINATE, "desc eliminate"),
      recommendation(RecommendationKind::SAMPLE_SIZE_WARNING, "desc sample"),
      recommendation(RecommendationKind::KNEE_POINT, "desc knee"),
      recommendation(RecommendationKind::UPGRADE, "desc upgrade"),
      recommendation(RecommendationKind::DOWNGRADE, "desc downgrade"),
  };
  return r;
}

// The shared opening of every report: a blank line, the title box, the column heading and the dash
// rule.
const std::string kBoxAndHeading =
    "\n"
    "======================================================\n"
    "                Quarvel Analysis Report               \n"
    "======================================================\n"
    "\n"
    "Config / Model          Success %  95% Wilson  Avg Cost   Cost/Success  Status\n"
    "--------------------------------------------------------------------------------\n";

// Wilson bounds are rounded to whole percents (0.6349 to 63%, 0.1871 to 19%), and 0.015625 prints
// as $0.0156. In the emoji row, 21 digits plus the emoji's first unit reach 22, so the cut half
// becomes the replacement character. SAMPLE_SIZE_WARNING is tagged LOW SAMPLE.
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

// With no sweet spot, knee point, breakdown or recommendations, the report ends right after the
// summary and its empty line.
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
  // Equal indexes print only the sweet-spot line.
  r.knee_point = 0;
  const std::string text = format_analysis_report(r);
  EXPECT_NE(text.find("🌟 Recommended Sweet Spot: X at $0.0100/successful task (100.0% accuracy)\n"),
            std::string::npos);
  EXPECT_EQ(text.find("Knee-Point"), std::string::npos);

  // A knee point without a sweet spot is printed, without an empty line before it.
  r.sweet_spot.reset();
  // Without a sweet spot, the knee line directly follows the summary's last line.
  EXPECT_NE(format_analysis_report(r).find("(0 dominated)\n⚡ Trade-Off Knee-Point: X (Optimal"),
            std::string::npos);
}

// Length is counted in UTF-16 units, not bytes. Thirty a's cut to 22, while exactly 22 b's pass
// unchanged. The multi-byte characters in the last case count one unit each, so that short string
// passes whole.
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

// Compact text, so that a number read back as an integer equals the double it was written from.
std::string json(const JsonValue& value) { return to_json_text(value, false); }

// With the knee point reset, kneePoint is absent and sweetSpot sits between allConfigurations and
// recommendations. The second recommendation sets the optional fields, so their keys and order are
// checked against the first, which lacks them.
TEST(AnalyzeDocument, KeysAndRecommendationObjects) {
  ParetoResult r = full_result();
  r.knee_point.reset();
  r.summary.highest_accuracy_config = 2;
  r.summary.maximum_yield_config = 0;
  r.recommendations = {recommendation(RecommendationKind::SWEET_SPOT, "d1"),
                       recommendation(RecommendationKind::DOWNGRADE, "d2")};
  r.recommendations[1].current_config_id = "long";
  r.recommendations[1].estimated_cost_savings_percent = 69;
  r.recommendations[1].estimated_success_rate_delta_percent =
      std::numeric_limits<double>::quiet_NaN();

  std::string text;
  // Written in the pretty form and parsed back, so the checks go through parsed values.
  write_json_text(text, build_analyze_document(r, {}), true);
  Result<JsonValue> doc = parse_json_text(text);
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < doc->size(); ++i) keys.emplace_back(doc->key_at(i));
  EXPECT_EQ(keys, (std::vector<std::string>{"frontier", "allConfigurations", "sweetSpot",
                                            "recommendations", "summary"}));

  const JsonValue& frontier = *doc->find("frontier");
  ASSERT_EQ(frontier.size(), 2u);
  // Compared as compact text, so frontier entries must serialize exactly like the metrics they
  // index.
  EXPECT_EQ(json(frontier[1]), json(serialize_model_metrics(r.all_configurations[2])));
  EXPECT_EQ(doc->find("allConfigurations")->size(), 4u);
  EXPECT_EQ(json(*doc->find("sweetSpot")), json(serialize_model_metrics(r.all_configurations[0])));

  // The NaN success-rate delta is written as null.
  EXPECT_EQ(json(*doc->find("recommendations")),
            R"([{"type":"SWEET_SPOT","title":"Title of d1","description":"d1","suggestedConfigId":"a"},)"
            R"({"type":"DOWNGRADE","title":"Title of d2","description":"d2","currentConfigId":"long",)"
            R"("suggestedConfigId":"a","estimatedCostSavingsPercent":69,)"
            R"("estimatedSuccessRateDeltaPercent":null}])");

  const JsonValue& summary = *doc->find("summary");
  std::vector<std::string> summary_keys;
  for (std::size_t i = 0; i < summary.size(); ++i) summary_keys.emplace_back(summary.key_at(i));
  EXPECT_EQ(summary_keys,
            (std::vector<std::string>{"totalConfigurationsEvaluated", "optimalConfigurationsCount",
                                      "dominatedConfigurationsCount", "highestAccuracyConfig",
                                      "maximumYieldConfig"}));
  // Counts must be written as unsigned integers, not doubles.
  EXPECT_EQ(summary.find("totalConfigurationsEvaluated")->type(), JsonType::kUnsigned);
  EXPECT_EQ(json(*summary.find("highestAccuracyConfig")),
            json(serialize_model_metrics(r.all_configurations[2])));
}

// Empty arrays print as "[]" on their key's line, and the text ends at the closing brace with no
// line feed. The optional summary keys are left out.
TEST(AnalyzeDocument, EmptyResultStillHasEveryFixedKey) {
  std::string text;
  write_json_text(text, build_analyze_document(ParetoResult{}, {}), true);
  EXPECT_EQ(text,
            "{\n"
            "  \"frontier\": [],\n"
            "  \"allConfigurations\": [],\n"
            "  \"recommendations\": [],\n"
            "  \"summary\": {\n"
            "    \"totalConfigurationsEvaluated\": 0,\n"
            "    \"optimalConfigurationsCount\": 0,\n"
            "    \"dominatedConfigurationsCount\": 0\n"
            "  }\n"
            "}");
}

}  // namespace
}  // namespace quarvel
