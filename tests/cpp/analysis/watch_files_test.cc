// The watch files: the results file read on as it grows (partial lines, blank and broken
// lines, a file that shrinks, appears late or is rotated, a FIFO) and the status file.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/watch_files.h"
#include "common/file_io.h"
#include "common/json_writer.h"
#include "common/internal/sigpipe_guard.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace quarvel {
namespace {

void append(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void rewrite(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string line(const char* task, bool passed, const char* config = "cand") {
  return std::string(R"({"configId":")") + config + R"(","taskId":")" + task +
         R"(","passed":)" + (passed ? "true" : "false") + R"(,"costUsd":0.5})";
}

EarlyStopMonitor spend_monitor(double budget) {
  EarlyStopOptions options;
  options.max_spend_usd = budget;
  return std::move(create_early_stop_monitor(options, {})).value();
}

// A results file in a folder of its own, read in `format` for a monitor that stops at $1000.
struct WatchedResults {
  explicit WatchedResults(InputFormat format = InputFormat::auto_detect)
      : cursor{.path = dir / "results.jsonl", .format = format} {}
  testing::TempDir dir;
  ResultsFileCursor cursor;
  EarlyStopMonitor monitor = spend_monitor(1000);
  EarlyStopDecision decision = decide_early_stop(monitor);
};

// Each step appends bytes (or rewrites the file), then reads once; the decision must then count
// `trials` candidate trials.
struct Step {
  const char* what;
  std::string bytes;
  bool final = false;
  std::uint64_t trials = 0;
  bool rewrite = false;
};

void run_steps(const std::vector<Step>& steps) {
  testing::TempDir dir;
  ResultsFileCursor cursor{.path = dir / "results.jsonl"};
  EarlyStopMonitor monitor = spend_monitor(1000);
  EarlyStopDecision decision = decide_early_stop(monitor);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.rewrite) {
      rewrite(cursor.path, step.bytes);
    } else if (!step.bytes.empty()) {
      append(cursor.path, step.bytes);
    }
    read_new_result_lines(cursor, monitor, decision, step.final);
    EXPECT_EQ(decision.candidate_trials, step.trials);
  }
}

TEST(WatchResults, TakesLinesOnlyOnceTheirLineFeedArrives) {
  run_steps({
      {"no file yet", "", false, 0},
      {"one line", line("a", true) + "\n", false, 1},
      {"half a line", R"({"configId":"cand","taskId":"b",)", false, 1},
      {"its other half", R"("passed":false,"costUsd":0.5})" "\n", false, 2},
      {"blank, white space and CRLF lines", "\n   \t\n" + line("c", true) + "\r\n", false, 3},
      {"broken JSON, then a good line", "{not json\n" + line("d", true) + "\n", false, 4},
      {"another configuration", R"({"configId":"other","passed":true})" "\n", false, 4},
      {"unterminated last line", line("e", true), false, 4},
      {"polled again", "", false, 4},
      {"the final read takes it", "", true, 5},
  });
}

// After the first trial's line, a complete line that does not parse is skipped, but counted, and
// its reason kept for the caller to tell, at its place in the file as analyze tells it: Python's
// NaN and Infinity, a line cut short, plain text, bytes that are no UTF-8, a stray "]", a NUL
// byte. A line still being written is looked at once its line feed comes, or at the final read;
// a line that parses but holds no trial, or is blank, is skipped without a word.
TEST(WatchResults, LinesThatDoNotParseAreCountedWithTheirReasons) {
  WatchedResults watched;
  auto& [dir, cursor, monitor, decision] = watched;
  const std::string nan = R"({"configId":"cand","taskId":"b","passed":true,"costUsd":NaN})";
  append(cursor.path, line("a", true) + "\n" + nan + "\n{}\n\n" +
                          R"({"configId":"cand","taskId":"c",)" "\n"
                          "INFO retrying c\n"
                          "\xFF" + line("d", true) + "\n" +
                          line("e", true) + "]\n" +
                          std::string(R"({"configId":"cand",)" "\0" R"("passed":true})", 33) +
                          "\n" + line("f", true) + "\n" + R"({"configId":"cand","costUsd":Infin)");
  read_new_result_lines(cursor, monitor, decision, false);
  EXPECT_EQ(decision.candidate_trials, 2u);
  const std::vector<std::string> told = {
      "Invalid JSON: expected value at line 2 column 57",
      "Invalid JSON: key must be a string at line 5 column 33",
      "Invalid JSON: expected value at line 6 column 1",
      "Invalid JSON: expected value at line 7 column 1",
      "Invalid JSON: trailing characters at line 8 column 61",
      "the text holds a NUL byte at line 9 column 20, which JSON and CSV text never do: it is "
      "likely UTF-16 or UTF-32 without a byte-order mark, or a binary file; save it as UTF-8",
  };
  std::vector<std::string> reasons;
  for (const Error& reason : cursor.unparsed_reasons) reasons.push_back(reason.message);
  EXPECT_EQ(reasons, told);
  EXPECT_EQ(cursor.unparsed_lines, 6u);

  cursor.unparsed_reasons.clear();
  append(cursor.path, "ity}");
  read_new_result_lines(cursor, monitor, decision, false);
  EXPECT_EQ(cursor.unparsed_lines, 6u) << "a line being written is not read";
  read_new_result_lines(cursor, monitor, decision, true);
  EXPECT_EQ(cursor.unparsed_lines, 7u);
  ASSERT_EQ(cursor.unparsed_reasons.size(), 1u);
  EXPECT_EQ(cursor.unparsed_reasons[0].message,
            "Invalid JSON: expected value at line 11 column 30");
  EXPECT_EQ(decision.candidate_trials, 2u);
}

TEST(WatchResults, InvalidUtf8IsReplacedNotRejected) {
  run_steps({
      {"bad byte inside a string", R"({"configId":"cand","taskId":"t)" "\xff" R"(","passed":true})" "\n",
       false, 1},
      {"bad byte outside: unparsable, skipped", "\xff" + line("u", true) + "\n", false, 1},
  });
}

