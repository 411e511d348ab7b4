#include "baselines/baseline_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "baselines/baseline_ref.h"
#include "baselines/store_commit.h"
#include "git_sandbox.h"

// GCC 12 warns about members left out of designated initializers, which is how these tests
// build options on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quarvel {
namespace {

// Writes files onto the store branch, one commit each.
void put_files(const testing::GitSandbox& box,
               const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [path, content] : files) {
    Result<std::string> made =
        commit_store_changes(box.resolved(), StoreFileChange{path, content}, {}, "test: " + path);
    ASSERT_TRUE(made.ok()) << made.error().message;
  }
}

std::string record_of(const std::string& sha, const std::string& extra = "") {
  return R"({"schemaVersion":1,"suite":"default","sha":")" + sha +
         R"(","createdAt":"2025-01-01T00:00:00.000Z",)" + extra +
         R"("trialCount":1,"trials":[{"taskId":"t","configId":"c","costUsd":0.5,"passed":true}]})" "\n";
}

TEST(ResolveBaselineStore, DefaultsAndRefusals) {
  Result<BaselineStore> defaults = resolve_baseline_store({});
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->working_directory, std::filesystem::current_path().string());
  EXPECT_EQ(defaults->remote, "origin");
  EXPECT_EQ(defaults->branch, "quarvel/baselines");
  EXPECT_EQ(defaults->suite, "default");

  Result<BaselineStore> given = resolve_baseline_store(
      {.working_directory = "/w", .remote = "", .branch = "b/c", .suite = "Az09._-"});
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given->working_directory, "/w");
  EXPECT_EQ(given->remote, "");  // not validated: an empty value stays empty
  EXPECT_EQ(given->branch, "b/c");
  EXPECT_EQ(given->suite, "Az09._-");

  struct Case {
    StoreOptions options;
    const char* message;
  };
  const Case refused[] = {
      {{.suite = ""}, "Invalid suite name \"\" (letters, digits, . _ - only)."},
      {{.suite = "a/b"}, "Invalid suite name \"a/b\" (letters, digits, . _ - only)."},
      {{.suite = "a b"}, "Invalid suite name \"a b\" (letters, digits, . _ - only)."},
      {{.suite = " a"}, "Invalid suite name \" a\" (letters, digits, . _ - only)."},
      {{.suite = "caf\xC3\xA9"}, "Invalid suite name \"caf\xC3\xA9\" (letters, digits, . _ - only)."},
      {{.suite = "../x"}, "Invalid suite name \"../x\" (letters, digits, . _ - only)."},
      // Values that git would take for options.
      {{.remote = "--upload-pack=touch /tmp/x"},
       "Invalid remote \"--upload-pack=touch /tmp/x\": it must not begin with \"-\"."},
      {{.remote = "-https://user:TOKEN@host/r.git"},
       "Invalid remote \"-https://***@host/r.git\": it must not begin with \"-\"."},
      {{.branch = "--force"}, "Invalid branch \"--force\": it must not begin with \"-\"."},
      // The suite is checked first.
      {{.remote = "-x", .suite = "a/b"}, "Invalid suite name \"a/b\" (letters, digits, . _ - only)."},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.message);
    Result<BaselineStore> store = resolve_baseline_store(c.options);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().message, c.message);
  }
}

TEST(BaselineStore, AMissingBranchIsAnAnswerNotAnError) {
  testing::GitSandbox box;
  EXPECT_EQ(*sync_store_ref(box.resolved()), false);
  EXPECT_TRUE(list_suite_baselines(box.store())->empty());
  EXPECT_EQ(load_baseline_at("HEAD", box.store()).error().message,
            "No baselines branch \"quarvel/baselines\" yet.");
  EXPECT_EQ(read_pinned_sha(box.resolved()), std::nullopt);
  EXPECT_EQ(resolve_baseline_ref("pinned", box.store("nightly")).error().message,
            "No pinned baseline for suite \"nightly\".");
  EXPECT_EQ(resolve_baseline_ref("latest", box.store()).error().message,
            "No baseline found for suite \"default\".");

  // Another branch whose name merely ends in the store's branch name is not the branch.
  box.git(box.work(), {"push", "--quiet", "origin", "main:refs/heads/team/quarvel/baselines"});
  EXPECT_EQ(*sync_store_ref(box.resolved()), false);
}

