// Journal throughput beside the disk's: entries per second for load, repair
// and compaction of one large journal, the time to read the same bytes
// sequentially (the floor of a load; loadToReadRatio is load over it), and
// the time to discover a tree of journals beside a walk that reads 4 bytes of
// each (discoverToWalkRatio). Prints one JSON line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "journal/journal_discovery.h"
#include "journal/journal_file.h"
#include "journal/journal_format.h"
#include "platform/os/env.h"
#include "platform/os/env_wrapper.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The operating system's Env, counting reads.
class CountingEnv : public platform::EnvWrapper {
 public:
  CountingEnv() : EnvWrapper(platform::SystemEnv()) { platform::SetDefaultEnv(this); }
  ~CountingEnv() override { platform::SetDefaultEnv(nullptr); }
  long reads = 0;

  platform::Status OpenFile(const std::string& p, unsigned f, std::unique_ptr<platform::File>* out) override {
    std::unique_ptr<platform::File> file;
    platform::Status s = target()->OpenFile(p, f, &file);
    if (s.ok()) out->reset(new Counted(std::move(file), this));
    return s;
  }

 private:
  class Counted : public platform::FileWrapper {
   public:
    Counted(std::unique_ptr<platform::File> f, CountingEnv* env) : FileWrapper(std::move(f)), env_(env) {}
    platform::Status ReadAt(uint64_t o, void* b, size_t n, size_t* g) override {
      ++env_->reads;
      return FileWrapper::ReadAt(o, b, n, g);
    }

   private:
    CountingEnv* env_;
  };
};

// A journal as workstations write it: records of a few tables, each with
// identity fields and data fields changed over and over, one record in a
// hundred duplicated under a second key.
std::string Generate(long entries) {
  static const char* kTables[] = {"EFMAIN", "EFSTATUS", "BPAUTH", "W2U", "all"};
  static const char* kFields[] = {"NAME", "ADDRESS", "AMOUNT", "STATUS", "PHONE"};
  std::string out(4, '\0');
  out.reserve(size_t(entries) * 50);
  const long records = entries / 10 + 1;
  uint64_t rng = 88172645463325252ull;
  auto next = [&] {
    rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
    return rng;
  };
  char key[32], value[32];
  for (long i = 0; i < entries; ++i) {
    long r = long(next() % uint64_t(records));
    // Every hundredth record also appears under a key of its own twin.
    long keyNo = (r % 100 == 0 && (next() & 1)) ? r + records : r;
    std::snprintf(key, sizeof key, "%010ld", keyNo);
    const char* table = kTables[r % 5];
    if (i % 10 == 0) {
      std::snprintf(value, sizeof value, "S%ld", r % 50);
      journal::AppendEncoded(JournalEntry(1, 0, table, key, "STATECODE", value), &out);
    } else {
      std::snprintf(value, sizeof value, "v%llu", (unsigned long long)(next() % 100000));
      uint16_t kind = uint16_t(next() % 8);
      journal::AppendEncoded(JournalEntry(kind, 0, table, key, kind <= 1 ? kFields[next() % 5] : "", value), &out);
    }
  }
  return out;
}

