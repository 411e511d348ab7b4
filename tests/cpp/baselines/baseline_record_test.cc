#include "baselines/baseline_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "support/same_trial.h"

// GCC 12 warns about members left out of designated initializers, which is how these tests
// build records on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quarvel {
namespace {

constexpr const char* kSha = "0123456789abcdef0123456789abcdef01234567";

std::vector<EvalTrial> sample_trials() {
  std::vector<EvalTrial> trials;
  for (const char* text :
       {R"({"trialId":"t1","taskId":"a","configId":"c1","model":"m","costUsd":0.25,"passed":true})",
        R"({"task_id":"b","configId":"c1","costUsd":"0.5","passed":0,"extra":{"k":[1,2]}})",
        R"({"taskId":"é","configId":"c2","costUsd":1e-7,"passed":true,"durationMs":12.5})"}) {
    trials.push_back(parse_trial(*parse_json(text)));
  }
  return trials;
}

BaselineRecord sample_record() {
  BaselineRecord record;
  record.suite = "nightly";
  record.sha = kSha;
  record.created_at = "2025-03-09T14:05:07.250Z";
  record.trials = sample_trials();
  return record;
}

TEST(BaselineRecordFile, IsCompactJsonInKeyOrderWithOneLineFeed) {
  BaselineRecord record = sample_record();
  record.provenance = BaselineProvenance{};  // every field absent: an empty "source"
  record.complete = true;
  record.expected_tasks = 2;
  record.trial_count = 99;  // not read: the count is the number of trials
  const std::string text = record_file_text(baseline_record_object(record));

  std::string trials;
  for (const EvalTrial& trial : record.trials) {
    trials += trials.empty() ? "" : ",";
    trials += to_json_text(serialize_trial(trial), false);
  }
  EXPECT_EQ(text, std::string(R"({"schemaVersion":1,"suite":"nightly","sha":")") + kSha +
                      R"(","createdAt":"2025-03-09T14:05:07.250Z","source":{},"trialCount":3,)"
                      R"("complete":true,"expectedTasks":2,"trials":[)" + trials + "]}\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);

  // Without provenance, completeness or expected tasks the keys are left out; a full
  // provenance keeps its own key order.
  BaselineRecord plain = sample_record();
  plain.trials.clear();
  EXPECT_EQ(record_file_text(baseline_record_object(plain)),
            std::string(R"({"schemaVersion":1,"suite":"nightly","sha":")") + kSha +
                R"(","createdAt":"2025-03-09T14:05:07.250Z","trialCount":0,"trials":[]})" "\n");
  plain.provenance = BaselineProvenance{.strategy = "post-merge", .event = "push",
                                        .ref = "refs/heads/main", .run_url = "https://ci/run/1"};
  EXPECT_NE(record_file_text(baseline_record_object(plain))
                .find(R"("source":{"strategy":"post-merge","event":"push","ref":"refs/heads/main","runUrl":"https://ci/run/1"},)"),
            std::string::npos);
}

TEST(BaselineRecordFile, ReadsBackWhatWasWritten) {
  BaselineRecord record = sample_record();
  record.provenance = BaselineProvenance{.strategy = "merge-queue", .run_url = "https://ci/1"};
  record.complete = false;
  record.expected_tasks = 18446744073709551615u;
  const JsonValue object = baseline_record_object(record);
  Result<BaselineRecord> back = parse_baseline_record(record_file_text(object));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->suite, record.suite);
  EXPECT_EQ(back->sha, record.sha);
  EXPECT_EQ(back->created_at, record.created_at);
  EXPECT_EQ(back->provenance, record.provenance);
  EXPECT_EQ(back->trial_count, 3u);
  EXPECT_EQ(back->complete, false);
  EXPECT_EQ(back->expected_tasks, record.expected_tasks);
  EXPECT_EQ(record_object(*back), object);
  ASSERT_EQ(back->trials.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(to_json_text(serialize_trial(back->trials[i]), false),
              to_json_text(serialize_trial(record.trials[i]), false));
  }
}