// A UTF-8 byte-order mark is no part of a trial: it opens the file, and a line of each file that
// a tool opening its files with one wrote, when such files were joined.
TEST(WatchResults, AUtf8ByteOrderMarkIsDroppedAtTheStartOfAnyLine) {
  WatchedResults watched;
  auto& [dir, cursor, monitor, decision] = watched;
  const std::string mark = "\xEF\xBB\xBF";
  append(cursor.path, mark + line("a", true) + "\n" + line("b", true) + "\n" + mark +
                          line("c", true) + "\n" + mark + line("d", true));
  read_new_result_lines(cursor, monitor, decision, false);
  EXPECT_EQ(decision.candidate_trials, 3u);
  read_new_result_lines(cursor, monitor, decision, true);
  EXPECT_EQ(decision.candidate_trials, 4u);
  EXPECT_EQ(cursor.unparsed_lines, 0u);
}

// A results file in UTF-16 or UTF-32 is refused once its first line, finished or not, holds the
// byte-order mark's bytes, and is read no further; such bytes further on are only a line that
// does not parse.
TEST(WatchResults, RefusesUtf16OrUtf32TextByItsFirstLine) {
  testing::TempDir dir;
  ResultsFileCursor cursor{.path = dir / "results.jsonl"};
  EarlyStopMonitor monitor = spend_monitor(1000);
  EarlyStopDecision decision = decide_early_stop(monitor);
  const std::string wide =
      testing::wide_text(line("a", true) + "\n" + line("b", true) + "\n", 2, /*big_endian=*/false);
  append(cursor.path, wide.substr(0, 3));
  read_new_result_lines(cursor, monitor, decision, false);
  EXPECT_FALSE(cursor.refusal.has_value()) << "too short to tell UTF-16 from UTF-32";
  append(cursor.path, wide.substr(3, 1));
  read_new_result_lines(cursor, monitor, decision, false);
  ASSERT_TRUE(cursor.refusal.has_value()) << "no line feed yet";
  append(cursor.path, wide.substr(4));
  read_new_result_lines(cursor, monitor, decision, false);
  ASSERT_TRUE(cursor.refusal.has_value());
  EXPECT_EQ(cursor.refusal->message, "the file is UTF-16 (little-endian) text; save it as UTF-8");
  append(cursor.path, line("c", true) + "\n");
  read_new_result_lines(cursor, monitor, decision, true);
  EXPECT_EQ(decision.candidate_trials, 0u);

  // After a UTF-8 mark, FF FE opens UTF-16 or UTF-32 text: written a byte at a time, the file
  // is named by the encoding it is in, not by the first bytes that could tell one.
  ResultsFileCursor marked{.path = dir / "marked.jsonl"};
  const std::string utf32 = "\xEF\xBB\xBF" + testing::wide_text("{", 4, /*big_endian=*/false);
  for (char c : utf32) {
    append(marked.path, std::string(1, c));
    read_new_result_lines(marked, monitor, decision, false);
    if (marked.refusal) break;
  }
  ASSERT_TRUE(marked.refusal.has_value());
  EXPECT_EQ(marked.refusal->message, "the file is UTF-32 (little-endian) text; save it as UTF-8");

  run_steps({
      {"a first line", line("a", true) + "\n", false, 1},
      {"a line that opens with FF FE", "\xFF\xFE" + line("b", true) + "\n", false, 1},
      {"the next line", line("c", true) + "\n", false, 2},
  });
}

