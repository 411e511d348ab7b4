// Loading trial files: decoding, the byte-order mark, JSON Lines, joining, failure texts, and
// the options that give Python's load_trials its own decoding and texts.
#include "importers/trial_loading.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/utf8.h"
#include "import_test_support.h"
#include "importers/path_expansion.h"
#include "native_text_support.h"
#include "pricing/pricing_catalog.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace quarvel {
namespace {

using testing::ScopedWorkingDirectory;
using testing::TempDir;
using testing::utf16_le;
using testing::wide_text;

const std::string kFffd = "\xEF\xBF\xBD";

using LoadResult = Result<std::vector<EvalTrial>, TrialLoadError>;

// The command line's options: lossy decoding, the path when several files were given.
TrialLoadOptions options_for(InputFormat format) {
  return {.format = format, .span_rates = &embedded_catalog_rates};
}

// Python's options: strict decoding, the path and the OS error number on read failures only.
TrialLoadOptions strict_options(InputFormat format = InputFormat::auto_detect) {
  return {.format = format,
          .span_rates = &embedded_catalog_rates,
          .utf8 = Utf8Decoding::strict,
          .error_paths = ErrorPaths::on_read_failures};
}

std::vector<std::string> config_ids(const std::vector<EvalTrial>& trials) {
  std::vector<std::string> ids;
  for (const EvalTrial& trial : trials) ids.push_back(trial.config_id);
  return ids;
}

// Loads the FIFO `name` (made in the working directory) while another thread writes `text`
// through it.
LoadResult load_through_fifo(const std::string& name, std::string_view text,
                             const TrialLoadOptions& options) {
  EXPECT_EQ(mkfifo(name.c_str(), 0600), 0);
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    // Waits for the loader to open the reading end, for five seconds at most.
    int fd = -1;
    for (int attempt = 0; attempt < 500 && fd < 0; ++attempt) {
      fd = open(name.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    (void)!write(fd, text.data(), text.size());
    close(fd);
  });
  LoadResult loaded = load_trial_file(name, options);
  writer.join();
  std::signal(SIGPIPE, previous);
  std::filesystem::remove(name);
  return loaded;
}

class LoadTrialFiles : public ::testing::Test {
 protected:
  void SetUp() override { cwd_.emplace(dir_.path()); }
  void TearDown() override { cwd_.reset(); }

  std::vector<std::string> load(const std::vector<std::string>& inputs,
                                InputFormat format = InputFormat::auto_detect) {
    LoadResult result = load_trial_files(inputs, options_for(format));
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? config_ids(result.value()) : std::vector<std::string>{"<failed>"};
  }
  // The text of a read or parse failure.
  std::string message(const std::vector<std::string>& inputs,
                      InputFormat format = InputFormat::auto_detect) {
    LoadResult result = load_trial_files(inputs, options_for(format));
    EXPECT_FALSE(result.ok());
    if (result.ok()) return "<loaded>";
    EXPECT_NE(result.error().stage, LoadStage::expand);
    return result.error().message;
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
  LoadResult one = load_trial_file("runs/*.json", options_for(InputFormat::quarvel));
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
  LoadResult twice = load_trial_file("two-boms.json", options_for(InputFormat::quarvel));
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().stage, LoadStage::parse);
  EXPECT_TRUE(twice.error().message.starts_with("Invalid JSON: ")) << twice.error().message;
}

TEST_F(LoadTrialFiles, ReadsJsonLinesLineByLine) {
  using Ids = std::vector<std::string>;
  dir_.write("run.jsonl",
             "\xEF\xBB\xBF{\"configId\":\"a\"}\n\n  \t\n{\"configId\":\"b\"}\r\n"
             "\xC2\xA0\n{\"configId\":\"c\"}");
  dir_.write("UPPER.JSONL", "{\"configId\":\"a\"}\n{\"configId\":\"b\"}\n");
  // Each line is detected on its own: a line holding an array holds the records of the file
  // that are its elements; an object of trials is one record, and holds no trial.
  dir_.write("mixed.jsonl", "{\"configId\":\"a\"}\n[{\"configId\":\"x\"}]\n{\"trials\":[]}\n");
  dir_.write("blank.jsonl", "\n \n");
  // The same lines in a .json file are not one JSON document.
  dir_.write("lines.json", "{\"configId\":\"a\"}\n{\"configId\":\"b\"}\n");
  EXPECT_EQ(load({"run.jsonl"}), (Ids{"a", "b", "c"}));
  EXPECT_EQ(load({"UPPER.JSONL"}, InputFormat::quarvel), (Ids{"a", "b"}));
  EXPECT_EQ(load({"mixed.jsonl"}), (Ids{"a", "x"}));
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
    LoadResult from_file = load_trial_file("run.jsonl", options_for(InputFormat::auto_detect));
    std::vector<EvalTrial> from_text;
    Result<void> read = append_json_lines_text(text, InputFormat::auto_detect,
                                               &embedded_catalog_rates, from_text);
    ASSERT_EQ(read.ok(), from_file.ok());
    if (read.ok()) {
      EXPECT_EQ(config_ids(from_text), config_ids(from_file.value()));
    } else {
      EXPECT_EQ(read.error().message, from_file.error().message);
    }
  }
}

// A pipe cannot be read twice: its lines must not be lost to a counting pass.
TEST_F(LoadTrialFiles, ReadsJsonLinesFromAPipe) {
  LoadResult loaded =
      load_through_fifo("pipe.jsonl", "{\"configId\":\"a\"}\n\n{\"configId\":\"b\"}",
                        options_for(InputFormat::auto_detect));
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(config_ids(*loaded), (std::vector<std::string>{"a", "b"}));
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
  // The failing JSON Lines line is reported at its place in the file.
  EXPECT_EQ(message({"bad.jsonl"}), "Invalid JSON: expected value at line 2 column 13");
}

TEST_F(LoadTrialFiles, TellsWhereALoadFailedAndPrintsNothing) {
  dir_.write("bad.json", "{");
  const struct {
    std::vector<std::string> inputs;
    LoadStage stage;
    std::string text;  // the whole text, or its start for a parse failure
  } cases[] = {
      {{}, LoadStage::expand, "No evaluation input files provided."},
      {{"missing.json"}, LoadStage::expand, "File not found: missing.json"},
      {{"nothing/*.json"}, LoadStage::expand, "No files matched pattern \"nothing/*.json\"."},
      {{"bad.json"}, LoadStage::parse, "Invalid JSON: "},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    LoadResult result = load_trial_files(row.inputs, options_for(InputFormat::auto_detect));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().stage, row.stage);
    if (row.stage == LoadStage::parse) {
      EXPECT_TRUE(result.error().message.starts_with(row.text)) << result.error().message;
    } else {
      EXPECT_EQ(result.error().message, row.text);
    }
  }
}

TEST_F(LoadTrialFiles, ReportsAFileThatCannotBeRead) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  dir_.write("good.json", "[]");
  std::string locked = dir_.write("locked.json", "[]");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  EXPECT_EQ(message({"locked.json"}), "Permission denied");
  EXPECT_EQ(message({"good.json", "locked.json"}), "locked.json: Permission denied");
}

// Python's options: ill-formed UTF-8 fails the read, in whole files and JSON Lines alike, before
// anything is parsed; a read failure names its file, a parse failure never does.
TEST_F(LoadTrialFiles, StrictDecodingRefusesIllFormedText) {
  dir_.write("good.json", R"([{"configId":"g"}])");
  dir_.write("bom.json", "\xEF\xBB\xBF" R"([{"configId":"b"}])");
  dir_.write("lines.jsonl", "\xEF\xBB\xBF{\"configId\":\"l1\"}\n\n{\"configId\":\"l2\"}\n");
  dir_.write("bad.json", "[{\"configId\":\"a\xFF\"}]");
  // Line 1 does not parse, but the ill-formed byte on line 2 is found first.
  dir_.write("bad.jsonl", "{\"configId\":\n{\"configId\":\"\xC0\"}\n");
  dir_.write("broken.json", "{");

  LoadResult loaded = load_trial_files(std::vector<std::string>{"good.json", "bom.json", "lines.jsonl"},
                                       strict_options());
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(config_ids(*loaded), (std::vector<std::string>{"g", "b", "l1", "l2"}));

  const struct {
    std::vector<std::string> inputs;
    LoadStage stage;
    std::string text;  // the whole text, or its start for a parse failure
  } cases[] = {
      {{"bad.json"}, LoadStage::read, "bad.json: stream did not contain valid UTF-8"},
      {{"good.json", "bad.jsonl"}, LoadStage::read, "bad.jsonl: stream did not contain valid UTF-8"},
      {{"broken.json"}, LoadStage::parse, "Invalid JSON: "},
      {{"good.json", "broken.json"}, LoadStage::parse, "Invalid JSON: "},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.inputs.back());
    LoadResult result = load_trial_files(row.inputs, strict_options());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().stage, row.stage);
    EXPECT_TRUE(result.error().message.starts_with(row.text)) << result.error().message;
    if (row.stage == LoadStage::parse) {
      EXPECT_EQ(result.error().message.find("broken.json"), std::string::npos);
    } else {
      EXPECT_EQ(result.error().message, row.text);
    }
  }
}

// Reading one's own memory file from offset 0 fails with EIO, superuser or not.
TEST_F(LoadTrialFiles, NamesAReadFailureAsTheOptionsAsk) {
  const std::string mem = "/proc/self/mem";
  if (!std::filesystem::exists(mem)) GTEST_SKIP() << "needs Linux /proc";
  dir_.write("good.json", "[]");
  const struct {
    const char* name;
    TrialLoadOptions options;
    std::vector<std::string> inputs;
    std::string text;
  } cases[] = {
      {"lossy, one file", options_for(InputFormat::auto_detect), {mem}, "Input/output error"},
      {"lossy, two files", options_for(InputFormat::auto_detect), {"good.json", mem},
       mem + ": Input/output error"},
      {"strict, one file", strict_options(), {mem}, mem + ": Input/output error (os error 5)"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    LoadResult result = load_trial_files(row.inputs, row.options);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().stage, LoadStage::read);
    EXPECT_EQ(result.error().message, row.text);
  }
}