TEST(BaselineRecordFile, ReadsLeniently) {
  struct Case {
    const char* text;
    std::string suite;
    std::uint64_t trial_count;
    std::size_t trials;
    std::optional<bool> complete;
    std::optional<std::uint64_t> expected_tasks;
    bool has_provenance;
  };
  const Case cases[] = {
      {"{}", "", 0, 0, std::nullopt, std::nullopt, false},
      {R"({"trialCount":7,"trials":[{},{},{}]})", "", 7, 3, std::nullopt, std::nullopt, false},
      {R"({"trialCount":2.5,"trials":[{},{},{}]})", "", 3, 3, std::nullopt, std::nullopt, false},
      {R"({"trialCount":-1,"trials":[{},{},{}]})", "", 3, 3, std::nullopt, std::nullopt, false},
      {R"({"trialCount":"7","trials":[{}]})", "", 1, 1, std::nullopt, std::nullopt, false},
      {R"({"trialCount":18446744073709551616,"trials":[]})", "", 0, 0, std::nullopt, std::nullopt, false},
      // Trials of the wrong type: not an array gives none; every element of an array is read.
      {R"({"trials":{"a":{}}})", "", 0, 0, std::nullopt, std::nullopt, false},
      {R"({"trials":"[]"})", "", 0, 0, std::nullopt, std::nullopt, false},
      {R"({"trials":[1,"x",null,[],true]})", "", 5, 5, std::nullopt, std::nullopt, false},
      {R"({"suite":5,"sha":null,"createdAt":[],"complete":"true","expectedTasks":-3})", "", 0, 0,
       std::nullopt, std::nullopt, false},
      {R"({"suite":"s","complete":true,"expectedTasks":4,"source":[]})", "s", 0, 0, true, 4, false},
      {R"({"source":{"strategy":1,"event":"push"}})", "", 0, 0, std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<BaselineRecord> record = parse_baseline_record(c.text);
    ASSERT_TRUE(record.ok()) << record.error().message;
    EXPECT_EQ(record->suite, c.suite);
    EXPECT_EQ(record->sha, "");
    EXPECT_EQ(record->trial_count, c.trial_count);
    EXPECT_EQ(record->trials.size(), c.trials);
    EXPECT_EQ(record->complete, c.complete);
    EXPECT_EQ(record->expected_tasks, c.expected_tasks);
    EXPECT_EQ(record->provenance.has_value(), c.has_provenance);
  }
  Result<BaselineRecord> provenance = parse_baseline_record(R"({"source":{"strategy":1,"event":"push"}})");
  EXPECT_EQ(provenance->provenance, (BaselineProvenance{.event = "push"}));
}

TEST(BaselineRecordFile, BadFilesGiveTheReaderTextOrNotAnObject) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"[]", "Baseline record is not a JSON object."},
      {"\"text\"", "Baseline record is not a JSON object."},
      {"null", "Baseline record is not a JSON object."},
      {"", nullptr},
      {"not json", nullptr},
      {"{\"trials\":[{\"taskId\":\"a\"},\n{\"taskId\":", nullptr},  // cut short
      {"{\"a\":1}{}", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<BaselineRecord> record = parse_baseline_record(c.text);
    ASSERT_FALSE(record.ok());
    if (c.message != nullptr) {
      EXPECT_EQ(record.error().message, c.message);
    } else {
      // The JSON reader's own description, with where it stopped.
      EXPECT_EQ(record.error().message, parse_json(c.text).error().message);
      EXPECT_NE(record.error().message.find(" at line "), std::string::npos);
    }
  }
  const std::string truncated =
      parse_baseline_record("{\"trials\":[{\"taskId\":\"a\"},\n{\"taskId\":").error().message;
  EXPECT_TRUE(truncated.ends_with(" at line 2 column 11")) << truncated;
}

