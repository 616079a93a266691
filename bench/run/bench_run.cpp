// The whole scheduled tune-up (`cvdbrx run`, as the suite's scheduler runs
// it) over a sample installation of 30 tables and about 500,000 records,
// beside its floors measured in the same run on the same files: a
// sequential read of every table's bytes, a scan evaluating every catalogue
// tag's FOR and key expression, and an in-memory sort of those keys; then the
// direct reindex (`cvdbrx reindex`) of the same installation written anew.
// One JSON line.
//   bench_run [--records N] [--tables T] [--dir DIR] [--cvdbrx PATH]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "../common/bench_util.h"
#include "../common/catalogue_scan.h"
#include "engine/sorter.h"
#include "platform/os/path.h"
#include "tools/sample/installation.h"

extern char** environ;

namespace {

using bench::Clock;
using bench::Seconds;

std::string ExecutableDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  buf[n] = 0;
  return platform::DirectoryPart(buf);
}

// Runs the host program and waits; its time and peak memory.
bench::Measure Spawn(const std::vector<std::string>& argv, const std::string& output) {
  bench::Measure m;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  auto a = Clock::now();
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return m;
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  m.seconds = Seconds(a);
  m.peakKb = u.ru_maxrss;
  m.ok = WIFEXITED(status);
  m.extra = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t totalRecords = 500000, tables = 30;
  std::string dir = platform::DefaultEnv()->TempDirectory();
  std::string cvdbrx = ExecutableDir() + "cvdbrx";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--records" && i + 1 < argc) totalRecords = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--tables" && i + 1 < argc) tables = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--cvdbrx" && i + 1 < argc) cvdbrx = argv[++i];
    else {
      std::fprintf(stderr, "usage: bench_run [--records N] [--tables T] [--dir DIR] [--cvdbrx PATH]\n");
      return 2;
    }
  }
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::string root = dir + "bench_run_install/";
  platform::Env* env = platform::DefaultEnv();

  // The installation's tables, then copies of its three-character table
  // (a catalogue rule of its own) until there are `tables` of them.
  sample::InstallationOptions io;
  sample::InstallationLayout layout;
  std::string error;
  uint32_t sampleTables = 0;
  {
    if (!sample::WriteInstallation(root, io, &layout, &error)) {
      std::fprintf(stderr, "bench_run: %s\n", error.c_str());
      return 1;
    }
    sampleTables = uint32_t(layout.tables.size()) + 1;  // and the common table
  }
  uint32_t extra = tables > sampleTables ? tables - sampleTables : 0;
  uint32_t clientTables = uint32_t(layout.tables.size()) + extra;
  io.records = std::max<uint32_t>(1, totalRecords / clientTables);
  io.records = io.records > 6 ? io.records - 6 : 1;  // each table adds three copies, two deleted, one deleted copy
  std::vector<std::string> tablePaths;
  // The same installation anew: the run changes its tables.
  auto install = [&]() -> bool {
    std::filesystem::remove_all(root);
    if (!sample::WriteInstallation(root, io, &layout, &error)) {
      std::fprintf(stderr, "bench_run: %s\n", error.c_str());
      return false;
    }
    tablePaths = layout.tables;
    for (uint32_t k = 0; k < extra; ++k) {
      std::string base = layout.dataDir + "C" + std::to_string(10 + k);  // C10, C11, ...: three characters
      if (!bench::CopyFile(layout.dataDir + "C18.DBF", base + ".DBF", false) ||
          !bench::CopyFile(layout.dataDir + "C18.CDX", base + ".CDX", false)) {
        std::fprintf(stderr, "bench_run: copying C18 failed\n");
        return false;
      }
      tablePaths.push_back(base + ".DBF");
    }
    tablePaths.push_back(layout.commonFilesDir + "eindb.dbf");
    for (const std::string& p : tablePaths) bench::ReadSequential(p);  // the same warm cache for every figure
    return true;
  };
  if (!install()) return 1;


  uint64_t bytes = 0, records = 0;
  for (const std::string& p : tablePaths) bytes += bench::FileSize(p);

  bench::Measure read = bench::InChild([&](double*) {
    for (const std::string& p : tablePaths) bench::ReadSequential(p);
    return true;
  });
  engine::Options o;
  o.tempDirectory = dir;
  bench::Measure scan = bench::InChild([&](double* keyBytes) {
    uint64_t total = 0;
    for (const std::string& p : tablePaths) {
      std::vector<engine::TagDef> tags = bench::CatalogueTags(p);
      std::unique_ptr<engine::Table> t;
      std::vector<bench::Compiled> c;
      if (tags.empty() || !bench::OpenTable(p, o, &t)) continue;  // not catalogued, or not a table the run opens
      if (!bench::Compile(*t, tags, &c)) continue;
      bench::Scan(t.get(), c, [&](size_t, const std::string& k, uint32_t) { total += k.size() + 4; });
    }
    *keyBytes = double(total);
    return true;
  });
  bench::Measure sort = bench::InChild([&](double* seconds) {
    double sum = 0;
    for (const std::string& p : tablePaths) {
      std::vector<engine::TagDef> tags = bench::CatalogueTags(p);
      std::unique_ptr<engine::Table> t;
      std::vector<bench::Compiled> c;
      if (tags.empty() || !bench::OpenTable(p, o, &t) || !bench::Compile(*t, tags, &c)) continue;
      std::vector<std::unique_ptr<engine::KeySorter>> sorters;
      for (const bench::Compiled& k : c)
        sorters.push_back(std::make_unique<engine::KeySorter>(size_t(k.key->KeyLength()), 1ull << 40, dir));
      bench::Scan(t.get(), c, [&](size_t i, const std::string& k, uint32_t r) {
        sorters[i]->Add(reinterpret_cast<const uint8_t*>(k.data()), r);
      });
      auto a = Clock::now();
      for (auto& s : sorters) s->SortBuffered();
      sum += Seconds(a);
    }
    *seconds = sum;
    return true;
  });
  for (const std::string& p : tablePaths) {
    std::unique_ptr<engine::Table> t;
    if (bench::OpenTable(p, o, &t)) records += t->recordCount();
  }

  const std::string out = dir + "bench_run_output.json";
  bench::Measure run = Spawn({cvdbrx, "--install-dir", root, "run", "--json"}, out);
  // The direct reindex (ReindexClientra, its own context: one thread) of the same installation.
  bench::Measure reindex;
  if (install()) reindex = Spawn({cvdbrx, "--install-dir", root, "reindex", "--json"}, out);
  std::filesystem::remove_all(root);
  env->RemoveFile(out);
  bool ok = read.ok && scan.ok && sort.ok && run.ok && run.extra == 0 && reindex.ok && reindex.extra == 0;
  std::printf(
      "{\"bench\":\"scheduled_run\",\"tables\":%zu,\"records\":%llu,\"table_bytes\":%llu,\"key_bytes\":%llu,"
      "\"journals\":%zu,\"read_s\":%.3f,\"scan_s\":%.3f,\"sort_engine_s\":%.3f,\"run_s\":%.3f,"
      "\"run_records_per_s\":%.0f,\"run_over_scan\":%.2f,\"run_exit\":%d,\"run_peak_rss_kb\":%ld,"
      "\"reindex_s\":%.3f,\"reindex_exit\":%d,\"reindex_peak_rss_kb\":%ld,\"ok\":%s}\n",
      tablePaths.size(), (unsigned long long)records, (unsigned long long)bytes, (unsigned long long)scan.extra,
      layout.journals.size(), read.seconds, scan.seconds, sort.extra, run.seconds, records / run.seconds,
      run.seconds / scan.seconds, int(run.extra), run.peakKb, reindex.seconds, int(reindex.extra), reindex.peakKb,
      ok ? "true" : "false");
  return ok ? 0 : 1;
}