TEST_F(LoadTrialFiles, HandsEachFileToTheSinkAsItIsRead) {
  dir_.write("a.json", R"([{"configId":"a1"},{"configId":"a2"}])");
  dir_.write("b.jsonl", "{\"configId\":\"b1\"}\n");
  dir_.write("c.json", R"([{"configId":"c1"}])");
  std::vector<std::vector<std::string>> batches;
  const auto collect = [&](std::vector<EvalTrial>&& trials) {
    batches.push_back(config_ids(trials));
    return batches.size() < 2;  // stops after the second file
  };
  Result<void, TrialLoadError> stopped =
      load_trial_files(std::vector<std::string>{"."}, options_for(InputFormat::auto_detect), collect);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().stage, LoadStage::stopped);
  EXPECT_EQ(stopped.error().message, "");
  using Batches = std::vector<std::vector<std::string>>;
  EXPECT_EQ(batches, (Batches{{"a1", "a2"}, {"b1"}}));

  batches.clear();
  const auto keep_all = [&](std::vector<EvalTrial>&& trials) {
    batches.push_back(config_ids(trials));
    return true;
  };
  Result<void, TrialLoadError> done =
      load_trial_files(std::vector<std::string>{"."}, options_for(InputFormat::auto_detect), keep_all);
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(batches, (Batches{{"a1", "a2"}, {"b1"}, {"c1"}}));
}

// Real exports of other tools: each gives trials or one of the parsers' own refusals, never a
// crash or a hang. What each gives is listed beside it (see SOURCES.md in that folder).
TEST(LoadRealSamples, GiveTrialsOrAKnownRefusal) {
  std::filesystem::path root = testing::real_exports_root();
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no samples at " << root;
  const std::string unrecognized =
      "Unrecognized evaluation trial format. Expected an array of EvalTrial objects or a "
      "supported framework export.";
  const struct {
    const char* file;
    int trials;                 // -1 when a refusal is expected
    std::string refusal;
  } cases[] = {
      {"promptfoo/promptfoo-v3-riddles-gpt5-vs-gpt5-mini.json", 4, ""},
      {"promptfoo/promptfoo-v3-french-greeting-assert-set.json", 1, ""},
      {"promptfoo/promptfoo-v3-simple-cli-cached.json", 8, ""},
      {"csv/promptfoo-simple-cli-output.csv", -1, std::string(kUnknownColumnsRefusal)},
      {"csv/promptfoo-gpt35-vs-gpt4-output.csv", -1, std::string(kUnknownColumnsRefusal)},
      {"deepeval/deepeval-latest-test-run-faithfulness.json", 1, ""},
      {"deepeval/deepeval-temp-test-run-data-four-metrics.json", 1, ""},
      {"langsmith/langsmith-js-wrap-openai-post-patch-object.json", -1, unrecognized},
      {"langsmith/langsmith-py-wrap-openai-post-patch-array.json", -1,
       "Unrecognized evaluation trial format: no record holds a trial (a trial names configId, "
       "config_id, configName, config_name or passed); the first record holds the key \"post\"."},
      {"braintrust/braintrust-sdk-anthropic-log-payloads.json", 13, ""},
  };
  std::size_t checked = 0;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.file);
    std::string path = (root / row.file).string();
    if (!std::filesystem::exists(path)) continue;
    ++checked;
    LoadResult result = load_trial_file(path, options_for(InputFormat::auto_detect));
    if (row.trials >= 0) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(static_cast<int>(result.value().size()), row.trials);
    } else {
      ASSERT_FALSE(result.ok());
      ASSERT_EQ(result.error().stage, LoadStage::parse);
      EXPECT_EQ(result.error().message, row.refusal);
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
      LoadResult result = load_trial_file(it->path().string(), options_for(format));
      if (result.ok()) continue;
      const std::string& text = result.error().message;
      EXPECT_TRUE(text == unrecognized || text == kUnknownColumnsRefusal ||
                  text.starts_with("Invalid JSON: ") ||
                  text.starts_with("Unrecognized evaluation trial format: no record holds a trial"))
          << text;
    }
  }
  EXPECT_GT(checked, 0u);
}

// ---- Large files in stretches on several threads ----
//
// The loader is made to cut even small files into stretches (of a few bytes, so that stretch
// boundaries fall everywhere), on several threads, and must give what the full reader alone
// gives the whole file: the same trials, or the same failure.

// Options that read every file in stretches of `stretch_bytes` on `threads` threads.
TrialLoadOptions in_stretches(TrialLoadOptions options, std::size_t stretch_bytes,
                              std::size_t threads) {
  options.parallel = {.threads = threads, .stretch_bytes = stretch_bytes, .min_file_bytes = 0};
  return options;
}

class LoadInStretches : public LoadTrialFiles {
 protected:
  // Loads `text` as `name` in every way (on one thread, and in stretches of every size given on
  // several) and checks each against the full reader.
  void expect_full_reading(const std::string& name, const std::string& text,
                           const TrialLoadOptions& options,
                           std::initializer_list<std::size_t> stretch_sizes) {
    dir_.write(name, text);
    testing::Loaded expected = testing::full_reading(text, name.ends_with(".jsonl"), options);
    // Python's options name the file in a read failure.
    if (!expected.ok && expected.stage == LoadStage::read &&
        options.error_paths == ErrorPaths::on_read_failures) {
      expected.message = name + ": " + expected.message;
    }
    EXPECT_TRUE(testing::same_load(testing::loaded_from(load_trial_file(name, options)), expected))
        << "one thread";
    for (std::size_t stretch : stretch_sizes) {
      for (std::size_t threads : {1u, 4u}) {
        SCOPED_TRACE("stretches of " + std::to_string(stretch) + " bytes, " +
                     std::to_string(threads) + " threads");
        const TrialLoadOptions cut = in_stretches(options, stretch, threads);
        ASSERT_TRUE(testing::same_load(testing::loaded_from(load_trial_file(name, cut)), expected));
      }
    }
  }
};

TEST_F(LoadInStretches, JsonLinesGiveTheFullReadersTrialsWhereverTheStretchesEnd) {
  testing::TrialTextMaker maker(5);
  for (int round = 0; round < 12; ++round) {
    const std::string text = maker.json_lines(6 + maker.pick(10));
    SCOPED_TRACE(text);
    for (TrialLoadOptions options : {options_for(InputFormat::auto_detect),
                                     options_for(InputFormat::quarvel), strict_options()}) {
      options.keep_sources = round % 2 == 0;
      expect_full_reading("run.jsonl", text, options, {1, 2, 3, 7, 31, 256});
    }
  }
}

TEST_F(LoadInStretches, ArraysGiveTheFullReadersTrialsWhereverTheStretchesEnd) {
  testing::TrialTextMaker maker(9);
  for (int round = 0; round < 16; ++round) {
    const std::string text = maker.array(4 + maker.pick(8), round % 5 == 0);
    SCOPED_TRACE(text);
    for (TrialLoadOptions options : {options_for(InputFormat::auto_detect),
                                     options_for(InputFormat::quarvel), strict_options()}) {
      options.keep_sources = round % 2 == 1;
      expect_full_reading("run.json", text, options, {1, 5, 64, 1000});
    }
  }
}

// Arrays that look like stretches of elements where they are not, that are no JSON, or that the
// full reader reads as something else: each still gives exactly the full reader's result.
TEST_F(LoadInStretches, ArraysTheStretchesCannotReadFallBackToOneThread) {
  const std::string texts[] = {
      // Objects inside elements begin lines after a comma, indented as the elements are.
      "[\n{\"configId\":\"a\",\"steps\":[\n{\"step\":\"x\"},\n{\"step\":\"y\"}]},\n"
      "{\"configId\":\"b\",\"metadata\":{\"list\":[\n{\"k\":1},\n{\"k\":2}]}}\n]",
      // Minified: no line starts at all.
      "[{\"configId\":\"a\"},{\"configId\":\"b\"},{\"configId\":\"c\"}]",
      // Elements that are no objects.
      "[\n{\"configId\":\"a\"},\n7,\n{\"configId\":\"c\"},\n[1]\n]",
      // Broken JSON with commas and line feeds: the full reader's failure.
      "[\n{\"configId\":\"a\"},\n{\"configId\":\"b\",},\n{\"configId\":\"c\"}\n]",
      // A first element of another format.
      "[\n{\"run_type\":\"llm\",\"name\":\"x\"},\n{\"run_type\":\"llm\"}\n]",
      // Text after the array, and an unfinished one.
      "[\n{\"configId\":\"a\"}\n] x",
      "[\n{\"configId\":\"a\"},\n{\"configId\":\"b\"",
      // Strings holding what looks like a boundary.
      "[\n{\"configId\":\"a,\\n{\"},\n{\"configId\":\"b\"}\n]",
      // Text whose structure misleads the passes that find the stretches: a backslash outside
      // strings, a string never closed, brackets that do not pair.
      "[{\"configId\":\"a\"},\\\"{\"configId\":\"b\"},{\"configId\":\"c\"}]",
      "[{\"configId\":\"a},{\"configId\":\"b\"},{\"configId\":\"c\"}]",
      "[{\"configId\":\"a\"}]],{\"configId\":\"b\"},[{\"configId\":\"c\"}]",
      "[{\"configId\":\"a\",\"steps\":[{\"step\":\"x\"},{\"configId\":\"b\"},{\"configId\":\"c\"}]",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    for (const TrialLoadOptions& options :
         {options_for(InputFormat::auto_detect), options_for(InputFormat::quarvel)}) {
      expect_full_reading("run.json", text, options, {1, 2, 9, 40});
    }
  }
}