// A record's trials are read straight from its text; whatever that reading is unsure of is read
// whole. Either way the record is the one the JSON reader's object gives, trial for trial.
TEST(ParseBaselineRecord, ReadsTheTrialsAsTheWholeObjectGivesThem) {
  struct Case {
    const char* text;
    bool straight;  // read straight from the text, which the record keeps
  };
  const Case cases[] = {
      {R"({"suite":"s","sha":"x","trialCount":2,"trials":[{"taskId":"a","configId":"c","costUsd":0.5,"passed":true},{"configId":"c","metadata":{"k":[1,{"z":null}]},"steps":[{"step":"plan","costUsd":1}]}]})", true},
      // Escapes, characters beyond ASCII and members of every kind in the trials.
      {R"({"trials":[{"taskId":"a\"b\u00e9\n","configName":"Ä / ☃","costUsd":"0.25","passed":1,"extra":[1e300,-0]}]})", true},
      // Another trials member before the last, white space everywhere, members after the trials.
      {"{ \"trials\" : [ {\"taskId\":\"old\"} ] ,\n\"trials\"\t:\n[ { \"taskId\" : \"new\" } ,\r\n{} ] , \"suite\" : \"after\" }\n", true},
      // Elements that are not objects go to the whole reading.
      {R"({"trials":[{"taskId":"a"},1,"x",null,[],true]})", false},
      {R"({"trials":[]})", true},
      {R"({"trials":[ ]})", true},
      {R"({"suite":"no trials"})", true},
  };
  for (const auto& [text, straight] : cases) {
    SCOPED_TRACE(text);
    Result<BaselineRecord> record = parse_baseline_record(text);
    ASSERT_TRUE(record.ok()) << record.error().message;
    EXPECT_EQ(record->raw_text != nullptr, straight);
    const JsonValue object = *parse_json(text);
    EXPECT_EQ(record_object(*record), object);
    const JsonValue* trials = object.find("trials");
    const std::size_t count = trials != nullptr && trials->is_array() ? trials->size() : 0;
    ASSERT_EQ(record->trials.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_TRUE(testing::same_trial(record->trials[i], parse_trial(trials->elements()[i]))) << i;
    }
    const JsonValue* suite = object.find("suite");
    EXPECT_EQ(record->suite, suite != nullptr && suite->is_string() ? suite->as_string() : "");
  }
}

TEST(PinnedBaseline, WritesShaThenTimeAndReadsOnlyAStringSha) {
  EXPECT_EQ(pinned_baseline_text(kSha, "2025-01-02T03:04:05.006Z"),
            std::string(R"({"sha":")") + kSha + R"(","pinnedAt":"2025-01-02T03:04:05.006Z"})" "\n");
  struct Case {
    const char* text;
    std::optional<std::string> sha;
  };
  const Case cases[] = {
      {R"({"sha":"abc","pinnedAt":"x"})", "abc"},
      {R"({"sha":""})", ""},
      {R"({"sha":12})", std::nullopt},
      {R"(["abc"])", std::nullopt},
      {R"({"pinnedAt":"x"})", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_pinned_sha(c.text), c.sha);
  }
}

TEST(StoreLayout, PathsAndCommitMessages) {
  EXPECT_EQ(record_path("default", kSha), std::string("suites/default/") + kSha + ".json");
  EXPECT_EQ(pinned_record_path("a.b-c_d"), "suites/a.b-c_d/pinned.json");
  EXPECT_EQ(save_commit_message("default", kSha), "baseline(default): 0123456789ab");
  EXPECT_EQ(pin_commit_message("nightly", kSha), "baseline(nightly): pin 0123456789ab");
  EXPECT_EQ(prune_commit_message("default", 3, 10), "baseline(default): prune 3 record(s), keep 10");
}

}  // namespace
}  // namespace quarvel
