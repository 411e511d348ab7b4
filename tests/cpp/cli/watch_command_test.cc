// The shell command that `watch` builds from its command words, run by a real /bin/sh.
#include "cli/watch_command.h"

#include <gtest/gtest.h>

#include <csignal>

#include <string>
#include <vector>

#include "common/child_process.h"

namespace quarvel {
namespace {

// The shell running the command built from `words`, as `watch` runs it: in a group of its own.
Result<ChildOutput> run_shell(const std::vector<std::string>& words) {
  ChildOptions options;
  options.argv = shell_command_argv(words);
  options.stderr_mode = StdioMode::kInherit;
  options.new_process_group = true;
  return run_child(options);
}

// What `printf '[%s]\n' ...` prints when the shell runs the command built from `words`.
std::string shell_output(const std::vector<std::string>& words) {
  Result<ChildOutput> out = run_shell(words);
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

// Several words that name a program run it in the shell's place: a SIGTERM to the group reaches
// the program alone, and the status read is the program's own, 0 for one that catches it and
// exits 0. A shell left waiting for it would die of the signal. A builtin still runs in the shell.
TEST(WatchShellCommand, SeveralWordsRunTheProgramInTheShellsPlace) {
  const struct {
    std::vector<std::string> words;
    ExitStatus status;
  } cases[] = {
      {{"sh", "-c", "trap 'exit 0' TERM; kill -TERM 0; exit 5"}, {ExitStatus::Kind::kExited, 0}},
      {{"/bin/sh", "-c", "trap 'exit 7' TERM; kill -TERM 0; exit 5"},
       {ExitStatus::Kind::kExited, 7}},
      {{"sh", "-c", "kill -TERM 0; exit 5"}, {ExitStatus::Kind::kSignaled, SIGTERM}},
      {{"exit", "4"}, {ExitStatus::Kind::kExited, 4}},
      {{"no-such-program-of-quarvel", "x"}, {ExitStatus::Kind::kExited, 127}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.words.front() + " " + row.words.back());
    Result<ChildOutput> out = run_shell(row.words);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out->status, row.status);
  }
  // The program is the process that was started: the group's leader.
  EXPECT_EQ(shell_output({"sh", "-c", "[ $$ = $(cut -d' ' -f5 /proc/$$/stat) ] && echo leader"}),
            "leader\n");
  EXPECT_EQ(shell_output({"exec", "printf", "[%s]", "a b"}), "[a b]");
  EXPECT_EQ(shell_output({"cd", "/"}), "");
}

// The words are the shell's own arguments, not one text: a list longer in all than the system
// allows one argument (128 KiB) starts as the program would start without the shell.
TEST(WatchShellCommand, AListLongerThanOneArgumentStarts) {
  std::vector<std::string> words = {"sh", "-c", "echo $# \"$1\" \"${6000}\"", "sh"};
  std::size_t total = 0;
  for (int i = 1; i <= 6000; ++i) {
    words.push_back("tasks/task_" + std::to_string(100000 + i) + ".json");
    total += words.back().size() + 1;
  }
  ASSERT_GT(total, std::size_t{128 * 1024});
  EXPECT_EQ(shell_output(words), "6000 tasks/task_100001.json tasks/task_106000.json\n");
}

TEST(WatchShellCommand, OneWordIsAWholeShellCommandLine) {
  EXPECT_EQ(shell_output({"cd / && printf '[%s]' \"$PWD\" two"}), "[/][two]");
}

}  // namespace
}  // namespace quarvel