// ---- Arrays in every layout, with text that looks like an element boundary ----

// A load through load_trial_pieces by a caller that can take pieces back, which has an
// array's pieces handed on as its stretches are read.
struct PieceLoad {
  testing::Loaded loaded;
  std::size_t pieces = 0;     // taken and kept
  std::size_t retracted = 0;  // taken back
};

PieceLoad load_taking_back(const std::string& name, const TrialLoadOptions& options) {
  std::vector<std::vector<EvalTrial>> pieces;
  PieceLoad out;
  Result<void, TrialLoadError> done = load_trials_in_pieces<std::vector<EvalTrial>>(
      std::vector<std::string>{name}, options,
      [](std::vector<EvalTrial>&& batch) { return std::move(batch); },
      [&](std::vector<EvalTrial>&& piece) {
        pieces.push_back(std::move(piece));
        return true;
      },
      [&](std::size_t count) {
        EXPECT_LE(count, pieces.size());
        out.retracted += count;
        pieces.resize(pieces.size() - std::min(count, pieces.size()));
        return true;
      });
  out.loaded.ok = done.ok();
  if (!done.ok()) {
    out.loaded.stage = done.error().stage;
    out.loaded.message = done.error().message;
    return out;
  }
  out.pieces = pieces.size();
  for (std::vector<EvalTrial>& piece : pieces) {
    for (EvalTrial& trial : piece) out.loaded.trials.push_back(std::move(trial));
  }
  return out;
}

// The arrays, in every layout: the lookalikes among trial objects, after firsts of several
// kinds; and documents that the stretches cannot read, whose failure (or whatever else the full
// reader makes of them) must be the one-thread reading's.
struct ArrayCase {
  std::string name;
  std::vector<std::string> elements;
  bool sound;  // every element a native trial object: never read again by the calling thread
};

std::vector<ArrayCase> array_cases() {
  testing::TrialTextMaker maker(41);
  const std::vector<std::string> lookalikes = testing::lookalike_elements(maker);
  auto with = [&](std::size_t at, std::string element) {
    std::vector<std::string> elements = lookalikes;
    elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(at), std::move(element));
    return elements;
  };
  const std::size_t middle = lookalikes.size() / 2;
  return {
      {"lookalikes", lookalikes, true},
      {"an empty first element", with(0, "{}"), true},
      {"a first key written with an escape", with(0, R"({"tr\u0069alId":"e"})"), true},
      {"a first key no other element opens with", with(0, R"({"configId":"f","trialId":"f"})"),
       true},
      {"an element cut short", with(middle, R"({"trialId":"broken","costUsd":)"), false},
      {"a trailing comma in an element", with(middle, R"({"trialId":"z",})"), false},
      {"elements that are no objects", with(middle, R"([1,{"trialId":"in a list"}])"), false},
      {"ill-formed UTF-8", with(middle, "{\"trialId\":\"bad \xFF byte\"}"), false},
  };
}

// Every array, in every layout, cut into stretches of every size and read on several threads,
// gives exactly what the one-thread reading gives; the sound ones are read in stretches and
// never again by the calling thread.
TEST_F(LoadInStretches, ArraysOfEveryLayoutGiveTheOneThreadReading) {
  TrialLoadOptions without_sources = options_for(InputFormat::quarvel);
  without_sources.keep_sources = false;
  const TrialLoadOptions variants[] = {options_for(InputFormat::auto_detect), without_sources,
                                       strict_options()};
  // Stretches of one byte start their search at every byte of the file.
  struct Cut {
    std::size_t stretch_bytes;
    std::size_t threads;
  };
  constexpr Cut kCuts[] = {{1, 4}, {3, 4}, {16, 4}, {16, 1}, {61, 4}, {200, 4}};
  for (const ArrayCase& array : array_cases()) {
    for (testing::ArrayLayout layout : testing::kArrayLayouts) {
      const std::string text = testing::lay_out_array(array.elements, layout);
      SCOPED_TRACE(array.name + ", layout " + std::to_string(static_cast<int>(layout)) + ":\n" +
                   text);
      dir_.write("run.json", text);
      for (const TrialLoadOptions& options : variants) {
        testing::Loaded expected = testing::full_reading(text, false, options);
        if (!expected.ok && expected.stage == LoadStage::read) {
          expected.message = "run.json: " + expected.message;
        }
        ASSERT_TRUE(expected.ok || !array.sound) << expected.message;
        for (const Cut& cut : kCuts) {
          SCOPED_TRACE("stretches of " + std::to_string(cut.stretch_bytes) + " bytes, " +
                       std::to_string(cut.threads) + " threads");
          const TrialLoadOptions cut_options =
              in_stretches(options, cut.stretch_bytes, cut.threads);
          ASSERT_TRUE(testing::same_load(
              testing::loaded_from(load_trial_file("run.json", cut_options)), expected));
          if (cut.stretch_bytes == 1 || cut.threads == 1) continue;
          // Pieces handed on as the stretches are read, taken back if the file is read again.
          const PieceLoad pieces = load_taking_back("run.json", cut_options);
          ASSERT_TRUE(testing::same_load(pieces.loaded, expected));
          if (array.sound) {
            EXPECT_EQ(pieces.retracted, 0u);
            if (array.name == "lookalikes" && cut.stretch_bytes <= 16) {
              EXPECT_GT(pieces.pieces, 1u);
            }
          }
        }
      }
    }
  }
}

// Loads run.json, which holds `text`, in stretches of each size on four threads, as a whole and
// handing pieces on (taking them back, too): each load gives the one-thread reading. The passes
// that find the stretches scan no byte more than twice, and the stretches read no byte more
// than once, every byte of a `sound` array exactly once: no element is read twice, and nothing
// inside one is read as an element. A sound array is read in more than one piece and never
// taken back to be read again whole.
void expect_read_in_stretches(const std::string& text, bool sound,
                              std::initializer_list<std::size_t> stretch_sizes) {
  for (const TrialLoadOptions& options :
       {options_for(InputFormat::auto_detect), strict_options()}) {
    const testing::Loaded expected = testing::full_reading(text, false, options);
    ASSERT_TRUE(expected.ok || !sound) << expected.message;
    for (std::size_t stretch : stretch_sizes) {
      SCOPED_TRACE("stretches of " + std::to_string(stretch) + " bytes");
      std::atomic<std::uint64_t> scanned{0};
      std::atomic<std::uint64_t> read{0};
      TrialLoadOptions cut = in_stretches(options, stretch, 4);
      cut.parallel.bytes_scanned = &scanned;
      cut.parallel.bytes_read = &read;
      auto expect_each_byte_gone_through_as_often_as_due = [&] {
        EXPECT_LE(scanned.load(), 2 * text.size());
        if (sound) {
          EXPECT_EQ(read.load(), text.size());
        } else {
          EXPECT_LE(read.load(), text.size());
        }
        scanned = 0;
        read = 0;
      };
      EXPECT_TRUE(testing::same_load(testing::loaded_from(load_trial_file("run.json", cut)),
                                     expected));
      expect_each_byte_gone_through_as_often_as_due();
      const PieceLoad pieces = load_taking_back("run.json", cut);
      EXPECT_TRUE(testing::same_load(pieces.loaded, expected));
      expect_each_byte_gone_through_as_often_as_due();
      if (sound) {
        EXPECT_EQ(pieces.retracted, 0u);
        EXPECT_GT(pieces.pieces, 1u);
      }
    }
  }
}

// An element holding a long list of objects that open as the elements do: the stretches whose
// shares lie inside it are empty, and the stretch it starts in reads it whole, to the next
// stretch's start; the array is still read in stretches, never again whole.
TEST_F(LoadInStretches, AStretchReadsALongElementItStartsThrough) {
  testing::TrialTextMaker maker(43);
  std::string history;
  for (int i = 0; i < 520; ++i) {
    history += (i > 0 ? "," : "") + std::string(R"({"trialId":"old)") + std::to_string(i) +
               R"(","costUsd":0.25})";
  }
  std::vector<std::string> elements;
  for (std::size_t i = 0; i < 40; ++i) {
    elements.push_back(maker.trial_with_id(i));
    if (i % 13 == 5) {
      elements.push_back(R"({"trialId":"long","passed":true,"metadata":{"history":[)" + history +
                         "]}}");
    }
  }
  for (testing::ArrayLayout layout :
       {testing::ArrayLayout::minified, testing::ArrayLayout::leading_commas}) {
    SCOPED_TRACE("layout " + std::to_string(static_cast<int>(layout)));
    const std::string text = testing::lay_out_array(elements, layout);
    ASSERT_GT(text.size(), 3 * (16u << 10));
    dir_.write("run.json", text);
    expect_read_in_stretches(text, true, {1000u, 8000u});
  }
}

