#include "common/file_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/interrupt.h"
#include "support/temp_dir.h"
#include "support/unwritable.h"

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

// Where the flush before a write through a descriptor writes its mark: the descriptor written.
int flush_mark_fd = -1;
constexpr std::string_view kFlushMark = "[flushed]";

// Stands in for the command's flush of its buffered output: the mark shows where that output
// lands among the bytes of the write.
void write_flush_mark() {
  [[maybe_unused]] const ssize_t written =
      ::write(flush_mark_fd, kFlushMark.data(), kFlushMark.size());
}

const WriteOptions kMarkedWrite{.flush_buffered_output = write_flush_mark};

// Puts `fd` in the place of standard output or standard error (`slot`) until it goes.
class DescriptorInPlace {
 public:
  DescriptorInPlace(int fd, int slot) : slot_(slot), saved_(::dup(slot)) {
    std::fflush(nullptr);
    ::dup2(fd, slot_);
  }
  DescriptorInPlace(const DescriptorInPlace&) = delete;
  DescriptorInPlace& operator=(const DescriptorInPlace&) = delete;
  ~DescriptorInPlace() {
    ::dup2(saved_, slot_);
    ::close(saved_);
  }

 private:
  int slot_;
  int saved_;
};

ino_t inode_of(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_ino;
}

std::string link_text(const std::string& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

// A second thread of this process, parked until the object goes: its entry under /proc lasts as
// long.
class ParkedThread {
 public:
  ParkedThread() : thread_([this] { park(); }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return tid_ != 0; });
  }
  ParkedThread(const ParkedThread&) = delete;
  ParkedThread& operator=(const ParkedThread&) = delete;
  ~ParkedThread() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  pid_t tid() const { return tid_; }

 private:
  void park() {
    std::unique_lock lock(mutex_);
    tid_ = ::gettid();
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  pid_t tid_ = 0;
  bool released_ = false;
  std::thread thread_;
};

class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_dir_.path().empty());
    dir_ = temp_dir_.path().string();
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // The names in the test's folder, or in a folder inside it.
  std::vector<std::string> entries(const std::string& folder = ".") const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path(folder))) {
      names.push_back(entry.path().filename().string());
    }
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
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("self.json", path("self.json").c_str()), 0);
  ASSERT_EQ(::symlink("b.json", path("a.json").c_str()), 0);
  ASSERT_EQ(::symlink("a.json", path("b.json").c_str()), 0);
  ASSERT_EQ(::symlink("missing/out.json", path("to-missing-folder").c_str()), 0);

  struct Case {
    const char* name;
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {"missing folder", path("missing/catalog.json"), "No such file or directory"},
      {"target is a folder", path("folder"), "Is a directory"},
      {"parent is a file", target + "/inner.json", "Not a directory"},
      {"a link to itself", path("self.json"), "Too many levels of symbolic links"},
      {"a loop of two links", path("a.json"), "Too many levels of symbolic links"},
      {"a link into a missing folder", path("to-missing-folder"), "No such file or directory"},
  };
  for (WriteTarget write_target : {WriteTarget::kAnyFile, WriteTarget::kRegularFile}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) +
                   (write_target == WriteTarget::kAnyFile ? "" : ", regular"));
      Result<void> r = write_file_atomic(c.path, "new", {.target = write_target});
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.reason);
    }
  }
  EXPECT_EQ(*read_file(target), "kept");
  EXPECT_TRUE(fs::is_directory(path("folder")));
  EXPECT_TRUE(fs::is_empty(path("folder")));
  EXPECT_EQ(link_text(path("self.json")), "self.json");
  EXPECT_EQ(link_text(path("a.json")), "b.json");
  EXPECT_EQ(link_text(path("b.json")), "a.json");
  // No temporary file is left behind, also when the rename was what failed.
  EXPECT_EQ(entries(), (std::vector<std::string>{"a.json", "b.json", "catalog.json", "folder",
                                                 "self.json", "to-missing-folder"}));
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
  ASSERT_TRUE(write_file_atomic(link, "cache", {.target = WriteTarget::kLinkItself}).ok());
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
    Result<void> r = write_file_atomic(name, "[]", {.target = WriteTarget::kRegularFile});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, kNotARegularFile);
  }
  EXPECT_TRUE(is_fifo(path("fifo")));
  if (refused.size() == 3) {
    EXPECT_TRUE(is_char_device(path("null")));
  }

  // A regular file, a new name and a link to a regular file are replaced as always (a folder
  // gives the error it always gave: WriteFileAtomicFailureLeavesTheTargetAsItWas).
  const WriteOptions regular_only{.target = WriteTarget::kRegularFile};
  ASSERT_TRUE(write_file_atomic(path("pricing.json"), "old", regular_only).ok());
  ASSERT_EQ(::symlink(path("pricing.json").c_str(), path("to-pricing").c_str()), 0);
  ASSERT_TRUE(write_file_atomic(path("to-pricing"), "new", regular_only).ok());
  EXPECT_EQ(*read_file(path("pricing.json")), "new");
  EXPECT_TRUE(fs::is_symlink(path("to-pricing")));
}