// The floor of discovery: the same tree walked through the same Env, each
// journal opened, its first 4 bytes read and closed; no more.
size_t WalkReadingFourBytes(const std::string& dir) {
  std::vector<platform::DirEntry> list;
  if (!platform::DefaultEnv()->ListDirectory(dir, &list).ok()) return 0;
  size_t n = 0;
  for (const platform::DirEntry& e : list) {
    const std::string full = dir + "/" + e.name;
    if (e.isDirectory) {
      n += WalkReadingFourBytes(full);
      continue;
    }
    std::unique_ptr<platform::File> f;
    if (!platform::DefaultEnv()->OpenFile(full, platform::kOpenRead, &f).ok()) continue;
    uint8_t counter[4];
    size_t got = 0;
    if (f->ReadAt(0, counter, sizeof counter, &got).ok() && got == sizeof counter) ++n;
    f->Close();
  }
  return n;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  long entries = 1000000, journals = 20000, loadRounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--entries")) entries = std::atol(argv[i + 1]);
    if (!std::strcmp(argv[i], "--journals")) journals = std::atol(argv[i + 1]);
    // More rounds make the load stand out in a profile of the whole program.
    if (!std::strcmp(argv[i], "--load-rounds")) loadRounds = std::max(1L, std::atol(argv[i + 1]));
  }
  std::string dir = (std::filesystem::temp_directory_path() / ("cvdbrx-bench-journal-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  std::string path = dir + "/big.jn1";
  std::string bytes = Generate(entries);
  WriteFile(path, bytes);

  CountingEnv env;
  // Best of three (or of --load-rounds) for the read and the load: the machine is shared, and the
  // ratio of the two is the figure that matters.
  double sequential = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto t = std::chrono::steady_clock::now();
    std::string all;
    platform::ReadWholeFile(path, &all);
    sequential = std::min(sequential, Seconds(t));
  }

  // Load is the Load call alone; letting the entries go is timed apart.
  double load = 1e9, release = 1e9, entryObjects = 1e9;
  long loaded = 0;
  long loadReads = 0;
  for (long round = 0; round < loadRounds; ++round) {
    env.reads = 0;
    auto j = std::make_unique<JournalFile>();
    auto t = std::chrono::steady_clock::now();
    j->Load(path);
    load = std::min(load, Seconds(t));
    loaded = long(j->entries.size());
    loadReads = env.reads;
    // What the entry objects alone cost, without a byte read or decoded:
    // each loaded entry copied into a list of the same shape.
    {
      t = std::chrono::steady_clock::now();
      JournalEntryList copies;
      copies.reserve(j->entries.size());
      for (const JournalEntry& e : j->entries) copies.push_back(e);
      entryObjects = std::min(entryObjects, Seconds(t));
    }
    t = std::chrono::steady_clock::now();
    j.reset();
    release = std::min(release, Seconds(t));
  }

  auto t = std::chrono::steady_clock::now();
  long compacted = 0;
  {
    JournalFile j(path);
    j.Compact();
    compacted = long(j.entries.size());
  }
  double compact = Seconds(t);

  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  WriteFile(path, bytes);
  t = std::chrono::steady_clock::now();
  long repaired = 0;
  {
    JournalFile j(path);
    j.Repair();
    repaired = long(j.entries.size());
  }
  double repair = Seconds(t);

  std::string tree = dir + "/tree";
  const std::string counter("\x01\0\0\0", 4);
  for (long i = 0; i < journals; ++i) {
    std::string sub = tree + "/d" + std::to_string(i / 200);
    if (i % 200 == 0) std::filesystem::create_directories(sub);
    WriteFile(sub + "/c" + std::to_string(i) + ".jn1", counter + bytes.substr(4, 200));
  }
  // Best of three each, alternating, after one walk that warms the cache.
  size_t found = 0, walked = WalkReadingFourBytes(tree);
  double discover = 1e9, walk = 1e9;
  for (int round = 0; round < 3; ++round) {
    t = std::chrono::steady_clock::now();
    walked = WalkReadingFourBytes(tree);
    walk = std::min(walk, Seconds(t));
    t = std::chrono::steady_clock::now();
    found = JournalFileList(tree).found;
    discover = std::min(discover, Seconds(t));
  }

  std::printf(
      "{\"bench\":\"journal\",\"entries\":%ld,\"bytes\":%zu,\"sequentialReadSeconds\":%.4f,"
      "\"sequentialMBps\":%.1f,\"loadSeconds\":%.4f,\"loadToReadRatio\":%.2f,\"releaseSeconds\":%.4f,"
      "\"entryObjectsSeconds\":%.4f,"
      "\"loadEntriesPerSecond\":%.0f,\"loadReadCalls\":%ld,"
      "\"compactSeconds\":%.4f,\"compactEntriesPerSecond\":%.0f,\"compactedTo\":%ld,"
      "\"repairSeconds\":%.4f,\"repairEntriesPerSecond\":%.0f,\"repairedTo\":%ld,"
      "\"journals\":%zu,\"discoverSeconds\":%.4f,\"journalsPerSecond\":%.0f,"
      "\"walkedJournals\":%zu,\"walkFourBytesSeconds\":%.4f,\"discoverToWalkRatio\":%.2f}\n",
      loaded, bytes.size(), sequential, bytes.size() / sequential / 1e6, load, load / sequential, release, entryObjects,
      loaded / load, loadReads, compact,
      loaded / compact, compacted, repair, loaded / repair, repaired, found, discover, found / discover,
      walked, walk, discover / walk);

  std::error_code ec;
  for (auto& p : std::filesystem::recursive_directory_iterator(dir, ec))
    std::filesystem::permissions(p.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir, ec);
  return 0;
}
