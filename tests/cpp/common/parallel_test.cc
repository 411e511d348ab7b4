// Work spread over threads: every task once, the calling thread's own turns, failures carried
// back, and the processor count a process may use.
#include "common/parallel.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quarvel {
namespace {

TEST(RunTasks, RunsEveryTaskOnceAndJoinsBeforeReturning) {
  for (std::size_t workers : {0u, 1u, 3u, 16u}) {
    for (std::size_t count : {0u, 1u, 2u, 50u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(count) + " tasks");
      std::vector<std::atomic<int>> runs(count);
      std::atomic<std::size_t> top_worker{0};
      const std::thread::id caller = std::this_thread::get_id();
      run_tasks(
          count, workers,
          [&](std::size_t task, std::size_t worker) {
            runs[task].fetch_add(1);
            if (worker == 0) {
              EXPECT_EQ(std::this_thread::get_id(), caller);
            }
            std::size_t seen = top_worker.load();
            while (worker > seen && !top_worker.compare_exchange_weak(seen, worker)) {
            }
          },
          [&] { EXPECT_EQ(std::this_thread::get_id(), caller); });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
      EXPECT_LT(top_worker.load(), std::max<std::size_t>(workers, 1));
    }
  }
}

TEST(RunTasks, ThrowsATasksExceptionOnceAllThreadsAreJoined) {
  std::atomic<int> finished{0};
  EXPECT_THROW(run_tasks(200, 4,
                         [&](std::size_t task, std::size_t) {
                           if (task == 3) throw std::runtime_error("task 3");
                           finished.fetch_add(1);
                         }),
               std::runtime_error);
  EXPECT_LT(finished.load(), 200);
}

// The calling thread, out of tasks, waits in its `between` turns for the others to finish; a
// task that fails on another thread must end that wait, not leave it hanging.
TEST(RunTasks, ATaskFailingElsewhereEndsTheCallingThreadsWait) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPatience = std::chrono::seconds(2);
  std::mutex lock;
  std::condition_variable changed;
  bool other_started = false;
  int between_calls = 0;
  auto wait_until = [&](std::unique_lock<std::mutex>& hold, auto ready) {
    return changed.wait_until(hold, Clock::now() + kPatience, ready);
  };
  EXPECT_THROW(run_tasks(
                   2, 2,
                   [&](std::size_t, std::size_t worker) {
                     std::unique_lock<std::mutex> hold(lock);
                     if (worker == 0) {
                       // Leave the other task to the other thread.
                       wait_until(hold, [&] { return other_started; });
                       return;
                     }
                     other_started = true;
                     changed.notify_all();
                     // Fail only once the calling thread has had its turn and may be waiting.
                     wait_until(hold, [&] { return between_calls >= 1; });
                     throw std::runtime_error("the other task");
                   },
                   [&] {
                     const std::lock_guard<std::mutex> hold(lock);
                     ++between_calls;
                     changed.notify_all();
                   }),
               std::runtime_error);
  EXPECT_GE(between_calls, 1);
}

// A task that finishes while the calling thread runs `between` for the last time before it
// waits must still be handed on: here the task after it waits for that, as a reader keeping
// within a window of handed-on work does.
TEST(RunTasks, RunsBetweenForATaskFinishedJustBeforeTheCallingThreadWaits) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPatience = std::chrono::seconds(2);
  std::mutex lock;
  std::condition_variable changed;
  int other_started = 0;  // tasks begun by threads other than the calling one
  int between_calls = 0;
  bool released = false;
  auto wait_until = [&](std::unique_lock<std::mutex>& hold, auto ready) {
    return changed.wait_until(hold, Clock::now() + kPatience, ready);
  };
  run_tasks(
      3, 2,
      [&](std::size_t, std::size_t worker) {
        std::unique_lock<std::mutex> hold(lock);
        if (worker == 0) {
          // Let the other thread take the second task before this one is done.
          wait_until(hold, [&] { return other_started >= 1; });
          return;
        }
        const int mine = ++other_started;
        changed.notify_all();
        // The first task ends only once `between` has begun; the last one needs a later call.
        if (mine == 1) wait_until(hold, [&] { return between_calls >= 1; });
        if (mine == 2) {
          const int before = between_calls;
          released = wait_until(hold, [&] { return between_calls > before; });
        }
      },
      [&] {
        std::unique_lock<std::mutex> hold(lock);
        ++between_calls;
        changed.notify_all();
        // The first time, return only once the other thread has finished its first task and
        // begun the last one: that finish is already announced.
        if (between_calls == 1) wait_until(hold, [&] { return other_started >= 2; });
      });
  EXPECT_TRUE(released);
}

TEST(UsableProcessorCount, FollowsTheAffinityMask) {
  const std::size_t all = usable_processor_count();
  EXPECT_GE(all, 1u);
  EXPECT_LE(all, std::max(1u, std::thread::hardware_concurrency()));
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) first = cpu;
  }
  ASSERT_GE(first, 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(usable_processor_count(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(usable_processor_count(), all);
}

}  // namespace
}  // namespace quarvel
