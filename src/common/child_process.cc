/*
 * Starts a program with posix_spawnp, then hands its pid and the parent-side pipe ends to a
 * ChildProcess that owns them until release. During the spawn, SpawnPipes, FileActions and
 * SpawnAttributes hold the pipes, the stream redirections and the signal setup. Their destructors
 * close or destroy whatever was not handed over, on every early return. communicate runs one poll
 * loop over the piped streams and then reaps the child through wait, which caches the ExitStatus
 * in status_; every later wait, poll or signal checks status_ first. An interrupt seen while
 * waiting goes to end_interrupted, which signals the child and, when it has no group of its own,
 * the processes process_descendants lists for it, held by pidfds.
 */
#include "common/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include "common/file_io.h"
#include "common/process_group.h"
#include "common/internal/sigpipe_guard.h"
#include "common/interrupt.h"

extern char** environ;

namespace quarvel {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
// After an interrupt, how long the child has to end on SIGTERM before SIGKILL ends it.
constexpr std::chrono::milliseconds kInterruptGrace{1000};
// How often wait_for_child looks at a child while it has a time limit.
constexpr timespec kWaitPoll{.tv_sec = 0, .tv_nsec = 1000000};

// Setting -1 after closing makes a second call on the same field do nothing.
void close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A descriptor numbered 3 or above: the child's file actions put its pipe ends on 0 to 2, so a
// parent that runs with one of those closed must not hand out a pipe end there.
int above_standard_streams(int fd) noexcept {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  // F_DUPFD_CLOEXEC takes the lowest free number from 3 up and keeps close-on-exec. The original
  // is closed either way, so on failure -1 comes back and the descriptor is gone.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

// One pipe, both ends close-on-exec and above the standard streams; false with errno set.
bool make_pipe(int (&ends)[2]) noexcept {
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  ends[0] = above_standard_streams(ends[0]);
  ends[1] = above_standard_streams(ends[1]);
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  // Either move failing closes both ends, so the caller sees -1 in both, with errno as it was
  // before these closes.
  const int saved = errno;
  close_fd(ends[0]);
  close_fd(ends[1]);
  errno = saved;
  return false;
}

// The pipes of one spawn until their parent ends are handed to the ChildProcess.
struct SpawnPipes {
  int in[2] = {-1, -1};   // the child reads in[0], the parent writes in[1]
  int out[2] = {-1, -1};  // the parent reads out[0]
  int err[2] = {-1, -1};
  // After spawn swaps the parent ends into the ChildProcess those fields hold -1, so on success
  // only the child's ends are closed here.
  ~SpawnPipes() {
    for (int* ends : {in, out, err}) {
      close_fd(ends[0]);
      close_fd(ends[1]);
    }
  }
};

// The actions are destroyed only when init succeeded, and spawn checks `ready` before using them.
struct FileActions {
  posix_spawn_file_actions_t actions;
  bool ready = false;
  FileActions() { ready = posix_spawn_file_actions_init(&actions) == 0; }
  ~FileActions() {
    if (ready) posix_spawn_file_actions_destroy(&actions);
  }
};

struct SpawnAttributes {
  posix_spawnattr_t attr;
  bool ready = false;
  SpawnAttributes() { ready = posix_spawnattr_init(&attr) == 0; }
  ~SpawnAttributes() {
    if (ready) posix_spawnattr_destroy(&attr);
  }
};

// The file action that gives the child's stream `target` its mode; 0 or an errno value.
int add_stream_action(posix_spawn_file_actions_t& actions, StdioMode mode, int target,
                      int pipe_end, bool for_reading) {
  switch (mode) {
    case StdioMode::kInherit:
      return 0;
    case StdioMode::kPipe:
      // make_pipe put every end above 2, so pipe_end never equals target. dup2 leaves the copy
      // without close-on-exec, so the stream survives exec while the original end closes.
      return posix_spawn_file_actions_adddup2(&actions, pipe_end, target);
    case StdioMode::kNull:
      return posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                              for_reading ? O_RDONLY : O_WRONLY, 0);
  }
  return 0;
}

// "NAME=value" entries: this process's environment with `extra` set on top, in order.
std::vector<std::string> child_environment(const std::vector<EnvVar>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  for (const EnvVar& var : extra) {
    std::string entry = var.name + "=" + var.value;
    bool replaced = false;
    for (std::string& existing : entries) {
      // The match needs the exact name followed by '=': an extra PATH replaces "PATH=/bin" but not
      // "PATHEXT=x". A second EnvVar with the same name finds the entry the first one set and
      // overwrites it.
      if (existing.size() > var.name.size() && existing.compare(0, var.name.size(), var.name) == 0 &&
          existing[var.name.size()] == '=') {
        existing = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced) entries.push_back(std::move(entry));
  }
  return entries;
}

// No caller passes a stopped state here (poll_status filters stops first, and the other waits
// never ask for them), so anything not killed by a signal is read as an exit.
ExitStatus status_from_wait(int raw) {
  if (WIFSIGNALED(raw)) return ExitStatus{.kind = ExitStatus::Kind::kSignaled, .value = WTERMSIG(raw)};
  return ExitStatus{.kind = ExitStatus::Kind::kExited, .value = WEXITSTATUS(raw)};
}

// Reads what `fd` has into `out`. False at the end of the stream or on a read error (errno set
// to 0 for the end).
bool read_available(int fd, std::string& out, char* buffer) {
  for (;;) {
    // A single read per call lets the poll loop come back for more, so one busy stream does not
    // hold up the others.
    const ssize_t n = ::read(fd, buffer, kChunkBytes);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) {
      errno = 0;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return false;
  }
}

// Processes held by pidfds, so that a signal sent after one has ended never reaches a process
// that took its pid since. Where the kernel has no pidfds (before 5.3) none is held.
class HeldProcesses {
 public:
  // A pid that has already gone, or whose pidfd cannot be opened, gets no entry, so later signals
  // reach only the processes opened here.
  explicit HeldProcesses(const std::vector<pid_t>& pids) {
#ifdef SYS_pidfd_open
    for (pid_t pid : pids) {
      const auto fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
      if (fd >= 0) fds_.push_back(fd);
    }
#else
    (void)pids;
#endif
  }
  HeldProcesses(const HeldProcesses&) = delete;
  HeldProcesses& operator=(const HeldProcesses&) = delete;
  ~HeldProcesses() {
    for (int fd : fds_) ::close(fd);
  }

  // Waits until every one has ended, `limit` at most.
  void wait_all(std::chrono::milliseconds limit) const {
    std::vector<pollfd> waited;
    for (int fd : fds_) waited.push_back(pollfd{.fd = fd, .events = POLLIN, .revents = 0});
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!waited.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      const int ready = ::poll(waited.data(), waited.size(), static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) return;
      // A pidfd polls readable once its process has ended. Entries with any revents, errors
      // included, are dropped, and the rest are polled again with the time left.
      std::erase_if(waited, [](const pollfd& entry) { return entry.revents != 0; });
    }
  }

  void signal_all(int signal) const noexcept {
#ifdef SYS_pidfd_send_signal
    for (int fd : fds_) (void)::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0U);
#else
    (void)signal;
#endif
  }

