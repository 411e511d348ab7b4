#include "common/file_io.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_dir_.path().empty());
    dir_ = temp_dir_.path().string();
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir temp_dir_;
  std::string dir_;
};

TEST_F(FileIo, ReadFileGivesTheBytesOrTheSystemReason) {
  // Sizes around the read buffer, with every byte value.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                           std::size_t{65537}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131) & 0xFF);
    ASSERT_TRUE(write_file_atomic(path("data.bin"), content).ok());
    Result<std::string> back = read_file(path("data.bin"));
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, content);
  }
  Result<std::string> missing = read_file(path("missing.json"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory");
  Result<std::string> folder = read_file(dir_);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, "Is a directory");
  // Files whose size the system does not know in advance are read to their end.
  Result<std::string> proc = read_file("/proc/self/status");
  ASSERT_TRUE(proc.ok());
  EXPECT_NE(proc->find("Pid:"), std::string::npos);
}

TEST_F(FileIo, WriteFileAtomicReplacesWholeAndLeavesNoTemporaryFile) {
  const std::string target = path("pricing.json");
  ASSERT_TRUE(write_file_atomic(target, "first version, rather long").ok());
  ASSERT_TRUE(write_file_atomic(target, "second").ok());
  EXPECT_EQ(*read_file(target), "second");
  ASSERT_TRUE(write_file_atomic(target, "").ok());
  EXPECT_EQ(*read_file(target), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"pricing.json"});

  // A relative path lands in the working folder.
  std::error_code ec;
  fs::path previous = fs::current_path();
  fs::current_path(dir_);
  Result<void> relative = write_file_atomic("relative.json", "r");
  fs::current_path(previous, ec);
  ASSERT_TRUE(relative.ok()) << relative.error().message;
  EXPECT_EQ(*read_file(path("relative.json")), "r");
}

TEST_F(FileIo, WriteFileAtomicFailureLeavesTheTargetAsItWas) {
  const std::string target = path("catalog.json");
  ASSERT_TRUE(write_file_atomic(target, "kept").ok());

  struct Case {
    const char* name;
    std::string path;
    const char* reason;
  };
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
  const Case cases[] = {
      {"missing folder", path("missing/catalog.json"), "No such file or directory"},
      {"target is a folder", path("folder"), "Is a directory"},
      {"parent is a file", target + "/inner.json", "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<void> r = write_file_atomic(c.path, "new");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.reason);
  }
  EXPECT_EQ(*read_file(target), "kept");
  EXPECT_TRUE(fs::is_directory(path("folder")));
  EXPECT_TRUE(fs::is_empty(path("folder")));
  // No temporary file is left behind, also when the rename was what failed.
  EXPECT_EQ(entries(), (std::vector<std::string>{"catalog.json", "folder"}));
}

TEST_F(FileIo, WriteFileAtomicKeepsPermissionsAndLinks) {
  const std::string target = path("secret.json");
  ASSERT_TRUE(write_file_atomic(target, "a").ok());
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(write_file_atomic(target, "b").ok());
  struct stat info;
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // Writing through a symbolic link replaces the file it points to and keeps the link.
  const std::string link = path("link.json");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(write_file_atomic(link, "through the link").ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(*read_file(target), "through the link");
  EXPECT_EQ(entries(), (std::vector<std::string>{"link.json", "secret.json"}));
}

TEST_F(FileIo, WriteFileAtomicCanReplaceALinkInsteadOfItsTarget) {
  const std::string outside = path("outside.json");
  ASSERT_TRUE(write_file_atomic(outside, "not ours").ok());
  const std::string link = path("catalog.json");
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  ASSERT_TRUE(write_file_atomic(link, "cache", LinkWrite::kLink).ok());
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(*read_file(link), "cache");
  EXPECT_EQ(*read_file(outside), "not ours");
  EXPECT_EQ(entries(), (std::vector<std::string>{"catalog.json", "outside.json"}));
}

TEST_F(FileIo, ReadRegularFileRefusesEverythingElseWithoutWaiting) {
  ASSERT_TRUE(write_file_atomic(path("plain.json"), "plain").ok());
  ASSERT_EQ(::symlink(path("plain.json").c_str(), path("to-plain").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", path("to-zero").c_str()), 0);
  EXPECT_EQ(*read_regular_file(path("plain.json")), "plain");
  EXPECT_EQ(*read_regular_file(path("to-plain")), "plain");
  // A FIFO without a writer would block read_file for ever; /dev/zero never ends.
  for (const std::string& name : {path("fifo"), path("to-zero"), std::string("/dev/zero")}) {
    SCOPED_TRACE(name);
    Result<std::string> r = read_regular_file(name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, kNotARegularFile);
  }
  EXPECT_EQ(read_regular_file(path("missing")).error().message, "No such file or directory");
  EXPECT_EQ(read_regular_file(dir_).error().message, "Is a directory");
}

TEST_F(FileIo, WriteFileAtomicWritesPiecesInOrder) {
  // More pieces than one system call takes, empty ones among them, and one large piece.
  std::vector<std::string> storage;
  for (int i = 0; i < 2600; ++i) storage.push_back(i % 7 == 0 ? "" : std::to_string(i) + ",");
  storage[1500] = std::string(1 << 20, 'x');
  std::vector<std::string_view> pieces(storage.begin(), storage.end());
  std::string joined;
  for (std::string_view piece : pieces) joined += piece;

  const std::string target = path("pieces.json");
  ASSERT_TRUE(write_file_atomic(target, pieces).ok());
  EXPECT_EQ(*read_file(target), joined);
  ASSERT_TRUE(write_file_atomic(target, std::span<const std::string_view>()).ok());
  EXPECT_EQ(*read_file(target), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"pieces.json"});
}

TEST_F(FileIo, AppendFileCreatesThenAppends) {
  const std::string target = path("GITHUB_OUTPUT");
  ASSERT_TRUE(append_file(target, "gate-status=PASSED\n").ok());
  ASSERT_TRUE(append_file(target, "").ok());
  ASSERT_TRUE(append_file(target, "frontier-count=3\n").ok());
  EXPECT_EQ(*read_file(target), "gate-status=PASSED\nfrontier-count=3\n");
  Result<void> missing = append_file(path("missing/out"), "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST(OsErrorText, GivesTheUntranslatedSystemText) {
  struct Case {
    int error_number;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {ENOSPC, "No space left on device"},
      {EISDIR, "Is a directory"},
      {-1, "Unknown error -1"},
      {99999, "Unknown error 99999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_number);
    EXPECT_EQ(os_error_text(c.error_number), c.text);
  }
}

}  // namespace
}  // namespace quarvel
