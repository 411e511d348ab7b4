// Expanding files, directories and wildcard patterns into the list of files to read.
#include "importers/path_expansion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quarvel {
namespace {

using Paths = std::vector<std::string>;
using testing::ScopedWorkingDirectory;
using testing::TempDir;

TEST(MatchWildcard, MatchesWholeNamesByCharacter) {
  const struct {
    const char* name;
    const char* component;
    bool expected;
  } cases[] = {
      {"run.json", "*.json", true},
      {"run.json", "*.JSON", false},  // case-sensitive
      {"run.json", "run.json", true},
      {"run.json", "run", false},     // the whole name must match
      {"run.json", "*.js", false},
      {"a", "?", true},
      {"ab", "?", false},
      {"", "*", true},
      {"", "?", false},
      {"", "", true},
      {"a", "", false},
      {"abc", "a*c", true},
      {"abbc", "a*b*c", true},
      {"abcbd", "a*b?", true},        // the "*" gives back what it took
      {"abcbd", "a*b", false},
      {"aaa", "a**a", true},
      {"x", "***", true},
      {"a*b", "a*b", true},           // no escapes: "*" still matches itself
      {"[ab]", "[ab]", true},         // no character classes
      {"a", "[ab]", false},
      // Characters, not bytes.
      {"\xC3\xA9.json", "?.json", true},
      {"\xE6\x97\xA5\xE6\x9C\xAC.csv", "??.csv", true},
      {"\xF0\x9F\x98\x80", "?", true},
      {"\xC3\xA9", "??", false},
      {"\xFF.json", "?.json", true},  // a byte that is no UTF-8 counts as one character
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.name) + " ~ " + row.component);
    EXPECT_EQ(match_wildcard(row.name, row.component), row.expected);
  }
}

TEST(ComparePaths, OrdersComponentByComponent) {
  const struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"runs/a/x", "runs/a-b/y", -1},  // "a" < "a-b", although "/" > "-"
      {"runs/a-b/y", "runs/a/x", 1},
      {"a", "a/b", -1},                // a prefix comes first
      {"a//b", "a/b", 0},              // repeated separators count once
      {"a/./b", "a/b", 0},             // an inner "." is dropped
      {"a/", "a", 0},
      {"./a", "a", -1},                // a leading "." is a component
      {"B", "a", -1},                  // bytes, not letters
      {"\xC3\xA9", "z", 1},            // bytes compare unsigned
      {"/a", "a", -1},                 // the root is a component, "/"
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
    EXPECT_EQ(compare_paths(row.a, row.b), row.expected);
  }
}

TEST(LowercaseExtension, TakesTheTextAfterTheLastDotOfTheName) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.json", "json"},      {"runs/a.JSONL", "jsonl"}, {"a.tar.CSV", "csv"},
      {".json", ""},           {"runs/.json", ""},        {".hidden.json", "json"},
      {"..json", "json"},      {"a.", ""},                {"noext", ""},
      {"dir.d/file", ""},      {"dir.d/", ""},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(lowercase_extension(path), expected);
  }
}

// The fixture every expansion test runs in, as the working directory.
class ExpandInputPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"top.json", "runs/b.json", "runs/a.JSON", "runs/notes.txt",
                             "runs/.json", "runs/.hidden.json", "runs/x.jsonl", "runs/y.csv",
                             "runs/z.json.bak", "runs/sub/c.json", "runs/a-b/y.json",
                             "runs/a/x.json", "runs/.git/d.json", "runs/dir.json/e.json",
                             "only_txt/a.txt", "star*/s.json"}) {
      root_.write(file, "[]");
    }
    std::filesystem::create_directory_symlink("sub", root_.path() / "runs/link");
    std::filesystem::create_symlink("sub/c.json", root_.path() / "runs/linkfile.json");
    std::filesystem::create_symlink("missing.json", root_.path() / "runs/dangling.json");
    cwd_.emplace(root_.path());
  }
  void TearDown() override { cwd_.reset(); }

  static Paths expand(const Paths& inputs) {
    Result<Paths> paths = expand_input_paths(inputs);
    EXPECT_TRUE(paths.ok()) << paths.error().message;
    return paths.ok() ? *paths : Paths{};
  }
  static std::string failure(const Paths& inputs) {
    Result<Paths> paths = expand_input_paths(inputs);
    EXPECT_FALSE(paths.ok());
    return paths.ok() ? "" : paths.error().message;
  }

  TempDir root_;
  std::optional<ScopedWorkingDirectory> cwd_;
};

