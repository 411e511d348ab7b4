// Work spread over the processors this process may use.
//
//   const std::size_t workers = usable_processor_count();
//   run_tasks(chunk_count, workers, [&](std::size_t chunk, std::size_t worker) { ... });
//
// The only threads the system starts: they live within one run_tasks call.
#pragma once

#include <cstddef>
#include <functional>

namespace quarvel {

// The processors this process may run on: those of its affinity mask, fewer when a cgroup CPU
// quota (version 1 or 2, the process's own group or one above it) allows less. At least 1.
std::size_t usable_processor_count();

// Runs task(0) to task(count - 1), each once, on up to `workers` threads, the calling thread
// being one of them (worker 0); `worker` (below `workers`) tells a task which thread runs it, so
// that it can use that thread's own scratch space. Tasks start in increasing order. The calling
// thread runs `between` (when given) after each task it ran and, once it has no task left,
// again each time another thread finishes one, until all are done: there it can hand on what is
// finished. Every thread has been joined when this returns. When no thread can be started the
// calling thread runs every task itself. An exception a task (or `between`) throws is thrown
// again here, once all threads are joined.
void run_tasks(std::size_t count, std::size_t workers,
               const std::function<void(std::size_t task, std::size_t worker)>& task,
               const std::function<void()>& between = {});

}  // namespace quarvel
