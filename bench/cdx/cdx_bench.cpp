// Writes and walks one compound index of generated keys and prints one JSON
// line: keys per second for the write and the walk, beside the floors of a
// plain sequential write of the same bytes and an in-memory sort of the keys.
//   bench_cdx [keys] [directory]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/cdx_reader.h"
#include "engine/cdx_writer.h"
#include "platform/os/env.h"

using namespace engine::cdx;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Truncates whatever stands at the path, and ends the process with exit code 1 on failure, so
// callers use the returned file without a check.
std::unique_ptr<platform::File> Open(const std::string& path) {
  std::unique_ptr<platform::File> f;
  platform::Status s = platform::DefaultEnv()->OpenFile(
      path, platform::kOpenReadWrite | platform::kOpenCreate | platform::kOpenTruncate, &f);
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.ToString().c_str());
    std::exit(1);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  // A directory given as an argument gets a slash because file names are appended to it directly
  // below.
  std::string dir = argc > 2 ? std::string(argv[2]) + "/" : platform::DefaultEnv()->TempDirectory();
  const size_t keyLength = 16;

  // Keys like FILENAME+STATECODE+RECTYPE: a shared prefix, digits, blanks.
  std::mt19937 rng(1);
  // The generator's seed is fixed, so runs of one build with the same count measure the same keys.
  std::vector<char> raw(n * keyLength);
  for (size_t i = 0; i < n; ++i) {
    char buf[32];
    // Two letters, six digits, four blanks and two pairs of digits make the 16 bytes of keyLength;
    // the copy leaves out the terminating zero. Numbers run from 0 to n / 2, so whole keys can
    // repeat.
    std::snprintf(buf, sizeof buf, "TX%06u    %02u%02u", static_cast<unsigned>(rng() % (n / 2 + 1)),
                  static_cast<unsigned>(rng() % 50), static_cast<unsigned>(rng() % 3));
    std::memcpy(raw.data() + i * keyLength, buf, keyLength);
  }
  // Sorted as the engine's sorter hands them over: flat keys, then records.
  auto t0 = std::chrono::steady_clock::now();
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    // Bytes compare as unsigned. Equal keys fall back to the record index, which std::sort would
    // not preserve by itself, so repeats reach the writer in ascending record order.
    int c = std::memcmp(raw.data() + size_t{a} * keyLength, raw.data() + size_t{b} * keyLength, keyLength);
    return c != 0 ? c < 0 : a < b;
  });
  // Gathering the keys into one flat array counts towards the sort floor, as does filling the
  // index array.
  std::vector<char> sorted(n * keyLength);
  for (size_t i = 0; i < n; ++i)
    std::memcpy(sorted.data() + i * keyLength, raw.data() + size_t{order[i]} * keyLength, keyLength);
  double sortSec = Seconds(t0);

  std::string path = dir + "bench_cdx.cdx";
  auto file = Open(path);
  t0 = std::chrono::steady_clock::now();
  Writer w(file.get());
  TagSpec tagSpec;
  tagSpec.name = "BENCH_T";
  tagSpec.keyExpression = "FILENAME+STATECODE+RECTYPE";
  tagSpec.keyLength = keyLength;
  tagSpec.maxRecNo = static_cast<uint32_t>(n);
  Status s = w.BeginTag(tagSpec);
  // The first failure stays in s and skips every later step. Indexes start at 0 and record numbers
  // at 1, hence the + 1, which also makes n the highest record number.
  for (size_t i = 0; s.ok() && i < n; ++i)
    s = w.Add(reinterpret_cast<const uint8_t*>(sorted.data() + i * keyLength), order[i] + 1);
  if (s.ok()) s = w.EndTag();
  if (s.ok()) s = w.Finish();
  // The sync is inside the timed span, as it is for the plain write below.
  if (s.ok() && !file->Sync().ok()) s = Status(engine::kErrSync, "sync failed");
  double writeSec = Seconds(t0);
  if (!s.ok()) {
    std::fprintf(stderr, "write: %s\n", s.message().c_str());
    return 1;
  }
  uint64_t size = w.fileSize();

  t0 = std::chrono::steady_clock::now();
  std::unique_ptr<Reader> r;
  s = Reader::Open(file.get(), &r);
  size_t walked = 0;
  if (s.ok()) {
    Cursor c(r.get(), r->tags()[0], ' ');
    // The loop ends on an error or past the last key; s tells the two apart.
    for (s = c.First(); s.ok() && c.valid(); s = c.Next()) ++walked;
  }
  double walkSec = Seconds(t0);
  // A walk that ends without an error but misses keys also fails the run.
  if (!s.ok() || walked != n) {
    std::fprintf(stderr, "walk: %s (%zu keys)\n", s.message().c_str(), walked);
    return 1;
  }
  file->Close();

  // Floor: the same number of bytes written sequentially in 4 MiB writes.
  auto plain = Open(dir + "bench_cdx.raw");
  std::vector<char> block(4 << 20, 'x');
  t0 = std::chrono::steady_clock::now();
  // The last write is cut to what remains: 10 MiB goes out as 4, 4 and 2 MiB.
  for (uint64_t at = 0; at < size; at += block.size())
    plain->WriteAt(at, block.data(), std::min<uint64_t>(block.size(), size - at));
  plain->Sync();
  double rawSec = Seconds(t0);
  plain->Close();
  platform::DefaultEnv()->RemoveFile(path);
  platform::DefaultEnv()->RemoveFile(dir + "bench_cdx.raw");

  std::printf(
      "{\"bench\":\"cdx_write\",\"keys\":%zu,\"keyLength\":%zu,\"fileBytes\":%llu,"
      "\"writeSec\":%.4f,\"writeKeysPerSec\":%.0f,\"walkSec\":%.4f,\"walkKeysPerSec\":%.0f,"
      "\"floorSequentialWriteSec\":%.4f,\"floorSortSec\":%.4f,\"writeToSequential\":%.2f}\n",
      n, keyLength, static_cast<unsigned long long>(size), writeSec, n / writeSec, walkSec, n / walkSec, rawSec,
      sortSec, writeSec / rawSec);
  return 0;
}
