// The pruned dataset file of `quarvel prune-suite --out`.
#include "cli/prune_suite_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "support/temp_dir.h"

namespace quarvel {
namespace {

// Trials of every shape the writer meets: read from JSON (nested metadata, steps, escapes, a
// changed cost, empty containers) and built without a source object.
std::vector<EvalTrial> assorted_trials() {
  const char* objects[] = {
      R"({"taskId":"a","passed":true,"costUsd":2,"metadata":{"tags":["x",{"deep":[1,2.5,[]]}],"note":"line\nbreak \"quoted\""}})",
      R"({"taskId":"b","costUsd":"0.25","steps":[{"step":"plan","model":"m","costUsd":1}],"extra":{}})",
      R"({})",
      R"({"taskId":"c","passed":1,"costUsd":1e-7,"durationMs":12.0})",
  };
  std::vector<EvalTrial> trials;
  for (const char* text : objects) trials.push_back(parse_trial(*parse_json(text)));
  trials[1].cost_usd = 0.5;  // rewritten over the source
  EvalTrial built;
  built.task_id = "csv";
  built.config_id = "c";
  built.cost_usd = 2;  // a whole double keeps ".0"
  built.duration_ms = 1500;
  built.metadata = JsonValue::object();
  trials.push_back(built);
  return trials;
}

TEST(PrunedDataset, IsThePrettyArrayOfTheTrialsInTheGivenOrder) {
  const std::vector<EvalTrial> trials = assorted_trials();
  const std::vector<std::vector<std::size_t>> orders = {
      {4, 0, 3, 1, 2}, {2}, {1, 0}, {}, {0, 1, 2, 3, 4}};
  testing::TempDir dir;
  for (const std::vector<std::size_t>& order : orders) {
    SCOPED_TRACE(order.size());
    JsonValue list = JsonValue::array();
    for (std::size_t i : order) list.push_back(serialize_trial(trials[i]));
    const std::string expected = to_json_text(list, true, JsonNumberForm::kRoundTrip) + "\n";
    EXPECT_EQ(pruned_dataset_text(trials, order), expected);

    const std::string path = dir / "pruned.json";
    ASSERT_TRUE(write_pruned_dataset(path, trials, order).ok());
    EXPECT_EQ(*read_file(path), expected);
  }
  EXPECT_EQ(pruned_dataset_text(trials, std::vector<std::size_t>{4}),
            "[\n  {\n    \"taskId\": \"csv\",\n    \"configId\": \"c\",\n"
            "    \"configName\": \"\",\n    \"model\": \"\",\n    \"provider\": \"\",\n"
            "    \"costUsd\": 2.0,\n    \"passed\": false,\n    \"durationMs\": 1500.0,\n"
            "    \"metadata\": {}\n  }\n]\n");
}

}  // namespace
}  // namespace quarvel