// An array of a few huge elements, each holding long lists of objects that open with the
// elements' own first key, so that nearly every share of the file lies inside an element. The
// stretches once read on from guessed starts again and again, going through the file about as
// many times as it has stretches; each byte is gone through a fixed number of times, and the
// trials, or the failure of a broken one, are those of the one-thread reading.
TEST_F(LoadInStretches, HugeElementsFullOfElementLikeObjectsAreNotReadOverAndOver) {
  testing::TrialTextMaker maker(53);
  auto history = [](std::size_t element) {
    std::string list;
    for (std::size_t i = 0; i < 2500; ++i) {
      list += (i > 0 ? "," : "") + std::string(R"({"trialId":"e)") + std::to_string(element) +
              "-" + std::to_string(i) + R"(","configId":"old","costUsd":0.5,"passed":true})";
    }
    return list;
  };
  std::vector<std::string> elements;
  for (std::size_t i = 0; i < 12; ++i) {
    elements.push_back(R"({"trialId":"t)" + std::to_string(i) + R"(","history":[)" + history(i) +
                       R"(],"configId":"c)" + std::to_string(i % 3) + R"(",)" +
                       maker.trial().substr(1));
  }
  std::vector<std::string> broken = elements;
  broken[7].insert(broken[7].size() / 2, R"({"costUsd":},)");
  const struct {
    const char* name;
    std::vector<std::string> elements;
  } arrays[] = {{"sound", elements}, {"broken", broken}};
  for (const auto& array : arrays) {
    for (testing::ArrayLayout layout :
         {testing::ArrayLayout::minified, testing::ArrayLayout::spaced,
          testing::ArrayLayout::leading_commas}) {
      SCOPED_TRACE(std::string(array.name) + ", layout " +
                   std::to_string(static_cast<int>(layout)));
      const std::string text = testing::lay_out_array(array.elements, layout);
      dir_.write("run.json", text);
      expect_read_in_stretches(text, std::string_view(array.name) == "sound", {20000u, 50000u});
    }
  }
}

// Elements holding many short lists of objects that open as the trials do: objects of a
// trial id alone, in many lists or in one long one, and agent runs whose trials, turns and
// events all open with "id". Each element is read once, by the stretch it starts in, and none of
// the objects inside it as a trial, wherever the shares fall.
TEST_F(LoadInStretches, ObjectsInsideElementsThatOpenAsTrialsAreNeverReadAsTrials) {
  std::size_t numbered = 0;
  auto lists = [&](std::size_t count, std::size_t length) {
    std::string text;
    for (std::size_t list = 0; list < count; ++list) {
      text += (list > 0 ? ",\"list" : "\"list") + std::to_string(list) + "\":[";
      for (std::size_t i = 0; i < length; ++i) {
        text += (i > 0 ? "," : "") + std::string(R"({"trialId":)") +
                std::to_string(numbered++) + "}";
      }
      text += "]";
    }
    return text;
  };
  auto agent_run = [](std::size_t run) {
    std::string turns;
    for (std::size_t turn = 0; turn < 30; ++turn) {
      const std::string id = "r" + std::to_string(run) + "-" + std::to_string(turn);
      turns += (turn > 0 ? "," : "") + std::string(R"({"id":")") + id + R"(","events":[)";
      for (std::size_t event = 0; event < 12; ++event) {
        turns += (event > 0 ? "," : "") + std::string(R"({"id":")") + id + "-" +
                 std::to_string(event) + R"(","type":"tool_call","tokens":)" +
                 std::to_string(event * 7) + "}";
      }
      turns += "]}";
    }
    return R"({"id":"run)" + std::to_string(run) + R"(","configId":"c)" + std::to_string(run % 3) +
           R"(","costUsd":0.5,"passed":true,"turns":[)" + turns + "]}";
  };
  struct Shape {
    const char* name;
    std::vector<std::string> elements;
  };
  std::vector<Shape> shapes(3);
  shapes[0].name = "trials whose metadata holds many short lists";
  shapes[1].name = "trials that hold one long list";
  shapes[2].name = "agent runs";
  for (std::size_t i = 0; i < 6; ++i) {
    shapes[0].elements.push_back(R"({"trialId":"t)" + std::to_string(i) +
                                 R"(","configId":"c","costUsd":1,"metadata":{)" + lists(25, 20) +
                                 "}}");
  }
  for (std::size_t i = 0; i < 12; ++i) {
    shapes[1].elements.push_back(R"({"trialId":"t)" + std::to_string(i) +
                                 R"(","configId":"c","passed":false,)" + lists(1, 500) + "}");
  }
  for (std::size_t i = 0; i < 8; ++i) shapes[2].elements.push_back(agent_run(i));
  for (const Shape& shape : shapes) {
    for (testing::ArrayLayout layout :
         {testing::ArrayLayout::minified, testing::ArrayLayout::trailing_commas}) {
      SCOPED_TRACE(std::string(shape.name) + ", layout " +
                   std::to_string(static_cast<int>(layout)));
      const std::string text = testing::lay_out_array(shape.elements, layout);
      dir_.write("run.json", text);
      expect_read_in_stretches(text, true, {700u, 5000u});
    }
  }
}

// Whichever stretch holds them, and in whichever order the threads finish, the failure
// reported is that of the first failing line.
TEST_F(LoadInStretches, ReportsTheFirstFailingLineWhereverItLies) {
  testing::TrialTextMaker maker(3);
  std::vector<std::string> lines;
  for (int i = 0; i < 14; ++i) lines.push_back(maker.trial());
  for (std::size_t first = 0; first < lines.size(); ++first) {
    for (std::size_t second : {first, first + 3}) {
      std::vector<std::string> broken = lines;
      broken[first] = "{\"configId\":\"first\",";
      if (second < broken.size() && second != first) broken[second] = "{\"configId\":]";
      std::string text;
      for (const std::string& line : broken) text += line + "\n";
      SCOPED_TRACE(text);
      expect_full_reading("run.jsonl", text, options_for(InputFormat::auto_detect), {1, 13, 100});
    }
  }
}

// The options of every road a JSON Lines file or a document is read by: the command line's and
// Python's, on one thread, in small read blocks, and in stretches of every size on several
// threads.
std::vector<std::pair<std::string, TrialLoadOptions>> every_road() {
  std::vector<std::pair<std::string, TrialLoadOptions>> roads;
  for (const auto& [who, options] :
       {std::pair{"command line", options_for(InputFormat::auto_detect)},
        std::pair{"Python", strict_options()}}) {
    roads.emplace_back(std::string(who) + ", one thread", options);
    TrialLoadOptions blocks = options;
    blocks.parallel.stretch_bytes = 5;  // the size of a read block too
    roads.emplace_back(std::string(who) + ", blocks of 5 bytes", blocks);
    for (std::size_t stretch : {1u, 7u, 64u}) {
      roads.emplace_back(std::string(who) + ", stretches of " + std::to_string(stretch),
                         in_stretches(options, stretch, 4));
    }
  }
  return roads;
}

// Loads `name` by every road, handing pieces on and taking them back too: each load fails to
// parse with `expected`.
void expect_failure_on_every_road(const std::string& name, const std::string& expected) {
  for (const auto& [road, options] : every_road()) {
    SCOPED_TRACE(road);
    LoadResult loaded = load_trial_file(name, options);
    ASSERT_FALSE(loaded.ok()) << loaded->size() << " trials";
    EXPECT_EQ(loaded.error().stage, LoadStage::parse);
    EXPECT_EQ(loaded.error().message, expected);
    const PieceLoad pieces = load_taking_back(name, options);
    ASSERT_FALSE(pieces.loaded.ok);
    EXPECT_EQ(pieces.loaded.message, expected);
  }
}

// A JSON Lines line that does not parse fails at its place in the file: its line's number, and
// the column within the line (just past its end for a fault at the end of the line), on every
// road the file is read by, and from the text.
TEST_F(LoadInStretches, JsonLinesFailuresTellTheirPlaceInTheFile) {
  const std::string good = "{\"configId\":\"a\"}";
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"the first line", "{\"configId\":\"a\" \"b\"}\n" + good + "\n",
       "Invalid JSON: expected `,` or `}` at line 1 column 17"},
      {"a middle line, after blank lines",
       good + "\n\n \t\n" + good + "\n{\"configId\":x}\n" + good,
       "Invalid JSON: expected value at line 5 column 13"},
      {"the last line, without a line feed", good + "\n" + good + "\n{\"configId\":\"a\"]",
       "Invalid JSON: expected `,` or `}` at line 3 column 16"},
      {"a line cut short, the fault at the added bracket", good + "\n{\"configId\":\n" + good,
       "Invalid JSON: expected value at line 2 column 13"},
      {"a line cut inside a string, the fault past the added bracket",
       good + "\n" + good + "\n{\"configId\":\"a\"}\n{\"configId\":\"ab\n",
       "Invalid JSON: EOF while parsing a string at line 4 column 16"},
      {"CR LF lines, the fault at the end of a line",
       good + "\r\n{\"configId\":\r\n" + good + "\r\n",
       "Invalid JSON: expected value at line 2 column 13"},
      {"CR LF lines, the fault within a line", good + "\r\n" + good + "\r\n{\"configId\"=1}\r\n",
       "Invalid JSON: expected `:` at line 3 column 12"},
      {"characters beyond ASCII count once",
       good + "\n{\"configName\":\"caf\xC3\xA9 \xE2\x82\xAC\",\"configId\":}\n",
       "Invalid JSON: expected value at line 2 column 35"},
      // A stray "]" or "," after the line's value stands where the added bracket was blamed.
      {"a stray bracket", good + "\n{\"trialId\":\"x\"}]\n",
       "Invalid JSON: trailing characters at line 2 column 16"},
      {"a stray comma", "{\"trialId\":\"x\"},\n" + good,
       "Invalid JSON: trailing comma at line 1 column 16"},
      {"a stray bracket after two values, white space and CR",
       good + "\n{\"a\":1}, [2] ] \t\r\n" + good,
       "Invalid JSON: trailing characters at line 2 column 14"},
      {"a stray comma after a nested array", good + "\n[[1]],\r\n",
       "Invalid JSON: trailing comma at line 2 column 6"},
      // Whatever follows a stray "]" is blamed on it, as a document of the line alone would be.
      {"two stray brackets", good + "\n{\"trialId\":\"x\"}]]\n",
       "Invalid JSON: trailing characters at line 2 column 16"},
      {"a stray bracket and a comma", "{\"trialId\":\"x\"}] ,\t\r\n" + good,
       "Invalid JSON: trailing characters at line 1 column 16"},
      {"a stray bracket before another value", good + "\n{\"a\":1}] {\"b\":2}\n",
       "Invalid JSON: trailing characters at line 2 column 8"},
      // A line cut short after a "]" or "," inside its value ends where the line does.
      {"a line cut short after an inner array", good + "\n{\"a\":[1]\n",
       "Invalid JSON: expected `,` or `}` at line 2 column 9"},
      {"a line cut short after an inner comma", good + "\n{\"a\":[1,\n" + good,
       "Invalid JSON: trailing comma at line 2 column 9"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    dir_.write("run.jsonl", row.text);
    expect_failure_on_every_road("run.jsonl", row.expected);
    std::vector<EvalTrial> trials;
    Result<void> from_text = append_json_lines_text(row.text, InputFormat::auto_detect,
                                                    &embedded_catalog_rates, trials);
    ASSERT_FALSE(from_text.ok());
    EXPECT_EQ(from_text.error().message, row.expected);
  }
}

