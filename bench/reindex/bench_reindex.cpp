// The reindex of one table (header repair, index build, duplicate scan,
// pack: MaintainTable) on a generated EFMAIN table with 1% repeated keys and
// 5% deleted records, beside its floors measured in the same run on the same
// file: a sequential read and a durable copy of the bytes, a scan that
// evaluates every tag's FOR and key expression, and an in-memory sort of the
// same keys. Each figure is taken in a child process of its own, on a fresh
// copy of the table, so each has its own peak memory. One JSON line per size.
// Every figure and floor is the best of --runs runs (3 unless told).
//   bench_reindex [--records N]... [--dir DIR] [--sort-memory BYTES] [--runs N]
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../common/bench_util.h"
#include "../common/catalogue_scan.h"
#include "database/catalogue.h"
#include "database/table_archive.h"
#include "engine/errors.h"
#include "engine/expr.h"
#include "engine/index.h"
#include "engine/pack.h"
#include "engine/sorter.h"
#include "engine/table.h"
#include "engine/xbase.h"
#include "tasks/reindex_task.h"
#include "tools/sample/sample_tables.h"

namespace {

// Build threads besides the caller's for the builds measured:
// BENCH_SORT_THREADS, else what a host grants (the machine's cores, at most
// eight threads in all); 0 is what the library's own run uses.
int SortThreads() {
  const char* v = std::getenv("BENCH_SORT_THREADS");
  if (v && *v) return std::atoi(v);
  return int(std::min(std::max(1u, std::thread::hardware_concurrency()), 8u)) - 1;
}


using bench::CatalogueTags;
using bench::Clock;
using bench::Compiled;
using bench::Compile;
using bench::OpenTable;
using bench::Scan;
using bench::Seconds;

struct Args {
  std::vector<uint32_t> counts;
  std::string dir;
  uint64_t sortMemory = 256ull << 20;
  int runs = 3;  // each figure and floor is the best of this many
};

int RunOne(const Args& args, uint32_t n) {
  const std::string dir = args.dir + "reindex_" + std::to_string(n) + "/";
  platform::Env* env = platform::DefaultEnv();
  env->CreateDirectory(dir);
  const std::string original = dir + "orig.dbf";
  const std::string work = dir + "EFMAIN.DBF";
  sample::TableOptions to;
  to.seed = 7;
  to.duplicates = n / 100;
  to.deleted = n / 20;
  to.deletedCopies = 0;
  to.records = n - to.duplicates - to.deleted;
  sample::TableSummary summary;
  if (int rc = sample::WriteSampleTable(original, *sample::FindSchema("EFMAIN"), to, &summary)) {
    std::fprintf(stderr, "bench_reindex: writing %s: %s\n", original.c_str(), engine::CodeText(rc));
    return 1;
  }
  const uint64_t bytes = bench::FileSize(original);
  engine::Options o;
  o.sortThreads = SortThreads();
  o.sortMemoryLimit = args.sortMemory;
  o.tempDirectory = dir;
  const std::vector<engine::TagDef> tags = CatalogueTags(work);
  auto fresh = [&] { return bench::CopyFile(original, work, false); };
  auto cleanup = [&] {
    env->RemoveFile(work);
    env->RemoveFile(dir + "efmain.cdx");
    env->RemoveFile(dir + "EFMAIN.cdx");
    env->RemoveFile(dir + "copy.dbf");
  };

  fresh();
  bench::ReadSequential(work);  // the same warm cache for every figure
  bench::Measure read = bench::BestOf(args.runs, [&](double*) { return bench::ReadSequential(work) == bytes; });
  bench::Measure copy = bench::BestOf(args.runs, [&](double*) { return bench::CopyFile(work, dir + "copy.dbf", true); });
  bench::Measure copyNoSync =
      bench::BestOf(args.runs, [&](double*) { return bench::CopyFile(work, dir + "copy.dbf", false); });
  env->RemoveFile(dir + "copy.dbf");

  uint64_t keyBytes = 0;
  bench::Measure scan = bench::BestOf(args.runs, [&](double* extra) {
    std::unique_ptr<engine::Table> t;
    std::vector<Compiled> c;
    if (!OpenTable(work, o, &t) || !Compile(*t, tags, &c)) return false;
    uint64_t total = 0;
    bool ok = Scan(t.get(), c, [&](size_t, const std::string& k, uint32_t) { total += k.size() + 4; });
    *extra = double(total);
    return ok;
  });
  keyBytes = uint64_t(scan.extra);
  // The same scan through the compiled plans: the same reads and keys.
  bench::Measure planScan = bench::BestOf(args.runs, [&](double* extra) {
    std::unique_ptr<engine::Table> t;
    std::vector<Compiled> c;
    std::vector<bench::Planned> p;
    if (!OpenTable(work, o, &t) || !Compile(*t, tags, &c) || !bench::CompilePlans(c, &p)) return false;
    uint64_t total = 0;
    bool ok = bench::PlannedScan(t.get(), p, [&](size_t, const uint8_t*, size_t n, uint32_t) { total += n + 4; });
    *extra = double(total);
    return ok;
  });

  // The same keys sorted in memory: a comparison sort of strings, and the
  // engine's sorter. Only the sorts are timed.
  bench::Measure sortStd = bench::BestOf(args.runs, [&](double* extra) {
    std::unique_ptr<engine::Table> t;
    std::vector<Compiled> c;
    if (!OpenTable(work, o, &t) || !Compile(*t, tags, &c)) return false;
    std::vector<std::vector<std::string>> keys(tags.size());
    bool ok = Scan(t.get(), c, [&](size_t i, const std::string& k, uint32_t r) {
      std::string e = k;
      for (int s = 24; s >= 0; s -= 8) e.push_back(char(r >> s));
      keys[i].push_back(std::move(e));
    });
    auto a = Clock::now();
    for (auto& v : keys) std::sort(v.begin(), v.end());
    *extra = Seconds(a);
    return ok;
  });
  bench::Measure sortEngine = bench::BestOf(args.runs, [&](double* extra) {
    std::unique_ptr<engine::Table> t;
    std::vector<Compiled> c;
    if (!OpenTable(work, o, &t) || !Compile(*t, tags, &c)) return false;
    std::vector<std::unique_ptr<engine::KeySorter>> sorters;
    for (const Compiled& k : c) {
      sorters.push_back(std::make_unique<engine::KeySorter>(size_t(k.key->KeyLength()), 1ull << 40, dir));
      sorters.back()->Reserve(t->recordCount());
    }
    bool ok = Scan(t.get(), c, [&](size_t i, const std::string& k, uint32_t r) {
      sorters[i]->Add(reinterpret_cast<const uint8_t*>(k.data()), r);
    });
    auto a = Clock::now();
    for (auto& s : sorters) s->SortBuffered();  // one thread: the floor of one sort after another
    *extra = Seconds(a);
    return ok;
  });

  bench::Measure build = bench::BestOf(args.runs, [&](double*) {
    std::unique_ptr<engine::Table> t;
    std::unique_ptr<engine::Index> ix;
    return OpenTable(work, o, &t) && engine::Index::Create(t.get(), "", tags, &ix) == engine::kOk;
  });
  uint64_t indexBytes = bench::FileSize(dir + "efmain.cdx") + bench::FileSize(dir + "EFMAIN.cdx");
  const std::string built = bench::FileSize(dir + "efmain.cdx") ? dir + "efmain.cdx" : dir + "EFMAIN.cdx";
  // Floors of the build and the pack: an index-sized file written durably,
  // and a durable copy of the index (beside copy_s, the table's).
  bench::Measure writeIndex = bench::BestOf(args.runs, [&](double*) { return bench::WriteDurable(dir + "floor.cdx", indexBytes); });
  bench::Measure copyIndex = bench::BestOf(args.runs, [&](double*) { return bench::CopyFile(built, dir + "floor.cdx", true); });
  env->RemoveFile(dir + "floor.cdx");
  engine::Options one = o;
  one.sortThreads = 0;
  bench::Measure buildOne = bench::BestOf(args.runs, [&](double*) {
    std::unique_ptr<engine::Table> t;
    std::unique_ptr<engine::Index> ix;
    return OpenTable(work, one, &t) && engine::Index::Create(t.get(), "", tags, &ix) == engine::kOk;
  });
  auto again = [&] {
    cleanup();
    fresh();
  };
  bench::Measure packTable = bench::BestOf(
      args.runs,
      [&](double*) {
        std::unique_ptr<engine::Table> t;
        return OpenTable(work, o, &t) && engine::PackTable(t.get(), nullptr) == engine::kOk;
      },
      again);
  bench::Measure packIndexed = bench::BestOf(args.runs, [&](double* extra) {
    std::unique_ptr<engine::Table> t;
    std::unique_ptr<engine::Index> ix;
    if (!OpenTable(work, o, &t) || engine::Index::Create(t.get(), "", tags, &ix) != engine::kOk) return false;
    auto a = Clock::now();
    bool ok = engine::PackTable(t.get(), ix.get()) == engine::kOk;
    *extra = Seconds(a);
    return ok;
  }, again);

  // The pack as the tune-up makes it (through the C interface, its index
  // open), without and with the archive of the records it drops; only the
  // pack is timed, the index is built first.
  const std::string archiveDir = dir + database::kArchiveDirectoryName + "/";
  auto clearArchive = [&] {
    for (const database::ArchiveFile& f : database::ListArchiveFiles(archiveDir)) env->RemoveFile(f.path);
    env->RemoveDirectory(archiveDir);
  };
  uint64_t archivedRecords = 0, archiveBytes = 0;
  auto packArchived = [&](bool archived) {
    return bench::BestOf(args.runs, [&, archived](double* extra) {
      {
        std::unique_ptr<engine::Table> t;
        std::unique_ptr<engine::Index> ix;
        if (!OpenTable(work, o, &t) || engine::Index::Create(t.get(), "", tags, &ix) != engine::kOk) return false;
      }
      ENGINE4 context{};
      if (code4initLow(&context, nullptr, ENGINE4_VERSION, sizeof(ENGINE4), 0) != 0) return false;
      context.maintenanceExclusive = 1;
      context.sortThreads = SortThreads();
      context.sortMemoryLimit = args.sortMemory;
      TABLE4* t = d4open(&context, work.c_str());
      bool ok = t != nullptr && context.errorCode == 0;
      database::ArchiveSettings settings = database::ArchiveSettingsFrom(archived ? "" : "0", 1799061753);
      auto a = Clock::now();
      ok = ok && database::ArchivedPack(t, settings) == 0;
      *extra = Seconds(a);
      if (t) d4close(t);
      code4close(&context);
      code4initUndo(&context);
      return ok;
    }, [&] {
      const database::ArchiveSummary s = database::SummarizeArchive(archiveDir);
      if (s.records) archivedRecords = s.records, archiveBytes = s.bytes;
      again();
      clearArchive();
    });
  };
  bench::Measure packArchiveOff = packArchived(false);
  bench::Measure packArchiveOn = packArchived(true);
  {
    const database::ArchiveSummary last = database::SummarizeArchive(archiveDir);
    if (last.records) archivedRecords = last.records, archiveBytes = last.bytes;
    clearArchive();
  }

  int32_t impacted = 0;
  // durable: as the tune-up binds the context (writes synced before their
  // call returns, deletion marks at the next flush, pack or close);
  // otherwise the same run with the flag turned off after binding.
  auto maintain = [&](bool durable) {
    return bench::BestOf(args.runs, [&, durable](double* extra) {
      ENGINE4 context{};
      if (code4initLow(&context, nullptr, ENGINE4_VERSION, sizeof(ENGINE4), 0) != 0) return false;
      code4dateFormatSet(&context, "MM/DD/CCYY");
      context.errDefaultUnique = r4unique;
      context.sortThreads = SortThreads();
      context.maintenanceExclusive = 1;
      context.sortMemoryLimit = args.sortMemory;
      zDllReIndexClientra task;
      task.BindEngineContext(&context);
      if (!durable) context.maintenanceDurable = 0;
      int32_t rc = task.MaintainTable(work);
      *extra = task.recordsImpacted;
      task.RestoreEngineContext();
      code4close(&context);
      code4initUndo(&context);
      return rc == 0;
    }, again);
  };
  bench::Measure reindexUnsynced = maintain(false);
  bench::Measure reindex = maintain(true);
  impacted = int32_t(reindex.extra);
  std::unique_ptr<engine::Table> after;
  uint32_t kept = OpenTable(work, o, &after) ? after->recordCount() : 0;
  after.reset();
  cleanup();
  env->RemoveFile(original);
  env->RemoveDirectory(dir);

  const double buildFloor = read.seconds + writeIndex.seconds;
  const double packFloor = copy.seconds + copyIndex.seconds;
  bool ok = read.ok && copy.ok && copyNoSync.ok && scan.ok && planScan.ok && planScan.extra == scan.extra &&
            writeIndex.ok && copyIndex.ok && buildOne.ok && sortStd.ok && sortEngine.ok && build.ok &&
            packTable.ok && packIndexed.ok && reindex.ok && reindexUnsynced.ok && packArchiveOff.ok &&
            packArchiveOn.ok && archivedRecords == summary.deleted;
  std::printf(
      "{\"bench\":\"reindex_table\",\"table\":\"EFMAIN\",\"tags\":%zu,\"records\":%u,\"deleted\":%u,"
      "\"repeated_keys\":%u,\"table_bytes\":%llu,\"key_bytes\":%llu,\"index_bytes\":%llu,\"sort_memory_limit\":%llu,"
      "\"read_s\":%.3f,\"copy_s\":%.3f,\"copy_nosync_s\":%.3f,\"write_index_s\":%.3f,\"copy_index_s\":%.3f,"
      "\"scan_s\":%.3f,\"plan_scan_s\":%.3f,\"scan_over_plan_scan\":%.2f,\"sort_std_s\":%.3f,\"sort_engine_s\":%.3f,"
      "\"build_threads\":%d,\"build_s\":%.3f,\"build_one_thread_s\":%.3f,\"build_over_scan\":%.2f,"
      "\"build_floor_s\":%.3f,\"build_over_floor\":%.2f,\"build_peak_rss_kb\":%ld,"
      "\"pack_table_s\":%.3f,\"pack_table_over_copy\":%.2f,\"pack_with_index_s\":%.3f,"
      "\"pack_floor_s\":%.3f,\"pack_with_index_over_floor\":%.2f,"
      "\"reindex_s\":%.3f,\"reindex_over_build\":%.2f,\"reindex_records_per_s\":%.0f,\"reindex_over_read\":%.1f,\"reindex_peak_rss_kb\":%ld,"
      "\"runs\":%d,\"reindex_without_syncs_s\":%.3f,\"reindex_deleted\":%d,\"records_after\":%u,"
      "\"pack_archive_off_s\":%.3f,\"pack_archive_on_s\":%.3f,\"pack_archive_ratio\":%.3f,"
      "\"archived_records\":%llu,\"archive_bytes\":%llu,\"ok\":%s}\n",
      tags.size(), summary.records, summary.deleted, to.duplicates, (unsigned long long)bytes,
      (unsigned long long)keyBytes, (unsigned long long)indexBytes, (unsigned long long)args.sortMemory, read.seconds,
      copy.seconds, copyNoSync.seconds, writeIndex.seconds, copyIndex.seconds, scan.seconds, planScan.seconds,
      scan.seconds / planScan.seconds, sortStd.extra, sortEngine.extra, o.sortThreads + 1, build.seconds,
      buildOne.seconds, build.seconds / scan.seconds, buildFloor, build.seconds / buildFloor, build.peakKb,
      packTable.seconds, packTable.seconds / copy.seconds, packIndexed.extra, packFloor,
      packIndexed.extra / packFloor, reindex.seconds, reindex.seconds / build.seconds, summary.records / reindex.seconds, reindex.seconds / read.seconds,
      reindex.peakKb, args.runs, reindexUnsynced.seconds, impacted, kept, packArchiveOff.extra, packArchiveOn.extra,
      packArchiveOn.extra / packArchiveOff.extra, (unsigned long long)archivedRecords,
      (unsigned long long)archiveBytes, ok ? "true" : "false");
  std::fflush(stdout);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  args.dir = platform::DefaultEnv()->TempDirectory();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--records" && i + 1 < argc) args.counts.push_back(uint32_t(std::strtoul(argv[++i], nullptr, 10)));
    else if (a == "--dir" && i + 1 < argc) args.dir = argv[++i];
    else if (a == "--sort-memory" && i + 1 < argc) args.sortMemory = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--runs" && i + 1 < argc) args.runs = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: bench_reindex [--records N]... [--dir DIR] [--sort-memory BYTES] [--runs N]\n");
      return 2;
    }
  }
  if (args.counts.empty()) args.counts = {100000, 1000000};
  if (!args.dir.empty() && args.dir.back() != '/') args.dir += '/';
  int rc = 0;
  for (uint32_t n : args.counts) rc |= RunOne(args, n);
  return rc;
}
