// `quarvel analyze` end to end on small fixtures: report, JSON, repricing, steps and failures.
#include <gtest/gtest.h>

#include "cli_capture.h"
#include "common/json_value.h"
#include "importers/eval_text.h"

namespace quarvel {
namespace {

using testing::CliRun;
using testing::data_path;
using testing::run_quarvel;
using testing::TempDir;

// The whole standard-error text expected when an input yields no trials, trailing line feed
// included, because the zero-trials test compares it with equality rather than as a prefix.
const std::string kZeroTrials =
    "Error: Input file yielded 0 evaluation trials. Check file format or contents.\n";

// Collects an object's keys in stored order through key_at, so callers can check both which keys a
// document has and the order they appear in.
std::vector<std::string> keys_of(const JsonValue& object) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < object.size(); ++i) keys.emplace_back(object.key_at(i));
  return keys;
}

// Failure here is recorded with EXPECT rather than ASSERT, so the calling test keeps running on a
// default-constructed JsonValue; the parser's message and the full text are printed to show what
// failed to parse.
JsonValue parse_document(const std::string& text) {
  Result<JsonValue> doc = parse_json_text(text);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().message) << "\n" << text;
  return doc.ok() ? std::move(*doc) : JsonValue();
}

// Exit code 0 and an empty standard error are required, so a successful report must print nothing
// to the error stream.
TEST(AnalyzeCommand, TerminalReportOnThreeConfigurations) {
  const CliRun run = run_quarvel({"analyze", data_path("three_configs.json")});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Cells from the fixture: 6/10, 9/10 and 10/10 passed at 0.001, 0.01 and 0.05 per trial;
  // Wilson bounds 0.3127, 0.5959 and 0.7225 (z = 1.95996).
  for (const char* row : {
           "Cheap Model             60.0%      31% min     $0.0010    $0.0017       ",
           "Mid Model               90.0%      60% min     $0.0100    $0.0111       ",
           "Premium Model           100.0%     72% min     $0.0500    $0.0500       ",
       }) {
    // Each row is searched for with a line feed in front, so it must start a line. Cost per
    // success is cost divided by success rate: 0.001 / 0.6 = 0.001667, shown as $0.0017, and 0.01
    // / 0.9 = 0.0111.
    EXPECT_NE(run.out.find(std::string("\n") + row), std::string::npos) << row << "\n" << run.out;
  }
  EXPECT_NE(run.out.find("- Evaluated: 3 configurations\n"), std::string::npos);
  EXPECT_NE(run.out.find("Failure Taxonomy Dissection:\n- Cheap Model: timeout: 2, format: 2\n"
                         "- Mid Model: timeout: 1\n"),
            std::string::npos)
      << run.out;
  // The report's last section is followed by an empty line, so the output ends in two line feeds.
  EXPECT_TRUE(run.out.ends_with("\n\n")) << run.out;
}

