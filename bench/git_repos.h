// Git repositories for the store benchmark and stress run: a bare origin, clones of it, commits
// made quickly, and git's global and system configuration kept out of the measurement.
#pragma once

#include <stdlib.h>  // setenv, unsetenv

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "baselines/git_runner.h"
#include "common/result.h"

namespace quarvel::bench {

// Git's configuration and identity as a CI runner without a profile would see them; the
// variables pass to every child process.
inline void isolate_git(const std::string& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_TERMINAL_PROMPT", "0", 1);
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GITHUB_BASE_REF",
                           "CI_MERGE_REQUEST_TARGET_BRANCH_NAME", "GIT_AUTHOR_NAME",
                           "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"}) {
    ::unsetenv(name);
  }
}

// Runs git and exits the process with its message when it fails.
inline std::string git_or_die(const std::string& dir, const std::vector<std::string>& args,
                              std::optional<std::string_view> input = std::nullopt) {
  Result<std::string> out = run_git(dir, args, input);
  if (!out.ok()) {
    std::string joined;
    for (const std::string& a : args) joined += " " + a;
    std::fprintf(stderr, "git%s: %s\n", joined.c_str(), out.error().message.c_str());
    std::exit(1);
  }
  return std::move(out).value();
}

// git fast-import input that puts `count` empty commits on refs/heads/main, one after another.
inline std::string empty_commits_stream(std::size_t count) {
  std::string stream;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string message = "commit " + std::to_string(i) + "\n";
    stream += "commit refs/heads/main\n";
    stream += "committer Bench <bench@example.com> " + std::to_string(1700000000 + i) + " +0000\n";
    stream += "data " + std::to_string(message.size()) + "\n" + message;
    stream += "\n";
  }
  return stream;
}

// The commits of main, oldest first.
inline std::vector<std::string> main_commits(const std::string& dir) {
  const std::string listed = git_or_die(dir, {"rev-list", "--reverse", "--first-parent", "main"});
  std::vector<std::string> commits;
  for (std::string_view line : git_output_lines(listed)) {
    if (!line.empty()) commits.emplace_back(line);
  }
  return commits;
}

// A bare origin at `root`/origin.git whose main holds `commits` empty commits.
inline std::string make_origin(const std::string& root, std::size_t commits) {
  const std::string origin = root + "/origin.git";
  git_or_die(root, {"init", "--quiet", "--bare", "-b", "main", origin});
  git_or_die(origin, {"fast-import", "--quiet"}, empty_commits_stream(commits));
  return origin;
}

inline std::string clone_of(const std::string& origin, const std::string& path) {
  git_or_die("/", {"clone", "--quiet", origin, path});
  return path;
}

}  // namespace quarvel::bench
