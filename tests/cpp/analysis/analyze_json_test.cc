// The analyze JSON document, from hand-built results.
#include "analysis/analyze_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "analysis/frontier_json.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "pareto_result_fixtures.h"

namespace quarvel {
namespace {

using testing::full_result;
using testing::named_analysis;
using testing::recommendation;

// Builds the named analysis for `result` and streams the analyze document with default options;
// the empty-result test compares this text byte for byte, the others parse it.
std::string document_text(const ParetoResult& result) {
  const FrontierAnalysis analysis = named_analysis(result);
  return testing::streamed_text(
      [&](TextStream& out) { write_analyze_document(out, analysis, {}); });
}

// Compact text, so that a number read back as an integer equals the double it was written from.
std::string json(const JsonValue& value) { return to_json_text(value, false); }

// With the knee point cleared, the expected key list holds no entry for it, and the order of keys
// is checked, not only their presence.
TEST(AnalyzeDocument, KeysAndRecommendationObjects) {
  ParetoResult r = full_result();
  r.knee_point.reset();
  // These are positions into all_configurations; the summary is expected to write position 2 as
  // that configuration's full metrics object, not as a number.
  r.summary.highest_accuracy_config = 2;
  r.summary.maximum_yield_config = 0;
  r.recommendations = {recommendation(RecommendationKind::SWEET_SPOT, "d1"),
                       recommendation(RecommendationKind::DOWNGRADE, "d2")};
  r.recommendations[1].current_config_id = "long";
  r.recommendations[1].estimated_cost_savings_percent = 69;
  // A NaN delta is expected back as null, while the savings of 69 is written as the integer 69.
  r.recommendations[1].estimated_success_rate_delta_percent =
      std::numeric_limits<double>::quiet_NaN();

  Result<JsonValue> doc = parse_json(document_text(r));
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  std::vector<std::string> keys;
  // Keys are gathered with key_at in order, so a reordering of the writer's members fails the
  // test.
  for (std::size_t i = 0; i < doc->size(); ++i) keys.emplace_back(doc->key_at(i));
  EXPECT_EQ(keys, (std::vector<std::string>{"frontier", "allConfigurations", "sweetSpot",
                                            "recommendations", "summary"}));

  const JsonValue& frontier = *doc->find("frontier");
  ASSERT_EQ(frontier.size(), 2u);
  // Frontier entries are compared with serialized metrics, so the frontier is written as metric
  // objects; the fixture's second frontier entry is expected to be configuration 2.
  EXPECT_EQ(json(frontier[1]), json(serialize_model_metrics(r.all_configurations[2])));
  EXPECT_EQ(doc->find("allConfigurations")->size(), 4u);
  EXPECT_EQ(json(*doc->find("sweetSpot")), json(serialize_model_metrics(r.all_configurations[0])));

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
  // The count must be written as an unsigned integer, not as a double such as 4.0.
  EXPECT_EQ(summary.find("totalConfigurationsEvaluated")->type(), JsonType::kUnsigned);
  EXPECT_EQ(json(*summary.find("highestAccuracyConfig")),
            json(serialize_model_metrics(r.all_configurations[2])));
}

// An empty result keeps frontier, allConfigurations, recommendations and the three summary counts,
// but writes no sweetSpot or best-configuration keys; the indentation is two spaces per level.
TEST(AnalyzeDocument, EmptyResultStillHasEveryFixedKey) {
  EXPECT_EQ(document_text(ParetoResult{}),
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

// Written from the dominator positions, the text is the one of the named result.
TEST(AnalyzeDocument, WrittenFromPositionsAsFromTheNamedResult) {
  // written_both_ways runs the same writer on an analysis built from dominator positions and on
  // one built from names; both texts must match.
  const testing::WrittenBothWays texts = testing::written_both_ways(
      [](TextStream& out, const FrontierAnalysis& analysis) { write_analyze_document(out, analysis, {}); });
  EXPECT_EQ(texts.from_positions, texts.from_names);
  EXPECT_NE(texts.from_positions.find("dominated by [Cheap, Config, better, tiny]"),
            std::string::npos)
      << texts.from_positions;
}

// Once the output has failed, nothing more is produced.
TEST(AnalyzeDocument, StopsOnceTheOutputFails) {
  // The failing sink is offered only one block, so the writer makes no further writes after its
  // first failed one.
  EXPECT_EQ(testing::blocks_offered_to_a_failing_sink(
                [](TextStream& out, const FrontierAnalysis& analysis) { write_analyze_document(out, analysis, {}); }),
            1);
}

}  // namespace
}  // namespace quarvel