 private:
  std::vector<int> fds_;
};

}  // namespace

bool succeeded(const ExitStatus& status) {
  return status.kind == ExitStatus::Kind::kExited && status.value == 0;
}

Result<ChildProcess> ChildProcess::spawn(const ChildOptions& options) {
  // Both checks fail before any descriptor is made: an empty argv with EINVAL, a pending interrupt
  // with EINTR.
  if (options.argv.empty()) return Error{os_error_text(EINVAL)};
  if (interrupt_requested()) return Error{os_error_text(EINTR)};

  SpawnPipes pipes;
  // Pipes are made only for kPipe streams. On a failure SpawnPipes closes those already made, and
  // the errno left by make_pipe gives the text.
  if ((options.stdin_mode == StdioMode::kPipe && !make_pipe(pipes.in)) ||
      (options.stdout_mode == StdioMode::kPipe && !make_pipe(pipes.out)) ||
      (options.stderr_mode == StdioMode::kPipe && !make_pipe(pipes.err))) {
    return Error{os_error_text(errno)};
  }

  FileActions files;
  SpawnAttributes attributes;
  if (!files.ready || !attributes.ready) return Error{os_error_text(ENOMEM)};

  int rc = 0;
  if (!options.working_directory.empty()) {
    // File actions run in the child in the order added, and a failing chdir makes posix_spawnp
    // return its error.
    rc = posix_spawn_file_actions_addchdir_np(&files.actions, options.working_directory.c_str());
  }
  if (rc == 0) rc = add_stream_action(files.actions, options.stdin_mode, STDIN_FILENO, pipes.in[0], true);
  if (rc == 0) rc = add_stream_action(files.actions, options.stdout_mode, STDOUT_FILENO, pipes.out[1], false);
  if (rc == 0) rc = add_stream_action(files.actions, options.stderr_mode, STDERR_FILENO, pipes.err[1], false);
  // Whatever the host holds open without close-on-exec stays with the host.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&files.actions, STDERR_FILENO + 1);

  // Each attribute takes effect only with its flag: SETSIGDEF applies `defaults` and SETSIGMASK
  // applies `no_mask`. SETPGROUP is added only for new_process_group.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes.attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes.attr, &no_mask);
  if (rc == 0 && options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group id 0 makes the child's own pid its group id.
    rc = posix_spawnattr_setpgroup(&attributes.attr, 0);
  }
  if (rc == 0) rc = posix_spawnattr_setflags(&attributes.attr, flags);
  if (rc != 0) return Error{os_error_text(rc)};

  // posix_spawnp needs non-const char pointers, so the strings are copied into locals that outlive
  // the call, and each array ends with a null pointer.
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(options.env);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawnp(&pid, argv[0], &files.actions, &attributes.attr, argv.data(), envp.data());
  if (rc != 0) return Error{os_error_text(rc)};

  ChildProcess child;
  child.pid_ = pid;
  child.own_group_ = options.new_process_group;
  // Each swap leaves -1 in `pipes` where a parent end was, so that end survives the destructor of
  // `pipes`.
  std::swap(child.stdin_fd_, pipes.in[1]);
  std::swap(child.stdout_fd_, pipes.out[0]);
  std::swap(child.stderr_fd_, pipes.err[0]);
  return child;  // the child's pipe ends close with `pipes`
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      status_(std::exchange(other.status_, std::nullopt)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // release waits, without a limit, for a child this object still held, so assignment can block.
    release();
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() noexcept {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  // The pipes are closed before the blocking wait, so a child still reading or writing them sees
  // end of file or EPIPE first.
  if (pid_ > 0 && !status_) {
    int raw = 0;
    (void)wait_for_child(pid_, raw);
  }
  pid_ = -1;
  status_.reset();
}

void ChildProcess::close_stdin() noexcept { close_fd(stdin_fd_); }

Result<ChildOutput> ChildProcess::communicate(std::string_view input) {
  ChildOutput output;
  std::optional<detail::SigpipeGuard> sigpipe_guard;
  std::size_t written = 0;
  if (stdin_fd_ >= 0) {
    // An empty input closes stdin at once so the child sees end of file. Otherwise the write end
    // is made non-blocking so that a full pipe never blocks the loop while the outputs need
    // draining, and a SigpipeGuard lives until the loop ends.
    if (input.empty()) {
      close_stdin();
    } else {
      sigpipe_guard.emplace();
      const int fl = ::fcntl(stdin_fd_, F_GETFL);
      if (fl >= 0) ::fcntl(stdin_fd_, F_SETFL, fl | O_NONBLOCK);
    }
  }

  std::string buffer(kChunkBytes, '\0');
  // The loop ends once every parent end is closed: stdin when all input is written or a write
  // fails, an output at its end of file.
  while (stdin_fd_ >= 0 || stdout_fd_ >= 0 || stderr_fd_ >= 0) {
    if (interrupt_requested()) return end_interrupted();
    pollfd fds[3];
    nfds_t count = 0;
    if (stdin_fd_ >= 0) fds[count++] = pollfd{stdin_fd_, POLLOUT, 0};
    if (stdout_fd_ >= 0) fds[count++] = pollfd{stdout_fd_, POLLIN, 0};
    if (stderr_fd_ >= 0) fds[count++] = pollfd{stderr_fd_, POLLIN, 0};
    // There is no timeout, so each pass blocks until some stream is ready. EINTR goes back to the
    // interrupt check at the top.
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return Error{"Failed to wait for the child's output: " + os_error_text(errno)};
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      if (fd == stdin_fd_) {
        const std::size_t left = input.size() - written;
        // Each write is capped at 64 KiB. A pipe with less room takes a partial write, and EAGAIN
        // simply waits for the next POLLOUT.
        const ssize_t n = ::write(fd, input.data() + written, left < kChunkBytes ? left : kChunkBytes);
        if (n > 0) {
          written += static_cast<std::size_t>(n);
          if (written == input.size()) close_stdin();
        } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
          close_stdin();  // EPIPE and the like: the child stopped reading
        }
      } else {
        const bool is_stdout = fd == stdout_fd_;
        std::string& into = is_stdout ? output.stdout_bytes : output.stderr_bytes;
        // A false return closes that stream. errno 0 marks a plain end of file, while any other
        // value fails the whole call.
        if (!read_available(fd, into, buffer.data())) {
          const int error_number = errno;
          close_fd(is_stdout ? stdout_fd_ : stderr_fd_);
          if (error_number != 0) {
            return Error{std::string("Failed to read the child's ") +
                         (is_stdout ? "standard output" : "standard error") + ": " +
                         os_error_text(error_number)};
          }
        }
      }
    }
  }
  sigpipe_guard.reset();

  Result<ExitStatus> status = wait();
  if (!status.ok()) return status.error();
  output.status = *status;
  return output;
}