// A results file that is not JSON Lines (CSV, a pretty-printed JSON document, a log) would
// read as one that is empty: it is refused by its first line that is not blank, once that line
// is whole, and read no further. Later lines that do not parse are only skipped.
TEST(WatchResults, AFileWhoseFirstLineGivesNoTrialIsRefused) {
  const std::string csv = "model,passed,cost_usd\ngpt-4o,true,0.5\n";
  const struct {
    const char* what;
    std::string bytes;
    bool final = false;
    InputFormat format = InputFormat::auto_detect;
    int refused_line = 0;  // after the first read; 0: not refused
    // After a trial's line was added and read with the final read: none once refused.
    std::uint64_t trials_at_end = 0;
    std::string cause = "is not a trial object in JSON";
  } cases[] = {
      {"a CSV table", csv, false, InputFormat::auto_detect, 1},
      {"a CSV table, CSV asked for", csv, false, InputFormat::csv, 1, 0,
       "gives no trial read with --format csv"},
      {"trial objects, CSV asked for", line("a", true) + "\n", false, InputFormat::csv, 1, 0,
       "gives no trial read with --format csv"},
      // JSON that the native reading would take for a trial of defaults, whose configuration
      // would then be the candidate: no trial object.
      {"a JSON text first", "\"starting eval\"\n" + line("a", true) + "\n", false,
       InputFormat::auto_detect, 1},
      {"null first", "null\n" + line("a", true) + "\n", false, InputFormat::auto_detect, 1},
      {"a number first", "1\n" + line("a", true) + "\n", false, InputFormat::auto_detect, 1},
      // Objects that name no member of a trial: a structured log line, {}.
      {"a structured log line first",
       R"({"level":"info","msg":"eval starting"})" "\n" + line("a", true) + "\n", false,
       InputFormat::auto_detect, 1},
      {"an empty object first", "{}\n" + line("a", true) + "\n", false, InputFormat::auto_detect,
       1},
      // Objects that name a trial's model or cost, but neither its configuration nor its
      // outcome: no trial either.
      {"a log line that names a model first",
       R"({"level":"info","msg":"loading model","model":"gpt-4o"})" "\n" + line("a", true) + "\n",
       false, InputFormat::auto_detect, 1},
      {"a record of spend alone first", R"({"taskId":"a","costUsd":3})" "\n" + line("a", true) +
       "\n", false, InputFormat::quarvel, 1, 0, "gives no trial read with --format quarvel"},
      {"a trial and a log object on one line", line("a", true) + R"(, {"level":"info"})" "\n",
       false, InputFormat::auto_detect, 1},
      {"a native trial, Braintrust asked for", R"({"taskId":"a","passed":true})" "\n", false,
       InputFormat::braintrust, 1, 0, "gives no trial read with --format braintrust"},
      // A line holding an array holds its elements: a batch of trials one array a line.
      {"an array of a trial first", "[" + line("a", true) + "]\n", false,
       InputFormat::auto_detect, 0, 2},
      {"a trial after white space", " \t" + line("a", true) + "\n", false,
       InputFormat::auto_detect, 0, 2},
      {"a pretty-printed array", "[\n  " + line("a", true) + ",\n  " + line("b", true) + "\n]\n",
       false, InputFormat::auto_detect, 1},
      {"a log line first", "Starting run 42 with 2 workers\n" + line("a", true) + "\n", false,
       InputFormat::auto_detect, 1},
      {"blank lines, then a CSV header", "\n \t\r\n" + csv, false, InputFormat::auto_detect, 3},
      // Refused once the trial's line finishes it.
      {"an unfinished CSV header, while polling", "model,passed,cost_usd"},
      {"an unfinished CSV header, on the final read", "model,passed,cost_usd", true,
       InputFormat::auto_detect, 1},
      {"a trial, then a stray log line", line("a", true) + "\nStarting run 42\n{not json\n" +
       line("b", true) + "\n", false, InputFormat::auto_detect, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WatchedResults watched(c.format);
    auto& [dir, cursor, monitor, decision] = watched;
    append(cursor.path, c.bytes);
    read_new_result_lines(cursor, monitor, decision, c.final);
    if (c.refused_line == 0) {
      EXPECT_FALSE(cursor.refusal.has_value());
    } else {
      ASSERT_TRUE(cursor.refusal.has_value());
      EXPECT_EQ(cursor.refusal->message,
                "line " + std::to_string(c.refused_line) + " " + c.cause +
                    "; watch reads JSON Lines (one trial object a line)");
    }
    // What comes after a refusal is not read.
    append(cursor.path, "\n" + line("z", true) + "\n");
    read_new_result_lines(cursor, monitor, decision, true);
    EXPECT_EQ(decision.candidate_trials, c.trials_at_end);
  }
}

// The monitor counts the candidate's trials only (--config, else the first seen); the others'
// configurations are noted in the order first seen, for a warning, also after a stop.
TEST(WatchResults, NotesTheConfigurationsThatAreNotCounted) {
  testing::TempDir dir;
  ResultsFileCursor cursor{.path = dir / "results.jsonl"};
  EarlyStopMonitor monitor = spend_monitor(1.0);
  EarlyStopDecision decision = decide_early_stop(monitor);
  append(cursor.path, line("a", true) + "\n" + line("a", true, "other") + ", " +
                          line("b", true, "third") + "\n" + line("b", true, "other") + "\n");
  read_new_result_lines(cursor, monitor, decision, false);
  EXPECT_EQ(cursor.uncounted_configs, (std::vector<std::string>{"other", "third"}));
  append(cursor.path, line("b", true) + "\n" + line("c", true, "late") + "\n");
  read_new_result_lines(cursor, monitor, decision, false);
  EXPECT_EQ(decision.action, EarlyStopAction::STOP_BUDGET_EXCEEDED);
  EXPECT_EQ(cursor.uncounted_configs, (std::vector<std::string>{"other", "third", "late"}));

  EarlyStopOptions options;
  options.max_spend_usd = 1000;
  options.candidate_config_id = "chosen";
  EarlyStopMonitor chosen = std::move(create_early_stop_monitor(options, {})).value();
  ResultsFileCursor again{.path = cursor.path};
  read_new_result_lines(again, chosen, decision, true);
  EXPECT_EQ(decision.candidate_trials, 0u);
  EXPECT_EQ(again.uncounted_configs,
            (std::vector<std::string>{"cand", "other", "third", "late"}));
}

// What a read could not take, for the caller to tell after the last read: a missing file, a
// folder, one that was opened and is gone since without being held open; not a regular file that
// was read and is gone since, which is held open.
TEST(WatchResults, TellsWhyTheResultsFileWasNotRead) {
  WatchedResults watched;
  auto& [dir, cursor, monitor, decision] = watched;
  read_new_result_lines(cursor, monitor, decision, false);
  ASSERT_TRUE(results_read_failure(cursor).has_value());
  EXPECT_EQ(results_read_failure(cursor)->message, "No such file or directory");

  append(cursor.path, line("a", true) + "\n");
  read_new_result_lines(cursor, monitor, decision, false);
  EXPECT_FALSE(results_read_failure(cursor).has_value());
  std::filesystem::remove(cursor.path);
  read_new_result_lines(cursor, monitor, decision, true);
  EXPECT_FALSE(results_read_failure(cursor).has_value());
  EXPECT_EQ(decision.candidate_trials, 1u);

  ResultsFileCursor folder{.path = dir / "folder"};
  std::filesystem::create_directory(folder.path);
  read_new_result_lines(folder, monitor, decision, true);
  ASSERT_TRUE(results_read_failure(folder).has_value());
  EXPECT_EQ(results_read_failure(folder)->message, "Is a directory");

  // Opened but not held open, then gone: nothing tells what was written to it meanwhile.
  std::filesystem::remove(folder.path);
  read_new_result_lines(folder, monitor, decision, true);
  ASSERT_TRUE(results_read_failure(folder).has_value());
  EXPECT_EQ(results_read_failure(folder)->message, kResultsFileGone);
}

// A results file that was read once is read on through the descriptor held open since: what the
// evaluation wrote to it before moving it away or removing it still counts, also its unterminated
// last line at the final read. A file renamed over it (a rewrite through a temporary file) is
// read on from the offset reached, once the old one is read to its end.
TEST(WatchResults, AFileMovedOrReplacedIsReadOnThroughTheOpenFile) {
  const struct {
    const char* what;
    // After the first read of line a: appended to the file, then done to it.
    std::string appended;
    std::function<void(const std::string& path, const std::string& dir)> then;
    std::uint64_t trials;  // after the final read
  } cases[] = {
      {"moved to another folder", line("b", true) + "\n" + line("c", true) + "\n" + line("d", true),
       [](const std::string& path, const std::string& dir) {
         std::filesystem::create_directory(dir + "/archive");
         std::filesystem::rename(path, dir + "/archive/results.jsonl");
       },
       4},
      {"removed", line("b", true) + "\n" + line("c", true) + "\n",
       [](const std::string& path, const std::string&) { std::filesystem::remove(path); }, 3},
      {"rewritten whole through a temporary file", "",
       [](const std::string& path, const std::string& dir) {
         rewrite(dir + "/tmp", line("a", true) + "\n" + line("b", true) + "\n" + line("c", true));
         std::filesystem::rename(dir + "/tmp", path);
       },
       3},
      {"moved away, a new file shorter than the offset in its place",
       line("b", true) + "\n",
       [](const std::string& path, const std::string& dir) {
         std::filesystem::rename(path, dir + "/old.jsonl");
         rewrite(path, "{}\n");
       },
       2},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    WatchedResults watched;
    auto& [dir, cursor, monitor, decision] = watched;
    append(cursor.path, line("a", true) + "\n");
    read_new_result_lines(cursor, monitor, decision, false);
    ASSERT_EQ(decision.candidate_trials, 1u);
    append(cursor.path, row.appended);
    row.then(cursor.path, dir.path().string());
    read_new_result_lines(cursor, monitor, decision, true);
    EXPECT_EQ(decision.candidate_trials, row.trials);
    EXPECT_FALSE(results_read_failure(cursor).has_value());
  }
}

// A writer that keeps its file open, as an evaluation does, and writes each line whole.
struct HeldWriter {
  explicit HeldWriter(const std::string& path) : out(path, std::ios::binary | std::ios::app) {}
  void write(std::string_view bytes) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
  }
  std::ofstream out;
};

