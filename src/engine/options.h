// Settings that change how the engine opens and writes files; the C context
// carries them and hands a copy to every call.
//
// Thread safety: Options is a value copied into every call. The threshold
// may be read and set from any thread (only test programs set it).
#pragma once

#include <cstdint>
#include <string>

namespace engine {

// Builds and sorts over fewer records keep to the caller's thread (below).
inline constexpr uint32_t kThreadedBuildRecords = 8192;
// The threshold new Options take: kThreadedBuildRecords, or what
// UseThreadedBuildRecords set. Only test programs call that, to run the
// threaded path on small tables in a program they start (the crash tests'
// copy of the host program); nothing that ships does.
uint32_t ThreadedBuildRecords();
void UseThreadedBuildRecords(uint32_t records);

struct Options {
  bool exclusive = false;  // open tables and indexes exclusively
  // Sync after every write before a call returns; deletion marks are synced
  // at the next flush or close instead (a lost mark leaves a record live, and
  // a duplicate scan would otherwise sync once per repeat).
  bool durable = false;
  bool readOnly = false;
  // Read-only opens only: the record count taken from the file's length, as
  // the tune-up's header repair would write it, so a dry run reads the
  // records the repaired table will have. The header itself is never written.
  bool countFromLength = false;
  std::string key;         // configured encryption key; empty for none
  bool encrypt = false;    // files the engine creates are encrypted (needs key)
  int uniqueAction = 20;   // 20: a repeated key in a unique tag fails the build; else the first is kept
  uint64_t sortMemoryLimit = 256ull << 20;  // bytes of keys sorted in memory before spilling runs
  std::string tempDirectory;                // for spilled runs; empty: the Env's
  // A walk out of record order reads a table up to this size whole instead
  // of a record a visit.
  uint64_t wholeTableReadLimit = 8ull << 20;
  // Threads an index build may evaluate keys and sort its tags on, besides
  // the calling one (the C context's sortThreads, at most 16).
  // 0 keeps all work on the caller's thread: the task library promises its
  // host to create no threads, so only a host's own context turns this on.
  int sortThreads = 0;
  // Builds and sorts over fewer records than this keep to the caller's
  // thread whatever sortThreads says: starting threads costs them more than
  // the threads save (docs/performance.md). Tests lower it to run the
  // threaded path on small tables.
  uint32_t threadedBuildRecords = ThreadedBuildRecords();
};

// The threads besides the caller's that a build or sort over `records`
// records starts.
inline int BuildThreadsFor(const Options& o, uint64_t records) {
  return records < o.threadedBuildRecords ? 0 : o.sortThreads;
}

}  // namespace engine
