// Loading trial files: decoding, the byte-order mark, JSON Lines, joining, failure texts.
#include "importers/trial_loading.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/style.h"
#include "support/temp_dir.h"

namespace quarvel {
namespace {

using testing::ScopedWorkingDirectory;
using testing::TempDir;

const std::string kFffd = "\xEF\xBF\xBD";

std::vector<std::string> config_ids(const std::vector<EvalTrial>& trials) {
  std::vector<std::string> ids;
  for (const EvalTrial& trial : trials) ids.push_back(trial.config_id);
  return ids;
}

class LoadTrialFiles : public ::testing::Test {
 protected:
  void SetUp() override { cwd_.emplace(dir_.path()); }
  void TearDown() override { cwd_.reset(); }

  std::vector<std::string> load(const std::vector<std::string>& inputs,
                                InputFormat format = InputFormat::auto_detect) {
    TrialLoadResult result = load_trial_files(inputs, format);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.failure().message);
    return result.ok() ? config_ids(result.value()) : std::vector<std::string>{"<failed>"};
  }
  std::string message(const std::vector<std::string>& inputs,
                      InputFormat format = InputFormat::auto_detect) {
    TrialLoadResult result = load_trial_files(inputs, format);
    EXPECT_FALSE(result.ok());
    if (result.ok()) return "<loaded>";
    EXPECT_EQ(result.failure().kind, TrialLoadFailure::Kind::kMessage);
    return result.failure().message;
  }

