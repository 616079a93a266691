// cvdbrx table info|walk|reindex|pack: look at and mend one table through
// the engine calls the library uses, with the installation's encryption key.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/inspect.h"
#include "engine/xbase.h"
#include "platform/framework/json_text.h"
#include "platform/os/module.h"
#include "platform/os/path.h"
#include "platform/os/profile.h"
#include "tools/command.h"

namespace tool {
namespace {

const char* kUsage =
    "usage: cvdbrx table info FILE.dbf [--json]\n"
    "       cvdbrx table walk FILE.dbf --tag NAME [--json]\n"
    "       cvdbrx table reindex FILE.dbf\n"
    "       cvdbrx table pack FILE.dbf\n"
    "\n"
    "info     header, fields, record and deleted counts, encryption and the\n"
    "         production index's tags (key, FOR, unique, key length, key count)\n"
    "walk     record number and key text of every entry of a tag, in index order\n"
    "reindex  rebuild the production index from the tag definitions it holds; a\n"
    "         unique tag whose keys repeat is reported and the old index kept\n"
    "pack     remove the records marked deleted and rebuild the production index\n"
    "\n"
    "The encryption key comes from CVDBRX_ENCRYPTION_KEY or [Engine] EncryptionKey\n"
    "of cvdbrx.conf beside the task library (or in --install-dir).\n";

// The key as the library reads it: the variable wins over the file.
std::string ConfiguredKey() {
  if (const char* v = std::getenv("CVDBRX_ENCRYPTION_KEY")) return v;
  std::string dir = platform::InstallDirOverride();
  if (dir.empty()) dir = platform::DirectoryPart(platform::HostProgramPath()) + "../lib/";
  dir = platform::WithTrailingSeparator(dir);
  return platform::ReadProfileString(dir + "cvdbrx.conf", "Engine", "EncryptionKey", "", 4096);
}

int Fail(const std::string& what, int code) {
  std::fprintf(stderr, "cvdbrx: table: %s: %s (code %d)\n", what.c_str(), engine::CodeText(code), code);
  return 1;
}

// A context set up as the library's maintenance runs set theirs.
struct Context {
  ENGINE4 c{};
  bool up = false;
  explicit Context(bool exclusive) {
    up = code4initLow(&c, nullptr, ENGINE4_VERSION, long(sizeof c), 0) == 0;
    if (!up) return;
    std::string key = ConfiguredKey();
    if (!key.empty() && code4encryptInit(&c, key.data(), short(key.size())) == 0) code4encryptFile(&c, 1);
    std::fill(key.begin(), key.end(), '\0');
    c.errorCode = 0;
    c.autoOpen = 0;
    c.errDefaultUnique = r4unique;
    c.sortThreads = 4;
    c.maintenanceExclusive = exclusive ? 1 : 0;
    c.maintenanceDurable = exclusive ? 1 : 0;
    c.readOnly = exclusive ? 0 : 1;
  }
  ~Context() {
    if (up) {
      code4close(&c);
      code4initUndo(&c);
    }
  }
};

int Info(const std::string& path, bool json) {
  Context ctx(false);
  if (!ctx.up) return Fail("engine", engine::kErrStruct);
  engine::TableSummary s;
  int rc = engine::SummarizeTable(path, engine::OptionsOf(&ctx.c), &s);
  if (rc != engine::kOk) return Fail(path, rc);
  if (json) {
    std::printf("{\"table\":%s,\"version\":%u,\"recordCount\":%u,\"deletedCount\":%u,\"headerLength\":%u,"
                "\"recordLength\":%u,\"encrypted\":%s,\"productionIndexFlag\":%s,\"fields\":[",
                platform::JsonQuoteAnsi(s.path).c_str(), s.header.version, s.recordCount, s.deletedCount, s.header.headerLength,
                s.header.recordLength, s.encrypted ? "true" : "false", s.productionFlag ? "true" : "false");
    for (size_t i = 0; i < s.fields.size(); ++i) {
      const auto& f = s.fields[i];
      std::printf("%s{\"name\":%s,\"type\":\"%c\",\"length\":%u,\"decimals\":%u}", i ? "," : "",
                  platform::JsonQuoteAnsi(f.name).c_str(), f.type, f.length, f.decimals);
    }
    std::printf("],\"index\":%s", s.indexPath.empty() ? "null" : platform::JsonQuoteAnsi(s.indexPath).c_str());
    if (!s.indexPath.empty()) {
      std::printf(",\"indexEncrypted\":%s,\"indexCode\":%d,\"tags\":[", s.indexEncrypted ? "true" : "false",
                  s.indexCode);
      for (size_t i = 0; i < s.tags.size(); ++i) {
        const auto& t = s.tags[i];
        std::printf("%s{\"tag\":%s,\"key\":%s,\"for\":%s,\"unique\":%s,\"descending\":%s,\"keyType\":\"%c\","
                    "\"keyLength\":%u,\"keyCount\":%llu}",
                    i ? "," : "", platform::JsonQuoteAnsi(t.name).c_str(), platform::JsonQuoteAnsi(t.keyExpression).c_str(), platform::JsonQuoteAnsi(t.forExpression).c_str(),
                    t.unique ? "true" : "false", t.descending ? "true" : "false", t.keyType, t.keyLength,
                    (unsigned long long)t.keyCount);
      }
      std::printf("]");
    }
    std::printf("}\n");
  } else {
    std::printf("table:          %s\n", s.path.c_str());
    std::printf("version:        0x%02X\n", s.header.version);
    std::printf("last update:    %04u-%02u-%02u\n", 1900u + s.header.year, s.header.month, s.header.day);
    std::printf("records:        %u (%u deleted)\n", s.recordCount, s.deletedCount);
    std::printf("header length:  %u\nrecord length:  %u\n", s.header.headerLength, s.header.recordLength);
    std::printf("encrypted:      %s\n", s.encrypted ? "yes" : "no");
    std::printf("production index flag: %s\n", s.productionFlag ? "set" : "clear");
    std::printf("fields:\n");
    for (const auto& f : s.fields) std::printf("  %-10s %c %3u %2u\n", f.name.c_str(), f.type, f.length, f.decimals);
    if (s.indexPath.empty()) {
      std::printf("index:          none\n");
    } else {
      std::printf("index:          %s%s\n", s.indexPath.c_str(), s.indexEncrypted ? " (encrypted)" : "");
      if (s.indexCode != engine::kOk) return Fail(s.indexPath, s.indexCode);
      for (const auto& t : s.tags)
        std::printf("  %-10s key %s%s%s%s, %c(%u), %llu keys\n", t.name.c_str(), t.keyExpression.c_str(),
                    t.forExpression.empty() ? "" : " FOR ", t.forExpression.c_str(), t.unique ? ", unique" : "",
                    t.keyType, t.keyLength, (unsigned long long)t.keyCount);
    }
  }
  return 0;
}

int Walk(const std::string& path, const std::string& tag, bool json) {
  Context ctx(false);
  if (!ctx.up) return Fail("engine", engine::kErrStruct);
  TABLE4* t = d4open(&ctx.c, path.c_str());
  if (!t) return Fail(path, ctx.c.errorCode);
  INDEX4* i = i4open(t, nullptr);
  if (!i) return Fail(path, ctx.c.errorCode);
  engine::Index* ix = engine::IndexOf(i);
  std::vector<engine::TagSummary> tags;
  int rc = ix->Summaries(&tags);
  if (rc != engine::kOk) return Fail(ix->path(), rc);
  const engine::TagSummary* found = nullptr;
  for (const auto& s : tags)
    if (platform::EqualsNoCase(s.name, tag)) found = &s;
  if (!found) return Fail(ix->path() + ": tag " + tag, engine::kErrTagName);
  bool first = true;
  if (json)
    std::printf("{\"tag\":%s,\"key\":%s,\"for\":%s,\"unique\":%s,\"keyType\":\"%c\",\"keyCount\":%llu,\"order\":[",
                platform::JsonQuoteAnsi(found->name).c_str(), platform::JsonQuoteAnsi(found->keyExpression).c_str(), platform::JsonQuoteAnsi(found->forExpression).c_str(),
                found->unique ? "true" : "false", found->keyType, (unsigned long long)found->keyCount);
  rc = ix->Walk(found->name, [&](uint32_t recno, const std::string& key) {
    if (json) std::printf("%s[%u,%s]", first ? "" : ",", recno, platform::JsonQuoteAnsi(key).c_str());
    else std::printf("%u\t%s\n", recno, key.c_str());
    first = false;
  });
  if (json) std::printf("]}\n");
  if (rc != engine::kOk) return Fail(ix->path(), rc);
  return 0;
}

int Reindex(const std::string& path) {
  Context ctx(true);
  if (!ctx.up) return Fail("engine", engine::kErrStruct);
  TABLE4* t = d4open(&ctx.c, path.c_str());
  if (!t) return Fail(path, ctx.c.errorCode);
  INDEX4* i = i4open(t, nullptr);
  if (!i) return Fail(path, ctx.c.errorCode);
  std::vector<engine::TagDef> defs = engine::IndexOf(i)->Definitions();
  std::vector<TAG4DESC> tags;
  for (const auto& d : defs)
    tags.push_back({d.name.c_str(), d.keyExpression.c_str(), d.forExpression.c_str(),
                    int16_t(d.unique ? r4unique : 0), uint16_t(d.descending ? 1 : 0)});
  tags.push_back({nullptr, nullptr, nullptr, 0, 0});
  if (!i4create(t, nullptr, tags.data())) {
    if (ctx.c.errorCode == r4unique) {
      std::fprintf(stderr, "cvdbrx: table: %s: a unique tag's keys repeat; the old index is kept\n", path.c_str());
      return 1;
    }
    return Fail(path, ctx.c.errorCode);
  }
  std::printf("%s: index rebuilt, %zu tags\n", path.c_str(), defs.size());
  return 0;
}

int Pack(const std::string& path) {
  Context ctx(true);
  if (!ctx.up) return Fail("engine", engine::kErrStruct);
  TABLE4* t = d4open(&ctx.c, path.c_str());
  if (!t) return Fail(path, ctx.c.errorCode);
  // A header counting fewer records than the file holds would make the pack
  // drop the rest: refused, the count is the header repair's to set.
  const engine::TableHeader& h = engine::TableOf(t)->header();
  uint64_t size = 0;
  if (!platform::DefaultEnv()->GetFileSize(engine::TableOf(t)->path(), &size).ok() ||
      (size - h.headerLength) / h.recordLength > h.recordCount) {
    std::fprintf(stderr,
                 "cvdbrx: table: %s: the header counts %u records, fewer than the file holds; the pack would "
                 "drop the rest (cvdbrx reindex repairs the count first)\n",
                 path.c_str(), h.recordCount);
    d4close(t);
    return 1;
  }
  long before = d4recCountDo2(t, 0);
  if (engine::TableOf(t)->hasProductionIndex() &&
      platform::DefaultEnv()->FileExists(engine::TableOf(t)->ProductionIndexPath())) {
    if (!i4open(t, nullptr)) return Fail(path, ctx.c.errorCode);
  }
  if (d4pack(t) != 0) return Fail(path, ctx.c.errorCode);
  long after = d4recCountDo2(t, 0);
  if (d4close(t) != 0) return Fail(path, ctx.c.errorCode);
  std::printf("%s: packed, %ld records kept, %ld removed\n", path.c_str(), after, before - after);
  return 0;
}

int Run(const Args& args) {
  if (WantsHelp(args)) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (args.size() < 2) return UsageError("table needs a subcommand and a file (see cvdbrx table --help)");
  const std::string& sub = args[0];
  const std::string& file = args[1];
  bool json = false;
  std::string tag;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--json" && (sub == "info" || sub == "walk")) json = true;
    else if (args[i] == "--tag" && sub == "walk" && i + 1 < args.size()) tag = args[++i];
    else return UsageError("table " + sub + ": unexpected argument " + args[i]);
  }
  if (sub == "info") return Info(file, json);
  if (sub == "walk") {
    if (tag.empty()) return UsageError("table walk needs --tag NAME");
    return Walk(file, tag, json);
  }
  if (sub == "reindex") return Reindex(file);
  if (sub == "pack") return Pack(file);
  return UsageError("unknown table subcommand " + sub + " (see cvdbrx table --help)");
}

CommandRegistrar reg({"table", "look at and mend one xBase table: info, walk, reindex, pack", kUsage, Run});

}  // namespace
}  // namespace tool
