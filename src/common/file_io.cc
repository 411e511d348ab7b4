#include "common/file_io.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "common/descriptor_write.h"
#include "common/internal/sigpipe_guard.h"
#include "common/interrupt.h"

namespace quarvel {
namespace {

// A file descriptor that closes itself.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Closes now and reports the error close() gave, as errno, through false.
  bool close() noexcept {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) noexcept {
  return call_retrying([&] { return ::open(path, flags, mode); });
}

// Writes every byte of every piece, in order, many pieces per call, waiting for room as a
// blocking write does (common/descriptor_write.h); false with errno set on failure.
bool write_all(int fd, std::span<const std::string_view> pieces) noexcept {
  constexpr std::size_t kBatch = 1024;  // IOV_MAX on Linux
  iovec batch[kBatch];
  std::size_t next = 0;     // the first piece not yet in a batch
  std::size_t skip = 0;     // bytes of pieces[next] already written
  while (next < pieces.size()) {
    std::size_t count = 0;
    for (std::size_t i = next; i < pieces.size() && count < kBatch; ++i) {
      const std::size_t from = i == next ? skip : 0;
      if (pieces[i].size() == from) continue;
      batch[count].iov_base = const_cast<char*>(pieces[i].data() + from);
      batch[count].iov_len = pieces[i].size() - from;
      ++count;
    }
    if (count == 0) return true;
    const ssize_t n = write_some(fd, std::span<const iovec>(batch, count));
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;  // no progress: never spin
      return false;
    }
    // Step over what was written: whole pieces, then part of one.
    std::size_t left = static_cast<std::size_t>(n);
    while (next < pieces.size() && left >= pieces[next].size() - skip) {
      left -= pieces[next].size() - skip;
      skip = 0;
      ++next;
    }
    skip += left;
  }
  return true;
}

Error os_error(int error_number) { return Error{os_error_text(error_number)}; }

// Writes every piece to `fd`, a regular file this process made, flushes it to its device and
// closes it; false with errno set on failure.
bool write_synced(FileDescriptor& fd, std::span<const std::string_view> pieces) noexcept {
  return write_all(fd.get(), pieces) && ::fsync(fd.get()) == 0 && fd.close();
}

// Makes a name just given in `folder` (a rename, a new file) durable; a folder that cannot be
// synced is no failure of the write.
void sync_folder(const std::string& folder) noexcept {
  FileDescriptor dir(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

// The longest chain of symbolic links a write follows: as many as the system follows in a path.
constexpr int kMaxLinkHops = 40;

// Something that a write opens and writes in place rather than replaces: neither a regular
// file nor a folder (whose error the replace gives).
bool is_special_file(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }

// Writes `pieces` to `fd`, a FIFO, a device or a descriptor written in place, and flushes them to
// its device where it has one.
Result<void> write_unreplaced(int fd, std::span<const std::string_view> pieces) {
  int write_error = 0;
  {
    detail::SigpipeGuard guard;  // a FIFO whose reader left gives EPIPE, not a fatal signal
    if (!write_all(fd, pieces)) write_error = errno;
  }
  if (write_error != 0) return os_error(write_error);
  // A FIFO, a socket or a character device has nothing to flush and says so (EINVAL or EROFS).
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return os_error(errno);
  return Result<void>::success();
}

// How often an open for writing looks again for a FIFO's reader once the run ends on a signal.
constexpr std::chrono::milliseconds kReaderLookInterval{10};

// Opens a FIFO or a device for writing, as a shell redirection would: a FIFO waits for its
// reader. Once the run ends on a signal, that wait is bounded as the run's writes are: a FIFO is
// opened without waiting, looked at again until the run's ending deadline, and then the open
// fails with kGaveUpAfterSignal. -1 with errno set on failure.
int open_special_for_writing(const char* path) noexcept {
  constexpr int kFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  if (!run_ends_on_signal()) return open_retrying(path, kFlags);
  const std::chrono::steady_clock::time_point deadline = run_ending_deadline(kWaitAfterSignal);
  for (;;) {
    // The descriptor stays non-blocking: the writes after a signal never wait in the kernel.
    const int fd = open_retrying(path, kFlags | O_NONBLOCK);
    if (fd >= 0 || errno != ENXIO) return fd;  // ENXIO: a FIFO that no process reads
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = kGaveUpAfterSignal;
      return -1;
    }
    if (!sleep_unless_interrupted(kReaderLookInterval)) {
      errno = EINTR;
      return -1;
    }
  }
}

// The kind of file that write_in_place writes through where it stands.
enum class InPlace {
  kSpecialFile,  // a FIFO or a device, written as a shell redirection would
  kRegularFile,  // a regular file that cannot be replaced: cut to nothing, then written
};

// Opens `path` (or what its links lead to) for writing, without making it, and writes `pieces`
// there when it is of the `kind` asked for. Nothing when it turned out to be of another kind: it
// was swapped meanwhile (a special file for a regular one is then replaced as one).
std::optional<Result<void>> write_in_place(const std::string& path,
                                           std::span<const std::string_view> pieces,
                                           InPlace kind) {
  // No O_TRUNC, which means nothing to a FIFO or a device and would cut a swapped-in file. A
  // regular file is opened without waiting, so that a FIFO swapped in without a reader is no
  // wait either.
  const bool regular = kind == InPlace::kRegularFile;
  FileDescriptor fd(regular ? open_retrying(path.c_str(),
                                            O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)
                            : open_special_for_writing(path.c_str()));
  if (!fd.valid()) return os_error(errno);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  if (regular ? !S_ISREG(info.st_mode) : !is_special_file(info.st_mode)) return std::nullopt;
  if (regular && ::ftruncate(fd.get(), 0) != 0) return os_error(errno);
  if (Result<void> written = write_unreplaced(fd.get(), pieces); !written.ok()) return written;
  if (!fd.close()) return os_error(errno);
  return Result<void>::success();
}

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Where the last name of `path` starts: after its last slash.
std::size_t name_start_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// The text of the symbolic link at `path`.
Result<std::string> read_link(const std::string& path) {
  std::string text(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
  if (n < 0) return os_error(errno);
  if (static_cast<std::size_t>(n) == text.size()) return os_error(ENAMETOOLONG);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// Where the text of the link at `link` leads: a relative text starts from the link's folder.
std::string link_target(const std::string& link, const std::string& text) {
  if (text.starts_with('/')) return text;
  std::string folder = folder_of(link);
  if (!folder.ends_with('/')) folder += '/';
  return folder + text;
}

// Whether `folder`, a path without links, is a descriptor folder of this process under /proc:
// the process's own, /proc/{pid}/fd, or one of its threads', /proc/{pid}/task/{tid}/fd and
// /proc/{tid}/fd, which the threads of a process share. /proc/self, /proc/thread-self and
// /proc/{pid}/task/{tid} all lead to one of these; what the name resolves to decides, not how
// it is spelt.
bool is_own_descriptor_folder(std::string_view folder) {
  const std::optional<std::string> own = real_path("/proc/self");  // /proc/{pid}
  if (!own || !folder.ends_with("/fd")) return false;
  const std::string own_tasks = *own + "/task/";
  // A thread of ours has its entry in our task folder; nobody else's does.
  const auto is_own_task = [&own_tasks](std::string_view id) {
    if (id.empty() || id.size() > 10 || id.find_first_not_of("0123456789") != id.npos) return false;
    struct stat info;
    return ::stat((own_tasks + std::string(id)).c_str(), &info) == 0;
  };
  std::string_view rest = folder.substr(0, folder.size() - 3);  // {id} or {id}/task/{id}
  const std::string proc = folder_of(*own) + "/";
  if (!rest.starts_with(proc)) return false;
  rest.remove_prefix(proc.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return is_own_task(rest);
  const std::string_view task = rest.substr(slash);
  return is_own_task(rest.substr(0, slash)) && task.starts_with("/task/") &&
         is_own_task(task.substr(6));
}

// The number N when `path` is N in a descriptor folder of this process (/proc/self/fd, which
// /dev/fd leads to, or a thread's), whether that descriptor is open or not.
std::optional<int> descriptor_number(const std::string& path) {
  const std::string_view name = std::string_view(path).substr(name_start_of(path));
  // The system knows descriptors by their plain number only: no sign, no leading zero.
  if (name.empty() || name.size() > 9 || (name.size() > 1 && name[0] == '0')) return std::nullopt;
  int number = 0;
  const auto [end, failure] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (failure != std::errc() || end != name.data() + name.size()) return std::nullopt;
  const std::optional<std::string> folder = real_path(folder_of(path));
  if (!folder || !is_own_descriptor_folder(*folder)) return std::nullopt;
  return number;
}

// Where a write to a path lands: a descriptor this process has open, or the file at the end of
// the path's symbolic links, which may not exist yet.
struct WriteDestination {
  std::string file;
  int descriptor = -1;
  bool special = false;  // `file` exists and is_special_file: written in place, not replaced
};

// Follows the links of `path` one by one, as the system would, looking at each step for a name
// of an open descriptor (/dev/stdout leads to /proc/self/fd/1). Errors: the system's text; a
// name of a descriptor that is not open is missing, as it is to the system. `steps`, when given,
// gets every name on the way, `path` first.
Result<WriteDestination> find_write_destination(const std::string& path,
                                                std::vector<std::string>* steps = nullptr) {
  std::string step = path;
  struct stat info;  // of `step` itself while `found`
  bool found = ::lstat(step.c_str(), &info) == 0;
  for (int links = 0;; ++links) {
    if (steps != nullptr) steps->push_back(step);
    if (std::optional<int> descriptor = descriptor_number(step)) {
      if (::fcntl(*descriptor, F_GETFD) < 0) return os_error(ENOENT);
      return WriteDestination{.file = {}, .descriptor = *descriptor};
    }
    if (!found || !S_ISLNK(info.st_mode)) {
      return WriteDestination{.file = step, .special = found && is_special_file(info.st_mode)};
    }
    if (links == kMaxLinkHops) return os_error(ELOOP);
    Result<std::string> text = read_link(step);
    if (!text.ok()) return text.error();
    std::string next = link_target(step, *text);
    found = ::lstat(next.c_str(), &info) == 0;
    // A link of /proc whose text names no file (a pipe's "pipe:[1234]") only the system can
    // follow: the write goes through it.
    if (!found && ::stat(step.c_str(), &info) == 0) {
      return WriteDestination{.file = step, .special = is_special_file(info.st_mode)};
    }
    step = std::move(next);
  }
}

// The longest name that the folder takes.
std::size_t longest_name_in(const std::string& folder) {
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
}

// The name of a file beside `file`: the file's name, cut where the whole would not fit in
// `longest_name` bytes, then `suffix`.
std::string name_beside(const std::string& file, std::string_view suffix,
                        std::size_t longest_name) {
  const std::size_t name_start = name_start_of(file);
  std::size_t kept = file.size() - name_start;
  if (kept + suffix.size() > longest_name) {
    kept = longest_name > suffix.size() ? longest_name - suffix.size() : 0;
    // Cut between characters, never inside one.
    while (kept > 0 && (static_cast<unsigned char>(file[name_start + kept]) & 0xC0) == 0x80) {
      --kept;
    }
  }
  return file.substr(0, name_start + kept) + std::string(suffix);
}

// The name of a temporary file beside `file`: name_beside with ".tmp-{pid}-{random}".
std::string temporary_name(const std::string& file, std::size_t longest_name,
                           std::uint32_t random) {
  return name_beside(file, ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random),
                     longest_name);
}

// Writes `pieces` to a temporary file beside `file` and renames it over `file`, whatever is
// there (a link itself is replaced).
Result<void> replace_file(const std::string& file, std::span<const std::string_view> pieces) {
  const std::string folder = folder_of(file);
  const std::size_t longest_name = longest_name_in(folder);

  // A fresh name beside the target; O_EXCL makes sure it is ours.
  std::random_device entropy;
  std::string temp_path;
  int fd_number = -1;
  for (int attempt = 0; attempt < 100 && fd_number < 0; ++attempt) {
    temp_path = temporary_name(file, longest_name, entropy());
    fd_number = open_retrying(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_number < 0 && errno != EEXIST) return os_error(errno);
  }
  if (fd_number < 0) return os_error(EEXIST);
  FileDescriptor fd(fd_number);

  auto fail = [&](int error_number) -> Result<void> {
    ::unlink(temp_path.c_str());
    return os_error(error_number);
  };
  // A replaced file keeps its permissions (a replaced link has none of its own to keep).
  struct stat info;
  if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    if (::fchmod(fd.get(), info.st_mode & 07777) != 0) return fail(errno);
  }
  if (!write_synced(fd, pieces)) return fail(errno);
  if (::rename(temp_path.c_str(), file.c_str()) != 0) return fail(errno);
  sync_folder(folder);
  return Result<void>::success();
}

// Where a write to `path` would make its file, none being there yet: the real path of the
// folder, links followed, and the name. Nothing for a name of an open descriptor, or a folder
// that is missing.
std::optional<std::string> place_of_new_file(const std::string& path) {
  Result<WriteDestination> destination = find_write_destination(path);
  if (!destination.ok() || destination->descriptor >= 0) return std::nullopt;
  const std::string& file = destination->file;
  const std::string name = file.substr(name_start_of(file));
  std::optional<std::string> folder = real_path(folder_of(file));
  if (!folder || name.empty() || name == "." || name == "..") return std::nullopt;
  if (!folder->ends_with('/')) *folder += '/';
  return *folder + name;
}

// Reads `fd` to its end; a failure gives the system's text, and its errno in `error_number`.
Result<std::string> read_open_file(int fd, int& error_number) {
  const auto failure = [&error_number](int number) {
    error_number = number;
    return os_error(number);
  };
  struct stat info;
  std::string content;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  for (;;) {
    // Read straight into the string while it has room, through the buffer otherwise.
    const std::size_t room = content.capacity() - content.size();
    if (room >= sizeof buffer) {
      const std::size_t old_size = content.size();
      content.resize(content.capacity());
      const ssize_t n = call_retrying([&] { return ::read(fd, content.data() + old_size, room); });
      const int read_error = errno;
      content.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
      if (n < 0) return failure(read_error);
      if (n == 0) break;
      continue;
    }
    const ssize_t n = call_retrying([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n < 0) return failure(errno);
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace

Result<std::string> read_file(const std::string& path) {
  int error_number = 0;
  return read_file(path, error_number);
}

Result<std::string> read_file(const std::string& path, int& error_number) {
  error_number = 0;
  FileDescriptor fd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    error_number = errno;
    return os_error(error_number);
  }
  return read_open_file(fd.get(), error_number);
}

Result<InputFile> InputFile::open(const std::string& path, int& error_number,
                                  WriterWait wait) {
  error_number = 0;
  // O_NONBLOCK opens a FIFO without a writer at once; it stays set, so that its reads never
  // wait either. A regular file reads the same with it.
  const int nonblocking = wait == WriterWait::kNoWait ? O_NONBLOCK : 0;
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | nonblocking);
  if (fd < 0) {
    error_number = errno;
    return os_error(error_number);
  }
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  const bool regular = known && S_ISREG(info.st_mode);
  return InputFile(fd, regular, known && S_ISFIFO(info.st_mode),
                   regular ? static_cast<std::uint64_t>(info.st_size) : 0);
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    regular_ = other.regular_;
    pipe_ = other.pipe_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::ptrdiff_t InputFile::read_at(std::uint64_t offset, std::span<char> into) const noexcept {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t n = call_retrying([&] {
      return ::pread(fd_, into.data() + done, into.size() - done,
                     static_cast<off_t>(offset + done));
    });
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::ptrdiff_t>(done);
}

bool InputFile::update_size() noexcept {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return false;
  if (regular_) size_ = static_cast<std::uint64_t>(info.st_size);
  return true;
}

bool InputFile::is_at(const std::string& path, int& error_number) const noexcept {
  error_number = 0;
  struct stat at_path {};
  if (::stat(path.c_str(), &at_path) != 0) {
    error_number = errno;
    return false;
  }
  struct stat open_file {};
  if (::fstat(fd_, &open_file) != 0) {
    error_number = errno;
    return false;
  }
  return at_path.st_dev == open_file.st_dev && at_path.st_ino == open_file.st_ino;
}

std::ptrdiff_t InputFile::read_next(std::span<char> into) noexcept {
  return call_retrying([&] { return ::read(fd_, into.data(), into.size()); });
}

Result<std::string> read_regular_file(const std::string& path) {
  // Opening a FIFO for reading waits for a writer unless it is opened without blocking.
  FileDescriptor fd(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  if (S_ISDIR(info.st_mode)) return os_error(EISDIR);  // as read_file says it
  if (!S_ISREG(info.st_mode)) return Error{std::string(kNotARegularFile)};
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_error(errno);
  int error_number = 0;
  return read_open_file(fd.get(), error_number);
}

Result<void> write_file_atomic(const std::string& path, std::string_view content,
                               const WriteOptions& options) {
  return write_file_atomic(path, std::span<const std::string_view>(&content, 1), options);
}

Result<void> write_file_atomic(const std::string& path, std::span<const std::string_view> pieces,
                               const WriteOptions& options) {
  if (options.target == WriteTarget::kLinkItself) return replace_file(path, pieces);
  Result<WriteDestination> destination = find_write_destination(path);
  if (!destination.ok()) return destination.error();
  if (destination->descriptor >= 0) {
    // A file that is read back cannot be an output stream of ours.
    if (options.target == WriteTarget::kRegularFile) return Error{std::string(kNotARegularFile)};
    if (options.flush_buffered_output != nullptr) options.flush_buffered_output();
    return write_unreplaced(destination->descriptor, pieces);
  }
  // Renaming over a FIFO or a device (/dev/null) would take it away.
  const std::string& file = destination->file;
  if (destination->special) {
    if (options.target == WriteTarget::kRegularFile) return Error{std::string(kNotARegularFile)};
    if (std::optional<Result<void>> written = write_in_place(file, pieces, InPlace::kSpecialFile)) {
      return *written;
    }
  }
  Result<void> replaced = replace_file(file, pieces);
  if (replaced.ok() || !options.in_place_when_unreplaceable) return replaced;
  std::optional<Result<void>> rewritten = write_in_place(file, pieces, InPlace::kRegularFile);
  return rewritten && rewritten->ok() ? *rewritten : replaced;
}

Result<bool> write_new_file(const std::string& path, std::string_view content) {
  // O_EXCL takes the name only when nothing has it, a link that leads nowhere included.
  FileDescriptor fd(
      open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    if (errno == EEXIST) return false;
    return os_error(errno);
  }
  if (!write_synced(fd, std::span<const std::string_view>(&content, 1))) {
    const int error_number = errno;
    ::unlink(path.c_str());
    return os_error(error_number);
  }
  sync_folder(folder_of(path));
  return true;
}

bool write_replaces_regular_file(const std::string& path) {
  Result<WriteDestination> destination = find_write_destination(path);
  if (!destination.ok() || destination->descriptor >= 0) return false;
  struct stat info;
  return ::stat(destination->file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool name_one_file(const std::string& a, const std::string& b) {
  struct stat a_info;
  struct stat b_info;
  const bool a_exists = ::stat(a.c_str(), &a_info) == 0;
  const bool b_exists = ::stat(b.c_str(), &b_info) == 0;
  if (a_exists || b_exists) {
    return a_exists && b_exists && a_info.st_dev == b_info.st_dev &&
           a_info.st_ino == b_info.st_ino &&
           (S_ISREG(a_info.st_mode) || S_ISFIFO(a_info.st_mode));
  }
  const std::optional<std::string> a_place = place_of_new_file(a);
  return a_place.has_value() && a_place == place_of_new_file(b);
}

std::vector<std::string> write_path_steps(const std::string& path) {
  std::vector<std::string> steps;
  Result<WriteDestination> destination = find_write_destination(path, &steps);
  if (!destination.ok() || destination->descriptor >= 0) return {};
  return steps;
}

bool names_open_descriptor(const std::string& path) {
  Result<WriteDestination> destination = find_write_destination(path);
  return destination.ok() && destination->descriptor >= 0;
}

UpdateLock::~UpdateLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<UpdateLock> lock_for_update(const std::string& path) {
  Result<WriteDestination> destination = find_write_destination(path);
  if (!destination.ok() || destination->descriptor >= 0 || destination->special) {
    return UpdateLock(-1);
  }
  const std::string& file = destination->file;
  struct stat info;
  const bool exists = ::stat(file.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) return UpdateLock(-1);

  const std::size_t longest_name = longest_name_in(folder_of(file));
  std::string lock_name = name_beside(file, ".lock", longest_name);
  // A name that fills the folder's longest and ends in ".lock" is cut back to itself.
  if (lock_name == file) lock_name = name_beside(file, ".lock", longest_name - 1);
  // No wait for a FIFO put in the companion's place; the lock is all it serves for.
  constexpr int kFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = open_retrying(lock_name.c_str(), O_RDWR | O_CREAT | kFlags, 0666);
  const int made_error = errno;
  if (fd < 0 && made_error == EINTR) return os_error(EINTR);
  // A companion that is there but not ours to write locks as well when read.
  if (fd < 0) fd = open_retrying(lock_name.c_str(), O_RDONLY | kFlags);
  const bool no_new_file = made_error == EACCES || made_error == EPERM || made_error == EROFS;
  if (fd < 0 && no_new_file && exists) fd = open_retrying(file.c_str(), O_RDONLY | kFlags);
  if (fd < 0 && errno == EINTR) return os_error(EINTR);
  if (fd < 0) return UpdateLock(-1);
  UpdateLock lock(fd);
  if (call_retrying([fd] { return ::flock(fd, LOCK_EX); }) == 0) return lock;
  // A file system that cannot lock what is open for reading only (NFS) or has no locks left
  // holds up no update that it could make before.
  if (errno == EINTR) return os_error(EINTR);
  return UpdateLock(-1);
}

Result<void> append_file(const std::string& path, std::string_view content) {
  FileDescriptor fd(open_retrying(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) return os_error(errno);
  if (!write_all(fd.get(), std::span<const std::string_view>(&content, 1))) return os_error(errno);
  if (!fd.close()) return os_error(errno);
  return Result<void>::success();
}

std::string os_error_text(int error_number) {
  if (error_number == kGaveUpAfterSignal) {
    return "not read within " + std::to_string(kWaitAfterSignal.count() / 1000) +
           " s of the signal";
  }
  // strerrordesc_np gives the untranslated text and keeps no state, unlike strerror.
  if (const char* text = ::strerrordesc_np(error_number)) return text;
  return "Unknown error " + std::to_string(error_number);
}

}  // namespace quarvel