// An evaluation that moves its results file away (to an archive folder) and leaves a new empty
// file at the path, going on to write through the file it holds open: every line it writes
// counts, the old file read to its end at every read, the new one at the path as well.
TEST(WatchResults, AFileMovedAwayIsReadOnWhileANewFileHoldsItsPlace) {
  WatchedResults watched;
  auto& [dir, cursor, monitor, decision] = watched;
  HeldWriter evaluation(cursor.path);
  evaluation.write(line("a", true) + "\n");
  read_new_result_lines(cursor, monitor, decision, false);
  std::filesystem::create_directory(dir / "archive");
  std::filesystem::rename(cursor.path, dir / "archive/results.jsonl");
  rewrite(cursor.path, "");
  read_new_result_lines(cursor, monitor, decision, false);
  evaluation.write(line("b", true) + "\n" + line("c", true) + "\n");
  read_new_result_lines(cursor, monitor, decision, false);
  EXPECT_EQ(decision.candidate_trials, 3u);
  evaluation.write(line("d", true) + "\n" + line("e", true) + "\n" + line("f", true) + "\n" +
                   line("g", true));
  read_new_result_lines(cursor, monitor, decision, true);
  EXPECT_EQ(decision.candidate_trials, 7u);
  EXPECT_FALSE(results_read_failure(cursor).has_value());
}

