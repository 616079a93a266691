// The engine's one thread pool: an index build (its keys, its sorts, its
// page layouts) and a duplicate scan run on the calling thread and up to the
// context's sortThreads more, started for that one build and joined when it
// ends; a build under the threaded-build threshold (options.h) makes a pool
// of none. Work handed to them touches no file.
//
// Thread safety: a pool is driven by the thread that made it (Run and
// RunBeside are not called from two threads at once); the parts it hands
// out run on any of its threads. UsableCores and BuildThreadsStarted may be
// called from any thread. Ownership: the pool owns its threads and joins
// them when destroyed; the work it is handed stays the caller's.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

// The cores this process may run on: its CPU affinity (sched_getaffinity on
// Linux, the process affinity mask on Windows), which the machine's count
// ignores; at least 1.
unsigned UsableCores();

// Threads the engine's pools have started in this process so far, a figure
// by which tests see which builds went parallel.
uint64_t BuildThreadsStarted();

class BuildThreads {
 public:
  // extra: threads besides the caller's (fewer when the machine has fewer
  // cores or the system gives fewer). A host chooses extra from UsableCores.
  explicit BuildThreads(int extra);
  ~BuildThreads();
  BuildThreads(const BuildThreads&) = delete;
  BuildThreads& operator=(const BuildThreads&) = delete;

  // Threads that take part in Run, the caller's included.
  size_t count() const { return threads_.size() + 1; }
  // Calls fn(0) .. fn(parts - 1), spread over the threads and the caller;
  // returns when every call has returned: false when one of them threw (out
  // of memory), which must not end the process from a thread.
  bool Run(size_t parts, const std::function<void(size_t)>& fn);
  // The same on the threads alone, in the order of the parts, while the
  // caller runs `meanwhile` (which may wait for parts done); returns when
  // both have. Needs a thread besides the caller's: false without one, as
  // when a part threw.
  bool RunBeside(size_t parts, const std::function<void(size_t)>& fn, const std::function<void()>& meanwhile);

 private:
  void Work();
  // Starts a round of parts (mutex_ held); End waits for it to finish and
  // is false when a part threw.
  void Begin(size_t parts, const std::function<void(size_t)>& fn);
  bool End(std::unique_lock<std::mutex>& lock);
  // Takes parts of the current round until none is left.
  void Drain(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(size_t)>* fn_ = nullptr;
  size_t parts_ = 0, next_ = 0, running_ = 0;
  unsigned round_ = 0;
  bool stop_ = false;
  bool failed_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace engine