// Files that hold no trial fail alike on every road they are read by: on one thread, in
// stretches on several threads (handing pieces on and taking them back, too), and from a pipe.
// A document that opens with "[" or "{" and does not parse fails as JSON, never as a CSV table;
// text with a NUL byte (UTF-16 without a byte-order mark, a NUL inside a large array that the
// stretches leave to the one-thread reading, a NUL on one line of JSON Lines) is refused as such,
// and a table of none of the known columns as one.
TEST_F(LoadInStretches, FilesThatHoldNoTrialFailAlikeOnEveryRoad) {
  std::vector<std::string> elements;
  for (int i = 0; i < 60; ++i) {
    elements.push_back(R"({"trialId":"t)" + std::to_string(i) +
                       R"(","configId":"c","costUsd":0.5,"passed":true})");
  }
  // A pretty array cut at the start of a line inside an element, about three quarters in.
  const std::string pretty = testing::lay_out_array(elements, testing::ArrayLayout::pretty);
  std::size_t cut = pretty.find("\"costUsd\"", pretty.size() * 3 / 4);
  cut = pretty.rfind('\n', cut) + 1;
  const std::string truncated = pretty.substr(0, cut);
  const std::string truncated_at =
      "line " + std::to_string(std::count(truncated.begin(), truncated.end(), '\n') + 1);
  // A minified array with one broken element.
  std::vector<std::string> with_broken = elements;
  with_broken[40] = R"({"trialId":"t40",})";
  const std::string broken = testing::lay_out_array(with_broken, testing::ArrayLayout::minified);
  const std::string broken_at =
      "line 1 column " + std::to_string(broken.find(R"("t40",})") + 7);
  // One element a line, the first holding an empty prompt (its line, read as a table's header,
  // would name the column "prompt"), and a bad byte about nine tenths in.
  std::vector<std::string> with_prompt = elements;
  with_prompt[0].insert(1, R"("prompt":"",)");
  with_prompt[54].replace(with_prompt[54].find("true"), 4, "trux");
  std::string one_a_line = "[";
  for (const std::string& element : with_prompt) {
    one_a_line += element + (&element == &with_prompt.back() ? "]\n" : ",\n");
  }
  // JSON Lines, in a file named .json too.
  std::string lines;
  for (const std::string& element : elements) lines += element + "\n";
  // A NUL byte inside a string about three quarters in, and between two elements.
  std::string nul_in_string = pretty;
  nul_in_string.insert(nul_in_string.find("\"t45\"") + 2, 1, '\0');
  std::string nul_between = pretty;
  nul_between.insert(nul_between.rfind('{', nul_between.find("\"t30\"")), 1, '\0');
  std::string nul_on_a_line = lines;
  nul_on_a_line.insert(nul_on_a_line.find("\"t49\""), 1, '\0');
  // A table whose last row holds a NUL byte.
  std::string table = "model,passed,cost_usd\n";
  for (int i = 0; i < 60; ++i) table += "m" + std::to_string(i % 3) + ",yes,0.01\n";
  const std::string nul_in_a_row = table + "m1,n" + '\0' + ",0.02\n";
  // The refusal names the place of the first NUL byte (after ASCII text on its line): the line
  // and column of the whole file, also where a thread read the stretch that holds it.
  // Records that hold no trial: log lines, and a record of a tracing SDK's after {}.
  const std::string no_trial =
      "Unrecognized evaluation trial format: no record holds a trial (a trial names configId, "
      "config_id, configName, config_name or passed); the first record ";
  std::string log;
  for (int i = 0; i < 40; ++i) {
    log += R"({"level":"info","msg":"step )" + std::to_string(i) + R"(","model":"gpt-4o"})" "\n";
  }
  std::vector<std::string> wrappers(30, R"({"post":[{"id":"r","run_type":"llm"}]})");
  wrappers.insert(wrappers.begin(), "{}");
  const auto nul = [](const std::string& text) {
    const std::size_t at = text.find('\0');
    const std::size_t feed = text.rfind('\n', at);
    const std::size_t line_start = feed == std::string::npos ? 0 : feed + 1;
    const auto lines = static_cast<std::size_t>(
        std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    return nul_byte_refusal_text({.line = lines + 1, .column = at - line_start + 1});
  };

  const struct {
    const char* name;
    const char* file;
    std::string text;
    std::string expected;
  } cases[] = {
      {"a pretty array cut short", "run.json", truncated,
       "Invalid JSON: EOF while parsing an object at " + truncated_at + " column 1"},
      {"an array with one broken element", "run.json", broken,
       "Invalid JSON: trailing comma at " + broken_at},
      {"JSON Lines", "run.json", lines,
       "Invalid JSON: trailing characters at line 2 column 1" + std::string(kJsonLinesHint)},
      {"an array with a bad byte, an empty prompt first", "run.json", one_a_line,
       "Invalid JSON: expected value at line 55 column 59"},
      {"JSON with a comment", "run.json", "[\n  // nightly\n" + pretty.substr(2),
       "Invalid JSON: expected value at line 2 column 3"},
      {"an array with a leading comma", "run.json", "[," + pretty.substr(1),
       "Invalid JSON: expected value at line 1 column 2"},
      {"UTF-16 without a mark: an array", "run.json", utf16_le(pretty), nul(utf16_le(pretty))},
      {"UTF-16 without a mark: JSON Lines", "run.jsonl", utf16_le(lines), nul(utf16_le(lines))},
      {"UTF-16 without a mark: a table", "run.csv", utf16_le("model,passed\r\na,yes\r\n"),
       nul_byte_refusal_text({.line = 1, .column = 2})},
      {"a NUL byte in a string of a large array", "run.json", nul_in_string, nul(nul_in_string)},
      {"a NUL byte between the elements of a large array", "run.json", nul_between,
       nul(nul_between)},
      {"a NUL byte on line 50 of JSON Lines", "run.jsonl", nul_on_a_line,
       nul_byte_refusal_text({.line = 50, .column = 12})},
      {"a NUL byte in a table's last row", "run.csv", nul_in_a_row,
       nul_byte_refusal_text({.line = 62, .column = 5})},
      {"a table of unknown columns", "run.csv", "body,language\nHello,French\n",
       std::string(kUnknownColumnsRefusal)},
      // Records of which none names a configuration or an outcome, wherever the first stands.
      {"log lines", "run.jsonl", "\n" + log, no_trial + "holds the keys \"level\", \"msg\", \"model\"."},
      {"one API error object", "run.jsonl",
       R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})" "\n",
       no_trial + "holds the key \"error\"."},
      {"an array of {}", "run.json", "[{}]", no_trial + "is {}."},
      {"an array of wrappers, {} first", "run.json",
       testing::lay_out_array(wrappers, testing::ArrayLayout::pretty), no_trial + "is {}."},
      {"trials in other words", "run.json", R"([{"config":"a","success":true,"cost":0.5}])",
       no_trial + "holds the keys \"config\", \"success\", \"cost\"."},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    dir_.write(row.file, row.text);
    expect_failure_on_every_road(row.file, row.expected);
    for (const TrialLoadOptions& options :
         {options_for(InputFormat::auto_detect), strict_options()}) {
      LoadResult piped = load_through_fifo("pipe-" + std::string(row.file), row.text, options);
      ASSERT_FALSE(piped.ok()) << "from a pipe: " << piped->size() << " trials";
      EXPECT_EQ(piped.error().message, row.expected) << "from a pipe";
    }
  }
}

// Strict decoding: ill-formed UTF-8 anywhere in the file outweighs a line that fails before it.
TEST_F(LoadInStretches, StrictDecodingFailsOnIllFormedTextBeyondAFailingLine) {
  std::string text = "{\"configId\":\"a\"}\n{\"configId\":\n";
  for (int i = 0; i < 40; ++i) text += "{\"configId\":\"c" + std::to_string(i) + "\"}\n";
  text += "{\"configId\":\"\xC3\"}\n";
  for (std::size_t stretch : {1u, 16u, 100u, 1u << 20}) {
    SCOPED_TRACE(stretch);
    dir_.write("run.jsonl", text);
    LoadResult strict = load_trial_file("run.jsonl", in_stretches(strict_options(), stretch, 3));
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(strict.error().stage, LoadStage::read);
    EXPECT_EQ(strict.error().message, "run.jsonl: stream did not contain valid UTF-8");
    LoadResult lossy = load_trial_file("run.jsonl", in_stretches(options_for(InputFormat::auto_detect), stretch, 3));
    ASSERT_FALSE(lossy.ok());
    EXPECT_EQ(lossy.error().stage, LoadStage::parse);
  }
}

