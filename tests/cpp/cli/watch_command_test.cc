// The shell command line that `watch` builds from its command words, run by a real /bin/sh.
#include "cli/watch_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/child_process.h"

namespace quarvel {
namespace {

// What `printf '[%s]\n' ...` prints when the shell runs the line built from `words`.
std::string shell_output(const std::vector<std::string>& words) {
  ChildOptions options;
  options.argv = {"/bin/sh", "-c", shell_command_line(words)};
  options.stderr_mode = StdioMode::kInherit;
  Result<ChildOutput> out = run_child(options);
  EXPECT_TRUE(out.ok());
  if (!out.ok()) return "";
  EXPECT_TRUE(succeeded(out->status));
  return out->stdout_bytes;
}

TEST(WatchShellCommand, SeveralWordsReachTheProgramEachAsOneArgument) {
  // Words the shell would otherwise split, expand, glob, redirect or run.
  const std::vector<std::string> words = {
      "printf", "[%s]\\n", "a b", "it's", "$HOME", "", "-x", "\"q\"", "back\\slash",
      "*",      "x; touch pwned", "$(id)", "`id`", "> out", "tab\there", "line\nfeed", "'"};
  std::string expected;
  for (std::size_t i = 2; i < words.size(); ++i) expected += "[" + words[i] + "]\n";
  EXPECT_EQ(shell_output(words), expected);
}

TEST(WatchShellCommand, OneWordIsAWholeShellCommandLine) {
  EXPECT_EQ(shell_output({"cd / && printf '[%s]' \"$PWD\" two"}), "[/][two]");
}

}  // namespace
}  // namespace quarvel
