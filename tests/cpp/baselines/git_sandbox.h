// Real git for the store tests: a bare repository in a temporary folder as `origin` and a clone
// of it as the working directory, with git's global and system configuration, the temporary
// directory and every CI variable of this process isolated for the test's lifetime.
//
//   GitSandbox box;                                   // origin with one commit on main, cloned
//   std::string sha = box.commit("second");           // a new commit on main in the clone
//   save_baseline_record(trials, sha, {.store = box.store()});
//   EXPECT_TRUE(box.temp_entries().empty());          // no temporary index folder left
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "baselines/baseline_store.h"
#include "baselines/git_runner.h"
#include "common/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarvel::testing {

class GitSandbox {
 public:
  GitSandbox() : root_(temp_.path().string()) {
    std::filesystem::create_directories(root_ + "/home");
    std::filesystem::create_directories(root_ + "/tmp");
    std::ofstream(root_ + "/home/gitconfig").flush();
    set("HOME", root_ + "/home");
    set("GIT_CONFIG_GLOBAL", root_ + "/home/gitconfig");
    set("GIT_CONFIG_NOSYSTEM", "1");
    set("GIT_TERMINAL_PROMPT", "0");
    set("TMPDIR", root_ + "/tmp");
    for (const char* name :
         {"GITHUB_BASE_REF", "CI_MERGE_REQUEST_TARGET_BRANCH_NAME", "GITHUB_SHA", "CI_COMMIT_SHA",
          "BUILDKITE_COMMIT", "GIT_COMMIT", "GITHUB_ACTIONS", "GITLAB_CI", "BUILDKITE", "CI",
          "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
          "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_NAMESPACE", "GIT_AUTHOR_NAME",
          "GIT_AUTHOR_EMAIL", "GIT_AUTHOR_DATE", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL",
          "GIT_COMMITTER_DATE", "EMAIL", "GIT_TRACE", "GIT_SSH_COMMAND"}) {
      unset(name);
    }
    origin_ = root_ + "/origin.git";
    work_ = root_ + "/work";
    git(root_, {"init", "--quiet", "--bare", "-b", "main", origin_});
    git(root_, {"clone", "--quiet", origin_, work_});
    commit("first");
    git(work_, {"push", "--quiet", "origin", "main"});
  }

  const std::string& root() const { return root_; }
  const std::string& origin() const { return origin_; }
  const std::string& work() const { return work_; }
  // The commits made on main, oldest first.
  const std::vector<std::string>& main_commits() const { return main_; }
  const std::string& head() const { return main_.back(); }

  StoreOptions store(std::optional<std::string> suite = std::nullopt) const {
    StoreOptions options;
    options.working_directory = work_;
    options.suite = std::move(suite);
    return options;
  }
  BaselineStore resolved(std::string suite = "default") const {
    return BaselineStore{work_, "origin", "quarvel/baselines", std::move(suite)};
  }

  // Runs git; a failure fails the test and gives the empty text.
  std::string git(const std::string& dir, const std::vector<std::string>& args,
                  std::optional<std::string_view> input = std::nullopt) const {
    Result<std::string> out = run_git(dir, args, input);
    if (!out.ok()) {
      std::string joined;
      for (const std::string& a : args) joined += " " + a;
      ADD_FAILURE() << "git" << joined << ": " << out.error().message;
      return {};
    }
    return std::move(out).value();
  }

  // A new empty commit on the clone's current branch (not pushed); its id.
  std::string commit(const std::string& message) {
    git(work_, {"-c", "user.name=Test", "-c", "user.email=test@example.com", "commit", "--quiet",
                "--allow-empty", "-m", message});
    std::string sha = git(work_, {"rev-parse", "HEAD"});
    main_.push_back(sha);
    return sha;
  }
  // `count` commits on main, pushed; their ids, oldest first.
  std::vector<std::string> commits(int count) {
    std::vector<std::string> made;
    for (int i = 0; i < count; ++i) made.push_back(commit("commit " + std::to_string(main_.size())));
    git(work_, {"push", "--quiet", "origin", "main"});
    return made;
  }

  // Writes an executable shell script (the "#!/bin/sh" line is added).
  static void write_script(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  // Installs a hook script in the origin.
  void origin_hook(const std::string& name, const std::string& body) const {
    write_script(origin_ + "/hooks/" + name, body);
  }

  // The exact bytes of `path` on the remote branch, or nothing when git cannot show them.
  std::optional<std::string> remote_file(const std::string& path,
                                         const std::string& branch = "quarvel/baselines") const {
    ChildOptions options;
    options.argv = {"git", "cat-file", "blob", branch + ":" + path};
    options.working_directory = origin_;
    Result<ChildOutput> out = run_child(options);
    if (!out.ok() || !succeeded(out->status)) return std::nullopt;
    return std::move(out->stdout_bytes);
  }

  // Names in the isolated temporary directory (where the store makes its index folders).
  std::vector<std::string> temp_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/tmp")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // What a store command must never change in the clone: HEAD, the checked-out branch, the
  // index file's bytes and the work tree's status (read without refreshing the index).
  std::string checkout_state() const {
    std::ifstream index(work_ + "/.git/index", std::ios::binary);
    std::string index_bytes((std::istreambuf_iterator<char>(index)), std::istreambuf_iterator<char>());
    return git(work_, {"rev-parse", "HEAD"}) + "|" + git(work_, {"symbolic-ref", "HEAD"}) + "|" +
           std::to_string(std::hash<std::string>{}(index_bytes)) + "|" +
           git(work_, {"--no-optional-locks", "status", "--porcelain", "--untracked-files=all"});
  }

 private:
  void set(const char* name, std::string value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  }
  void unset(const char* name) { env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt)); }

  TempDir temp_;
  std::string root_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::string origin_;
  std::string work_;
  std::vector<std::string> main_;
};

}  // namespace quarvel::testing