  TempDir dir_;
  std::optional<ScopedWorkingDirectory> cwd_;
};

TEST_F(LoadTrialFiles, JoinsTheTrialsOfEveryFileInOrder) {
  dir_.write("runs/a.json", R"([{"configId":"a1"},{"configId":"a2"}])");
  dir_.write("runs/b.json", R"({"trials":[{"configId":"b1"}]})");
  dir_.write("runs/empty.json", "[]");
  dir_.write("other.txt", R"([{"configId":"t"}])");
  using Ids = std::vector<std::string>;
  EXPECT_EQ(load({"runs"}), (Ids{"a1", "a2", "b1"}));
  EXPECT_EQ(load({"other.txt", "runs/b.json", "runs/*.json"}), (Ids{"t", "b1", "a1", "a2", "b1"}));
  EXPECT_EQ(load({"runs/empty.json"}), Ids{});
  TrialLoadResult one = load_trial_file("runs/*.json", InputFormat::quarvel);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(config_ids(one.value()), (Ids{"a1", "a2", "b1"}));
}

TEST_F(LoadTrialFiles, DecodesLossilyAndDropsTheByteOrderMark) {
  using Ids = std::vector<std::string>;
  dir_.write("plain.json", R"([{"configId":"c"}])");
  dir_.write("bom.json", "\xEF\xBB\xBF" R"([{"configId":"c"}])");
  dir_.write("bad-utf8.json", "[{\"configId\":\"a\xFF" "b\xE2\x82\"}]");
  dir_.write("two-boms.json", "\xEF\xBB\xBF\xEF\xBB\xBF[]");
  EXPECT_EQ(load({"plain.json"}), Ids{"c"});
  EXPECT_EQ(load({"bom.json"}), Ids{"c"});
  EXPECT_EQ(load({"bad-utf8.json"}), Ids{"a" + kFffd + "b" + kFffd});
  // Only one mark is removed; a second one is content, which JSON does not allow.
  TrialLoadResult twice = load_trial_files(std::vector<std::string>{"two-boms.json"},
                                           InputFormat::quarvel);
  ASSERT_FALSE(twice.ok());
  EXPECT_TRUE(twice.failure().message.starts_with("Invalid JSON: ")) << twice.failure().message;
}

TEST_F(LoadTrialFiles, ReadsJsonLinesLineByLine) {
  using Ids = std::vector<std::string>;
  dir_.write("run.jsonl",
             "\xEF\xBB\xBF{\"configId\":\"a\"}\n\n  \t\n{\"configId\":\"b\"}\r\n"
             "\xC2\xA0\n{\"configId\":\"c\"}");
  dir_.write("UPPER.JSONL", "{\"configId\":\"a\"}\n{\"configId\":\"b\"}\n");
  // Each line is detected on its own: a line holding an array is one trial read from an array.
  dir_.write("mixed.jsonl", "{\"configId\":\"a\"}\n[{\"configId\":\"x\"}]\n{\"trials\":[]}\n");
  dir_.write("blank.jsonl", "\n \n");
  // The same lines in a .json file are not one JSON document.
  dir_.write("lines.json", "{\"configId\":\"a\"}\n{\"configId\":\"b\"}\n");
  EXPECT_EQ(load({"run.jsonl"}), (Ids{"a", "b", "c"}));
  EXPECT_EQ(load({"UPPER.JSONL"}, InputFormat::quarvel), (Ids{"a", "b"}));
  EXPECT_EQ(load({"mixed.jsonl"}), (Ids{"a", "", ""}));
  EXPECT_EQ(load({"blank.jsonl"}), Ids{});
  EXPECT_TRUE(message({"lines.json"}, InputFormat::quarvel).starts_with("Invalid JSON: "));
  // A mark is removed from the start of the file only; on a later line it is content.
  dir_.write("late-bom.jsonl", "{\"configId\":\"a\"}\n\xEF\xBB\xBF{\"configId\":\"b\"}\n");
  EXPECT_TRUE(message({"late-bom.jsonl"}).starts_with("Invalid JSON: "));
  // Invalid UTF-8 is replaced line by line as in the whole text.
  dir_.write("bad-utf8.jsonl", "{\"configId\":\"a\xE2\x82\"}\n{\"configId\":\"\xC0\"}");
  EXPECT_EQ(load({"bad-utf8.jsonl"}), (Ids{"a" + kFffd, kFffd}));
}

// Files far larger than any read block: lines that straddle blocks, and one line longer than a
// block, arrive whole and in order.
TEST_F(LoadTrialFiles, ReadsLongJsonLinesAcrossReadBlocks) {
  std::string text;
  std::vector<std::string> expected;
  std::string padding(480, 'p');
  for (int i = 0; i < 6000; ++i) {
    std::string id = std::to_string(i);
    id.insert(0, 1, 'c');
    expected.push_back(id);
    text += "{\"configId\":\"" + id + "\",\"pad\":\"" + padding + "\"}\n";
    if (i == 2500) {
      expected.push_back("long");
      text += "{\"configId\":\"long\",\"pad\":\"" + std::string(3'000'000, 'x') + "\"}\r\n";
    }
  }
  text += "{\"configId\":\"last\"}";  // no final line feed
  expected.push_back("last");
  dir_.write("big.jsonl", text);
  EXPECT_EQ(load({"big.jsonl"}), expected);
}

// The text reader (load_trials in Python reads whole files) and the file loader read JSON Lines
// by one set of rules: the same trials, or the same error, for every text.
TEST_F(LoadTrialFiles, JsonLinesTextAgreesWithTheFileLoader) {
  const std::string texts[] = {
      "{\"configId\":\"a\"}\n{\"configId\":\"b\"}",
      "\n  \t\n{\"configId\":\"a\"}\r\n\r\n{\"configId\":\"b\"}\n\n",
      "[{\"configId\":\"x\"}]\n{\"trials\":[]}\n",
      "{\"configId\":\"a\xE2\x82\"}\n{\"configId\":\"\xC0\"}",
      "",
      " \n",
      "{\"configId\":\"a\"}\n{\"configId\":\n{\"configId\":\"c\"}\n",
      "{\"configId\":\"a\"}\n\xEF\xBB\xBF{\"configId\":\"b\"}\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    dir_.write("run.jsonl", text);
    TrialLoadResult from_file = load_trial_file("run.jsonl", InputFormat::auto_detect);
    std::vector<EvalTrial> from_text;
    Result<void> read = append_json_lines_text(text, InputFormat::auto_detect, from_text);
    ASSERT_EQ(read.ok(), from_file.ok());
    if (read.ok()) {
      EXPECT_EQ(config_ids(from_text), config_ids(from_file.value()));
    } else {
      EXPECT_EQ(read.error().message, from_file.failure().message);
    }
  }
}

// A pipe cannot be read twice: its lines must not be lost to a counting pass.
TEST_F(LoadTrialFiles, ReadsJsonLinesFromAPipe) {
  ASSERT_EQ(mkfifo("pipe.jsonl", 0600), 0);
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([] {
    // Waits for the loader to open the reading end, for five seconds at most.
    int fd = -1;
    for (int attempt = 0; attempt < 500 && fd < 0; ++attempt) {
      fd = open("pipe.jsonl", O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) return;
    std::string_view lines = "{\"configId\":\"a\"}\n\n{\"configId\":\"b\"}";
    fcntl(fd, F_SETFL, 0);
    (void)!write(fd, lines.data(), lines.size());
    close(fd);
  });
  std::vector<std::string> ids = load({"pipe.jsonl"});
  writer.join();
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
}

TEST_F(LoadTrialFiles, PrefixesFailuresWithThePathOnlyForSeveralFiles) {
  dir_.write("good.json", R"([{"configId":"g"}])");
  dir_.write("bad.json", R"([{"configId":)");
  dir_.write("bad.jsonl", "{\"configId\":\"a\"}\n{\"configId\":\n{\"configId\":\"c\"}\n");
  dir_.write("object.json", R"({"name":"x"})");
  dir_.write("only/bad.json", "[1,");

  const std::string unrecognized =
      "Unrecognized evaluation trial format. Expected an array of EvalTrial objects or a "
      "supported framework export.";
  const struct {
    std::vector<std::string> inputs;
    std::string prefix;     // the text starts with this
    bool invalid_json;      // and continues with "Invalid JSON: " and the reader's message
  } cases[] = {
      {{"bad.json"}, "", true},
      {{"only"}, "", true},  // a directory that gives one file counts as one file
      {{"good.json", "bad.json"}, "bad.json: ", true},
      {{"bad.jsonl"}, "", true},
      {{"good.json", "bad.jsonl"}, "bad.jsonl: ", true},
      {{"object.json"}, unrecognized, false},
      {{"good.json", "object.json"}, "object.json: " + unrecognized, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.inputs.back());
    std::string text = message(row.inputs);
    ASSERT_TRUE(text.starts_with(row.prefix)) << text;
    if (row.invalid_json) {
      EXPECT_TRUE(text.substr(row.prefix.size()).starts_with("Invalid JSON: ")) << text;
      EXPECT_NE(text.find(" at line "), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, row.prefix);
    }
  }
  // The failing JSON Lines line is reported with its own position, on line 1 of "[" + line + "]".
  EXPECT_NE(message({"bad.jsonl"}).find("line 1"), std::string::npos);
}

TEST_F(LoadTrialFiles, PrintsExpansionFailuresOnce) {
  const struct {
    std::vector<std::string> inputs;
    std::string text;
  } cases[] = {
      {{}, "No evaluation input files provided."},
      {{"missing.json"}, "File not found: missing.json"},
      {{"nothing/*.json"}, "No files matched pattern \"nothing/*.json\"."},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    ::testing::internal::CaptureStderr();
    TrialLoadResult result = load_trial_files(row.inputs, InputFormat::auto_detect);
    std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure().kind, TrialLoadFailure::Kind::kReported);
    EXPECT_EQ(result.failure().exit_code, 1);
    EXPECT_EQ(printed, paint_text(kRed, "Error: " + row.text) + "\n");
  }
  // Read and parse failures are left to the caller to print.
  dir_.write("bad.json", "{");
  ::testing::internal::CaptureStderr();
  TrialLoadResult result = load_trial_file("bad.json", InputFormat::auto_detect);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure().kind, TrialLoadFailure::Kind::kMessage);
}