// sweetSpot and kneePoint are optional keys whose presence depends on the analysis, so they are
// erased first; the other four keys must then appear in exactly this order.
TEST(AnalyzeCommand, JsonDocumentWithoutSteps) {
  const CliRun run = run_quarvel({"analyze", data_path("three_configs.json"), "--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The document is followed by exactly one line feed after its closing brace.
  ASSERT_TRUE(run.out.ends_with("}\n"));
  const JsonValue doc = parse_document(run.out);
  std::vector<std::string> keys = keys_of(doc);
  std::erase(keys, "sweetSpot");
  std::erase(keys, "kneePoint");
  EXPECT_EQ(keys, (std::vector<std::string>{"frontier", "allConfigurations", "recommendations",
                                            "summary"}));
  EXPECT_EQ(doc.find("allConfigurations")->size(), 3u);
  EXPECT_EQ(doc.find("summary")->find("totalConfigurationsEvaluated")->as_unsigned(), 3u);
  // The pretty form: a 2-space indent.
  EXPECT_TRUE(run.out.starts_with("{\n  \"frontier\": [")) << run.out.substr(0, 40);
}

TEST(AnalyzeCommand, OptionsReachTheAnalysis) {
  // With a sample minimum above every configuration's trial count nothing can be recommended
  // as the sweet spot; with the success floor at 0.95 only the premium configuration meets it.
  const CliRun strict = run_quarvel(
      {"analyze", data_path("three_configs.json"), "--json", "--min-acc", "0.95"});
  ASSERT_EQ(strict.code, 0) << strict.err;
  const JsonValue doc = parse_document(strict.out);
  const JsonValue* sweet = doc.find("sweetSpot");
  // ASSERT rather than EXPECT, because the next line dereferences the pointer.
  ASSERT_NE(sweet, nullptr);
  EXPECT_EQ(sweet->find("configId")->as_string(), "premium");

  // The "--min-acc=0.5" spelling checks that the joined option form is accepted as well as the
  // separate form used above; with the lower floor, the sweet spot moves away from premium.
  const CliRun loose = run_quarvel(
      {"analyze", data_path("three_configs.json"), "--json", "--min-acc=0.5"});
  const JsonValue loose_doc = parse_document(loose.out);
  ASSERT_NE(loose_doc.find("sweetSpot"), nullptr);
  EXPECT_NE(loose_doc.find("sweetSpot")->find("configId")->as_string(), "premium");
}

// The catalog prices only cheap-model and mid-model, so 20 of the fixture's 30 trials (10 per
// configuration) are repriced. The note goes to standard output ahead of the JSON, and it is
// stripped before parsing.
TEST(AnalyzeCommand, RepriceNoteComesBeforeTheJson) {
  TempDir dir;
  const std::string pricing = dir.write(
      "rates.json",
      R"([{"provider":"acme","model":"cheap-model","promptUsdPerMillion":1,"completionUsdPerMillion":2},)"
      R"({"provider":"acme","model":"mid-model","promptUsdPerMillion":10,"completionUsdPerMillion":20}])");
  const CliRun run = run_quarvel({"analyze", data_path("three_configs.json"), "--reprice",
                                  "--pricing-file", pricing, "--as-of", "2026-01-01", "--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string note = "Re-priced 20/30 trials using catalog rates.\n";
  ASSERT_TRUE(run.out.starts_with(note)) << run.out.substr(0, 200);
  const JsonValue doc = parse_document(run.out.substr(note.size()));
  EXPECT_EQ(doc.find("allConfigurations")->size(), 3u);

  // The repriced costs reach the report: 1000 prompt and 500 completion tokens at $1/$2 per
  // million cost $0.0020 per trial.
  const CliRun report = run_quarvel({"analyze", data_path("three_configs.json"), "--reprice",
                                     "--pricing-file", pricing});
  ASSERT_EQ(report.code, 0) << report.err;
  // In the terminal form the note is followed by an empty line and then the report's box of "="
  // characters.
  EXPECT_TRUE(report.out.starts_with(note + "\n====")) << report.out.substr(0, 200);
  // Pass counts are unchanged, so success is still 60.0% and the Wilson bound still 31%. The new
  // cost per success is 0.0020 / 0.6 = 0.00333, shown as $0.0033.
  EXPECT_NE(report.out.find("Cheap Model             60.0%      31% min     $0.0020    $0.0033"),
            std::string::npos)
      << report.out;
}

// The terminal form writes the warning, with a leading line feed, to standard error and still
// exits 0. The JSON form writes nothing to standard error and reports the absence as an empty
// stepDecomposition array.
TEST(AnalyzeCommand, ByStepWithoutStepsWarnsAndSucceeds) {
  const CliRun report = run_quarvel({"analyze", data_path("three_configs.json"), "--by-step"});
  EXPECT_EQ(report.code, 0);
  EXPECT_NE(report.out.find("Summary:"), std::string::npos);
  EXPECT_EQ(report.err,
            "\n⚠️ No step decomposition data found (trials carry no 'steps' array).\n");

  const CliRun json = run_quarvel({"analyze", data_path("three_configs.json"), "--by-step", "--json"});
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.err, "");
  const JsonValue doc = parse_document(json.out);
  ASSERT_NE(doc.find("stepDecomposition"), nullptr);
  EXPECT_TRUE(doc.find("stepDecomposition")->is_array());
  EXPECT_EQ(doc.find("stepDecomposition")->size(), 0u);
  EXPECT_NE(doc.find("stepAnalysis"), nullptr);
  const std::vector<std::string> keys = keys_of(doc);
  // Step keys are appended after summary, with stepDecomposition before stepAnalysis.
  EXPECT_EQ(keys[keys.size() - 3], "summary");
  EXPECT_EQ(keys[keys.size() - 2], "stepDecomposition");
  EXPECT_EQ(keys.back(), "stepAnalysis");
}

TEST(AnalyzeCommand, ByStepWithSteps) {
  const CliRun json = run_quarvel({"analyze", data_path("steps.json"), "--by-step", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const JsonValue doc = parse_document(json.out);
  const JsonValue& decomposition = *doc.find("stepDecomposition");
  ASSERT_EQ(decomposition.size(), 1u);
  EXPECT_EQ(decomposition[0].find("configId")->as_string(), "agent");
  // Three trials carry a step list (one of them empty); their own costs add up.
  EXPECT_EQ(decomposition[0].find("trialCount")->as_unsigned(), 3u);
  // EXPECT_DOUBLE_EQ allows for rounding in the sum of the trials' costs.
  EXPECT_DOUBLE_EQ(decomposition[0].find("totalConfigCostUsd")->as_double(), 0.065);
  EXPECT_EQ(decomposition[0].find("steps")->size(), 2u);

  const CliRun report = run_quarvel({"analyze", data_path("steps.json"), "--by-step"});
  ASSERT_EQ(report.code, 0) << report.err;
  EXPECT_EQ(report.err, "");
  const std::size_t summary = report.out.find("Summary:");
  const std::size_t steps = report.out.find("Step Cost Decomposition Report");
  const std::size_t frontiers = report.out.find("Step-Level Pareto Frontiers");
  ASSERT_NE(summary, std::string::npos);
  ASSERT_NE(steps, std::string::npos) << report.out;
  ASSERT_NE(frontiers, std::string::npos) << report.out;
  // The step sections follow the summary, and the decomposition report comes before the step-level
  // frontiers.
  EXPECT_LT(summary, steps);
  EXPECT_LT(steps, frontiers);
}

// Only runs/b.json is malformed, so the two-file case and the directory case both fail on that
// file's path while good.json and runs/a.json load. The first three cases differ only in how the
// message is worded.
TEST(AnalyzeCommand, LoadFailures) {
  TempDir dir;
  const std::string good = dir.write("good.json", R"([{"configId":"a","costUsd":0.1,"passed":true}])");
  const std::string bad = dir.write("runs/b.json", "[{\"configId\": ");
  dir.write("runs/a.json", R"([{"configId":"a","costUsd":0.1,"passed":true}])");
  const std::string runs = (dir.path() / "runs").string();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err_prefix;
  };
  const Case cases[] = {
      {"one unparsable file: the message alone", {"analyze", data_path("broken.json")},
       "Failed to analyze file: Invalid JSON: "},
      {"two files, one unparsable: its path", {"analyze", good, bad},
       "Failed to analyze files: " + bad + ": Invalid JSON: "},
      {"one directory of several files: its path", {"analyze", runs},
       "Failed to analyze file: " + bad + ": Invalid JSON: "},
      {"a missing file: the loader's own line", {"analyze", (dir.path() / "nope.json").string()},
       "Error: File not found: " + (dir.path() / "nope.json").string() + "\n"},
      {"a pattern without matches", {"analyze", (dir.path() / "*.csv").string()},
       "Error: No files matched pattern \"" + (dir.path() / "*.csv").string() + "\".\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const CliRun run = run_quarvel(row.args);
    // Every failure exits 1 with nothing on standard output.
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with(row.err_prefix)) << run.err;
    // The only line feed must be the final character, so each error is one line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line only: " << run.err;
  }
}

// Names from the input reach the terminal with their control characters escaped: in the table,
// the sweet-spot line, the failure taxonomy, the recommendations and error lines. The JSON
// document keeps the exact text.
TEST(AnalyzeCommand, HostileNamesCannotDriveTheTerminal) {
  TempDir dir;
  const std::string hostile = R"(a\u001b]0;title\u0007\u001b[2J)";
  const std::string shown = "a\\x1b]0;title\\x07\\x1b[2J";
  const std::string trial_tail = R"(", "costUsd": 0.01, "passed": )";
  std::string trials = "[";
  for (int i = 0; i < 4; ++i) {
    trials += R"({"configId": "c1", "configName": ")" + hostile + trial_tail +
              (i < 3 ? "true" : R"(false, "errorCategory": "x\u009b2J")") + "},";
    trials += R"({"configId": "c2", "configName": "plain\r\nname", "costUsd": 0.5, "passed": false},)";
  }
  // Turns the trailing comma left by the last trial into the array's closing bracket.
  trials.back() = ']';
  const std::string input = dir.write("hostile.json", trials);

  const CliRun report = run_quarvel({"analyze", input});
  ASSERT_EQ(report.code, 0) << report.err;
  EXPECT_EQ(report.out.find('\x1b'), std::string::npos) << report.out;
  EXPECT_EQ(report.out.find("\xC2\x9B"), std::string::npos) << report.out;
  EXPECT_EQ(report.out.find('\r'), std::string::npos) << report.out;
  for (const std::string& fragment : {
           "\n" + shown.substr(0, 22),                    // the table label, cut first
           "Recommended Sweet Spot: " + shown + " at $",   // the sweet-spot line
           "- " + shown + ": x\\x9b2J: 1\n",              // the taxonomy
           std::string("- plain\\x0d\\x0aname: UNKNOWN: 4\n"),
           "- [ELIMINATE] plain\\x0d\\x0aname is mathematically dominated by [" + shown + "]",
       }) {
    EXPECT_NE(report.out.find(fragment), std::string::npos) << fragment << "\n" << report.out;
  }

  const CliRun json = run_quarvel({"analyze", input, "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const JsonValue doc = parse_document(json.out);
  // The JSON document keeps the decoded name exactly as it was, control characters included.
  EXPECT_EQ(doc.find("sweetSpot")->find("configName")->as_string(), "a\x1b]0;title\x07\x1b[2J");

  // The file does not exist, so the loader's error line carries the path and must show the ESC in
  // it escaped.
  const CliRun missing = run_quarvel({"analyze", dir / "runs\x1b[2J.json"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err.find('\x1b'), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("runs\\x1b[2J.json"), std::string::npos) << missing.err;
}

// The second case adds --reprice and --json, yet standard output stays empty: no repricing note
// and no document are printed before the error.
TEST(AnalyzeCommand, ZeroTrialsIsAnErrorBeforeRepricing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"analyze", data_path("empty.json")},
        std::vector<std::string>{"analyze", data_path("empty.json"), "--reprice", "--json"}}) {
    const CliRun run = run_quarvel(args);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kZeroTrials);
  }
}

// The example file shipped with the sources is checked only for the presence of a sweet-spot line
// and a recommendations section.
TEST(AnalyzeCommand, ExampleFileHasAClearSweetSpot) {
  const CliRun run =
      run_quarvel({"analyze", std::string(QUARVEL_SOURCE_DIR) + "/examples/eval-results.json"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("🌟 Recommended Sweet Spot: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Recommendations:"), std::string::npos);
}

}  // namespace
}  // namespace quarvel
