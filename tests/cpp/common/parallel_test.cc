// Work spread over threads: every task once, the calling thread's own turns, failures carried
// back, and the processor count a process may use.
#include "common/parallel.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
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
