#include "common/file_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

// Runs `write` on another thread while this one reads the FIFO at `fifo`, until `write` has
// returned and the FIFO is empty; gives what came through. The FIFO is open for reading first,
// so the writer never waits for a reader, and a write that never opens the FIFO gives "".
// With `leave_after_first_bytes`, the reader closes its end as soon as something came.
std::string read_fifo_during(const std::string& fifo, const std::function<void()>& write,
                             bool leave_after_first_bytes = false) {
  int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd, 0) << fifo;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    write();
    done = true;
  });
  std::string got;
  char buffer[65536];
  while (fd >= 0) {
    const bool finished = done.load();
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
      if (leave_after_first_bytes) break;
      continue;
    }
    if (finished || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    if (n == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no writer yet
    } else {
      pollfd ready{fd, POLLIN, 0};
      ::poll(&ready, 1, 100);
    }
  }
  if (fd >= 0) ::close(fd);
  writer.join();
  return got;
}

// Makes a character device node (1,7 is the full device, 1,3 the null device) in a test's
// folder; false when this process may not (not root, or a folder mounted without devices).
bool make_char_device(const std::string& path, unsigned major, unsigned minor) {
  if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(major, minor)) != 0) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool is_fifo(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

bool is_char_device(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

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
  ASSERT_TRUE(write_file_atomic(link, "cache", WriteTarget::kLinkItself).ok());
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(*read_file(link), "cache");
  EXPECT_EQ(*read_file(outside), "not ours");
  EXPECT_EQ(entries(), (std::vector<std::string>{"catalog.json", "outside.json"}));
}

TEST_F(FileIo, WriteFileAtomicWritesAFifoInPlace) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(path("fifo").c_str(), path("to-fifo").c_str()), 0);
  // More than a pipe holds, in pieces, so the writes are partial.
  std::vector<std::string> storage;
  for (int i = 0; i < 3000; ++i) storage.push_back(std::to_string(i) + std::string(300, 'x'));
  const std::vector<std::string_view> pieces(storage.begin(), storage.end());
  std::string joined;
  for (std::string_view piece : pieces) joined += piece;

  for (const std::string& name : {path("fifo"), path("to-fifo")}) {
    SCOPED_TRACE(name);
    Result<void> written = Error{"not run"};
    const std::string got = read_fifo_during(path("fifo"), [&] {
      written = write_file_atomic(name, pieces);
    });
    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(got, joined);
    EXPECT_TRUE(is_fifo(path("fifo")));
    EXPECT_TRUE(fs::is_symlink(path("to-fifo")));
    EXPECT_EQ(entries(), (std::vector<std::string>{"fifo", "to-fifo"}));
  }
}

TEST_F(FileIo, WriteFileAtomicWritesADeviceInPlace) {
  if (!make_char_device(path("full"), 1, 7) || !make_char_device(path("null"), 1, 3)) {
    GTEST_SKIP() << "device nodes need root and a folder that allows them";
  }
  ASSERT_EQ(::symlink(path("null").c_str(), path("to-null").c_str()), 0);
  ASSERT_EQ(::symlink(path("full").c_str(), path("to-full").c_str()), 0);
  struct Case {
    std::string path;
    const char* reason;  // empty: written
  };
  const Case cases[] = {
      {path("null"), ""},
      {path("to-null"), ""},
      {path("full"), "No space left on device"},
      {path("to-full"), "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<void> written = write_file_atomic(c.path, "the pruned dataset");
    EXPECT_EQ(written.ok() ? "" : written.error().message, c.reason);
    EXPECT_TRUE(is_char_device(path("full")));
    EXPECT_TRUE(is_char_device(path("null")));
    EXPECT_EQ(entries(), (std::vector<std::string>{"full", "null", "to-full", "to-null"}));
  }
}

TEST_F(FileIo, WriteFileAtomicReportsAFifoReaderThatLeft) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  const std::string content(8 << 20, 'x');
  Result<void> written = Error{"not run"};
  bool blocked_after = true;
  bool pending_after = true;
  const std::string got = read_fifo_during(
      path("fifo"),
      [&] {
        written = write_file_atomic(path("fifo"), content);
        // SIGPIPE is neither left blocked nor left pending for this thread.
        sigset_t mask;
        sigset_t pending;
        sigemptyset(&pending);
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        sigpending(&pending);
        blocked_after = sigismember(&mask, SIGPIPE) == 1;
        pending_after = sigismember(&pending, SIGPIPE) == 1;
      },
      /*leave_after_first_bytes=*/true);
  // Still alive: the write that found no reader failed with EPIPE instead of the signal.
  EXPECT_FALSE(got.empty());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "Broken pipe");
  EXPECT_FALSE(blocked_after);
  EXPECT_FALSE(pending_after);
  EXPECT_TRUE(is_fifo(path("fifo")));
  EXPECT_EQ(entries(), std::vector<std::string>{"fifo"});
}

TEST_F(FileIo, WriteFileAtomicCanRefuseAnythingButARegularFile) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(path("fifo").c_str(), path("to-fifo").c_str()), 0);
  std::vector<std::string> refused = {path("fifo"), path("to-fifo")};
  if (make_char_device(path("null"), 1, 3)) refused.push_back(path("null"));
  // Refused without opening: a FIFO without a reader would block.
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    Result<void> r = write_file_atomic(name, "[]", WriteTarget::kRegularFile);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, kNotARegularFile);
  }
  EXPECT_TRUE(is_fifo(path("fifo")));
  if (refused.size() == 3) {
    EXPECT_TRUE(is_char_device(path("null")));
  }

  // A regular file, a new name and a link to a regular file are replaced as always; a folder
  // gives the error it always gave.
  ASSERT_TRUE(write_file_atomic(path("pricing.json"), "old", WriteTarget::kRegularFile).ok());
  ASSERT_EQ(::symlink(path("pricing.json").c_str(), path("to-pricing").c_str()), 0);
  ASSERT_TRUE(write_file_atomic(path("to-pricing"), "new", WriteTarget::kRegularFile).ok());
  EXPECT_EQ(*read_file(path("pricing.json")), "new");
  EXPECT_TRUE(fs::is_symlink(path("to-pricing")));
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
  for (WriteTarget target : {WriteTarget::kAnyFile, WriteTarget::kRegularFile}) {
    Result<void> folder = write_file_atomic(path("folder"), "x", target);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().message, "Is a directory");
  }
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