TEST(BaselineStore, UnreachableRemotesAndUnfetchableBranches) {
  testing::GitSandbox box;
  struct Case {
    std::string remote;
    std::string message;
  };
  const Case cases[] = {
      {box.root() + "/missing.git",
       "Cannot reach git remote \"" + box.root() + "/missing.git\" to read baselines."},
      // Nothing listens on port 9 of the loopback address; the token never shows.
      {"http://user:TOKEN@127.0.0.1:9/r.git",
       "Cannot reach git remote \"http://***@127.0.0.1:9/r.git\" to read baselines."},
      // Every scheme alike, and a password that holds a "/".
      {"ftp://user:pa/TOKEN@127.0.0.1:9/r.git",
       "Cannot reach git remote \"ftp://***@127.0.0.1:9/r.git\" to read baselines."},
      {"file://user:pa/TOKEN@localhost/missing.git",
       "Cannot reach git remote \"file://***@localhost/missing.git\" to read baselines."},
      // An "@" later in the path, and a password of digits that holds a "/".
      {"http://user:TOKEN@127.0.0.1:9/team/@v2/r.git",
       "Cannot reach git remote \"http://***@127.0.0.1:9/team/@v2/r.git\" to read baselines."},
      {"http://user:123456/789@127.0.0.1:9/r.git",
       "Cannot reach git remote \"http://***@127.0.0.1:9/r.git\" to read baselines."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    StoreOptions options = box.store();
    options.remote = c.remote;
    Result<std::vector<std::string>> listed = list_suite_baselines(options);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().message, c.message);
    EXPECT_EQ(load_baseline_at("HEAD", options).error().message, c.message);
  }

  // The branch exists, but the mirror ref is locked: the fetch fails and the remote lists it.
  put_files(box, {{"suites/default/x.txt", "x"}});
  box.git(box.work(), {"update-ref", "-d", "refs/quarvel/baselines"});
  std::filesystem::create_directories(box.work() + "/.git/refs/quarvel");
  std::ofstream(box.work() + "/.git/refs/quarvel/baselines.lock") << "";
  EXPECT_EQ(sync_store_ref(box.resolved()).error().message,
            "Failed to fetch quarvel/baselines from origin.");
}

TEST(BaselineStore, ABranchCreatedRightAfterTheFetchIsFetchedAgain) {
  // The first writer of a store races another one: its fetch finds no branch, and by the time it
  // asks the remote for the branch, the other writer has pushed it.
  testing::GitSandbox box;
  const std::string script = box.root() + "/upload-pack";
  testing::GitSandbox::write_script(
      script, "git upload-pack \"$@\"\n"
              "status=$?\n"
              "if [ ! -e \"" + box.root() + "/created\" ]; then\n"
              "  touch \"" + box.root() + "/created\"\n"
              "  git --git-dir=\"" + box.origin() + "\" update-ref refs/heads/quarvel/baselines main\n"
              "fi\n"
              "exit $status\n");
  box.git(box.work(), {"config", "remote.origin.uploadpack", script});

  Result<bool> exists = sync_store_ref(box.resolved());
  ASSERT_TRUE(exists.ok()) << exists.error().message;
  EXPECT_TRUE(*exists);
  EXPECT_EQ(box.git(box.work(), {"rev-parse", "refs/quarvel/baselines"}), box.head());
}

TEST(BaselineStore, ListsOnlyLowerCaseFullCommitIdsInGitOrder) {
  testing::GitSandbox box;
  const std::string low_b = "b123456789abcdef0123456789abcdef01234567";
  const std::string low_a = "a123456789abcdef0123456789abcdef01234567";
  put_files(box, {{"suites/default/pinned.json", R"({"sha":")" + low_b + "\"}\n"},
                  {"suites/default/" + low_b + ".json", record_of(low_b)},
                  {"suites/default/" + low_a + ".json", record_of(low_a)},
                  {"suites/default/notes.txt", "text"},
                  {"suites/default/A123456789ABCDEF0123456789ABCDEF01234567.json", "{}"},
                  {"suites/default/" + low_a.substr(0, 39) + ".json", "{}"},
                  {"suites/default/archive/" + low_a + ".json", "{}"},
                  {"suites/other/c123456789abcdef0123456789abcdef01234567.json", "{}"}});
  Result<std::vector<std::string>> listed = list_suite_baselines(box.store());
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  EXPECT_EQ(*listed, (std::vector<std::string>{low_a, low_b}));
  EXPECT_TRUE(list_suite_baselines(box.store("empty"))->empty());  // no folder: empty, no error
  EXPECT_EQ(read_pinned_sha(box.resolved()), low_b);
}