TEST_F(FileIo, AnOutputNamedAsAnOpenDescriptorIsWrittenThroughItNeverReplaced) {
  ASSERT_EQ(::symlink("/dev/stdout", path("second").c_str()), 0);
  ASSERT_EQ(::symlink("second", path("first").c_str()), 0);
  struct Case {
    const char* label;
    int slot;  // 1 or 2: the file is put in the place of standard output or error; else -1
    std::function<std::string(int fd)> name;
  };
  const std::string pid = std::to_string(::getpid());
  const std::string tid = std::to_string(::gettid());
  // The threads of a process share its descriptors: each thread's folder under /proc names them.
  const ParkedThread other_thread;
  const std::string other_tid = std::to_string(other_thread.tid());
  // A link in the test's folder to `target`, made afresh.
  int links_made = 0;
  const auto link_to = [&](const std::string& target) {
    const std::string link = path("link-" + std::to_string(++links_made));
    fs::create_symlink(target, link);
    return link;
  };
  const Case cases[] = {
      {"/dev/stdout", 1, [](int) { return std::string("/dev/stdout"); }},
      {"/dev/stderr", 2, [](int) { return std::string("/dev/stderr"); }},
      {"/dev/fd/N", -1, [](int fd) { return "/dev/fd/" + std::to_string(fd); }},
      {"/proc/self/fd/N", -1, [](int fd) { return "/proc/self/fd/" + std::to_string(fd); }},
      {"/proc/{pid}/fd/N", -1,
       [&pid](int fd) { return "/proc/" + pid + "/fd/" + std::to_string(fd); }},
      {"/proc/thread-self/fd/1", 1, [](int) { return std::string("/proc/thread-self/fd/1"); }},
      {"/proc/thread-self/fd/N", -1,
       [](int fd) { return "/proc/thread-self/fd/" + std::to_string(fd); }},
      {"/proc/self/task/{pid}/fd/1", 1,
       [&pid](int) { return "/proc/self/task/" + pid + "/fd/1"; }},
      {"/proc/self/task/{this thread}/fd/N", -1,
       [&tid](int fd) { return "/proc/self/task/" + tid + "/fd/" + std::to_string(fd); }},
      {"/proc/{pid}/task/{another thread}/fd/N", -1,
       [&pid, &other_tid](int fd) {
         return "/proc/" + pid + "/task/" + other_tid + "/fd/" + std::to_string(fd);
       }},
      {"/proc/{another thread}/fd/N", -1,
       [&other_tid](int fd) { return "/proc/" + other_tid + "/fd/" + std::to_string(fd); }},
      {"/proc/{another thread}/task/{pid}/fd/2", 2,
       [&pid, &other_tid](int) { return "/proc/" + other_tid + "/task/" + pid + "/fd/2"; }},
      {"a link to /proc/thread-self/fd/N", -1,
       [&link_to](int fd) { return link_to("/proc/thread-self/fd/" + std::to_string(fd)); }},
      {"a link to /dev/fd/N", -1,
       [&link_to](int fd) { return link_to("/dev/fd/" + std::to_string(fd)); }},
      {"a chain of links to /dev/stdout, one relative", 1, [this](int) { return path("first"); }},
  };
  // A log opened for appending after what it held, and a file written from the middle on.
  struct Opening {
    const char* label;
    int flags;
    off_t position;
    std::string before;
    std::string after;
    off_t position_after;
  };
  const Opening openings[] = {
      {"appending", O_WRONLY | O_APPEND, 0, "EARLIER LINE\n", "EARLIER LINE\n[flushed]NEW", 25},
      {"at a position", O_WRONLY, 3, "0123456789abcdefghij", "012[flushed]NEWfghij", 15},
  };
  for (const Case& c : cases) {
    for (const Opening& opening : openings) {
      SCOPED_TRACE(std::string(c.label) + ", " + opening.label);
      const std::string log = path("job.log");
      ASSERT_TRUE(write_file_atomic(log, opening.before).ok());
      const ino_t inode = inode_of(log);
      const int fd = ::open(log.c_str(), opening.flags | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::lseek(fd, opening.position, SEEK_SET), opening.position);
      const std::string name = c.name(fd);
      Result<void> written = Error{"not run"};
      bool named = false;
      {
        std::optional<DescriptorInPlace> in_place;
        if (c.slot >= 0) in_place.emplace(fd, c.slot);
        flush_mark_fd = c.slot >= 0 ? c.slot : fd;
        named = names_open_descriptor(name);
        written = write_file_atomic(name, "NEW", kMarkedWrite);
      }
      const off_t position = ::lseek(fd, 0, SEEK_CUR);
      ::close(fd);
      ASSERT_TRUE(written.ok()) << written.error().message;
      EXPECT_TRUE(named);
      EXPECT_EQ(*read_file(log), opening.after);
      EXPECT_EQ(position, opening.position_after) << "the descriptor's position moves on";
      EXPECT_EQ(inode_of(log), inode);
      for (const std::string& entry : entries()) {
        EXPECT_EQ(entry.find(".tmp-"), std::string::npos) << entry;
      }
    }
  }
  EXPECT_EQ(link_text(path("first")), "second");
  EXPECT_EQ(link_text(path("second")), "/dev/stdout");
}

