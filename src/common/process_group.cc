#include "common/process_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_io.h"

namespace quarvel {
namespace {

// What /proc/<pid>/stat tells of one process.
struct ProcessStat {
  pid_t pid = 0;
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  long threads = 0;
};

template <class T>
bool parse_decimal(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The fields of "pid (name) state ppid pgrp ... num_threads ...": the name may hold blanks and
// parentheses itself, so the fields after it are counted from the last ')'.
std::optional<ProcessStat> parse_process_stat(std::string_view text) {
  const std::size_t name_end = text.rfind(')');
  const std::size_t name_start = text.find(" (");
  if (name_end == std::string_view::npos || name_start == std::string_view::npos) {
    return std::nullopt;
  }
  ProcessStat stat;
  if (!parse_decimal(text.substr(0, name_start), stat.pid)) return std::nullopt;
  // Fields 3 (state), 4 (parent), 5 (process group) and 20 (threads), counted from 1.
  std::string_view rest = text.substr(name_end + 1);
  for (int field = 3; field <= 20; ++field) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const std::string_view value = rest.substr(0, rest.find(' '));
    rest.remove_prefix(value.size());
    if (value.empty()) return std::nullopt;
    if (field == 3) stat.state = value.front();
    if (field == 4 && !parse_decimal(value, stat.parent)) return std::nullopt;
    if (field == 5 && !parse_decimal(value, stat.group)) return std::nullopt;
    if (field == 20 && !parse_decimal(value, stat.threads)) return std::nullopt;
  }
  return stat;
}

std::optional<ProcessStat> read_process_stat(std::string_view pid_text) {
  Result<std::string> text = read_file("/proc/" + std::string(pid_text) + "/stat");
  if (!text.ok()) return std::nullopt;
  return parse_process_stat(*text);
}

// read_process_stat with plain calls, for a caller whose command was interrupted already (the
// retrying reads of file_io give up then). A stat file is read whole by one read().
std::optional<ProcessStat> read_process_stat_plain(std::string_view pid_text) {
  const std::string path = "/proc/" + std::string(pid_text) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[1024];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  return parse_process_stat(std::string_view(text, static_cast<std::size_t>(n)));
}

// Calls `visit` with the pid, as text, of every process /proc lists, until it returns false;
// false when /proc cannot be read.
template <class Visit>
bool for_each_listed_process(Visit visit) {
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return false;
  while (const dirent* entry = ::readdir(proc.get())) {
    const std::string_view name = entry->d_name;
    pid_t pid = 0;
    if (parse_decimal(name, pid) && !visit(name)) break;
  }
  return true;
}

// A process that has ended and waits to be reaped. Its first thread can also end early and
// wait for the others, so a zombie with further threads still runs.
bool ended(const ProcessStat& stat) {
  return (stat.state == 'Z' || stat.state == 'X') && stat.threads <= 1;
}

// Whether /proc shows the processes of our own pid namespace, so that its numbers are ours.
bool proc_is_ours() {
  const std::optional<ProcessStat> self = read_process_stat("self");
  return self && self->pid == ::getpid();
}

}  // namespace

bool process_group_alive(pid_t group) {
  if (group <= 0) return false;
  // kill() counts zombies as members; ESRCH means none at all.
  if (::kill(-group, 0) != 0 && errno == ESRCH) return false;
  if (!proc_is_ours()) return true;
  bool alive = false;
  const bool listed = for_each_listed_process([&](std::string_view name) {
    const std::optional<ProcessStat> stat = read_process_stat(name);
    alive = stat && stat->group == group && !ended(*stat);
    return !alive;
  });
  return !listed || alive;
}

std::vector<pid_t> process_descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, its parent)
  for_each_listed_process([&](std::string_view name) {
    if (const std::optional<ProcessStat> stat = read_process_stat_plain(name)) {
      parents.emplace_back(stat->pid, stat->parent);
    }
    return true;
  });
  std::vector<pid_t> found = {root};
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == found[i]) found.push_back(pid);
    }
  }
  found.erase(found.begin());
  return found;
}

void GroupEnding::begin(Clock::time_point now, bool sigterm_sent) {
  if (kill_at_ && !sigterm_at_) return;  // SIGTERM has gone already
  if (!kill_at_) kill_at_ = now + timing_.grace;
  sigterm_at_.reset();
  if (sigterm_sent || !process_group_alive(group_)) return;
  ::kill(-group_, SIGTERM);
  ::kill(-group_, SIGCONT);
}

void GroupEnding::begin_after_signal(Clock::time_point now, Clock::duration sigterm_delay) {
  if (kill_at_) return;
  kill_at_ = now + timing_.grace;
  sigterm_at_ = now + sigterm_delay;
}

bool GroupEnding::poll(Clock::time_point now) {
  if (!kill_at_) return false;
  if (!process_group_alive(group_)) return true;
  if (sigterm_at_ && now >= *sigterm_at_) begin(now);
  if (now < *kill_at_) return false;
  if (!killed_at_) {
    killed_at_ = now;
  } else if (now - *killed_at_ >= timing_.kill_wait) {
    return true;
  }
  ::kill(-group_, SIGKILL);
  return false;
}

}  // namespace quarvel