// Another file that takes the path (a results file moved away and a new one begun, a link
// turned to a new shard) is read from its start, once the old one is read to its end: the old
// one's rest first, its unterminated last line too at the final read, then the new one's lines.
// The old one stays held, read on as the evaluation writes to it.
TEST(WatchResults, ANewFileAtThePathIsReadFromItsStartAfterTheOldOnesRest) {
  const std::string shard = line("d", true, "shard") + "\n" + line("e", true) + "\n";
  const struct {
    const char* what;
    bool link = false;            // the path is a link to the file written
    std::string next;             // the new file at the path
    std::uint64_t trials;         // after the final read
    std::vector<std::string> uncounted;  // in the order read
  } cases[] = {
      {"moved away, a new file of as many bytes", false,
       line("x", true) + "\n" + line("y", true, "shard") + "\n" + line("z", true) + "\n", 4,
       {"rest", "tail", "shard"}},
      {"moved away, a longer new file", false,
       line("a-longer-task", true, "shard") + "\n" + line("b-longer-task", true) + "\n" +
           line("c-longer-task", true) + "\n",
       4, {"rest", "tail", "shard"}},
      {"a link turned to a new shard", true, shard, 3, {"rest", "tail", "shard"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WatchedResults watched;
    auto& [dir, cursor, monitor, decision] = watched;
    const std::string first = c.link ? dir / "shard-1.jsonl" : cursor.path;
    if (c.link) std::filesystem::create_symlink("shard-1.jsonl", cursor.path);
    HeldWriter evaluation(first);
    evaluation.write(line("a", true) + "\n" + line("b", true) + "\n");
    read_new_result_lines(cursor, monitor, decision, false);
    ASSERT_EQ(decision.candidate_trials, 2u);
    if (c.link) {
      rewrite(dir / "shard-2.jsonl", c.next);
      std::filesystem::create_symlink("shard-2.jsonl", dir / "new-link");
      std::filesystem::rename(dir / "new-link", cursor.path);
    } else {
      std::filesystem::rename(cursor.path, dir / "old.jsonl");
      rewrite(cursor.path, c.next);
    }
    evaluation.write(line("c", true, "rest") + "\n" + line("t", true, "tail"));
    read_new_result_lines(cursor, monitor, decision, true);
    EXPECT_EQ(decision.candidate_trials, c.trials);
    EXPECT_EQ(cursor.uncounted_configs, c.uncounted);
    EXPECT_EQ(cursor.unparsed_lines, 0u);
  }
}

// The descriptors of the process end at the lowest one free now, until it goes.
class NoDescriptorLeft {
 public:
  NoDescriptorLeft() {
    ::getrlimit(RLIMIT_NOFILE, &before_);
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit lowered = before_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~NoDescriptorLeft() { ::setrlimit(RLIMIT_NOFILE, &before_); }
  NoDescriptorLeft(const NoDescriptorLeft&) = delete;
  NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

 private:
  rlimit before_{};
};

// A new file at the path that cannot be opened (every earlier file holds a descriptor, and an
// evaluation that turns a link to a new shard for each task may use them all up) is told by the
// final read, where its trials went uncounted in silence.
TEST(WatchResults, ANewFileThatCannotBeOpenedIsTold) {
  WatchedResults watched;
  auto& [dir, cursor, monitor, decision] = watched;
  append(cursor.path, line("a", true) + "\n");
  read_new_result_lines(cursor, monitor, decision, false);
  std::filesystem::rename(cursor.path, dir / "old.jsonl");
  append(cursor.path, line("b", true) + "\n");
  {
    NoDescriptorLeft limit;
    read_new_result_lines(cursor, monitor, decision, true);
  }
  EXPECT_EQ(decision.candidate_trials, 1u);
  ASSERT_TRUE(results_read_failure(cursor).has_value());
  EXPECT_EQ(results_read_failure(cursor)->message, "Too many open files");
  // Once it can be opened, it is read as any new file.
  read_new_result_lines(cursor, monitor, decision, true);
  EXPECT_EQ(decision.candidate_trials, 2u);
  EXPECT_FALSE(results_read_failure(cursor).has_value());
}

// A file written anew at the path that so far holds only the start of the bytes read of the old
// one is not read until it tells what it is: a rewrite that keeps those bytes is read on from
// where the old one ended, and the old one is let go.
TEST(WatchResults, ANewFileThatKeepsTheBytesReadIsReadOnFromThere) {
  WatchedResults watched;
  auto& [dir, cursor, monitor, decision] = watched;
  const std::string two = line("a", true) + "\n" + line("b", true) + "\n";
  append(cursor.path, two);
  read_new_result_lines(cursor, monitor, decision, false);
  std::filesystem::remove(cursor.path);
  append(cursor.path, two.substr(0, 70));
  read_new_result_lines(cursor, monitor, decision, false);
  EXPECT_EQ(decision.candidate_trials, 2u);
  append(cursor.path, two.substr(70) + line("c", true) + "\n");
  read_new_result_lines(cursor, monitor, decision, false);
  EXPECT_EQ(decision.candidate_trials, 3u);
  EXPECT_TRUE(cursor.earlier_files.empty());
  append(cursor.path, line("d", true) + "\n");
  read_new_result_lines(cursor, monitor, decision, true);
  EXPECT_EQ(decision.candidate_trials, 4u);
}

TEST(WatchResults, AFileRewrittenShorterIsNotReadAgain) {
  const std::string first = line("a", true) + "\n" + line("b", true) + "\n";
  // The same length as `first` up to its last byte, then one more line.
  const std::string longer = line("x", true) + "\n" + line("y", true) + "\n" + line("z", true) + "\n";
  run_steps({
      {"two lines", first, false, 2},
      {"rewritten with one line", line("q", true) + "\n", false, 2, true},
      {"rewritten past the old end", longer, false, 3, true},
  });
}

TEST(WatchResults, DecisionStaysWhenNothingIsReadAndLatchesAfterAStop) {
  testing::TempDir dir;
  ResultsFileCursor cursor{.path = dir / "results.jsonl"};
  EarlyStopMonitor monitor = spend_monitor(1.0);
  EarlyStopDecision decision;
  decision.message = "as it was";
  read_new_result_lines(cursor, monitor, decision, true);  // no file
  EXPECT_EQ(decision.message, "as it was");
  append(cursor.path, "\n\n");
  read_new_result_lines(cursor, monitor, decision, true);  // no trial
  EXPECT_EQ(decision.message, "as it was");

  // 0.5 a line: the second line reaches the budget; the lines after it are read but not counted.
  append(cursor.path, line("a", true) + "\n" + line("b", true) + "\n" + line("c", false) + "\n");
  read_new_result_lines(cursor, monitor, decision, false);
  EXPECT_EQ(decision.action, EarlyStopAction::STOP_BUDGET_EXCEEDED);
  EXPECT_EQ(decision.candidate_trials, 2u);
  decision.message = "stale";
  append(cursor.path, line("d", true) + "\n");
  read_new_result_lines(cursor, monitor, decision, false);
  EXPECT_EQ(decision.candidate_trials, 2u);
  EXPECT_EQ(decision.message, "Eval spend reached the $1.00 budget after 2 trials ($1.0000).");
}

// After the first line, a line that holds no trial (a heartbeat, a log object, {}, a JSON text,
// null, an array) is skipped as one that does not parse; read as trials of defaults, it would
// count as a failed trial of the candidate when the trials name no configuration, or be noted
// as one of another configuration.
TEST(WatchResults, LinesThatHoldNoTrialAreSkipped) {
  const std::string strays =
      "{\"event\":\"heartbeat\"}\n{}\n{\"level\":\"info\",\"msg\":\"retrying\"}\n\"note\"\n"
      "null\n42\n[]\n[{\"taskId\":\"x\"}]\n";
  const struct {
    const char* what;
    InputFormat format;
    std::string trial;  // a line of one trial, task "t" and config "c" where the format names them
  } cases[] = {
      {"native, no configId", InputFormat::auto_detect, R"({"taskId":"t","passed":true})"},
      {"native, asked for", InputFormat::quarvel, R"({"taskId":"t","passed":true})"},
      {"promptfoo", InputFormat::promptfoo, R"({"provider":"c","success":true,"testIdx":1})"},
      {"LangSmith", InputFormat::langsmith, R"({"run_type":"chain","name":"c","id":"r"})"},
      {"LangSmith, detected", InputFormat::auto_detect, R"({"run_type":"chain","name":"c"})"},
      {"Braintrust", InputFormat::braintrust, R"({"model":"c","scores":{"passed":true}})"},
      {"DeepEval", InputFormat::deepeval, R"({"model":"c","name":"t","success":true})"},
      {"OpenTelemetry", InputFormat::opentelemetry, R"({"traceId":"t","name":"c"})"},
      {"OpenTelemetry, a flat span", InputFormat::opentelemetry,
       R"({"gen_ai.request.model":"c","cost_usd":0.5})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WatchedResults watched(c.format);
    auto& [dir, cursor, monitor, decision] = watched;
    append(cursor.path, c.trial + "\n" + strays + c.trial + "\n" + strays);
    read_new_result_lines(cursor, monitor, decision, true);
    EXPECT_FALSE(cursor.refusal.has_value());
    EXPECT_EQ(decision.candidate_trials, 2u);
    EXPECT_EQ(cursor.uncounted_configs, std::vector<std::string>{});
  }
}

// A line that holds an array of trials (a batch written with one json.dumps a line) counts each
// of them, as the first line too; "[1], [2]" and an array of records that hold no trial stay
// lines without a trial.
TEST(WatchResults, ALineHoldingAnArrayCountsItsTrials) {
  WatchedResults watched;
  auto& [dir, cursor, monitor, decision] = watched;
  monitor = spend_monitor(5);
  decision = decide_early_stop(monitor);
  const std::string trial = R"({"configId":"c","passed":false,"costUsd":2})";
  rewrite(cursor.path, "[" + trial + "," + trial + "]\n[1], [2]\n[{\"taskId\":\"x\"}]\n [ " +
                           trial + " ] \n");
  read_new_result_lines(cursor, monitor, decision, false);
  EXPECT_FALSE(cursor.refusal.has_value());
  EXPECT_EQ(cursor.unparsed_lines, 0u);
  EXPECT_EQ(decision.candidate_trials, 3u);
  EXPECT_EQ(decision.action, EarlyStopAction::STOP_BUDGET_EXCEEDED);  // $6 past the $5 budget
}

// Later lines that name a trial's model or cost but neither its configuration nor its outcome
// are stray lines: the candidate stays the first trial's configuration, and the spend counts
// only its trials.
TEST(WatchResults, LogLinesThatNameAModelAreNoTrials) {
  WatchedResults watched;
  auto& [dir, cursor, monitor, decision] = watched;
  monitor = spend_monitor(5);
  decision = decide_early_stop(monitor);
  std::string text;
  for (int i = 0; i < 6; ++i) {
    text += R"({"level":"info","msg":"loading model","model":"gpt-4o","costUsd":9})" "\n";
    text += R"({"configId":"c","taskId":"t)" + std::to_string(i) + R"(","passed":true,"costUsd":3})" "\n";
  }
  rewrite(cursor.path, R"({"configId":"c","taskId":"t","passed":true,"costUsd":3})" "\n" + text);
  read_new_result_lines(cursor, monitor, decision, true);
  EXPECT_FALSE(cursor.refusal.has_value());
  EXPECT_EQ(monitor.options().candidate_config_id, std::optional<std::string>("c"));
  EXPECT_EQ(decision.action, EarlyStopAction::STOP_BUDGET_EXCEEDED);
  EXPECT_EQ(decision.candidate_trials, 2u);  // $6 past the $5 budget
  EXPECT_EQ(cursor.uncounted_configs, std::vector<std::string>{});
}

// The records other tools write one a line count as the trials they are: promptfoo's results
// with their cost, in auto; LangSmith runs, a child run before its parent skipped (its parent's
// line holds the trial), never taken for the line that tells the file holds no trial;
// collector batches of spans with --format opentelemetry.
TEST(WatchResults, RecordsOfOtherToolsOneALine) {
  const std::string promptfoo =
      R"({"id":"r","prompt":{"raw":"hi","label":"p"},"provider":"openai:gpt-4o","success":true,)"
      R"("cost":0.5,"testIdx":0})" "\n";
  const auto run = [](int i, bool child) {
    return std::string(R"({"id":")") + (child ? "c" : "p") + std::to_string(i) +
           R"(","run_type":)" + (child ? R"("llm","parent_run_id":"p)" + std::to_string(i) + "\","
                                       : R"("chain",)") +
           R"("name":"agent","status":"success","total_cost":0.25,)"
           R"("extra":{"metadata":{"ls_model_name":"gpt-4o"}}})" "\n";
  };
  const std::string batch =
      R"({"resourceSpans":[{"scopeSpans":[{"spans":[{"traceId":"t","spanId":"s","name":"chat",)"
      R"("attributes":{"gen_ai.request.model":"gpt-4o","gen_ai.usage.cost":0.5}}]}]}]})" "\n";
  std::string runs;
  for (int i = 0; i < 3; ++i) runs += run(i, true) + run(i, false);
  const struct {
    const char* what;
    InputFormat format;
    std::string bytes;
    std::uint64_t trials;
    double spend;
  } cases[] = {
      {"promptfoo results, detected", InputFormat::auto_detect, promptfoo + promptfoo, 2, 1.0},
      {"promptfoo results", InputFormat::promptfoo, promptfoo + promptfoo, 2, 1.0},
      {"LangSmith runs, each child first, detected", InputFormat::auto_detect, runs, 3, 0.75},
      {"LangSmith runs, each child first", InputFormat::langsmith, runs, 3, 0.75},
      {"collector batches", InputFormat::opentelemetry, batch + batch, 2, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WatchedResults watched(c.format);
    auto& [dir, cursor, monitor, decision] = watched;
    append(cursor.path, c.bytes);
    read_new_result_lines(cursor, monitor, decision, true);
    ASSERT_FALSE(cursor.refusal.has_value()) << cursor.refusal->message;
    EXPECT_EQ(decision.candidate_trials, c.trials);
    EXPECT_DOUBLE_EQ(decision.candidate_spend_usd, c.spend);
  }
}

// A collector exports a trace's LLM spans, which end first, a batch before its root span: a trace
// counts once its root has come, with the cost of all its spans; the final read counts a trace
// whose root never came as the whole file's reading does (its first span standing for the root).
TEST(WatchResults, CollectorBatchesCountATraceOnceItsRootHasCome) {
  const auto batch = [](const std::string& spans) {
    return R"({"resourceSpans":[{"scopeSpans":[{"spans":[)" + spans + "]}]}]}\n";
  };
  const auto llm = [&](int i) {
    const std::string t = std::to_string(i);
    std::string spans;
    for (const char* id : {"a", "b"}) {
      if (!spans.empty()) spans += ",";
      spans += R"({"traceId":"t)" + t + R"(","spanId":")" + id + t + R"(","parentSpanId":"r)" + t +
               R"(","name":"chat","attributes":{"gen_ai.request.model":"gpt-4o",)"
               R"("gen_ai.usage.cost":1}})";
    }
    return batch(spans);
  };
  const auto root = [&](int i) {
    const std::string t = std::to_string(i);
    return batch(R"({"traceId":"t)" + t + R"(","spanId":"r)" + t + R"(","name":"agent-run"})");
  };
  for (InputFormat format : {InputFormat::auto_detect, InputFormat::opentelemetry}) {
    SCOPED_TRACE(to_string(format));
    WatchedResults watched(format);
    auto& [dir, cursor, monitor, decision] = watched;
    const struct {
      std::string bytes;
      bool final;
      std::uint64_t trials;
      double spend;
    } steps[] = {
        {llm(0), false, 0, 0},
        {root(0), false, 1, 2},
        {llm(1) + root(1) + llm(2), false, 2, 4},
        {root(2) + llm(3), false, 3, 6},
        {"", true, 3, 6},
    };
    for (const auto& step : steps) {
      append(cursor.path, step.bytes);
      read_new_result_lines(cursor, monitor, decision, step.final);
      ASSERT_FALSE(cursor.refusal.has_value()) << cursor.refusal->message;
      EXPECT_EQ(decision.candidate_trials, step.trials);
      EXPECT_DOUBLE_EQ(decision.candidate_spend_usd, step.spend);
    }
    EXPECT_EQ(monitor.options().candidate_config_id, std::optional<std::string>("agent-run"));
    EXPECT_EQ(cursor.uncounted_configs, std::vector<std::string>{"chat"});
  }
}

// Traces whose roots come on one line are counted in the order their first spans came, a span
// without a trace id at once; many traces whose root never comes wait for the final read.
TEST(WatchResults, TracesCompletedTogetherCountInTheOrderTheirSpansCame) {
  const auto span = [](const std::string& trace, const std::string& id, const char* parent,
                       const char* name) {
    std::string text = "{";
    if (!trace.empty()) text += R"("traceId":")" + trace + R"(",)";
    text += R"("spanId":")" + id + R"(",)";
    if (parent != nullptr) text += R"("parentSpanId":")" + std::string(parent) + R"(",)";
    return text + R"("name":")" + name +
           R"(","attributes":{"gen_ai.request.model":"gpt-4o","gen_ai.usage.cost":1}})";
  };
  WatchedResults watched(InputFormat::opentelemetry);
  auto& [dir, cursor, monitor, decision] = watched;
  std::string lines;
  for (int i = 0; i < 500; ++i) {
    lines += span("open" + std::to_string(i), "s" + std::to_string(i), "elsewhere", "open") + "\n";
  }
  lines += span("t1", "a1", "r1", "chat") + "\n" + span("t2", "a2", "r2", "chat") + "\n";
  append(cursor.path, lines);
  read_new_result_lines(cursor, monitor, decision, false);
  EXPECT_EQ(decision.candidate_trials, 0u);
  // The second trace's root comes first on the line: the first trace still counts first.
  append(cursor.path, "[" + span("t2", "r2", nullptr, "second") + "," +
                          span("t1", "r1", nullptr, "first") + "," + span("", "x", nullptr, "loose") +
                          "]\n");
  read_new_result_lines(cursor, monitor, decision, false);
  EXPECT_EQ(monitor.options().candidate_config_id, std::optional<std::string>("first"));
  EXPECT_EQ(cursor.uncounted_configs, (std::vector<std::string>{"second", "loose"}));
  EXPECT_EQ(decision.candidate_trials, 1u);
  EXPECT_DOUBLE_EQ(decision.candidate_spend_usd, 2);
  read_new_result_lines(cursor, monitor, decision, true);
  EXPECT_EQ(cursor.uncounted_configs, (std::vector<std::string>{"second", "loose", "open"}));
  EXPECT_EQ(decision.candidate_trials, 1u);
}

