#include "baselines/git_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "git_sandbox.h"

namespace quarvel {
namespace {

// git runs the alias body through its shell, which lets a test decide what git prints and how
// it exits.
std::vector<std::string> alias(const std::string& body, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-c", "alias.probe=!" + body, "probe"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(GitRunner, OutputIsTrimmedDecodedAndJudgedByTheExitCode) {
  testing::GitSandbox box;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"no output", alias("true"), true, ""},
      {"trailing line feed dropped, inner kept", alias("printf 'a\\nb\\n\\n'"), true, "a\nb"},
      {"white space around trimmed", alias("printf ' \\t x y \\r\\n'"), true, "x y"},
      {"warnings on stderr ignored", alias("echo out; echo warning >&2"), true, "out"},
      {"invalid UTF-8 replaced", alias("printf 'a\\377b\\300'"), true, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"error output is the message", alias("echo out; echo '  bad thing ' >&2; exit 3"), false,
       "bad thing"},
      {"no error output: the arguments", alias("echo out; exit 1", {"a b", "c"}), false,
       "git -c alias.probe=!echo out; exit 1 probe a b c failed"},
      {"git's own failure", {"rev-parse", "--verify", "no-such-ref"}, false,
       "fatal: Needed a single revision"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> out = run_git(box.work(), c.args);
    ASSERT_EQ(out.ok(), c.ok) << (out.ok() ? *out : out.error().message);
    EXPECT_EQ(out.ok() ? *out : out.error().message, c.text);
  }
  EXPECT_EQ(run_git_optional(box.work(), alias("echo yes")), "yes");
  EXPECT_EQ(run_git_optional(box.work(), alias("echo no >&2; exit 1")), std::nullopt);
}

TEST(GitRunner, InputEnvironmentAndArgumentsReachGitUnchanged) {
  testing::GitSandbox box;
  // No input: the null device. Empty input: a pipe that ends at once. Both read as empty.
  EXPECT_EQ(*run_git(box.work(), alias("readlink /proc/self/fd/0")), "/dev/null");
  EXPECT_EQ(*run_git(box.work(), alias("wc -c"), ""), "0");
  EXPECT_EQ(*run_git(box.work(), alias("cat"), "line one\nline two"), "line one\nline two");
  // Bytes hashed from standard input match the id of `printf '{"a":1}\n' | git hash-object --stdin`.
  const std::string content = "{\"a\":1}\n";
  EXPECT_EQ(*run_git(box.work(), {"hash-object", "--stdin"}, content),
            "0187f3b09d66cef7911083ad49f890f5a6589589");
  // An argument with spaces is one argument; environment pairs apply on top, in order.
  Result<std::string> env = run_git(box.work(), alias("f() { printf '%s|%s|%s' \"$1\" \"$QUARVEL_A\" \"$HOME\"; }; f", {"x  y"}),
                                    std::nullopt, {{"QUARVEL_A", "1"}, {"QUARVEL_A", "2"}});
  ASSERT_TRUE(env.ok()) << env.error().message;
  EXPECT_EQ(*env, "x  y|2|" + box.root() + "/home");
}

TEST(GitRunner, StartFailuresAndCredentialsInMessages) {
  testing::GitSandbox box;
  Result<std::string> missing_dir = run_git(box.root() + "/no-such-dir", {"status"});
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error().message, "Failed to run git: No such file or directory");
  {
    testing::ScopedEnv no_path("PATH", "/nonexistent");
    Result<std::string> no_git = run_git(box.work(), {"status"});
    ASSERT_FALSE(no_git.ok());
    EXPECT_EQ(no_git.error().message, "Failed to run git: No such file or directory");
  }
  // A token in a remote address never shows, neither in git's text nor in the argument list.
  for (const std::vector<std::string>& args :
       {alias("echo \"fatal: unable to access 'https://user:TOKEN@127.0.0.1:9/x.git/'\" >&2; exit 128"),
        alias("exit 1", {"https://x-access-token:TOKEN@host/r.git"})}) {
    Result<std::string> out = run_git(box.work(), args);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message.find("TOKEN"), std::string::npos) << out.error().message;
    EXPECT_NE(out.error().message.find("***@"), std::string::npos) << out.error().message;
  }
}

// git's error output keeps its lines as a multi-line error, unless git was handed a line feed
// that it may have echoed into them.
TEST(GitRunner, GitsErrorOutputIsMultiLineUnlessGitWasHandedALineFeed) {
  testing::GitSandbox box;
  const std::string odd_dir = box.root() + "/odd\ndir";
  std::filesystem::create_directories(odd_dir);
  const std::vector<std::string> two_lines = alias("printf 'one\\ntwo\\n' >&2; exit 1");
  struct Case {
    const char* name;
    std::string dir;
    std::vector<std::string> args;
    std::vector<EnvVar> env;
    std::string message;
    bool multi_line;
  };
  const Case cases[] = {
      {"git's lines", box.work(), two_lines, {}, "one\ntwo", true},
      {"an argument holding a line feed", box.work(),
       alias("printf 'one\\ntwo\\n' >&2; exit 1", {"a\nb"}), {}, "one\ntwo", false},
      {"an environment value holding one", box.work(), two_lines, {{"QUARVEL_X", "a\nb"}},
       "one\ntwo", false},
      {"a working directory holding one", odd_dir, two_lines, {}, "one\ntwo", false},
      {"no error output: the arguments", box.work(), alias("exit 1"), {},
       "git -c alias.probe=!exit 1 probe failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> out = run_git(c.dir, c.args, std::nullopt, c.env);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message, c.message);
    EXPECT_EQ(out.error().multi_line, c.multi_line);
  }
}

TEST(GitOutputLines, SplitsAtLineFeedsAndDropsOneCarriageReturn) {
  EXPECT_EQ(git_output_lines("a\r\nb\n\nc\r\r"),
            (std::vector<std::string_view>{"a", "b", "", "c\r"}));
  EXPECT_TRUE(git_output_lines("").empty());
}

}  // namespace
}  // namespace quarvel