// WNOHANG returns at once, and got 0 means the child still runs. A stop is reported without
// setting status_, so the child can still be reaped later.
Result<ChildPoll> ChildProcess::poll_status(int wait_flags) {
  if (status_) return ChildPoll{.ended = status_, .stopped_by = std::nullopt};
  if (pid_ <= 0) return Error{os_error_text(ECHILD)};
  for (;;) {
    int raw = 0;
    const pid_t got = ::waitpid(pid_, &raw, WNOHANG | wait_flags);
    if (got == 0) return ChildPoll{};
    if (got == pid_) {
      if (WIFSTOPPED(raw)) return ChildPoll{.ended = std::nullopt, .stopped_by = WSTOPSIG(raw)};
      status_ = status_from_wait(raw);
      return ChildPoll{.ended = status_, .stopped_by = std::nullopt};
    }
    if (errno != EINTR) return Error{os_error_text(errno)};
  }
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  Result<ChildPoll> polled = poll_status(0);
  if (!polled.ok()) return polled.error();
  return polled->ended;
}

Result<ChildPoll> ChildProcess::try_wait_or_stop() { return poll_status(WUNTRACED); }

Result<ExitStatus> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return Error{os_error_text(ECHILD)};
  for (;;) {
    // The check comes before each blocking waitpid, so a signal that breaks waitpid with EINTR is
    // seen on the next pass.
    if (interrupt_requested()) return end_interrupted();
    int raw = 0;
    if (::waitpid(pid_, &raw, 0) == pid_) {
      status_ = status_from_wait(raw);
      return *status_;
    }
    if (errno != EINTR) return Error{os_error_text(errno)};
  }
}