TEST_F(FileIo, AnOutputNamedAsADescriptorThatCannotTakeItFails) {
  const std::string log = path("job.log");
  ASSERT_TRUE(write_file_atomic(log, "kept").ok());
  const int read_only = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  const int writable = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const int closed = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(read_only >= 0 && writable >= 0 && closed >= 0);
  ::close(closed);
  struct Case {
    const char* label;
    int fd;
    WriteTarget target;
    std::string_view reason;
  };
  const Case cases[] = {
      {"a descriptor open for reading", read_only, WriteTarget::kAnyFile, "Bad file descriptor"},
      {"a descriptor that is not open", closed, WriteTarget::kAnyFile,
       "No such file or directory"},
      {"a file that must be a regular file of its own", writable, WriteTarget::kRegularFile,
       kNotARegularFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    flush_mark_fd = writable;
    Result<void> written = write_file_atomic("/dev/fd/" + std::to_string(c.fd), "NEW",
                                             {.target = c.target,
                                              .flush_buffered_output = write_flush_mark});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message, c.reason);
    EXPECT_EQ(*read_file(log), c.fd == read_only ? "kept[flushed]" : "kept");
    ASSERT_EQ(::ftruncate(writable, 4), 0);
  }
  EXPECT_FALSE(names_open_descriptor("/dev/fd/" + std::to_string(closed)));
  ::close(read_only);
  ::close(writable);
  // Names that lead to a file, not to a descriptor.
  ASSERT_EQ(::symlink(log.c_str(), path("to-log").c_str()), 0);
  for (const std::string& name : {log, path("to-log"), path("missing"), std::string("/dev/null")}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(names_open_descriptor(name));
  }
}