TEST_F(ExpandInputPaths, ListsADirectorysOwnEvaluationFiles) {
  // Not recursive; extension lower-cased; ".json" alone has no extension; hidden names kept;
  // links followed to regular files; a directory named like a file is skipped.
  const Paths expected = {"runs/.hidden.json", "runs/a.JSON",  "runs/b.json",
                          "runs/linkfile.json", "runs/x.jsonl", "runs/y.csv"};
  EXPECT_EQ(expand({"runs"}), expected);
  EXPECT_EQ(expand({"runs/"}), expected);
  EXPECT_EQ(expand({"runs/sub"}), Paths{"runs/sub/c.json"});
  // A directory whose name holds a wildcard character is still a directory.
  EXPECT_EQ(expand({"star*"}), Paths{"star*/s.json"});
}

TEST_F(ExpandInputPaths, ExpandsPatterns) {
  const struct {
    const char* pattern;
    Paths expected;
  } cases[] = {
      {"runs/*.json", {"runs/b.json", "runs/linkfile.json"}},
      {"runs/.*.json", {"runs/.hidden.json"}},
      {"runs/*.JSON", {"runs/a.JSON"}},
      {"runs/?.json", {"runs/b.json"}},
      // No extension filter; directories and missing link targets drop out.
      {"runs/*",
       {"runs/a.JSON", "runs/b.json", "runs/linkfile.json", "runs/notes.txt", "runs/x.jsonl",
        "runs/y.csv", "runs/z.json.bak"}},
      // "**" enters subdirectories at any depth, except hidden ones and directory links.
      {"runs/**/*.json",
       {"runs/a/x.json", "runs/a-b/y.json", "runs/b.json", "runs/dir.json/e.json",
        "runs/linkfile.json", "runs/sub/c.json"}},
      // Duplicates within one pattern are removed.
      {"runs/**/**/*.json",
       {"runs/a/x.json", "runs/a-b/y.json", "runs/b.json", "runs/dir.json/e.json",
        "runs/linkfile.json", "runs/sub/c.json"}},
      // From the current directory: subdirectories are reached through ".".
      {"**/*.json",
       {"./runs/a/x.json", "./runs/a-b/y.json", "./runs/b.json", "./runs/dir.json/e.json",
        "./runs/linkfile.json", "./runs/sub/c.json", "./star*/s.json", "top.json"}},
      {"*.json", {"top.json"}},
      {"runs/a*/*", {"runs/a/x.json", "runs/a-b/y.json"}},
      {"runs/s?b/../b.json", {"runs/sub/../b.json"}},
      {"./runs/b.j?on", {"./runs/b.json"}},
      {"runs//./b.j?on", {"runs/b.json"}},
      {"runs/.git/*", {"runs/.git/d.json"}},  // a literal component is taken as given
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.pattern);
    EXPECT_EQ(expand({row.pattern}), row.expected);
  }
  std::string absolute = (root_.path() / "runs/*.csv").string();
  EXPECT_EQ(expand({absolute}), Paths{(root_.path() / "runs/y.csv").string()});
}

TEST_F(ExpandInputPaths, KeepsInputOrderAndDuplicatesAcrossInputs) {
  EXPECT_EQ(expand({"runs/y.csv", "runs/b.json", "runs/b.*", "runs/sub", "runs/notes.txt"}),
            (Paths{"runs/y.csv", "runs/b.json", "runs/b.json", "runs/sub/c.json",
                   "runs/notes.txt"}));
}

TEST_F(ExpandInputPaths, FailsAtTheFirstBadInput) {
  using namespace std::string_literals;
  const struct {
    Paths inputs;
    std::string expected;
  } cases[] = {
      {{}, "No evaluation input files provided."},
      {{"missing.json"}, "File not found: missing.json"},
      {{"runs/b.json", "missing.json", "also-missing"}, "File not found: missing.json"},
      {{"runs/dangling.json"}, "File not found: runs/dangling.json"},
      {{"only_txt"},
       "Directory \"only_txt\" contains no .json, .jsonl, or .csv evaluation files."},
      {{"only_txt/"},
       "Directory \"only_txt/\" contains no .json, .jsonl, or .csv evaluation files."},
      {{"runs/*.yaml"}, "No files matched pattern \"runs/*.yaml\"."},
      {{"missing/*.json"}, "No files matched pattern \"missing/*.json\"."},
      {{"runs/**"}, "No files matched pattern \"runs/**\"."},
      {{"runs/b.json/*"}, "No files matched pattern \"runs/b.json/*\"."},
      // The system reads a path only up to a NUL byte: these must not reach runs/b.json,
      // runs or runs/*.json.
      {{"runs/b.json\0.txt"s}, "File not found: runs/b.json\0.txt"s},
      {{"runs\0"s}, "File not found: runs\0"s},
      {{"runs/*.json\0/x"s}, "No files matched pattern \"runs/*.json\0/x\"."s},
      {{"runs\0/*.json"s}, "No files matched pattern \"runs\0/*.json\"."s},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(failure(row.inputs), row.expected);
  }
}