TEST(BaselineStore, ResolvesCommitTexts) {
  testing::GitSandbox box;
  box.commits(2);
  const std::vector<std::string>& main = box.main_commits();
  const std::string absent = "0123456789abcdef0123456789abcdef01234567";
  struct Case {
    std::string text;
    std::optional<std::string> sha;
    std::string message;
  };
  const Case cases[] = {
      {"HEAD", main[2], ""},
      {"HEAD~2", main[0], ""},
      {"main", main[2], ""},
      {main[1].substr(0, 8), main[1], ""},
      {absent, absent, ""},  // a full id the clone lacks stands as it is
      {"0123456", std::nullopt, "Unknown commit \"0123456\". Pass a full 40-character SHA."},
      {"0123456789ABCDEF0123456789ABCDEF01234567", std::nullopt,
       "Unknown commit \"0123456789ABCDEF0123456789ABCDEF01234567\". Pass a full 40-character SHA."},
      {"", std::nullopt, "Unknown commit \"\". Pass a full 40-character SHA."},
      {"--all", std::nullopt, "Invalid commit \"--all\": it must not begin with \"-\"."},
      {"-h", std::nullopt, "Invalid commit \"-h\": it must not begin with \"-\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> sha = resolve_commit_sha(box.work(), c.text);
    ASSERT_EQ(sha.ok(), c.sha.has_value()) << (sha.ok() ? *sha : sha.error().message);
    EXPECT_EQ(sha.ok() ? *sha : sha.error().message, c.sha ? *c.sha : c.message);
  }
}

TEST(BaselineStore, ReadsRecordsAndReportsBadOnes) {
  testing::GitSandbox box;
  const std::vector<std::string> shas = box.commits(6);
  put_files(box, {{"suites/default/" + shas[0] + ".json", record_of(shas[0], R"("source":{"event":"push"},)")},
                  {"suites/default/" + shas[1] + ".json", "not json\n"},
                  {"suites/default/" + shas[2] + ".json", "[1,2]\n"},
                  {"suites/default/" + shas[3] + ".json", record_of(shas[3]).substr(0, 60)},
                  {"suites/default/" + shas[4] + ".json", R"({"trials":{"0":{}},"trialCount":"x"})"}});
  ASSERT_TRUE(sync_store_ref(box.resolved()).ok());

  Result<BaselineRecord> good = read_baseline_record(box.resolved(), shas[0]);
  ASSERT_TRUE(good.ok()) << good.error().message;
  EXPECT_EQ(good->sha, shas[0]);
  EXPECT_EQ(good->created_at, "2025-01-01T00:00:00.000Z");
  EXPECT_EQ(good->provenance, (BaselineProvenance{.event = "push"}));
  ASSERT_EQ(good->trials.size(), 1u);
  EXPECT_EQ(good->trials[0].task_id, "t");
  EXPECT_EQ(good->trials[0].cost_usd, 0.5);

  struct Case {
    std::string sha;
    std::string starts;
    std::string ends;
  };
  const Case bad[] = {
      {shas[1], "", " at line 1 column 2"},
      {shas[2], "Baseline record is not a JSON object.", ""},
      {shas[3], "", " at line 1 column 61"},
      {shas[5], "fatal: path 'suites/default/" + shas[5] + ".json' does not exist", ""},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.sha);
    Result<BaselineRecord> record = read_baseline_record(box.resolved(), c.sha);
    ASSERT_FALSE(record.ok());
    EXPECT_TRUE(record.error().message.starts_with(c.starts)) << record.error().message;
    EXPECT_TRUE(record.error().message.ends_with(c.ends)) << record.error().message;
    // Loading by commit text replaces every read failure with one message.
    EXPECT_EQ(load_baseline_at(c.sha, box.store()).error().message,
              "No saved baseline for " + c.sha.substr(0, 12) + " in suite \"default\".");
  }
  // Trials of the wrong type load as none; the count falls back to them.
  Result<BaselineRecord> odd = load_baseline_at(shas[4], box.store());
  ASSERT_TRUE(odd.ok()) << odd.error().message;
  EXPECT_TRUE(odd->trials.empty());
  EXPECT_EQ(odd->trial_count, 0u);
  // A commit text is resolved before the record is read.
  EXPECT_EQ(load_baseline_at("HEAD~5", box.store())->sha, shas[0]);
  EXPECT_EQ(resolve_baseline_ref(shas[0].substr(0, 10), box.store())->sha, shas[0]);
}

}  // namespace
}  // namespace quarvel