// A pipe that another process holds, named by its link under /proc, whose text ("pipe:[N]")
// names no file: only the system can follow that link, and the write goes through it in place.
TEST_F(FileIo, AnotherProcesssPipeNamedUnderProcIsWrittenInPlace) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::pause();
    ::_exit(0);
  }
  ::close(ends[1]);  // only the holder has the write end now
  const std::string name = "/proc/" + std::to_string(holder) + "/fd/" + std::to_string(ends[1]);
  Result<void> refused = write_file_atomic(name, "x", {.target = WriteTarget::kRegularFile});
  Result<void> written = write_file_atomic(name, "through a pipe");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, kNotARegularFile);
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_EQ(got, "through a pipe");
  EXPECT_FALSE(names_open_descriptor(name));
  // Its thread's folder is no folder of ours either.
  EXPECT_FALSE(names_open_descriptor("/proc/" + std::to_string(holder) + "/task/" +
                                     std::to_string(holder) + "/fd/" + std::to_string(ends[1])));
}

TEST_F(FileIo, ADanglingLinkAsTheOutputMakesItsTarget) {
  ASSERT_EQ(::mkdir(path("store").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("links").c_str(), 0755), 0);
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> links;  // name in the folder, link text
    std::string made;                                         // the file the write makes
  };
  const Case cases[] = {
      {"relative", {{"out.json", "store/pruned.json"}}, "store/pruned.json"},
      {"absolute", {{"out.json", path("store/pruned.json")}}, "store/pruned.json"},
      {"relative to the link's own folder", {{"out.json", "links/up.json"},
                                             {"links/up.json", "../store/up.json"}},
       "store/up.json"},
      {"a chain", {{"out.json", "links/a.json"}, {"links/a.json", "b.json"},
                   {"links/b.json", path("store/chained.json")}},
       "store/chained.json"},
  };
  for (WriteTarget target : {WriteTarget::kAnyFile, WriteTarget::kRegularFile}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (target == WriteTarget::kAnyFile ? "" : ", regular"));
      for (const auto& [name, text] : c.links) {
        ASSERT_EQ(::symlink(text.c_str(), path(name).c_str()), 0) << name;
      }
      // From the folder, so that "out.json" is relative to the working folder, not the links.
      std::error_code ec;
      const fs::path previous = fs::current_path();
      fs::current_path(path("links"));
      Result<void> written = write_file_atomic("../out.json", "pruned", {.target = target});
      fs::current_path(previous, ec);
      ASSERT_TRUE(written.ok()) << written.error().message;
      EXPECT_EQ(*read_file(path(c.made)), "pruned");
      for (const auto& [name, text] : c.links) {
        EXPECT_EQ(link_text(path(name)), text) << name;
        fs::remove(path(name));
      }
      EXPECT_EQ(entries("store"), std::vector<std::string>{fs::path(c.made).filename()});
      fs::remove(path(c.made));
    }
  }
  // A link to a file that exists is followed as always.
  ASSERT_TRUE(write_file_atomic(path("store/kept.json"), "old").ok());
  ASSERT_EQ(::symlink("store/kept.json", path("out.json").c_str()), 0);
  ASSERT_TRUE(write_file_atomic(path("out.json"), "new").ok());
  EXPECT_EQ(*read_file(path("store/kept.json")), "new");
  EXPECT_EQ(link_text(path("out.json")), "store/kept.json");
}

