// Whole-file reading and writing.
//
//   Result<std::string> text = read_file(path);                  // error: the OS reason
//   Result<void> done = write_file_atomic(path, content);        // temp file, then rename
//
// Every file the system writes whole goes through write_file_atomic, so a crash or a full disk
// never leaves a truncated file in place of the old one. A FIFO or a device named as an output
// is written in place instead, and a name for a descriptor the process has open (/dev/stdout)
// through that descriptor (see WriteTarget).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quarvel {

// Error message: the operating system's text for the failure ("No such file or directory").
Result<std::string> read_file(const std::string& path);
// read_file that also gives the errno value of a failure in `error_number` (0 on success).
Result<std::string> read_file(const std::string& path, int& error_number);

// A file open for reading, closed when it goes; a regular file can also be read by position,
// from several threads at once.
//
//   int error_number = 0;
//   Result<InputFile> file = InputFile::open(path, error_number);
//   std::ptrdiff_t got = file->read_at(offset, buffer);   // -1: errno tells why
class InputFile {
 public:
  // Whether opening a FIFO that no process has open for writing waits for a writer.
  enum class WriterWait : std::uint8_t {
    kWait,  // as a plain open does; an interrupt of the command ends the wait
    // Opens at once. A FIFO is then read without waiting: read_next gives what it holds now,
    // -1 with EAGAIN when a writer has it open and nothing is there yet, 0 when none has.
    kNoWait,
  };

  // The errno value of a failure in `error_number`; the error's message is its text.
  static Result<InputFile> open(const std::string& path, int& error_number,
                                WriterWait wait = WriterWait::kWait);

  InputFile(InputFile&& other) noexcept
      : fd_(other.fd_), regular_(other.regular_), pipe_(other.pipe_), size_(other.size_) {
    other.fd_ = -1;
  }
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  bool is_regular() const noexcept { return regular_; }
  bool is_pipe() const noexcept { return pipe_; }  // a FIFO, or a pipe named through /proc
  // A regular file's, when opened or last updated.
  std::uint64_t size() const noexcept { return size_; }
  // Looks at a regular file's size again, as another process writes it; false when the look
  // fails (errno tells why).
  bool update_size() noexcept;
  // Whether `path` names this very file now (the same device and inode). When it names nothing
  // that can be looked at (the file was moved or removed), false with the errno value in
  // `error_number`; when it names another file, false with 0 there.
  bool is_at(const std::string& path, int& error_number) const noexcept;

  // Fills `into` from `offset` on: the count of bytes read, fewer only at the end of the file,
  // or -1 with errno set.
  std::ptrdiff_t read_at(std::uint64_t offset, std::span<char> into) const noexcept;
  // Reads on from the current position: the count of bytes read, 0 at the end, -1 with errno
  // set.
  std::ptrdiff_t read_next(std::span<char> into) noexcept;

 private:
  InputFile(int fd, bool regular, bool pipe, std::uint64_t size) noexcept
      : fd_(fd), regular_(regular), pipe_(pipe), size_(size) {}
  int fd_;
  bool regular_;
  bool pipe_;
  std::uint64_t size_;
};

// read_file for a file that nobody named, found by its usual place (a cache, a default file):
// anything but a regular file or a folder (a FIFO, a device, or a link to one) fails with
// kNotARegularFile, without waiting for a FIFO's writer or reading a device without end.
inline constexpr std::string_view kNotARegularFile = "not a regular file";
Result<std::string> read_regular_file(const std::string& path);

// What a write does with what is already at the path.
enum class WriteTarget {
  // Follows symbolic links, also one whose target does not exist yet: that target is made. A
  // regular file is replaced; anything else but a folder (a FIFO, a device) is opened and
  // written in place, as a shell redirection would, and is never replaced. A name for a
  // descriptor the process has open (/dev/stdout, /dev/fd/N, /proc/self/fd/N, the same through
  // /proc/thread-self, /proc/{pid} or the folder of any thread of the process under /proc, or a
  // link to one) is written through that descriptor, which keeps its position and append mode.
  // For an output the user named.
  kAnyFile,
  // As kAnyFile for a regular file or a new name; anything else but a folder, a name for an open
  // descriptor included, fails with kNotARegularFile and is left alone. For a file that is read
  // back (a pricing file).
  kRegularFile,
  // Whatever is at the path, a symbolic link included, is replaced itself by a regular file;
  // what a link pointed to is left alone. For a file that nobody named (a cache).
  kLinkItself,
};

struct WriteOptions {
  WriteTarget target = WriteTarget::kAnyFile;
  // Called before a write through a descriptor the process has open, so that what the caller
  // still holds in a buffer of its own for such a descriptor (its standard output) goes first.
  void (*flush_buffered_output)() = nullptr;
  // When the replace cannot be made (a folder that takes no new file, the file itself writable),
  // a regular file that stands at the path is written in place instead: cut to nothing, then
  // written. That is no atomic write (a crash meanwhile leaves it short or empty), for a file
  // whose old content would mislead more than a cut one (a status that others trust). The error
  // of a write that neither way could make is the replace's.
  bool in_place_when_unreplaceable = false;
};

