// Index build and pack of a generated EFMAIN table beside their floor: one
// sequential scan that evaluates the same keys. Prints one JSON line per
// record count: records per second, the ratio build / scan, and peak memory.
//   bench_engine [--records N]... [--dir DIR] [--sort-memory BYTES]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/expr.h"
#include "engine/index.h"
#include "engine/pack.h"
#include "engine/table.h"
#include "platform/os/env.h"

namespace {

// Sort threads of the builds measured: BENCH_SORT_THREADS, else 4 as the
// host program's context uses (0 is what the library's own run uses).
int SortThreads() {
  // An unset or empty variable means 4; text that is no number reads as 0, since atoi gives 0 for
  // it.
  const char* v = std::getenv("BENCH_SORT_THREADS");
  return v && *v ? std::atoi(v) : 4;
}


using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// The peak is a high-water mark of the whole process and never falls, so with several record
// counts a later size starts from the peak of the earlier ones. The figure taken before the build
// is printed for that comparison.
long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Scan and the index build both take this list, so build / scan compares the same expressions.
// BYSTATE_T and ALLSTATE_T share a key and differ in their FOR; an empty FOR takes in every
// record.
const std::vector<engine::TagDef> kTags = {
    {"FILENAME_T", "FILENAME", ".NOT. DELETED()", false},
    {"BYSTATE_T", "FILENAME+STATECODE+RECTYPE", ".NOT. DELETED()", true, false},
    {"ALLSTATE_T", "FILENAME+STATECODE+RECTYPE", "", false},
    {"PMSSNEIN_T", "FEFHDPSSN", ".NOT. DELETED()", false},
    {"ETXUNIQ_T", "FEFHDPSSN+FORMSETID+FEFCLASSID", ".NOT. DELETED()", false},
    {"GUID_T", "RecordGUID", "", true, false},
};

// Every field derives from the record number and n alone, so two runs with the same n append the
// same records. The table is closed at the end and main opens it again.
int Generate(const std::string& path, uint32_t n, const engine::Options& o) {
  std::unique_ptr<engine::Table> t;
  engine::Status rc = engine::Table::Create(path, 0x03,
                                 {{"FILENAME", 'C', 12}, {"STATECODE", 'C', 2}, {"RECTYPE", 'C', 2},
                                  {"FEFHDPSSN", 'C', 9}, {"FORMSETID", 'C', 4}, {"FEFCLASSID", 'C', 4},
                                  {"AMOUNT", 'N', 12, 2}, {"RECORDGUID", 'C', 38}},
                                 o, &t);
  if (rc != engine::kOk) return rc.code();
  static const char* states[] = {"CA", "TX", "FL", "NY", "WA"};
  char buf[64];
  for (uint32_t i = 1; i <= n; ++i) {
    std::string r = t->BlankRecord();
    // The product wraps at 32 bits and scatters neighbouring records, so keys don't arrive in
    // order. With n = 100000, record 1 gives h = 2654435761, hence FILENAME TX00035761 and state
    // TX.
    uint32_t h = i * 2654435761u;
    if (i % 20 == 0) r[0] = '*';  // 5% deleted
    std::snprintf(buf, sizeof buf, "TX%08u", h % n);
    t->PutField(&r, 0, buf);
    t->PutField(&r, 1, states[h % 5]);
    std::snprintf(buf, sizeof buf, "%02u", i % 3);
    t->PutField(&r, 2, buf);
    // Shifted by 3, h is at most 536870911, so it fits the nine characters of the field; record 1
    // gives 331804470.
    std::snprintf(buf, sizeof buf, "%09u", (h >> 3) % 1000000000u);
    t->PutField(&r, 3, buf);
    std::snprintf(buf, sizeof buf, "F%03u", i % 1000);
    t->PutField(&r, 4, buf);
    // 997 and 1000 share no factor, so a pair of FORMSETID and FEFCLASSID comes back only after
    // 997000 records.
    std::snprintf(buf, sizeof buf, "C%03u", i % 997);
    t->PutField(&r, 5, buf);
    std::snprintf(buf, sizeof buf, "%.2f", double(h % 100000) / 100.0);
    t->PutField(&r, 6, buf);
    // Exactly the 38 characters of the field. The record number leads, so no two records share a
    // GUID.
    std::snprintf(buf, sizeof buf, "{%08X-4A1B-4C2D-8E3F-%012u}", i, h);
    t->PutField(&r, 7, buf);
    rc = t->Append(r);
    if (rc != engine::kOk) return rc.code();
  }
  return t->Close().code();
}

// The floor: read every record once and evaluate every tag's FOR and key.
int Scan(engine::Table* t, uint64_t* keys) {
  // An entry of f stays null where the tag has no FOR. Parsing happens once, ahead of the loop,
  // but inside the time main takes for the scan.
  std::vector<std::unique_ptr<engine::Expr>> k(kTags.size()), f(kTags.size());
  for (size_t i = 0; i < kTags.size(); ++i) {
    if (int rc = engine::Expr::Parse(*t, kTags[i].keyExpression, &k[i])) return rc;
    if (!kTags[i].forExpression.empty())
      if (int rc = engine::Expr::Parse(*t, kTags[i].forExpression, &f[i])) return rc;
  }
  std::string key;
  // Record numbers start at 1, so the last one equals recordCount().
  for (uint32_t r = 1; r <= t->recordCount(); ++r) {
    if (engine::Status rc = t->Go(r); !rc.ok()) return rc.code();
    for (size_t i = 0; i < kTags.size(); ++i) {
      bool in = true;
      if (f[i]) f[i]->Test(*t, &in);
      if (!in) continue;
      k[i]->Key(*t, &key);
      *keys += key.size();
    }
  }
  return engine::kOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> counts;
  std::string dir = platform::DefaultEnv()->TempDirectory();
  uint64_t sortMemory = 256ull << 20;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option given last without its value falls through to the usage text and exit code 2.
    // --records may repeat, and sizes run in the order given.
    if (a == "--records" && i + 1 < argc) counts.push_back(uint32_t(std::strtoul(argv[++i], nullptr, 10)));
    else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--sort-memory" && i + 1 < argc) sortMemory = std::strtoull(argv[++i], nullptr, 10);
    else {
      std::fprintf(stderr, "usage: bench_engine [--records N]... [--dir DIR] [--sort-memory BYTES]\n");
      return 2;
    }
  }
  if (counts.empty()) counts = {100000, 1000000};
  // File names are appended to dir by plain concatenation, so it must end in a slash.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  engine::Options o;
  o.sortThreads = SortThreads();
  o.sortMemoryLimit = sortMemory;
  o.tempDirectory = dir;
  for (uint32_t n : counts) {
    std::string path = dir + "bench_efmain_" + std::to_string(n) + ".dbf";
    const int generated = Generate(path, n, o);
    if (generated != engine::kOk) {
      std::fprintf(stderr, "bench_engine: generating %s: %s\n", path.c_str(), engine::CodeText(generated));
      return 1;
    }
    std::unique_ptr<engine::Table> t;
    engine::Table::Open(path, o, &t);
    // Taken after generating and opening but before the scan, so the rise up to peakBuild covers
    // scan and build together.
    long peakBefore = PeakKb();
    uint64_t keyBytes = 0;
    auto a = Clock::now();
    Scan(t.get(), &keyBytes);
    double scan = Seconds(a);
    a = Clock::now();
    std::unique_ptr<engine::Index> ix;
    engine::Status rc = engine::Index::Create(t.get(), "", kTags, &ix);
    double build = Seconds(a);
    // Read before the pack, so the pack's memory stays out of the printed peak.
    long peakBuild = PeakKb();
    if (rc != engine::kOk) {
      std::fprintf(stderr, "bench_engine: build: %s\n", rc.message().c_str());
      return 1;
    }
    // The pack comes last because it drops the deleted records: of 100000, 5000 go, and a scan or
    // build after it would see fewer. Its rate still divides the full n by the time.
    a = Clock::now();
    rc = engine::PackTable(t.get(), ix.get());
    double pack = Seconds(a);
    if (rc != engine::kOk) {
      std::fprintf(stderr, "bench_engine: pack: %s\n", rc.message().c_str());
      return 1;
    }
    std::printf("{\"bench\":\"engine_build_pack\",\"records\":%u,\"tags\":%zu,\"scan_s\":%.3f,\"build_s\":%.3f,"
                "\"build_records_per_s\":%.0f,\"build_over_scan\":%.2f,\"pack_s\":%.3f,\"pack_records_per_s\":%.0f,"
                "\"key_bytes\":%llu,\"sort_memory_limit\":%llu,\"peak_rss_kb_before\":%ld,\"peak_rss_kb\":%ld}\n",
                n, kTags.size(), scan, build, n / build, build / scan, pack, n / pack,
                (unsigned long long)keyBytes, (unsigned long long)sortMemory, peakBefore, peakBuild);
    std::fflush(stdout);
    // The index was created on this table's pointer, so it goes first; both are released before
    // their files are removed.
    ix.reset();
    t.reset();
    platform::DefaultEnv()->RemoveFile(path);
    platform::DefaultEnv()->RemoveFile(dir + "bench_efmain_" + std::to_string(n) + ".cdx");
  }
  return 0;
}
