// Running the git client: one child process per command, from an argument vector (no shell),
// both outputs drained together, nothing left behind.
//
//   Result<std::string> sha = run_git(dir, {"rev-parse", "HEAD"});          // trimmed stdout
//   Result<std::string> blob = run_git(dir, {"hash-object", "-w", "--stdin"}, content);
//   run_git(dir, {"write-tree"}, std::nullopt, {{"GIT_INDEX_FILE", index}});
//
// Failures: "Failed to run git: {reason}" when git cannot be started (missing program or working
// directory), the operating system's text when waiting fails, otherwise git's own trimmed error
// output, or "git {arguments joined by spaces} failed" when it wrote none. Every text that leaves
// this file has the user part of URLs ("https://user:token@host") replaced by "***"
// (redact_url_credentials, common/http.h).
//
// git's error output is a multi-line Error (Error::multi_line): its inner line feeds are git's
// own line breaks. It is not when git was handed a line feed (in an argument, the working
// directory or an environment value), which git may have echoed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/child_process.h"
#include "common/result.h"

namespace quarvel {

// Runs `git` (found on the search path) with `args` in `working_directory`. Standard input gets
// `input` and then its end, or the null device when there is no input. The child's environment
// is this process's with `env` set on top. Success gives standard output as UTF-8 (invalid bytes
// become U+FFFD) with white space trimmed at both ends; standard error is then ignored.
Result<std::string> run_git(const std::string& working_directory,
                            const std::vector<std::string>& args,
                            std::optional<std::string_view> input = std::nullopt,
                            const std::vector<EnvVar>& env = {});

// run_git without input or extra environment; nothing when it fails.
std::optional<std::string> run_git_optional(const std::string& working_directory,
                                            const std::vector<std::string>& args);

// The lines of git's output, split at line feeds, one carriage return at a line's end dropped;
// empty lines are kept (callers skip them).
std::vector<std::string_view> git_output_lines(std::string_view output);

}  // namespace quarvel