// A file that opens with the byte-order mark of UTF-16 or UTF-32, after a UTF-8 mark or not,
// fails to read, naming its encoding, on every road (its commas and line feeds made a table of
// it); any other text that is not UTF-8 is read as before.
TEST_F(LoadInStretches, TextInUtf16OrUtf32IsRefusedOnEveryRoad) {
  const std::string document = "[{\"configId\":\"a\",\"passed\":true},\r\n{\"configId\":\"b\"}]\r\n";
  const std::string lines = "{\"configId\":\"a\"}\r\n{\"configId\":\"b\"}\r\n";
  const std::string table = "model,passed\r\na,yes\r\n";
  const struct {
    const char* encoding;
    std::size_t unit;
    bool big_endian;
  } encodings[] = {
      {"UTF-16 (little-endian)", 2, false},
      {"UTF-16 (big-endian)", 2, true},
      {"UTF-32 (little-endian)", 4, false},
      {"UTF-32 (big-endian)", 4, true},
  };
  for (const auto& encoding : encodings) {
    const std::string expected =
        "the file is " + std::string(encoding.encoding) + " text; save it as UTF-8";
    for (const auto& [name, ascii, utf8_mark] :
         {std::tuple{"run.json", document, false}, std::tuple{"run.jsonl", lines, false},
          std::tuple{"run.csv", table, false},
          // A UTF-8 mark before the wide one (it made a table of "model" trials).
          std::tuple{"marks.json", document, true}, std::tuple{"marks.csv", table, true}}) {
      SCOPED_TRACE(std::string(encoding.encoding) + ", " + name);
      const std::string text = (utf8_mark ? std::string(kByteOrderMark) : std::string()) +
                               wide_text(ascii, encoding.unit, encoding.big_endian);
      dir_.write(name, text);
      for (const auto& [road, options] : every_road()) {
        SCOPED_TRACE(road);
        LoadResult loaded = load_trial_file(name, options);
        ASSERT_FALSE(loaded.ok()) << loaded->size() << " trials";
        EXPECT_EQ(loaded.error().stage, LoadStage::read);
        // Python's options name the file in a read failure.
        const bool python = options.utf8 == Utf8Decoding::strict;
        EXPECT_EQ(loaded.error().message, (python ? name + std::string(": ") : "") + expected);
        const PieceLoad pieces = load_taking_back(name, options);
        ASSERT_FALSE(pieces.loaded.ok);
        EXPECT_EQ(pieces.loaded.message, loaded.error().message);
      }
      LoadResult piped =
          load_through_fifo("pipe-" + std::string(name), text, options_for(InputFormat::auto_detect));
      ASSERT_FALSE(piped.ok()) << "from a pipe: " << piped->size() << " trials";
      EXPECT_EQ(piped.error().message, expected) << "from a pipe";
    }
  }
  // A table after a lone byte of a mark is no UTF-8: the command line reads it lossily, Python
  // refuses it as ill-formed.
  dir_.write("run.csv", "\xFE" + table);
  LoadResult lossy = load_trial_file("run.csv", options_for(InputFormat::auto_detect));
  ASSERT_TRUE(lossy.ok()) << lossy.error().message;
  EXPECT_EQ(config_ids(*lossy), std::vector<std::string>{"a"});
  LoadResult strict = load_trial_file("run.csv", strict_options());
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().message, "run.csv: stream did not contain valid UTF-8");
}

// Every fixture of the tests (and the real exports, where they are), loaded in stretches and on
// one thread, gives what the full reader gives.
TEST_F(LoadInStretches, EveryFixtureLoadsAsTheFullReaderReadsIt) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path roots[] = {
      std::filesystem::path(QUARVEL_TEST_DATA_DIR),
      std::filesystem::path(QUARVEL_SOURCE_DIR) / "examples",
      std::filesystem::path(QUARVEL_SOURCE_DIR) / "../shared/samples/real"};
  for (const std::filesystem::path& root : roots) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      const std::string extension = lowercase_extension(it->path().string());
      if (it->is_regular_file() && (extension == "json" || extension == "jsonl" || extension == "csv")) {
        files.push_back(it->path());
      }
    }
  }
  ASSERT_GE(files.size(), 4u);
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.string());
    const std::string text = testing::read_bytes(file.string());
    const std::string name = "fixture." + lowercase_extension(file.string());
    for (InputFormat format : {InputFormat::auto_detect, InputFormat::quarvel}) {
      expect_full_reading(name, text, options_for(format), {3, 4096});
    }
  }
}

// A pipe is read by the calling thread, however large the stretches would be.
TEST_F(LoadInStretches, ReadsAPipeOnTheCallingThread) {
  testing::TrialTextMaker maker(17);
  const std::string text = maker.json_lines(40);
  testing::Loaded got = testing::loaded_from(load_through_fifo(
      "pipe.jsonl", text, in_stretches(options_for(InputFormat::auto_detect), 5, 4)));
  EXPECT_TRUE(testing::same_load(got, testing::full_reading(text, true, options_for(InputFormat::auto_detect))));
}

// Writes run.jsonl and run.json, each holding the trials of configurations c0 to c299.
void write_numbered_runs(TempDir& dir) {
  std::string lines;
  std::string array = "[\n";
  for (int i = 0; i < 300; ++i) {
    lines += "{\"configId\":\"c" + std::to_string(i) + "\"}\n";
    array += "{\"configId\":\"c" + std::to_string(i) + "\"}" + (i < 299 ? ",\n" : "\n]");
  }
  dir.write("run.jsonl", lines);
  dir.write("run.json", array);
}

// Pieces come in trial order, whichever thread made them; a sink that says stop ends the load.
TEST_F(LoadInStretches, HandsPiecesOnInTrialOrderAndStopsWhenAsked) {
  write_numbered_runs(dir_);
  const TrialLoadOptions options = in_stretches(options_for(InputFormat::auto_detect), 50, 4);
  for (const char* name : {"run.jsonl", "run.json"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> ids;
    std::size_t pieces = 0;
    Result<void, TrialLoadError> all = load_trials_in_pieces<std::vector<std::string>>(
        std::vector<std::string>{name}, options,
        [](std::vector<EvalTrial>&& batch) { return config_ids(batch); },
        [&](std::vector<std::string>&& piece) {
          ++pieces;
          ids.insert(ids.end(), piece.begin(), piece.end());
          return true;
        });
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(ids.size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(ids[static_cast<std::size_t>(i)], "c" + std::to_string(i));
    EXPECT_GT(pieces, 20u);

    std::size_t taken = 0;
    Result<void, TrialLoadError> stopped = load_trials_in_pieces<std::size_t>(
        std::vector<std::string>{name}, options,
        [](std::vector<EvalTrial>&& batch) { return batch.size(); },
        [&](std::size_t) { return ++taken < 3; });
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().stage, LoadStage::stopped);
    EXPECT_EQ(taken, 3u);
  }
}

// A digest (on any thread) or a sink (on the calling one) that throws, as running out of
// memory does, ends the load with its exception: no thread is left waiting for a piece that
// will never be handed on.
TEST_F(LoadInStretches, AThrowingDigestOrSinkEndsTheLoadWithItsException) {
  write_numbered_runs(dir_);
  const TrialLoadOptions options = in_stretches(options_for(InputFormat::auto_detect), 50, 4);
  struct Row {
    const char* name;
    std::size_t digest_throws_at;  // the batch (counted over all threads) whose digest throws
    std::size_t sink_throws_at;    // the piece the sink throws on
  };
  constexpr std::size_t kNever = 1000;
  const Row rows[] = {
      {"run.jsonl", 1, kNever}, {"run.jsonl", 25, kNever}, {"run.jsonl", kNever, 1},
      {"run.jsonl", kNever, 5}, {"run.json", 1, kNever},   {"run.json", 25, kNever},
      {"run.json", kNever, 1},  {"run.json", kNever, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + ", digest throws at " +
                 std::to_string(row.digest_throws_at) + ", sink at " +
                 std::to_string(row.sink_throws_at));
    std::atomic<std::size_t> digested{0};
    std::size_t taken = 0;
    EXPECT_THROW(
        (void)load_trials_in_pieces<std::size_t>(
            std::vector<std::string>{row.name}, options,
            [&](std::vector<EvalTrial>&& batch) {
              if (digested.fetch_add(1) + 1 == row.digest_throws_at) {
                throw std::runtime_error("digest");
              }
              return batch.size();
            },
            [&](std::size_t) {
              if (++taken == row.sink_throws_at) throw std::runtime_error("sink");
              return true;
            }),
        std::runtime_error);
  }
}


// ---- Records that hold no trial, and the records of other tools one a line ----

// Heartbeats, log lines, {} and values that are no objects, among native trials: skipped on every
// road, and counted alike, for the caller's one warning.
TEST_F(LoadInStretches, RecordsThatHoldNoTrialAreSkippedAndCountedAlikeOnEveryRoad) {
  std::string lines;
  std::vector<std::string> elements;
  std::vector<std::string> expected;
  for (int i = 0; i < 30; ++i) {
    const std::string trial = R"({"trialId":"t)" + std::to_string(i) + R"(","configId":"c)" +
                              std::to_string(i % 3) + R"(","passed":true,"costUsd":0.5})";
    lines += trial + "\n";
    elements.push_back(trial);
    expected.push_back("c" + std::to_string(i % 3));
    if (i % 7 == 3) {
      lines += R"({"type":"heartbeat","ts":1})" "\n{}\n";
      elements.push_back(R"({"level":"info","msg":"loading model","model":"gpt-4o"})");
      elements.push_back("null");
    }
  }
  const std::uint64_t strays = 2 * 4;  // i = 3, 10, 17, 24
  dir_.write("run.jsonl", lines);
  dir_.write("run.json", testing::lay_out_array(elements, testing::ArrayLayout::pretty));
  for (const char* name : {"run.jsonl", "run.json"}) {
    for (const auto& [road, options] : every_road()) {
      SCOPED_TRACE(std::string(name) + ", " + road);
      std::uint64_t skipped = 0;
      TrialLoadOptions counting = options;
      counting.skipped_records = &skipped;
      LoadResult loaded = load_trial_file(name, counting);
      ASSERT_TRUE(loaded.ok()) << loaded.error().message;
      EXPECT_EQ(config_ids(*loaded), expected);
      EXPECT_EQ(skipped, strays);
      // Handing pieces on, and taking them back when the array is read again whole.
      const PieceLoad pieces = load_taking_back(name, counting);
      EXPECT_EQ(config_ids(pieces.loaded.trials), expected);
    }
  }
  // Two files: one count for the load.
  std::uint64_t skipped = 0;
  TrialLoadOptions counting = options_for(InputFormat::auto_detect);
  counting.skipped_records = &skipped;
  const std::vector<std::string> both = {"run.jsonl", "run.json"};
  ASSERT_TRUE(load_trial_files(both, counting).ok());
  EXPECT_EQ(skipped, 2 * strays);
}

