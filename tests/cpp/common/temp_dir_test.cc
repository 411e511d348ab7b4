/*
 * Checks TempDir::create, which makes a new directory under TMPDIR named by the prefix plus six
 * alphanumeric characters, readable only by its owner. The directory is removed with all its
 * contents when its owning handle is destroyed or assigned over, and a moved-from handle removes
 * nothing. A missing temporary directory gives an error instead of a handle.
 */
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, IsNewPrivateAndRemovedWithItsContents) {
  testing::TempDir system_temp;
  // Pointing TMPDIR at an empty test directory lets the test check the parent and, at the end,
  // that nothing was left behind.
  testing::ScopedEnv tmpdir("TMPDIR", system_temp.path().string());
  std::string kept_path;
  {
    Result<TempDir> a = TempDir::create("quarvel-baseline-");
    Result<TempDir> b = TempDir::create("quarvel-baseline-");
    ASSERT_TRUE(a.ok()) << a.error().message;
    ASSERT_TRUE(b.ok()) << b.error().message;
    EXPECT_NE(a->path(), b->path());
    const fs::path path(a->path());
    EXPECT_EQ(path.parent_path(), system_temp.path());
    const std::string name = path.filename().string();
    ASSERT_EQ(name.size(), std::string("quarvel-baseline-").size() + 6);
    EXPECT_TRUE(name.starts_with("quarvel-baseline-"));
    // 17 is the prefix's length, so only the random suffix is checked.
    for (char c : name.substr(17)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;

    struct stat info {};
    ASSERT_EQ(::stat(a->path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask keeps the setuid, setgid and sticky bits as well, so only a bare 0700 passes.
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    fs::create_directories(path / "nested" / "deeper");
    std::ofstream(path / "nested" / "deeper" / "index") << "bytes";
    std::ofstream(path / "index") << "bytes";

    // A moved-from handle removes nothing; the new owner removes it.
    TempDir owner = std::move(a).value();
    kept_path = owner.path();
    TempDir other = std::move(b).value();
    const std::string other_path = other.path();
    other = std::move(owner);  // `other`'s first directory goes now
    EXPECT_FALSE(fs::exists(other_path));
    EXPECT_TRUE(fs::exists(kept_path));
  }
  // Leaving the scope destroys `other`, which now owns the first directory, and its nested files
  // go with it.
  EXPECT_FALSE(fs::exists(kept_path));
  EXPECT_TRUE(fs::is_empty(system_temp.path()));
}

TEST(TempDir, AMissingSystemTemporaryDirectoryIsAnError) {
  testing::ScopedEnv tmpdir("TMPDIR", "/nonexistent/quarvel-temp");
  Result<TempDir> dir = TempDir::create("quarvel-baseline-");
  ASSERT_FALSE(dir.ok());
  EXPECT_FALSE(dir.error().message.empty());
}

}  // namespace
}  // namespace quarvel