TEST(WatchResults, LinesInTheGivenFormat) {
  testing::TempDir dir;
  ResultsFileCursor cursor{.path = dir / "results.jsonl", .format = InputFormat::quarvel};
  EarlyStopMonitor monitor = spend_monitor(1000);
  EarlyStopDecision decision = decide_early_stop(monitor);
  // One line may hold several trials: it is read as the array "[" + line + "]".
  append(cursor.path, line("a", true) + ", " + line("b", false) + "\n");
  read_new_result_lines(cursor, monitor, decision, false);
  EXPECT_EQ(decision.candidate_trials, 2u);
  EXPECT_EQ(cursor.text.pending, "");
  EXPECT_EQ(cursor.text.offset, line("a", true).size() + 2 + line("b", false).size() + 1);
}

// One read on another thread, which must end without a writer of the FIFO. Should it wait for
// one, a writer that comes and goes 5 s later ends the wait, and the read counts as not done.
bool read_ends_by_itself(ResultsFileCursor& cursor, EarlyStopMonitor& monitor,
                         EarlyStopDecision& decision, bool final) {
  std::future<void> read = std::async(std::launch::async, [&] {
    read_new_result_lines(cursor, monitor, decision, final);
  });
  if (read.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
  ::close(::open(cursor.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  read.wait();
  return false;
}

void write_to(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The results FIFO of a followed command, in a folder of its own, and a monitor that stops once
// `budget` is spent.
struct FollowedFifo {
  testing::TempDir dir;
  ResultsFileCursor cursor{.path = dir / "results.fifo", .never_wait = true};
  EarlyStopMonitor monitor;
  EarlyStopDecision decision;

  explicit FollowedFifo(double budget)
      : monitor(spend_monitor(budget)), decision(decide_early_stop(monitor)) {
    EXPECT_EQ(::mkfifo(cursor.path.c_str(), 0600), 0);
  }
};

TEST(WatchResults, AFollowedCommandsFifoIsReadAsFarAsWrittenWithoutWaiting) {
  FollowedFifo at(1000);
  auto& [dir, cursor, monitor, decision] = at;

  ASSERT_TRUE(read_ends_by_itself(cursor, monitor, decision, false)) << "no writer yet";
  // The FIFO is held open between reads: a writer opens it without waiting and never finds it
  // without a reader.
  const int writer = ::open(cursor.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0) << "the FIFO was not held open for reading";
  ASSERT_TRUE(read_ends_by_itself(cursor, monitor, decision, false)) << "nothing written yet";
  EXPECT_EQ(decision.candidate_trials, 0u);

  write_to(writer, line("a", true) + "\n" + R"({"configId":"cand","taskId":"b",)");
  ASSERT_TRUE(read_ends_by_itself(cursor, monitor, decision, false)) << "a line and a half";
  EXPECT_EQ(decision.candidate_trials, 1u);
  write_to(writer, R"("passed":false,"costUsd":0.5})" "\n" + line("c", true));
  ::close(writer);
  ASSERT_TRUE(read_ends_by_itself(cursor, monitor, decision, false)) << "the writer has gone";
  EXPECT_EQ(decision.candidate_trials, 2u);
  ASSERT_TRUE(read_ends_by_itself(cursor, monitor, decision, true)) << "the final read";
  EXPECT_EQ(decision.candidate_trials, 3u);
}

TEST(WatchResults, ADrainedFifoNeverKeepsItsWriterWaitingAndIsReadAtTheNextRead) {
  FollowedFifo at(1e6);
  auto& [dir, cursor, monitor, decision] = at;

  // Held open before any read: the writer's open does not wait.
  drain_results_fifo(cursor);
  const int writer = ::open(cursor.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0) << "the FIFO was not held open before the first read";
  // Far more than a pipe holds, with no read between: each drain makes room.
  constexpr int kLines = 3000;
  for (int i = 0; i < kLines; ++i) {
    const std::string text = line("t", true) + "\n";
    ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()))
        << "line " << i << ": the pipe was full";
    if (i % 100 == 99) drain_results_fifo(cursor);
  }
  ::close(writer);
  EXPECT_EQ(decision.candidate_trials, 0u) << "a drain only takes bytes; the reads decide";
  read_new_result_lines(cursor, monitor, decision, /*final=*/true);
  EXPECT_EQ(decision.candidate_trials, static_cast<std::uint64_t>(kLines));
}

// Without never_wait (one-shot), a FIFO or a pipe is read as a regular file is, to its end,
// however much its writer sends: the writer never finds it without a reader. An unterminated
// last line counts as it would in a regular file.
TEST(WatchResults, WithoutNeverWaitAFifoIsReadToItsEnd) {
  testing::TempDir dir;
  ResultsFileCursor cursor{.path = dir / "results.fifo"};
  ASSERT_EQ(::mkfifo(cursor.path.c_str(), 0600), 0);
  EarlyStopMonitor monitor = spend_monitor(1e6);
  EarlyStopDecision decision = decide_early_stop(monitor);
  constexpr int kLines = 3000;  // far more than a pipe holds
  std::string sent;
  for (int i = 0; i < kLines; ++i) sent += line("t", true) + "\n";
  sent += line("u", true);
  bool all_sent = false;
  std::thread writer([&] {
    detail::SigpipeGuard guard;  // a reader that left gives EPIPE
    const int fd = ::open(cursor.path.c_str(), O_WRONLY | O_CLOEXEC);
    std::string_view left = sent;
    while (fd >= 0 && !left.empty()) {
      const ssize_t n = ::write(fd, left.data(), left.size());
      if (n <= 0) break;
      left.remove_prefix(static_cast<std::size_t>(n));
    }
    all_sent = left.empty();
    ::close(fd);
  });
  read_new_result_lines(cursor, monitor, decision, /*final=*/false);
  writer.join();
  EXPECT_TRUE(all_sent);
  EXPECT_EQ(decision.candidate_trials, static_cast<std::uint64_t>(kLines));
  EXPECT_EQ(cursor.text.pending, line("u", true));
  EXPECT_EQ(cursor.text.offset, sent.size());
}

TEST(WatchStatus, CompleteOnlyForACleanRunThatWasNotStopped) {
  struct Case {
    EarlyStopAction action;
    bool exited_by_itself;
    int exit_code;
    bool complete;
  } cases[] = {
      {EarlyStopAction::CONTINUE, true, 0, true},
      {EarlyStopAction::CONTINUE, true, 2, false},
      {EarlyStopAction::CONTINUE, false, 0, false},  // one-shot, not started, or terminated
      {EarlyStopAction::STOP_BETTER_THAN_BASELINE, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exit_code);
    const JsonValue status =
        watch_status_json(7, c.action, c.exited_by_itself, c.exit_code, "2025-03-09T14:05:07.250Z");
    EXPECT_EQ(to_json_text(status, false),
              std::string(R"({"complete":)") + (c.complete ? "true" : "false") + R"(,"action":")" +
                  std::string(to_string(c.action)) +
                  R"(","candidateTrials":7,"finishedAt":"2025-03-09T14:05:07.250Z"})");
  }
}

