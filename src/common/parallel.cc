#include "common/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/number_text.h"

namespace quarvel {
namespace {

std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text;
  std::getline(in, text, '\0');
  return text;
}

// The processors a quota of `quota` per `period` allows, rounded up; nothing when unlimited.
std::optional<double> quota_processors(std::string_view quota, std::string_view period) {
  std::optional<double> q = parse_decimal(trim_white_space(quota));
  std::optional<double> p = parse_decimal(trim_white_space(period));
  if (!q || !p || *q <= 0 || *p <= 0) return std::nullopt;
  return std::ceil(*q / *p);
}

// The smallest quota of the group at `group` (a path below `root`) and of the groups above it.
template <class ReadQuota>
std::optional<double> smallest_quota(const std::string& root, std::string group,
                                     ReadQuota read_quota) {
  std::optional<double> smallest;
  while (true) {
    if (std::optional<double> limit = read_quota(root + group)) {
      if (!smallest || *limit < *smallest) smallest = limit;
    }
    if (group.empty() || group == "/") break;
    const std::size_t slash = group.find_last_of('/');
    group = slash == std::string::npos ? std::string() : group.substr(0, slash);
  }
  return smallest;
}

// cgroup v2: "max 100000" or "{quota} {period}" in cpu.max.
std::optional<double> v2_quota(const std::string& dir) {
  std::optional<std::string> text = read_small_file(dir + "/cpu.max");
  if (!text) return std::nullopt;
  const std::size_t space = text->find(' ');
  if (space == std::string::npos) return std::nullopt;
  return quota_processors(std::string_view(*text).substr(0, space),
                          std::string_view(*text).substr(space + 1));
}

// cgroup v1: cpu.cfs_quota_us (-1 when unlimited) over cpu.cfs_period_us.
std::optional<double> v1_quota(const std::string& dir) {
  std::optional<std::string> quota = read_small_file(dir + "/cpu.cfs_quota_us");
  std::optional<std::string> period = read_small_file(dir + "/cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  return quota_processors(*quota, *period);
}

// The processors the cgroup CPU quotas of this process allow; nothing when none applies.
std::optional<double> cgroup_processors() {
  std::ifstream in("/proc/self/cgroup");
  std::optional<double> smallest;
  auto consider = [&](std::optional<double> limit) {
    if (limit && (!smallest || *limit < *smallest)) smallest = limit;
  };
  std::string line;
  while (std::getline(in, line)) {
    // "{id}:{controllers}:{path}"
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string group = line.substr(second + 1);
    if (controllers.empty()) {
      for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
        consider(smallest_quota(root, group, v2_quota));
      }
      continue;
    }
    bool cpu = false;
    for (std::size_t start = 0; start <= controllers.size();) {
      std::size_t end = controllers.find(',', start);
      if (end == std::string::npos) end = controllers.size();
      if (std::string_view(controllers).substr(start, end - start) == "cpu") cpu = true;
      start = end + 1;
    }
    if (!cpu) continue;
    for (const std::string& root : {std::string("/sys/fs/cgroup/cpu"),
                                    std::string("/sys/fs/cgroup/cpu,cpuacct"),
                                    "/sys/fs/cgroup/" + controllers}) {
      consider(smallest_quota(root, group, v1_quota));
    }
  }
  return smallest;
}

}  // namespace

std::size_t usable_processor_count() {
  std::size_t count = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    count = static_cast<std::size_t>(CPU_COUNT(&set));
  }
  if (count == 0) count = std::max(1u, std::thread::hardware_concurrency());
  if (std::optional<double> allowed = cgroup_processors()) {
    count = std::min(count, static_cast<std::size_t>(std::max(1.0, *allowed)));
  }
  return std::max<std::size_t>(count, 1);
}

void run_tasks(std::size_t count, std::size_t workers,
               const std::function<void(std::size_t task, std::size_t worker)>& task,
               const std::function<void()>& between) {
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::condition_variable progress;
  std::size_t done = 0;  // tasks finished, or given up after a failure
  std::exception_ptr failure;
  auto finish = [&](std::size_t tasks) {
    const std::lock_guard<std::mutex> hold(lock);
    done += tasks;
    progress.notify_all();
  };
  auto work = [&](std::size_t worker) {
    try {
      for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
        task(i, worker);
        finish(1);
        if (worker == 0 && between) between();
      }
      if (worker == 0 && between) {
        // A task finished after the last `between` began has already notified, before this
        // thread waits: `between` runs once more first, and then after every count it has not
        // seen, so that no finish goes unhanded while other threads wait for it.
        std::unique_lock<std::mutex> hold(lock);
        std::size_t seen = done;
        hold.unlock();
        between();
        hold.lock();
        while (done < count) {
          progress.wait(hold, [&] { return done != seen; });
          seen = done;
          hold.unlock();
          between();
          hold.lock();
        }
      }
    } catch (...) {
      const std::lock_guard<std::mutex> hold(lock);
      if (!failure) failure = std::current_exception();
      // The others stop taking tasks, and nobody waits for the ones never started.
      const std::size_t taken = std::min(next.exchange(count), count);
      done += count - taken + 1;
      progress.notify_all();
    }
  };
  std::vector<std::thread> threads;
  const std::size_t extra = std::min(workers, count) > 1 ? std::min(workers, count) - 1 : 0;
  threads.reserve(extra);
  for (std::size_t i = 0; i < extra; ++i) {
    try {
      threads.emplace_back(work, i + 1);
    } catch (const std::system_error&) {
      break;  // the threads started so far, and this one, do the work
    }
  }
  work(0);
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quarvel
