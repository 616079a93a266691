// What the benchmarks share: timing, a measurement in a child process of its
// own (so each figure has its own peak memory), and the floors every figure
// stands beside: a sequential read and a copy of the same bytes.
#pragma once

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/env.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Measure {
  bool ok = false;
  double seconds = 0;
  long peakKb = 0;   // the child's peak resident set
  double extra = 0;  // one figure the measured function hands back
};

// Runs fn in a forked child and times it there. fn returns false on failure
// and may set *extra.
inline Measure InChild(const std::function<bool(double* extra)>& fn) {
  int fds[2];
  Measure m;
  if (pipe(fds) != 0) return m;
  std::fflush(stdout);
  std::fflush(stderr);
  // Memory the parent freed but kept would be shared with the child, whose
  // first writes to it then copy every page (with a TLB flush across the
  // child's threads each): up to 0.4 s of a build's 134 MB of keys that no
  // process outside a benchmark pays.
  malloc_trim(0);
  pid_t pid = fork();
  if (pid < 0) return m;
  if (pid == 0) {
    close(fds[0]);
    Measure r;
    auto a = Clock::now();
    r.ok = fn(&r.extra);
    r.seconds = Seconds(a);
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    r.peakKb = u.ru_maxrss;
    ssize_t w = write(fds[1], &r, sizeof r);
    (void)w;
    _exit(r.ok ? 0 : 1);
  }
  close(fds[1]);
  ssize_t got = read(fds[0], &m, sizeof m);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != ssize_t(sizeof m)) m.ok = false;
  return m;
}

// The best of `runs` runs of InChild(fn), `before` called ahead of each: the
// least time and the least extra (a time, or a figure every run repeats),
// the largest peak. The machine is shared, so single runs mislead.
inline Measure BestOf(int runs, const std::function<bool(double* extra)>& fn,
                      const std::function<void()>& before = nullptr) {
  Measure best;
  for (int i = 0; i < std::max(1, runs); ++i) {
    if (before) before();
    Measure m = InChild(fn);
    if (i == 0) {
      best = m;
      continue;
    }
    best.ok = best.ok && m.ok;
    best.seconds = std::min(best.seconds, m.seconds);
    best.extra = std::min(best.extra, m.extra);
    best.peakKb = std::max(best.peakKb, m.peakKb);
  }
  return best;
}

// Reads the whole file front to back in 1 MiB blocks; the bytes read.
inline uint64_t ReadSequential(const std::string& path) {
  std::unique_ptr<platform::File> f;
  if (!platform::DefaultEnv()->OpenFile(path, platform::kOpenRead, &f).ok()) return 0;
  std::vector<char> buf(1 << 20);
  uint64_t at = 0;
  for (;;) {
    size_t got = 0;
    if (!f->ReadAt(at, buf.data(), buf.size(), &got).ok() || got == 0) break;
    at += got;
  }
  f->Close();
  return at;
}

// Copies a file in 1 MiB blocks, made durable when sync is set.
inline bool CopyFile(const std::string& from, const std::string& to, bool sync) {
  platform::Env* env = platform::DefaultEnv();
  std::unique_ptr<platform::File> in, out;
  if (!env->OpenFile(from, platform::kOpenRead, &in).ok()) return false;
  if (!env->OpenFile(to, platform::kOpenReadWrite | platform::kOpenCreate | platform::kOpenTruncate, &out).ok())
    return false;
  std::vector<char> buf(1 << 20);
  uint64_t at = 0;
  for (;;) {
    size_t got = 0;
    if (!in->ReadAt(at, buf.data(), buf.size(), &got).ok()) return false;
    if (got == 0) break;
    if (!out->WriteAt(at, buf.data(), got).ok()) return false;
    at += got;
  }
  if (sync && !out->Sync().ok()) return false;
  return out->Close().ok() && in->Close().ok();
}

// Writes `bytes` bytes from memory in 1 MiB blocks into a new file and makes
// it durable: the floor of writing an index of that size.
inline bool WriteDurable(const std::string& path, uint64_t bytes) {
  std::unique_ptr<platform::File> out;
  if (!platform::DefaultEnv()
           ->OpenFile(path, platform::kOpenReadWrite | platform::kOpenCreate | platform::kOpenTruncate, &out)
           .ok())
    return false;
  std::vector<char> buf(1 << 20, 'k');
  for (uint64_t at = 0; at < bytes; at += buf.size())
    if (!out->WriteAt(at, buf.data(), size_t(std::min<uint64_t>(buf.size(), bytes - at))).ok()) return false;
  return out->Sync().ok() && out->Close().ok();
}

inline uint64_t FileSize(const std::string& path) {
  uint64_t n = 0;
  platform::DefaultEnv()->GetFileSize(path, &n);
  return n;
}

}  // namespace bench