TEST_F(LoadTrialFiles, ReportsAFileThatCannotBeRead) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  dir_.write("good.json", "[]");
  std::string locked = dir_.write("locked.json", "[]");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  EXPECT_EQ(message({"locked.json"}), "Permission denied");
  EXPECT_EQ(message({"good.json", "locked.json"}), "locked.json: Permission denied");
}

// Real exports of other tools: each gives trials or one of the parsers' own refusals, never a
// crash or a hang. What each gives is listed beside it (see SOURCES.md in that folder).
TEST(LoadRealSamples, GiveTrialsOrAKnownRefusal) {
  std::filesystem::path root = std::filesystem::path(QUARVEL_SOURCE_DIR) / "../shared/samples/real";
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no samples at " << root;
  const std::string unrecognized =
      "Unrecognized evaluation trial format. Expected an array of EvalTrial objects or a "
      "supported framework export.";
  const struct {
    const char* file;
    int trials;                 // -1 when a refusal is expected
    std::string refusal;
  } cases[] = {
      {"promptfoo/promptfoo-v3-riddles-gpt5-vs-gpt5-mini.json", -1, unrecognized},
      {"promptfoo/promptfoo-v3-french-greeting-assert-set.json", -1, unrecognized},
      {"promptfoo/promptfoo-v3-simple-cli-cached.json", -1, unrecognized},
      {"csv/promptfoo-simple-cli-output.csv", 20, ""},
      {"csv/promptfoo-gpt35-vs-gpt4-output.csv", 22, ""},
      {"deepeval/deepeval-latest-test-run-faithfulness.json", -1, unrecognized},
      {"deepeval/deepeval-temp-test-run-data-four-metrics.json", -1, unrecognized},
      {"langsmith/langsmith-js-wrap-openai-post-patch-object.json", -1, unrecognized},
      {"langsmith/langsmith-py-wrap-openai-post-patch-array.json", 2, ""},
      {"braintrust/braintrust-sdk-anthropic-log-payloads.json", 13, ""},
  };
  std::size_t checked = 0;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.file);
    std::string path = (root / row.file).string();
    if (!std::filesystem::exists(path)) continue;
    ++checked;
    TrialLoadResult result = load_trial_file(path, InputFormat::auto_detect);
    if (row.trials >= 0) {
      ASSERT_TRUE(result.ok()) << result.failure().message;
      EXPECT_EQ(static_cast<int>(result.value().size()), row.trials);
    } else {
      ASSERT_FALSE(result.ok());
      ASSERT_EQ(result.failure().kind, TrialLoadFailure::Kind::kMessage);
      EXPECT_EQ(result.failure().message, row.refusal);
    }
  }
  // Every other file there, whatever it is: trials, or one of the known refusals.
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error || !it->is_regular_file() || it->path().filename() == "SOURCES.md") continue;
    SCOPED_TRACE(it->path().string());
    // Auto, native, and the format its folder is named for.
    Result<InputFormat> own = parse_input_format(it->path().parent_path().filename().string());
    for (InputFormat format : {InputFormat::auto_detect, InputFormat::quarvel,
                               own.ok() ? *own : InputFormat::auto_detect}) {
      TrialLoadResult result = load_trial_file(it->path().string(), format);
      if (result.ok()) continue;
      const std::string& text = result.failure().message;
      EXPECT_TRUE(text == unrecognized || text.starts_with("Invalid JSON: ")) << text;
    }
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace quarvel
