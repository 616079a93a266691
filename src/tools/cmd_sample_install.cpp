// cvdbrx sample-install: a complete installation to try the tune-up on.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/command.h"
#include "tools/sample/installation.h"

namespace tool {
namespace {

bool ParseNumber(const std::string& text, uint32_t min, uint32_t max, uint32_t* out) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v < min || v > max) return false;
  *out = uint32_t(v);
  return true;
}

int RunSampleInstall(const Args& args) {
  sample::InstallationOptions options;
  std::string dir;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--encrypt") {
      options.encrypt = true;
    } else if (a == "--records" || a == "--seed") {
      if (i + 1 >= args.size()) return UsageError("sample-install: " + a + " needs a number");
      const std::string& v = args[++i];
      bool ok = a == "--records" ? ParseNumber(v, 1, 100000, &options.records)
                                 : ParseNumber(v, 0, 0xFFFFFFFFu, &options.seed);
      if (!ok) return UsageError("sample-install: bad " + a + " value '" + v + "'");
    } else if (!a.empty() && a[0] == '-') {
      return UsageError("sample-install: unknown option '" + a + "' (see cvdbrx sample-install --help)");
    } else if (dir.empty()) {
      dir = a;
    } else {
      return UsageError("sample-install: more than one directory given");
    }
  }
  if (dir.empty()) return UsageError("sample-install: needs a directory (see cvdbrx sample-install --help)");

  sample::InstallationLayout layout;
  std::string error;
  if (!sample::WriteInstallation(dir, options, &layout, &error)) {
    std::fprintf(stderr, "cvdbrx sample-install: %s\n", error.c_str());
    return 1;
  }
  std::printf("sample installation in %s\n", layout.root.c_str());
  std::printf("  common files:   %s\n  client tables:  %s (%zu tables)\n  save directory: %s\n"
              "  journals:       %s (%zu journals)\n",
              layout.commonFilesDir.c_str(), layout.dataDir.c_str(), layout.tables.size(), layout.saveDir.c_str(),
              layout.currYearDir.c_str(), layout.journals.size());
  if (layout.encrypted) std::printf("  client tables encrypted; the key is in %s%s\n", layout.root.c_str(), sample::kConfigFileName);
  std::printf("run the tune-up on it with: cvdbrx --install-dir %s run\n", layout.root.c_str());
  return 0;
}

CommandRegistrar sampleInstall({
    "sample-install",
    "write a sample installation with the faults the tune-up repairs",
    "usage: cvdbrx sample-install DIR [--records N] [--seed S] [--encrypt]\n\n"
    "Writes a complete installation into DIR, which must be new, empty or an\n"
    "earlier sample (marked by its SAMPLE-INSTALLATION.txt): the product\n"
    "file corprd18.ini, the main settings file, the schedule file and cvdbrx.conf;\n"
    "a common-files directory (the common table eindb.dbf with deleted records,\n"
    "users.net, ~users.lck, temporary ~$ files, the account record); a client\n"
    "data directory with one table per catalogue entry holding fake client data\n"
    "(repeated keys in unique tags, deleted records, a header whose record count is\n"
    "wrong, a table without its index, an uncatalogued table, a CVLOG file); a\n"
    "save directory with temporary files; and a current-year tree of journals\n"
    "(a record under two keys, damaged stretches, a journal without a counter,\n"
    "one larger than 204,800 bytes). The same seed gives the same bytes.\n\n"
    "  --records N   live client records per table (default 24)\n"
    "  --seed S      seed of the fake data (default 1)\n"
    "  --encrypt     encrypt the client tables and their indexes with a new random\n"
    "                16-character key, written to DIR/cvdbrx.conf (never printed)\n",
    RunSampleInstall,
});

}  // namespace
}  // namespace tool
