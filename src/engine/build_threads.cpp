#include "engine/build_threads.h"

#include <algorithm>
#include <atomic>

#include "engine/options.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace engine {
namespace {

std::atomic<uint32_t> threadedBuildRecords{kThreadedBuildRecords};
std::atomic<uint64_t> threadsStarted{0};

}  // namespace

uint32_t ThreadedBuildRecords() { return threadedBuildRecords.load(std::memory_order_relaxed); }

void UseThreadedBuildRecords(uint32_t records) { threadedBuildRecords.store(records, std::memory_order_relaxed); }

uint64_t BuildThreadsStarted() { return threadsStarted.load(std::memory_order_relaxed); }

unsigned UsableCores() {
#if defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned n = 0;
    for (; process; process &= process - 1) ++n;
    return n;
  }
#elif defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

BuildThreads::BuildThreads(int extra) {
  size_t n = std::min<size_t>(size_t(std::max(0, extra)), std::max(1u, std::thread::hardware_concurrency()));
  for (size_t i = 0; i < n; ++i) {
    try {
      threads_.emplace_back([this] { Work(); });
      threadsStarted.fetch_add(1, std::memory_order_relaxed);
    } catch (...) {
      break;  // fewer threads: the caller does the rest
    }
  }
}

BuildThreads::~BuildThreads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void BuildThreads::Drain(std::unique_lock<std::mutex>& lock) {
  while (next_ < parts_) {
    size_t part = next_++;
    ++running_;
    const std::function<void(size_t)>& fn = *fn_;
    lock.unlock();
    bool threw = false;
    try {
      fn(part);
    } catch (...) {
      threw = true;
    }
    lock.lock();
    failed_ = failed_ || threw;
    if (--running_ == 0 && next_ >= parts_) done_.notify_all();
  }
}

void BuildThreads::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The round the threads were made in: a thread that starts late still
  // takes part in a round begun before it ran, which RunBeside waits for.
  unsigned seen = 0;
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || round_ != seen; });
    if (stop_) return;
    seen = round_;
    Drain(lock);
  }
}

void BuildThreads::Begin(size_t parts, const std::function<void(size_t)>& fn) {
  failed_ = false;
  fn_ = &fn;
  parts_ = parts;
  next_ = 0;
  ++round_;
}

bool BuildThreads::End(std::unique_lock<std::mutex>& lock) {
  done_.wait(lock, [&] { return running_ == 0 && next_ >= parts_; });
  fn_ = nullptr;
  parts_ = 0;
  return !failed_;
}

bool BuildThreads::Run(size_t parts, const std::function<void(size_t)>& fn) {
  std::unique_lock<std::mutex> lock(mutex_);
  Begin(parts, fn);
  if (!threads_.empty()) wake_.notify_all();
  Drain(lock);
  return End(lock);
}

bool BuildThreads::RunBeside(size_t parts, const std::function<void(size_t)>& fn,
                             const std::function<void()>& meanwhile) {
  if (threads_.empty()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Begin(parts, fn);
  }
  wake_.notify_all();
  bool threw = false;
  try {
    meanwhile();
  } catch (...) {
    threw = true;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  return End(lock) && !threw;
}

}  // namespace engine