// A folder that takes no new file (read-only to us), its file writable: the replace cannot be
// made, and only a write in place can keep an earlier content from standing.
TEST_F(FileIo, AFileThatCannotBeReplacedCanBeWrittenInPlace) {
  const std::string target = path("status.json");
  ASSERT_TRUE(write_file_atomic(target, "an earlier, longer content").ok());
  const ino_t inode = inode_of(target);
  constexpr WriteOptions kInPlace{.in_place_when_unreplaceable = true};
  {
    testing::Unwritable folder(dir_);
    if (!folder.held()) GTEST_SKIP() << "no way here to keep a folder from taking new files";
    Result<void> replaced = write_file_atomic(target, "new");
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.error().message, folder.reason());
    EXPECT_EQ(*read_file(target), "an earlier, longer content");

    for (WriteTarget write_target : {WriteTarget::kAnyFile, WriteTarget::kRegularFile}) {
      const std::string content = write_target == WriteTarget::kAnyFile ? "new" : "newer";
      ASSERT_TRUE(write_file_atomic(target, content,
                                    {.target = write_target, .in_place_when_unreplaceable = true})
                      .ok());
      EXPECT_EQ(*read_file(target), content);  // cut to the new length
      EXPECT_EQ(inode_of(target), inode);
    }
    // A new name cannot be made either way.
    Result<void> fresh = write_file_atomic(path("new.json"), "x", kInPlace);
    ASSERT_FALSE(fresh.ok());
    EXPECT_EQ(fresh.error().message, folder.reason());

    // Neither the folder nor the file: the replace's failure, and the file as it was.
    testing::Unwritable file(target);
    ASSERT_TRUE(file.held());
    Result<void> neither = write_file_atomic(target, "newest", kInPlace);
    ASSERT_FALSE(neither.ok());
    EXPECT_EQ(neither.error().message, folder.reason());
    EXPECT_EQ(*read_file(target), "newer");
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"status.json"});  // no temporary file left
}

