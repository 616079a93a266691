// The threads an index build evaluates keys on: the calling thread and up to
// the context's sortThreads more, started for one build and joined when it
// ends. Work handed to them touches no file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

// The cores this process may run on: its CPU affinity (sched_getaffinity on
// Linux, the process affinity mask on Windows), which the machine's count
// ignores; at least 1.
unsigned UsableCores();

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