Error ChildProcess::end_interrupted() {
  if (pid_ > 0 && !status_) {
    // A child in our own group (git) leaves what it started (its ssh or https helper, a local
    // receive-pack) running once it has gone: those are ended with it.
    const HeldProcesses helpers(own_group_ ? std::vector<pid_t>() : process_descendants(pid_));
    // One start time bounds both the child's wait and the helpers', e.g. a child that ends after
    // 300 ms leaves the helpers 700 ms.
    const auto started = std::chrono::steady_clock::now();
    (void)terminate(SIGTERM, /*whole_group=*/true);
    helpers.signal_all(SIGTERM);
    int raw = 0;
    pid_t got = wait_for_child(pid_, raw, kInterruptGrace);
    // wait_for_child returned 0 because the child still runs after the grace, so SIGKILL is sent
    // and the child is waited for without a limit.
    if (got != pid_) {
      (void)terminate(SIGKILL, /*whole_group=*/true);
      got = wait_for_child(pid_, raw);
    }
    if (got == pid_) status_ = status_from_wait(raw);
    // The helpers have what is left of the same grace to clean up (a receive-pack removes its
    // locks), then SIGKILL ends those still there.
    const auto waited = std::chrono::steady_clock::now() - started;
    // max clamps to zero when the child used the whole grace, so wait_all returns at once.
    helpers.wait_all(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max<std::chrono::steady_clock::duration>(kInterruptGrace - waited, {})));
    helpers.signal_all(SIGKILL);
  }
  return Error{os_error_text(EINTR)};
}

Result<void> ChildProcess::terminate(int signal, bool whole_group) {
  if (pid_ <= 0 || status_) return Result<void>::success();
  // A negative pid makes kill address the process group whose id is the child's pid, which exists
  // only when spawn set SETPGROUP.
  const pid_t target = whole_group && own_group_ ? -pid_ : pid_;
  if (::kill(target, signal) != 0 && errno != ESRCH) return Error{os_error_text(errno)};
  return Result<void>::success();
}

Result<ChildOutput> run_child(const ChildOptions& options, std::string_view input) {
  Result<ChildProcess> child = ChildProcess::spawn(options);
  if (!child.ok()) return child.error();
  return child->communicate(input);
}

pid_t wait_for_child(pid_t pid, int& wait_status,
                     std::optional<std::chrono::milliseconds> limit) noexcept {
  // With no limit, the deadline is now and WNOHANG is off, so the first result other than EINTR
  // returns. With a limit of 1000 ms, waitpid returns 0 while the child runs, and the loop sleeps
  // kWaitPoll (1 ms) between looks until the deadline.
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds::zero());
  for (;;) {
    const pid_t got = ::waitpid(pid, &wait_status, limit ? WNOHANG : 0);
    if (got < 0 && errno == EINTR) continue;
    if (got != 0 || std::chrono::steady_clock::now() >= deadline) return got;
    ::nanosleep(&kWaitPoll, nullptr);
  }
}

}  // namespace quarvel