// A large array with records that hold no trial stays with the fields-only reader wherever they
// stand, whatever they are, on every road: on one thread its trials keep the text they were read
// from (the full reader would hold parsed objects instead), and in stretches on one thread or
// several it is read in pieces, never taken back to be read again whole. The trials and the count
// are the full reader's.
TEST_F(LoadInStretches, ArraysWithRecordsThatHoldNoTrialStayWithTheFieldsOnlyReader) {
  std::vector<std::string> trials;
  for (int i = 0; i < 40; ++i) {
    trials.push_back(R"({"trialId":"t)" + std::to_string(i) + R"(","configId":"c)" +
                     std::to_string(i % 3) + R"(","passed":true,"costUsd":0.25})");
  }
  const std::string heartbeat = R"({"type":"heartbeat","ts":1})";
  auto with = [&](std::initializer_list<std::size_t> at, const std::string& stray) {
    std::vector<std::string> elements = trials;
    for (auto it = std::rbegin(at); it != std::rend(at); ++it) {
      elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(*it), stray);
    }
    return elements;
  };
  // Every other record a log line, and strays of every kind.
  std::vector<std::string> logs;
  std::vector<std::string> kinds;
  constexpr const char* kKinds[] = {"{}", "null", "7", R"("text")", "false"};
  for (std::size_t i = 0; i < trials.size(); ++i) {
    logs.push_back(R"({"level":"info","msg":"trial done","ts":)" + std::to_string(i) + "}");
    logs.push_back(trials[i]);
    kinds.push_back(trials[i]);
    if (i % 8 == 1) kinds.push_back(kKinds[i / 8]);
  }
  const struct {
    const char* name;
    std::vector<std::string> elements;
    std::uint64_t skipped;
  } cases[] = {
      {"one heartbeat first", with({0}, heartbeat), 1},
      {"one heartbeat in the middle", with({20}, heartbeat), 1},
      {"one heartbeat last", with({40}, heartbeat), 1},
      {"heartbeats first, in the middle and last", with({0, 13, 27, 40}, heartbeat), 4},
      {"every other record a log line", logs, 40},
      {"strays of every kind", kinds, 5},
  };
  std::vector<std::pair<std::string, TrialLoadOptions>> roads = every_road();
  roads.emplace_back("stretches of 16 on one thread",
                     in_stretches(options_for(InputFormat::auto_detect), 16, 1));
  for (const auto& row : cases) {
    for (testing::ArrayLayout layout :
         {testing::ArrayLayout::minified, testing::ArrayLayout::pretty}) {
      const std::string text = testing::lay_out_array(row.elements, layout);
      dir_.write("run.json", text);
      for (const auto& [road, options] : roads) {
        SCOPED_TRACE(std::string(row.name) + ", layout " +
                     std::to_string(static_cast<int>(layout)) + ", " + road);
        const testing::Loaded expected = testing::full_reading(text, false, options);
        ASSERT_TRUE(expected.ok) << expected.message;
        std::uint64_t skipped = 0;
        TrialLoadOptions counting = options;
        counting.skipped_records = &skipped;
        testing::Loaded loaded = testing::loaded_from(load_trial_file("run.json", counting));
        ASSERT_TRUE(testing::same_load(loaded, expected));
        EXPECT_EQ(skipped, row.skipped);
        EXPECT_TRUE(std::ranges::none_of(
            loaded.trials, [](const EvalTrial& trial) { return trial.source_object.text().empty(); }))
            << "read by the full reader";
        if (road.find("stretches") == std::string::npos) continue;
        skipped = 0;
        const PieceLoad pieces = load_taking_back("run.json", counting);
        EXPECT_TRUE(testing::same_load(pieces.loaded, expected));
        EXPECT_EQ(skipped, row.skipped);
        EXPECT_EQ(pieces.retracted, 0u);
        EXPECT_GT(pieces.pieces, 1u);
      }
    }
  }
}

// The records other tools write one a line (promptfoo's JSON Lines output, a bare array of its
// results, a DeepEval test result, a Braintrust span row, a LangSmith run, an OpenTelemetry span
// or a collector's batch) read as the tool's whole export of the same records does, detected
// and with the format given.
TEST_F(LoadTrialFiles, RecordsOfOtherToolsOneALineReadAsTheirWholeExport) {
  const std::string pf1 =
      R"({"id":"r1","prompt":{"raw":"Say hi","label":"greet"},"provider":"openai:gpt-4o",)"
      R"("success":true,"cost":0.002,"latencyMs":120,"testIdx":0,"score":1,)"
      R"("response":{"tokenUsage":{"prompt":10,"completion":5}}})";
  const std::string pf2 =
      R"({"id":"r2","prompt":{"raw":"Say hi","label":"greet"},)"
      R"("provider":{"id":"anthropic:claude-3-5-haiku"},"success":false,"cost":0.001,"testIdx":0})";
  const std::string de1 =
      R"({"name":"case-1","model":"gpt-4o","success":true,)"
      R"("metrics_data":[{"name":"faithfulness","success":true}],"run_duration":1.5})";
  const std::string de2 = R"({"name":"case-2","model":"gpt-4o","metrics_data":[{"success":false}]})";
  const std::string bt1 =
      R"({"id":"s1","metadata":{"model":"claude-3-haiku","provider":"anthropic"},)"
      R"("metrics":{"start":0,"end":1.5,"prompt_tokens":12,"completion_tokens":5}})";
  const std::string bt2 = R"({"id":"s2","metadata":{"operation":"create"},"metrics":{"start":0}})";
  const std::string ls1 =
      R"({"id":"run-1","run_type":"chain","name":"agent","status":"success","total_cost":0.01,)"
      R"("extra":{"metadata":{"ls_model_name":"gpt-4o"}}})";
  const std::string ls2 =
      R"({"id":"run-2","run_type":"chain","name":"agent","status":"error","total_cost":0.02,)"
      R"("extra":{"metadata":{"ls_model_name":"gpt-4o"}}})";
  const std::string ot1 =
      R"({"traceId":"t1","spanId":"a","name":"chat","attributes":)"
      R"({"gen_ai.request.model":"gpt-4o","gen_ai.usage.cost":0.01}})";
  const std::string ot2 =
      R"({"traceId":"t2","spanId":"b","name":"chat","attributes":)"
      R"({"gen_ai.request.model":"gpt-4o-mini","gen_ai.usage.cost":0.001}})";
  const auto batch = [](const std::string& spans) {
    return R"({"resourceSpans":[{"resource":{},"scopeSpans":[{"spans":[)" + spans + "]}]}]}";
  };
  const struct {
    const char* name;
    InputFormat format;
    std::string whole;  // the tool's export
    std::string lines;  // the same records, one a line
    const char* file = "run.jsonl";
  } cases[] = {
      {"promptfoo results", InputFormat::promptfoo,
       R"({"evalId":"e","results":{"version":3,"results":[)" + pf1 + "," + pf2 + "]}}",
       pf1 + "\n" + pf2 + "\n"},
      {"a bare array of promptfoo results", InputFormat::promptfoo,
       R"({"results":[)" + pf1 + "," + pf2 + "]}", "[" + pf1 + ",\n" + pf2 + "]\n", "run.json"},
      {"DeepEval test results", InputFormat::deepeval,
       R"({"test_results":[)" + de1 + "," + de2 + "]}", de1 + "\n" + de2 + "\n"},
      {"Braintrust span rows", InputFormat::braintrust,
       R"({"records":[)" + bt1 + "," + bt2 + "]}", bt1 + "\n" + bt2 + "\n"},
      {"LangSmith runs", InputFormat::langsmith, R"({"runs":[)" + ls1 + "," + ls2 + "]}",
       ls1 + "\n" + ls2 + "\n"},
      {"OpenTelemetry spans", InputFormat::opentelemetry, batch(ot1 + "," + ot2),
       ot1 + "\n" + ot2 + "\n"},
      {"collector batches", InputFormat::opentelemetry, batch(ot1 + "," + ot2),
       batch(ot1) + "\n" + batch(ot2) + "\n"},
  };
  for (const auto& row : cases) {
    for (InputFormat format : {InputFormat::auto_detect, row.format}) {
      SCOPED_TRACE(std::string(row.name) + " as " + std::string(to_string(format)));
      Result<std::vector<EvalTrial>> whole =
          parse_eval_text(row.whole, row.format, &embedded_catalog_rates);
      ASSERT_TRUE(whole.ok()) << whole.error().message;
      ASSERT_EQ(whole->size(), 2u);
      dir_.write(row.file, row.lines);
      LoadResult lines = load_trial_file(row.file, options_for(format));
      ASSERT_TRUE(lines.ok()) << lines.error().message;
      ASSERT_EQ(lines->size(), whole->size());
      for (std::size_t i = 0; i < whole->size(); ++i) {
        EXPECT_TRUE(testing::same_trial((*lines)[i], (*whole)[i])) << i;
      }
    }
  }
}