TEST(WatchStatus, WritesPrettyTextAndReportsAFolderThatIsMissing) {
  testing::TempDir dir;
  EXPECT_TRUE(write_watch_status_file(std::nullopt, 1, EarlyStopAction::CONTINUE, true, 0).ok());

  const std::string path = dir / "status.json";
  dir.write("status.json", "an older, longer status file that is replaced whole");
  ASSERT_TRUE(write_watch_status_file(path, 3, EarlyStopAction::STOP_WORSE_THAN_BASELINE, false, 0).ok());
  Result<std::string> text = read_file(path);
  ASSERT_TRUE(text.ok());
  const std::string head =
      "{\n  \"complete\": false,\n  \"action\": \"STOP_WORSE_THAN_BASELINE\",\n"
      "  \"candidateTrials\": 3,\n  \"finishedAt\": \"";
  EXPECT_EQ(text->substr(0, head.size()), head);
  EXPECT_EQ(text->size(), head.size() + std::string("2025-03-09T14:05:07.250Z\"\n}\n").size());
  EXPECT_EQ(text->substr(text->size() - 5), "Z\"\n}\n");

  const std::string missing = dir / "no/such/folder/status.json";
  Result<void> failed = write_watch_status_file(missing, 3, EarlyStopAction::CONTINUE, true, 0);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message,
            "Could not write status file " + missing + ": No such file or directory");
}

}  // namespace
}  // namespace quarvel