TEST_F(FileIo, WhetherAWriteWouldReplaceARegularFile) {
  ASSERT_TRUE(write_file_atomic(path("plain.json"), "plain").ok());
  ASSERT_EQ(::symlink("plain.json", path("to-plain").c_str()), 0);
  ASSERT_EQ(::symlink("missing.json", path("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    bool replaces;
  } cases[] = {
      {path("plain.json"), true}, {path("to-plain"), true},   {path("missing.json"), false},
      {path("dangling"), false},  {path("fifo"), false},      {dir_, false},
      {"/dev/null", false},       {"/dev/stdout", false},  // a descriptor of ours, whatever it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(write_replaces_regular_file(c.path), c.replaces);
  }
}

// What the names lead to decides whether two paths are one file, not how they are spelt.
TEST_F(FileIo, NameOneFileFollowsWhatTheNamesLeadTo) {
  ASSERT_TRUE(write_file_atomic(path("results.jsonl"), "{}\n").ok());
  ASSERT_TRUE(write_file_atomic(path("other.jsonl"), "{}\n").ok());
  ASSERT_EQ(::link(path("results.jsonl").c_str(), path("hard.jsonl").c_str()), 0);
  ASSERT_EQ(::symlink("results.jsonl", path("soft.jsonl").c_str()), 0);
  ASSERT_EQ(::symlink(dir_.c_str(), path("here").c_str()), 0);
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(path("results.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("results.fifo", path("to-fifo").c_str()), 0);
  ASSERT_EQ(::symlink("later.jsonl", path("dangling").c_str()), 0);
  const struct {
    const char* what;
    std::string a;
    std::string b;
    bool one;
  } cases[] = {
      {"the same name", path("results.jsonl"), path("results.jsonl"), true},
      {"spelt with ./ and ..", path("./results.jsonl"), path("sub/../results.jsonl"), true},
      {"through a folder link", path("here/results.jsonl"), path("results.jsonl"), true},
      {"a symbolic link", path("soft.jsonl"), path("results.jsonl"), true},
      {"a hard link", path("hard.jsonl"), path("results.jsonl"), true},
      {"a FIFO and a link to it", path("to-fifo"), path("results.fifo"), true},
      {"another file", path("other.jsonl"), path("results.jsonl"), false},
      {"a file yet to be made, spelt two ways", path("later.jsonl"), path("here/./later.jsonl"),
       true},
      {"a dangling link and the file it makes", path("dangling"), path("later.jsonl"), true},
      {"two files yet to be made", path("later.jsonl"), path("later.json"), false},
      {"one made, one not", path("results.jsonl"), path("later.jsonl"), false},
      {"in a missing folder", path("none/x.jsonl"), path("none/x.jsonl"), false},
      {"a device", "/dev/null", "/dev/null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(name_one_file(c.a, c.b), c.one);
    EXPECT_EQ(name_one_file(c.b, c.a), c.one);
  }
}

TEST_F(FileIo, ANameAsLongAsTheFileSystemTakesIsWritten) {
  // 250 bytes, below the 255 a name may have: in letters, and in two-byte characters.
  std::string accented;
  for (int i = 0; i < 125; ++i) accented += "\xC3\xA9";
  for (const std::string& name : {std::string(245, 'a') + ".json", accented}) {
    SCOPED_TRACE(name.size());
    for (const char* content : {"made", "replaced"}) {
      Result<void> written = write_file_atomic(path(name), content);
      ASSERT_TRUE(written.ok()) << written.error().message;
      EXPECT_EQ(*read_file(path(name)), content);
    }
    EXPECT_EQ(entries(), std::vector<std::string>{name});
    fs::remove(path(name));
  }
  // As long as a name may be at all.
  const std::string longest(255, 'n');
  ASSERT_TRUE(write_file_atomic(path(longest), "x").ok());
  EXPECT_EQ(entries(), std::vector<std::string>{longest});
}

// The lock of `path`, held; nothing (with a failure noted) when none could be had.
std::optional<UpdateLock> held_lock(const std::string& path) {
  Result<UpdateLock> lock = lock_for_update(path);
  if (!lock.ok()) {
    ADD_FAILURE() << path << ": " << lock.error().message;
    return std::nullopt;
  }
  EXPECT_TRUE(lock->held()) << path;
  return std::optional<UpdateLock>(std::move(*lock));
}

// Whether lock_for_update(path) on another thread waits while `held` is held, and gets the lock
// once `held` goes (which this releases).
bool second_lock_waits_for(std::optional<UpdateLock>& held, const std::string& path) {
  std::atomic<bool> got{false};
  std::thread other([&] {
    std::optional<UpdateLock> lock = held_lock(path);
    got = lock.has_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const bool waited = !got;
  held.reset();
  other.join();
  return waited && got;
}

TEST_F(FileIo, AnUpdateLockIsHeldBesideTheFileThatAWriteReplaces) {
  const std::string target = path("rates.json");
  ASSERT_TRUE(write_file_atomic(target, "[]").ok());
  ASSERT_EQ(::symlink("rates.json", path("link.json").c_str()), 0);
  // Before the file is there too, and through any name that leads to it.
  const std::pair<std::string, std::string> pairs[] = {
      {path("new.json"), path("new.json")}, {target, path("link.json")}, {path("link.json"), target}};
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(first + " then " + second);
    std::optional<UpdateLock> held = held_lock(first);
    ASSERT_TRUE(held);
    EXPECT_TRUE(second_lock_waits_for(held, second));
  }
  // The file is replaced meanwhile, as an update does: the lock is not on what was replaced.
  std::optional<UpdateLock> held = held_lock(target);
  ASSERT_TRUE(write_file_atomic(target, "[1]").ok());
  EXPECT_TRUE(second_lock_waits_for(held, target));
  EXPECT_EQ(entries(), (std::vector<std::string>{"link.json", "new.json.lock", "rates.json",
                                                 "rates.json.lock"}));
  EXPECT_EQ(*read_file(target), "[1]");

  // A name as long as the folder takes: the companion's name is cut, and is never the file's.
  for (const std::string& name : {std::string(255, 'n'), std::string(250, 'n') + ".lock"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(write_file_atomic(path(name), "[]").ok());
    std::optional<UpdateLock> long_held = held_lock(path(name));
    ASSERT_TRUE(write_file_atomic(path(name), "[2]").ok());
    EXPECT_TRUE(second_lock_waits_for(long_held, path(name)));
  }
}

TEST_F(FileIo, AnUpdateLockWhereTheFolderTakesNoNewFileIsOnTheFileItself) {
  const std::string target = path("rates.json");
  ASSERT_TRUE(write_file_atomic(target, "[]").ok());
  testing::Unwritable folder(dir_);
  if (!folder.held()) GTEST_SKIP() << "no way here to keep a folder from taking new files";
  std::optional<UpdateLock> held = held_lock(target);
  EXPECT_TRUE(second_lock_waits_for(held, target));
  EXPECT_EQ(entries(), std::vector<std::string>{"rates.json"});
  // Nothing there and nothing can be made: no lock, and no error of its own.
  Result<UpdateLock> none = lock_for_update(path("new.json"));
  ASSERT_TRUE(none.ok()) << none.error().message;
  EXPECT_FALSE(none->held());
}

TEST_F(FileIo, AnInterruptEndsTheWaitForAnUpdateLock) {
  const std::string target = path("rates.json");
  std::optional<UpdateLock> held = held_lock(target);
  const std::optional<std::string> outcome = testing::interrupt_while_waiting<std::string>(
      [&] {
        Result<UpdateLock> lock = lock_for_update(target);
        return lock.ok() ? std::string("locked") : lock.error().message;
      },
      [&] { held.reset(); });
  ASSERT_TRUE(outcome.has_value()) << "still waiting after the interrupt";
  EXPECT_EQ(*outcome, "Interrupted system call");
}

TEST_F(FileIo, NothingIsLockedForWhatAnUpdateRefuses) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
  for (const std::string& name : {path("fifo"), path("folder"), std::string("/dev/null"),
                                  std::string("/dev/stdout"), path("missing/rates.json")}) {
    SCOPED_TRACE(name);
    Result<UpdateLock> lock = lock_for_update(name);
    ASSERT_TRUE(lock.ok()) << lock.error().message;
    EXPECT_FALSE(lock->held());
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"fifo", "folder"}));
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

// A new file takes only a free name: whatever has the name is left exactly as it was (a link is
// not followed, not even one that leads nowhere), and no temporary file stays behind.
TEST_F(FileIo, WriteNewFileNeverReplacesWhatHasTheName) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> occupy;
    std::function<void(const std::string&)> check_unchanged;
  };
  const Case cases[] = {
      {"a regular file",
       [](const std::string& at) { ASSERT_TRUE(write_file_atomic(at, "the user's").ok()); },
       [](const std::string& at) { EXPECT_EQ(*read_file(at), "the user's"); }},
      {"a FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       [](const std::string& at) { EXPECT_TRUE(fs::is_fifo(at)); }},
      {"a folder", [](const std::string& at) { ASSERT_EQ(::mkdir(at.c_str(), 0755), 0); },
       [](const std::string& at) { EXPECT_TRUE(fs::is_empty(at)); }},
      {"a link that leads nowhere",
       [](const std::string& at) { ASSERT_EQ(::symlink("target", at.c_str()), 0); },
       [this](const std::string& at) {
         EXPECT_TRUE(fs::is_symlink(at));
         EXPECT_FALSE(fs::exists(path("target")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = path("copy.bak");
    fs::remove_all(target);
    c.occupy(target);
    Result<bool> taken = write_new_file(target, "new content");
    ASSERT_TRUE(taken.ok()) << taken.error().message;
    EXPECT_FALSE(*taken);
    c.check_unchanged(target);
    EXPECT_EQ(entries(), std::vector<std::string>{"copy.bak"});
  }
  fs::remove_all(path("copy.bak"));
  Result<bool> made = write_new_file(path("copy.bak"), "new content");
  ASSERT_TRUE(made.ok()) << made.error().message;
  EXPECT_TRUE(*made);
  EXPECT_EQ(*read_file(path("copy.bak")), "new content");
  EXPECT_EQ(entries(), std::vector<std::string>{"copy.bak"});

  Result<bool> no_folder = write_new_file(path("missing/copy.bak"), "x");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().message, "No such file or directory");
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