// Writes `content` to a temporary file in the same folder, flushes it and renames it over `path`.
// On failure the temporary file is removed and `path` is left as it was. Whatever the length of
// the file's name, the temporary name fits where the name does. A FIFO, a device or a
// descriptor that is written in place gets no such care: the write waits for a FIFO's reader
// (once the run ends on a signal, its open and its writes together wait only up to the run's
// ending deadline, common/descriptor_write.h), and a reader that leaves early may have had part
// of the content when the write fails with EPIPE (never with SIGPIPE). Errors: the system's
// text ("Too many levels of symbolic links" for a loop of links), or kNotARegularFile.
Result<void> write_file_atomic(const std::string& path, std::string_view content,
                               const WriteOptions& options = {});
// The same for the concatenation of `pieces`, written one after the other without joining them.
Result<void> write_file_atomic(const std::string& path, std::span<const std::string_view> pieces,
                               const WriteOptions& options = {});

// Makes a new regular file at `path` holding `content`, never replacing anything: false, with
// nothing written, when the name is taken (by a file, a folder, or a symbolic link, even one that
// leads nowhere). A write that fails removes the file it made. Errors: the system's text.
Result<bool> write_new_file(const std::string& path, std::string_view content);

// Whether a write to `path` (WriteTarget::kAnyFile) would replace a regular file that stands
// there: its links followed, the path leads to an existing regular file, and it is no name of a
// descriptor this process has open. After a failed write, whether earlier content was left.
bool write_replaces_regular_file(const std::string& path);

// Whether `a` and `b` name one file, however each is spelt (links, "./", a hard link): one
// regular file or FIFO when both exist, else one place where a write would make the file, links
// followed. A device or a socket is never one file with anything (what is written to it never
// comes back as what is read).
bool name_one_file(const std::string& a, const std::string& b);

// The names a write to `path` (WriteTarget::kAnyFile or kRegularFile) passes on its way: `path`,
// then the target of each symbolic link in turn (a relative text starting from the link's
// folder), the last being the file that the write makes or replaces, which need not exist yet
// (the target of a dangling link). None for a name of a descriptor this process has open, or
// for links that the write cannot follow (a loop).
std::vector<std::string> write_path_steps(const std::string& path);

// Whether `path`, its symbolic links followed, names a descriptor that this process has open:
// /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N,
// /proc/{our pid}/fd/N, /proc/{our pid}/task/{any of our threads}/fd/N, /proc/{any of our
// threads}/fd/N, or a link to one.
bool names_open_descriptor(const std::string& path);

// An exclusive advisory lock (flock) held by a read-modify-write of one file, so that of two
// updates at once, in two processes or two threads, the second reads what the first wrote.
// Released when it goes. Only updates that take it wait for one another.
//
//   Result<UpdateLock> lock = lock_for_update(path);   // waits while another update holds it
//   ... read the file, write it back whole ...
class UpdateLock {
 public:
  UpdateLock(UpdateLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UpdateLock& operator=(UpdateLock&&) = delete;
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;
  ~UpdateLock();

  // Whether a lock is held (see lock_for_update for when none is).
  bool held() const noexcept { return fd_ >= 0; }

 private:
  friend Result<UpdateLock> lock_for_update(const std::string& path);
  explicit UpdateLock(int fd) noexcept : fd_(fd) {}
  int fd_;
};

// Locks the file that a write to `path` makes or replaces, its links followed. The lock is held
// on a companion file beside it, its name and ".lock" (the name cut where the whole would not fit
// in the folder), made when missing and then left in place: the file itself is replaced by
// every write, and a lock on the file replaced would not hold against the next update. Where
// the companion cannot be made because the folder takes no new file (no right to write there,
// a read-only file system), the file itself is locked: no write can replace it there either.
// Nothing is locked for a name of an open descriptor, a FIFO, a device or a folder, which a
// write that reads back refuses anyway (WriteTarget::kRegularFile), nor where neither the
// companion nor the file can be opened (a folder that does not exist): the write then fails on
// its own; nor where the file system takes no lock on what it opened. Waits for the holder; an
// interrupt of the command ends the wait, the only error ("Interrupted system call").
Result<UpdateLock> lock_for_update(const std::string& path);

// Appends `content` to `path`, creating it when missing.
Result<void> append_file(const std::string& path, std::string_view content);

// The operating system's text for an errno value, independent of the locale; for
// kGaveUpAfterSignal (common/descriptor_write.h), which no call gets from the system, what
// happened to the write.
std::string os_error_text(int error_number);

}  // namespace quarvel
