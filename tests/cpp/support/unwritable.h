// Makes a file or a folder that this process cannot write, until the object goes: a user loses
// the write permission; the superuser, whom permission bits do not bind, meets the immutable
// attribute instead. held() is false where neither can be had (a file system without that
// attribute), and the test skips then.
//
//   testing::Unwritable folder(dir);           // no new name can be made in `dir`
//   if (!folder.held()) GTEST_SKIP() << "...";
//   EXPECT_EQ(failure.message, folder.reason());
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace quarvel::testing {

class Unwritable {
 public:
  explicit Unwritable(std::string path) : path_(std::move(path)) {
    if (::geteuid() == 0) {
      held_ = set_immutable(true);
      return;
    }
    struct stat info;
    if (::stat(path_.c_str(), &info) != 0) return;
    mode_ = info.st_mode & 07777;
    by_mode_ = held_ = ::chmod(path_.c_str(), mode_ & ~0222u) == 0;
  }
  Unwritable(const Unwritable&) = delete;
  Unwritable& operator=(const Unwritable&) = delete;
  ~Unwritable() {
    if (!held_) return;
    if (by_mode_) {
      ::chmod(path_.c_str(), mode_);
    } else {
      set_immutable(false);
    }
  }

  bool held() const { return held_; }
  // The system's text for a write that this refuses.
  const char* reason() const { return by_mode_ ? "Permission denied" : "Operation not permitted"; }

 private:
  bool set_immutable(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::string path_;
  mode_t mode_ = 0;
  bool held_ = false;
  bool by_mode_ = false;
};

}  // namespace quarvel::testing
