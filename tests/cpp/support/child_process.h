// Child processes for tests: a reference program (Node.js) and this test executable run again
// with another environment, for what a process decides once (the colour mode), and the state
// of a process as the kernel shows it.
//
//   std::optional<int> status = testing::run_node({script, input, output});
//   if (!status) GTEST_SKIP() << "node is not available";
//   ASSERT_EQ(*status, 0);
//   EXPECT_EQ(testing::process_state(pid), 'T');   // stopped
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace quarvel::testing {

// Starts `args[0]` with `args` and `env` ("NAME=value" each), looked up on PATH when
// `search_path`, its standard output into the file `stdout_path` when one is given, and waits
// for it. Nothing when it could not be started; otherwise its exit status, or -1 when it did not
// exit normally.
inline std::optional<int> run_process(std::vector<std::string> args, std::vector<std::string> env,
                                      bool search_path, const std::string& stdout_path = {}) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  struct ActionsOwner {
    posix_spawn_file_actions_t* actions;
    ~ActionsOwner() { posix_spawn_file_actions_destroy(actions); }
  } owner{&actions};
  if (!stdout_path.empty() &&
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644) != 0) {
    return std::nullopt;
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int started = search_path
                          ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data())
                          : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  if (started != 0) return std::nullopt;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// This process's environment, without the variables whose names start with one of `drop`.
inline std::vector<std::string> environment_without(const std::vector<std::string>& drop) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool keep = true;
    for (const std::string& prefix : drop) {
      if (std::strncmp(*e, prefix.c_str(), prefix.size()) == 0) keep = false;
    }
    if (keep) env.emplace_back(*e);
  }
  return env;
}

// Runs `node args...`, its standard output into `stdout_path` when one is given, and returns its
// exit status, or nothing when node cannot be started.
inline std::optional<int> run_node(std::vector<std::string> args,
                                   const std::string& stdout_path = {}) {
  args.insert(args.begin(), "node");
  std::optional<int> status =
      run_process(std::move(args), environment_without({}), true, stdout_path);
  if (status == 127) return std::nullopt;  // the shell's "command not found"
  return status;
}

// Runs the tests of this executable that `gtest_filter` selects in a child process whose colour
// decision is its own: NO_COLOR is unset, or set to `no_color` when given, and
// QUARVEL_TEST_EXPECT_COLOR is "1" or "0" from `expect_colour` (other QUARVEL_TEST_ variables
// are dropped). `extra_argument`, when given, follows on the command line. Returns the child's
// exit status, -1 when it could not be run or did not exit.
inline int run_colour_child(const std::string& gtest_filter, const char* no_color,
                            bool expect_colour, const char* extra_argument = nullptr) {
  std::vector<std::string> env = environment_without({"NO_COLOR=", "QUARVEL_TEST_"});
  if (no_color != nullptr) env.push_back(std::string("NO_COLOR=") + no_color);
  env.push_back(std::string("QUARVEL_TEST_EXPECT_COLOR=") + (expect_colour ? "1" : "0"));
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=" + gtest_filter,
                                   "--gtest_brief=1"};
  if (extra_argument != nullptr) args.emplace_back(extra_argument);
  return run_process(std::move(args), std::move(env), false).value_or(-1);
}

// The state letter of /proc/<pid>/stat ('T' for stopped, 'Z' for ended and not reaped), or
// nothing once it cannot be read.
inline std::optional<char> process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos || end + 2 >= text.size()) return std::nullopt;
  return text[end + 2];
}

// Whether `signal` waits in process `pid` (in its own or its thread group's pending set).
inline bool is_pending(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
    if (std::stoull(line.substr(7), nullptr, 16) & bit) return true;
  }
  return false;
}

}  // namespace quarvel::testing