// Each trial's configuration and cost, to compare readings by.
using ConfigCosts = std::vector<std::pair<std::string, double>>;
ConfigCosts configs_and_costs(const std::vector<EvalTrial>& trials) {
  ConfigCosts out;
  for (const EvalTrial& trial : trials) out.emplace_back(trial.config_id, trial.cost_usd);
  return out;
}

// A tool's records over several lines are one document of that tool: a collector exports a
// trace's LLM spans, which end first, a batch before its root span; LangSmith's child runs stand
// on lines of their own. The lines read as the tool's one document of the same records, detected
// and with the format given: one trial a trace, each run with its children as steps.
TEST_F(LoadTrialFiles, RecordsOfOneToolOverSeveralLinesReadTogether) {
  const auto batch = [](const std::string& spans) {
    return R"({"resourceSpans":[{"resource":{},"scopeSpans":[{"spans":[)" + spans + "]}]}]}";
  };
  // Trace t{i}: two LLM spans of $1 (or of 1000 and 500 tokens), then the root "agent-run".
  const auto llm = [](int i, const char* usage) {
    const std::string t = std::to_string(i);
    std::string spans;
    for (const char* id : {"a", "b"}) {
      if (!spans.empty()) spans += ",";
      spans += R"({"traceId":"t)" + t + R"(","spanId":")" + id + t + R"(","parentSpanId":"r)" + t +
               R"(","name":"chat","attributes":{"gen_ai.request.model":"gpt-4o",)" + usage + "}}";
    }
    return spans;
  };
  const auto root = [](int i) {
    const std::string t = std::to_string(i);
    return R"({"traceId":"t)" + t + R"(","spanId":"r)" + t + R"(","name":"agent-run"})";
  };
  const auto traces = [&](const char* usage, std::string& whole, std::string& lines) {
    std::string all;
    for (int i = 0; i < 3; ++i) {
      all += (i > 0 ? "," : "") + llm(i, usage) + "," + root(i);
      lines += batch(llm(i, usage)) + "\n" + batch(root(i)) + "\n";
    }
    whole = batch(all);
  };
  std::string otel_whole, otel_lines, tokens_whole, tokens_lines;
  traces(R"("gen_ai.usage.cost":1)", otel_whole, otel_lines);
  traces(R"("gen_ai.usage.input_tokens":1000,"gen_ai.usage.output_tokens":500)", tokens_whole,
         tokens_lines);
  // Three parents without a cost, each with a child run of $0.50, before or after it.
  std::string runs, run_lines;
  for (int i = 0; i < 3; ++i) {
    const std::string id = std::to_string(i);
    const std::string parent =
        R"({"id":"p)" + id + R"(","run_type":"chain","name":"agent","status":"success",)"
        R"("extra":{"metadata":{"ls_model_name":"gpt-4o"}}})";
    const std::string child = R"({"id":"c)" + id + R"(","run_type":"llm","parent_run_id":"p)" +
                              id + R"(","name":"llm","total_cost":0.5})";
    const std::string pair = i == 1 ? child + "," + parent : parent + "," + child;
    runs += (i > 0 ? "," : "") + pair;
    run_lines += (i == 1 ? child + "\n" + parent : parent + "\n" + child) + "\n";
  }
  const struct {
    const char* name;
    InputFormat format;
    std::string whole;
    std::string lines;
    ConfigCosts expected;  // empty: priced, as the whole is
  } cases[] = {
      {"a collector's batches that split their traces", InputFormat::opentelemetry, otel_whole,
       otel_lines, {{"agent-run", 2}, {"agent-run", 2}, {"agent-run", 2}}},
      {"the same with token counts", InputFormat::opentelemetry, tokens_whole, tokens_lines, {}},
      {"LangSmith child runs on lines of their own", InputFormat::langsmith,
       R"({"runs":[)" + runs + "]}", run_lines,
       {{"gpt-4o", 0.5}, {"gpt-4o", 0.5}, {"gpt-4o", 0.5}}},
  };
  for (const auto& row : cases) {
    Result<std::vector<EvalTrial>> whole =
        parse_eval_text(row.whole, InputFormat::auto_detect, &embedded_catalog_rates);
    ASSERT_TRUE(whole.ok()) << whole.error().message;
    ASSERT_EQ(whole->size(), 3u);
    if (!row.expected.empty()) {
      EXPECT_EQ(configs_and_costs(*whole), row.expected) << row.name;
    }
    EXPECT_GT((*whole)[0].cost_usd, 0) << row.name;
    dir_.write("run.jsonl", row.lines);
    for (InputFormat format : {InputFormat::auto_detect, row.format}) {
      SCOPED_TRACE(std::string(row.name) + " as " + std::string(to_string(format)));
      // On one thread, and in stretches on several, the lines of a trace in different ones.
      for (const TrialLoadOptions& options :
           {options_for(format), in_stretches(options_for(format), 100, 3)}) {
        LoadResult lines = load_trial_file("run.jsonl", options);
        ASSERT_TRUE(lines.ok()) << lines.error().message;
        ASSERT_EQ(lines->size(), whole->size());
        for (std::size_t i = 0; i < whole->size(); ++i) {
          EXPECT_TRUE(testing::same_trial((*lines)[i], (*whole)[i])) << i;
        }
      }
      // The text reader of JSON Lines alike.
      std::vector<EvalTrial> read;
      ASSERT_TRUE(append_json_lines_text(row.lines, format, &embedded_catalog_rates, read).ok());
      EXPECT_EQ(configs_and_costs(read), configs_and_costs(*whole));
    }
  }
}

// Each element of an array is read as its own keys say, as a JSON Lines line is, and a line that
// holds an array holds records of the file: a log record or another tool's record beside native
// trials leaves them native, and is skipped (a log record) or read as that tool's.
TEST_F(LoadTrialFiles, EachRecordIsReadAsItsOwnKeysSay) {
  const std::string trial = R"({"configId":"a","passed":true,"costUsd":3})";
  const std::string failed = R"({"configId":"a","passed":false,"costUsd":1})";
  const std::string promptfoo =
      R"({"provider":{"id":"openai:gpt-4o"},"prompt":{"label":"v1"},"success":true,"cost":0.01})";
  const struct {
    const char* name;
    const char* file;
    std::string text;
    ConfigCosts expected;
    std::uint64_t skipped;
  } cases[] = {
      {"a promptfoo result before native trials", "run.json",
       "[" + promptfoo + "," + trial + "," + trial + "]",
       {{"a", 3}, {"a", 3}, {"openai:gpt-4o@v1", 0.01}}, 0},
      {"a log line that names a provider and a prompt", "run.json",
       R"([{"level":"debug","msg":"request","provider":"openai","prompt":"v2"},)" + trial + "," +
           trial + "]",
       {{"a", 3}, {"a", 3}}, 1},
      {"the same one a line", "run.jsonl",
       R"({"level":"debug","msg":"request","provider":"openai","prompt":"v2"})" "\n" + trial +
           "\n" + trial + "\n",
       {{"a", 3}, {"a", 3}}, 1},
      {"a usage event's metrics", "run.json",
       R"([{"event":"usage","metrics":{"prompt_tokens":10,"completion_tokens":5}},)" + trial +
           "," + trial + "]",
       {{"a", 3}, {"a", 3}}, 1},
      {"a line that holds an array", "run.jsonl",
       R"({"configId":"a","passed":true,"costUsd":1})" "\n[" + failed + ", " + failed + "]\n",
       {{"a", 1}, {"a", 1}, {"a", 1}}, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    dir_.write(row.file, row.text);
    std::uint64_t skipped = 0;
    TrialLoadOptions options = options_for(InputFormat::auto_detect);
    options.skipped_records = &skipped;
    LoadResult loaded = load_trial_file(row.file, options);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_EQ(configs_and_costs(*loaded), row.expected);
    EXPECT_EQ(skipped, row.skipped);
    if (std::string_view(row.file).ends_with(".json")) {
      std::uint64_t text_skipped = 0;
      Result<std::vector<EvalTrial>> text =
          parse_eval_text(row.text, InputFormat::auto_detect, &embedded_catalog_rates,
                          &text_skipped);
      ASSERT_TRUE(text.ok()) << text.error().message;
      EXPECT_EQ(configs_and_costs(*text), row.expected);
      EXPECT_EQ(text_skipped, row.skipped);
    }
  }
  // The native trials of the line that holds an array: the two failed ones.
  LoadResult batch = load_trial_file("run.jsonl", options_for(InputFormat::auto_detect));
  ASSERT_TRUE(batch.ok());
  EXPECT_EQ(std::ranges::count_if(*batch, [](const EvalTrial& t) { return t.passed; }), 1);
}

// A DeepEval result is told by its metrics_data whatever the value, as its results list reads it.
TEST(EachRecordIsReadAsItsOwnKeysSay, ADeepEvalResultWithoutMetricsData) {
  const std::string result = R"({"name":"case-1","success":true,"metrics_data":null})";
  Result<std::vector<EvalTrial>> alone =
      parse_eval_text("[" + result + "]", InputFormat::auto_detect, nullptr);
  Result<std::vector<EvalTrial>> listed =
      parse_eval_text(R"({"test_results":[)" + result + "]}", InputFormat::auto_detect, nullptr);
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  ASSERT_TRUE(alone.ok()) << alone.error().message;
  ASSERT_EQ(alone->size(), 1u);
  EXPECT_TRUE(testing::same_trial((*alone)[0], (*listed)[0]));
}

}  // namespace
}  // namespace quarvel