// Each "**" walks below every candidate, so without care a chain of them reaches a deep
// directory once per way of splitting its depth among them: this pattern would take hours.
TEST_F(ExpandInputPaths, RepeatedDoubleStarsReachEachDirectoryOnce) {
  std::string deep = "chain";
  for (int depth = 0; depth < 30; ++depth) deep += "/d";
  root_.write(deep + "/leaf.json", "[]");
  EXPECT_EQ(expand({"chain/**/**/**/**/**/**/**/**/leaf.json"}), Paths{deep + "/leaf.json"});
  EXPECT_EQ(expand({"chain/**/d/**/d/**/*.json"}), Paths{deep + "/leaf.json"});
}

TEST_F(ExpandInputPaths, ReportsAnUnreadableDirectoryGivenDirectly) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  std::string locked = root_.mkdir("locked");
  root_.write("locked/inner/a.json", "[]");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  EXPECT_EQ(failure({"locked"}), "Could not read directory \"locked\": Permission denied");
  // Met during a pattern it is skipped silently.
  EXPECT_EQ(failure({"locked/*.json"}), "No files matched pattern \"locked/*.json\".");
  EXPECT_EQ(expand({"**/y.json"}), Paths{"./runs/a-b/y.json"});
  chmod(locked.c_str(), 0700);
}

// What an input would list once a file is written at a path, the file made or not: a status
// file that the reference takes in would be read back as a reference.
TEST_F(ExpandInputPaths, TellsWhetherAnInputTakesInAPath) {
  ::mkfifo("runs/status.fifo", 0600);
  // Links that a write follows to a file it makes: into the folder, through a chain whose
  // relative texts start from each link's folder, out of the folder, round in a loop.
  std::filesystem::create_symlink("runs/new.jsonl", "to-new.jsonl");
  std::filesystem::create_symlink("only_txt/hop.txt", "chain.txt");
  std::filesystem::create_symlink("../runs/new.csv", "only_txt/hop.txt");
  std::filesystem::create_symlink("only_txt/new.json", "to-elsewhere.json");
  std::filesystem::create_symlink("../only_txt/out.txt", "runs/out.json");
  std::filesystem::create_symlink("loop.json", "loop.json");
  const struct {
    const char* input;
    const char* path;
    bool expected;
  } cases[] = {
      {"runs", "runs/b.json", true},
      {"runs", "runs/new.jsonl", true},  // not made yet
      {"runs/", "./runs/../runs/new.CSV", true},
      {"runs", "runs/notes.txt", false},    // not an evaluation file
      {"runs", "runs/sub/new.json", false},  // a directory lists its own files only
      {"runs", "runs/status.fifo", false},   // written in place, never listed
      {"runs", "runs", false},
      {"runs/*.json", "runs/new.json", true},
      {"runs/*.json", "runs/new.jsonl", false},
      {"runs/*.json", "runs/.new.json", false},  // a hidden name needs a hidden component
      {"runs/.*.json", "runs/.new.json", true},
      {"*.json", "new.json", true},
      {"*.json", "runs/new.json", false},
      {"runs/**/*.json", "runs/sub/new.json", true},
      {"runs/**/*.json", "runs/new.json", true},
      {"runs/**/*.json", "runs/.git/new.json", false},  // ** skips hidden folders
      {"runs/*/x.json", "runs/a/x.json", true},
      {"runs/*/x.json", "runs/a/y.json", false},
      {"runs/**", "runs/new.json", false},  // lists folders, which are no files
      {"top.json", "top.json", false},      // a file is name_one_file's affair
      // A link: where the write lands counts, and so does every link on the way there.
      {"runs", "to-new.jsonl", true},
      {"runs/*.jsonl", "to-new.jsonl", true},
      {"runs/*.json", "to-new.jsonl", false},
      {"runs", "chain.txt", true},
      {"only_txt/*.txt", "chain.txt", true},  // a link on the way
      {"runs/m*.json", "runs/dangling.json", true},
      {"runs", "runs/out.json", true},  // listed once its target is a regular file
      {"runs", "to-elsewhere.json", false},
      {"*.json", "loop.json", false},  // no write follows a loop
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " takes in " + c.path);
    EXPECT_EQ(input_takes_in(c.input, c.path), c.expected);
  }
}

}  // namespace
}  // namespace quarvel
