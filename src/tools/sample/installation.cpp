// The sample installation: settings files, tables and journals with the
// faults the tune-up is there to repair.
#include "tools/sample/installation.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "engine/cipher.h"
#include "engine/errors.h"
#include "engine/index.h"
#include "engine/table.h"
#include "journal/journal_entry.h"
#include "journal/journal_format.h"
#include "platform/os/env.h"
#include "platform/os/path.h"
#include "tools/sample/random.h"
#include "tools/sample/sample_tables.h"

namespace sample {
namespace {

// unsigned long is 32 bits on Windows: the arguments are 64 bits everywhere,
// so that a seed gives the same bytes on every system.
std::string Printf(const char* fmt, unsigned long long a, unsigned long long b = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

// Settings files are the suite's: CRLF line ends.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

class Writer {
 public:
  explicit Writer(std::string* error) : error_(error) {}

  bool Dir(const std::string& path) {
    platform::Env* env = platform::DefaultEnv();
    if (env->DirectoryExists(path)) return true;
    platform::Status st = env->CreateDirectory(path);
    if (st.ok() || env->DirectoryExists(path)) return true;
    return Fail("cannot create " + path + ": " + st.ToString());
  }
  bool File(const std::string& path, const std::string& data) {
    platform::Status st = platform::WriteFileAtomically(path, data);
    return st.ok() ? true : Fail("cannot write " + path + ": " + st.ToString());
  }
  bool Fail(const std::string& message) {
    if (error_->empty()) *error_ = message;
    return false;
  }

 private:
  std::string* error_;
};

// The account identifier as the suite keeps it: the inverse of the
// installation's unscrambling with the same constants.
constexpr int32_t kUnscrambleMaximum = 9;
constexpr int32_t kUnscrambleShift = 5;
std::string Scramble(const std::string& plain) {
  std::string out;
  int32_t counter = 0;
  for (unsigned char c : plain) {
    if (counter > kUnscrambleMaximum) counter = 0;
    out.push_back(char(uint8_t(uint32_t(c) + uint32_t(counter) + uint32_t(kUnscrambleShift))));
    ++counter;
  }
  return out;
}

// Tables get a fixed "last update" date so that their bytes depend on the
// seed alone.
bool FixHeaderDate(const std::string& path, Writer& w) {
  std::unique_ptr<platform::File> f;
  platform::Status st = platform::DefaultEnv()->OpenFile(path, platform::kOpenReadWrite, &f);
  if (st.ok()) {
    const uint8_t date[3] = {118, 1, 15};  // 2018-01-15
    st = f->WriteAt(1, date, 3);
    platform::Status closed = f->Close();
    if (st.ok()) st = closed;
  }
  return st.ok() ? true : w.Fail("cannot date " + path + ": " + st.ToString());
}

bool SetHeaderCount(const std::string& path, uint32_t count, Writer& w) {
  std::unique_ptr<platform::File> f;
  platform::Status st = platform::DefaultEnv()->OpenFile(path, platform::kOpenReadWrite, &f);
  if (st.ok()) {
    const uint8_t bytes[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
    st = f->WriteAt(4, bytes, 4);
    platform::Status closed = f->Close();
    if (st.ok()) st = closed;
  }
  return st.ok() ? true : w.Fail("cannot change the header of " + path + ": " + st.ToString());
}

// A production index with one tag over the table's first key column: the
// index an older release of the suite left, which the tune-up replaces with
// the catalogue's tags.
bool WriteOldIndex(const std::string& path, const TableSchema& schema, const engine::Options& options, Writer& w) {
  std::string column = schema.columns.front().name;
  for (const Column& c : schema.columns)
    if (platform::EqualsNoCase(c.name, "FILENAME")) column = c.name;
  std::unique_ptr<engine::Table> table;
  engine::Status rc = engine::Table::Open(path, options, &table);
  if (rc == engine::kOk) {
    engine::TagDef tag;
    tag.name = platform::ToUpperAscii(column).substr(0, 10);
    tag.keyExpression = column;
    std::unique_ptr<engine::Index> index;
    rc = engine::Index::Create(table.get(), "", {tag}, &index);
    if (index) {
      engine::Status closed = index->Close();
      if (rc == engine::kOk) rc = closed;
    }
    engine::Status closed = table->Close();
    if (rc == engine::kOk) rc = closed;
  }
  return rc == engine::kOk ? true : w.Fail("cannot index " + path + " (engine code " + std::to_string(rc.code()) + ")");
}

bool WriteTable(const std::string& path, const TableSchema& schema, const TableOptions& options, bool withIndex,
                Writer& w) {
  int rc = WriteSampleTable(path, schema, options);
  if (rc != engine::kOk) return w.Fail("cannot write " + path + " (engine code " + std::to_string(rc) + ")");
  if (withIndex && !WriteOldIndex(path, schema, options.engine, w)) return false;
  if (!options.engine.encrypt && !FixHeaderDate(path, w)) return false;
  return true;
}

// --- Journals -------------------------------------------------------------

struct JournalBuilder {
  explicit JournalBuilder(Random& r) : rng(r) {}

  void Counter(uint32_t counter) {
    uint8_t b[journal::kCounterSize];
    journal::EncodeCounter(counter, b);
    bytes.append(reinterpret_cast<const char*>(b), sizeof b);
  }
  void Entry(uint16_t kind, const std::string& table, const std::string& key, const std::string& field,
             const std::string& value) {
    journal::AppendEncoded(JournalEntry(kind, 0, table, key, field, value), &bytes);
  }
  // A client record as a workstation first journals it.
  void Record(const std::string& table, const std::string& key, unsigned fileNo, const std::string& state,
              const std::string& recType) {
    Entry(1, table, key, "FILENAME", Printf("TX%06llu", fileNo));
    Entry(1, table, key, "STATECODE", state);
    Entry(1, table, key, "RECTYPE", recType);
    const unsigned long long serial = rng.Below(1000000);  // drawn first, as before
    Entry(1, table, key, "FEFHDPSSN", Printf("9%02llu%06llu", rng.Below(100), serial));
  }
  // Bytes that form no entry: a write cut short by a crash or a bad sector.
  void Damage(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      char c = char(rng.Below(256));
      if (c == char(journal::kStartMarker)) c = 0x20;
      bytes.push_back(c);
    }
  }
  std::string Key() {
    // Drawn in a fixed order: the order arguments are evaluated in is the compiler's.
    const unsigned long long node = rng.Next() & 0xFFFFFFFFFFFFull;
    const unsigned long long first = rng.Below(0xFFFFFFFFu);
    return Printf("{%08llX-7C1D-4E2F-9A3B-%012llX}", first, node);
  }

  Random& rng;
  std::string bytes;
};

const char* const kStates[] = {"US", "CA", "NY", "TX", "IL", "PA", "OH", "GA", "NC", "MI"};
const char* const kRecTypes[] = {"IND", "BUS", "EXT", "AMD"};

// A workstation's journal: a few records, later updates of their status,
// one record journalled again under a second key, and a damaged stretch.
std::string WorkstationJournal(Random& rng, uint32_t counter, bool withCounter, const std::string& table,
                               unsigned firstFile) {
  JournalBuilder j(rng);
  if (withCounter) j.Counter(counter);
  std::vector<std::string> keys;
  for (unsigned i = 0; i < 6; ++i) {
    keys.push_back(j.Key());
    j.Record(table, keys.back(), firstFile + i, kStates[i], kRecTypes[i % 4]);
  }
  j.Damage(23);
  for (unsigned round = 0; round < 3; ++round)
    for (unsigned i = 0; i < keys.size(); ++i) j.Entry(1, table, keys[i], "EFSTATUS", Printf("%llu", round));
  // The same return saved at a second workstation before the first one's
  // changes arrived: a second key for one row.
  j.Record(table, j.Key(), firstFile + 2, kStates[2], kRecTypes[2]);
  j.Entry(2, table, keys[5], "", "");
  return j.bytes;
}

// A journal nobody compacted for a season: every status change of forty
// returns, well past the compaction threshold.
std::string ArchiveJournal(Random& rng) {
  JournalBuilder j(rng);
  j.Counter(250);
  std::vector<std::string> keys;
  for (unsigned i = 0; i < 40; ++i) {
    keys.push_back(j.Key());
    j.Record("EFCURSTS", keys.back(), 500 + i, kStates[i % 10], kRecTypes[i / 10]);
  }
  for (unsigned round = 0; j.bytes.size() <= 230000; ++round)
    for (unsigned i = 0; i < keys.size(); ++i)
      j.Entry(1, "EFCURSTS", keys[i], "STATUSCODE", Printf("%02llu", (round * 7 + i) % 100));
  return j.bytes;
}

bool WriteJournals(const InstallationLayout& l, const InstallationOptions& options, Writer& w,
                   std::vector<std::string>* written) {
  // A stream of its own, apart from the tables' generator.
  Random rng(uint64_t(options.seed) * 0x2545F4914F6CDD1Dull + 0x5EED);
  const std::string office = l.currYearDir + "Office" + platform::kPathSeparator;
  const std::string remote = l.currYearDir + "Remote" + platform::kPathSeparator;
  const std::string laptop = remote + "Laptop" + platform::kPathSeparator;
  if (!w.Dir(office) || !w.Dir(remote) || !w.Dir(laptop)) return false;
  struct Item {
    std::string path, bytes;
  };
  std::vector<Item> items;
  items.push_back({office + "FRONTDESK.jn1", WorkstationJournal(rng, 17, true, "EFMAIN", 100)});
  items.push_back({office + "BACKOFFICE.jn1", WorkstationJournal(rng, 9, true, "EFSTATUS", 200)});
  // Written by a release that kept no counter: the file starts with '{'.
  items.push_back({laptop + "LAPTOP.jn1", WorkstationJournal(rng, 0, false, "EFPAYMNT", 300)});
  items.push_back({l.currYearDir + "ARCHIVE.jn1", ArchiveJournal(rng)});
  // The last entry cut off inside its header.
  std::string cut = WorkstationJournal(rng, 4, true, "EFREJECT", 400);
  cut += cut.substr(journal::kCounterSize, 7);
  items.push_back({remote + "KIOSK.jn1", cut});
  for (const Item& item : items) {
    if (!w.File(item.path, item.bytes)) return false;
    written->push_back(item.path);
  }
  return true;
}

}  // namespace

std::string NewEncryptionKey() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string key;
  while (key.size() < 16) {
    unsigned char b[32];
    if (!engine::cipher::RandomBytes(b, sizeof b)) continue;
    for (size_t i = 0; i < sizeof b && key.size() < 16; ++i) {
      if (b[i] >= 248) continue;  // 248 = 4 * 62: no bias
      key.push_back(kAlphabet[b[i] % 62]);
    }
  }
  return key;
}

bool WriteInstallation(const std::string& dir, const InstallationOptions& options, InstallationLayout* layout,
                       std::string* error) {
  error->clear();
  Writer w(error);
  if (dir.empty()) return w.Fail("no directory given");
  std::string root = dir;
  // "/x", "\\server\share" and, on Windows, "C:/x" need no current directory.
  const bool absolute = root[0] == '/' || root[0] == '\\' || (root.size() > 2 && root[1] == ':');
  if (!absolute) {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return w.Fail("cannot tell the current directory");
    root = std::string(cwd) + "/" + root;
    std::free(cwd);
  }
  root = platform::WithTrailingSeparator(platform::NormalizeSeparators(root));
  // The path goes into the main settings file as a value: a line break in
  // it would end the value there and start an entry of the path's choosing.
  if (root.find_first_of("\r\n") != std::string::npos)
    return w.Fail("the directory's path holds a line break (CR or LF), which a settings file cannot carry");
  // Only an empty directory or an earlier sample: the sample's fake tables
  // and settings would replace an office's real ones.
  platform::Env* env = platform::DefaultEnv();
  if (env->DirectoryExists(root) && !env->FileExists(root + kSampleMarkerFileName)) {
    std::vector<platform::DirEntry> entries;
    if (!env->ListDirectory(root, &entries).ok()) return w.Fail("cannot list " + root);
    for (const platform::DirEntry& e : entries) {
      if (e.name == "." || e.name == "..") continue;
      return w.Fail(root + " is not empty and holds no sample installation; give a new or empty directory");
    }
  }
  if (!w.Dir(root)) return false;
  if (!w.File(root + kSampleMarkerFileName,
              Lines({"A sample installation written by cvdbrx sample-install.",
                     "Its client tables, journals and account hold fake data only."})))
    return false;

  InstallationLayout l;
  l.root = root;
  // Directories end in the system's separator, as the settings name them.
  auto sub = [&](const std::string& name) { return root + name + platform::kPathSeparator; };
  l.commonFilesDir = sub("Common");
  l.dataDir = sub("Clientra");
  l.saveDir = sub("Save");
  l.currYearDir = sub("CY2018");
  l.encrypted = options.encrypt;
  for (const std::string& d : {l.commonFilesDir, l.dataDir, l.saveDir, l.currYearDir})
    if (!w.Dir(d)) return false;

  auto noSlash = [](const std::string& d) { return d.substr(0, d.size() - 1); };

  // The suite's settings files.
  if (!w.File(root + kProductFileName, Lines({"[SKU]", "ID=Corvantis", std::string("INIFile=") + kMainSettingsFileName})))
    return false;
  if (!w.File(root + kMainSettingsFileName,
              Lines({"[UninstallInfo]", "CommonFiles=" + noSlash(l.commonFilesDir), "ClientraDir=" + noSlash(l.dataDir),
                     "", "[Preferences]", "SaveDirectory=" + noSlash(l.saveDir), "", "[Networking]",
                     "WorkStationName=FRONTDESK", "", "[GlobalOptions]", "CurrYearDirectory=" + noSlash(l.currYearDir)})))
    return false;
  if (!w.File(root + kScheduleFileName,
              Lines({"[IndexDatabase]", "DayToRun=Sunday", "NextRun=", "LastRun=", "Status=0", "DoUpdate=1"})))
    return false;

  // The installation's own configuration, readable by its owner only: it
  // may carry the key.
  std::string key = options.encrypt ? NewEncryptionKey() : std::string();
  std::string conf = Lines({"[Account]", "File=account.ini", "Section=Registration", "Key=AccountNumber",
                            "UnscrambleMaximum=" + std::to_string(kUnscrambleMaximum),
                            "UnscrambleShift=" + std::to_string(kUnscrambleShift)});
  if (!key.empty()) conf = Lines({"[Engine]", "EncryptionKey=" + key}) + conf;
  const std::string confPath = root + kConfigFileName;
  if (!w.File(confPath, conf)) return false;
  ::chmod(confPath.c_str(), 0600);

  // Common files: the common table, the network users, temporary files and
  // the account record.
  const TableSchema common{"EINDB", "common", {{"EIN", 'C', 9}, {"PAYERNAME", 'C', 40}, {"CITY", 'C', 20}}};
  TableOptions commonOptions;
  commonOptions.seed = options.seed;
  commonOptions.records = 12;
  commonOptions.duplicates = 0;
  commonOptions.deleted = 4;
  commonOptions.deletedCopies = 0;
  if (!WriteTable(l.commonFilesDir + "eindb.dbf", common, commonOptions, false, w)) return false;
  if (!w.File(l.commonFilesDir + "users.net", "2\r\n")) return false;
  if (!w.File(l.commonFilesDir + "~users.lck", "FRONTDESK\r\nBACKOFFICE\r\n")) return false;
  if (!w.File(l.commonFilesDir + "~$cl0001.tmp", "half-written client list\r\n")) return false;
  if (!w.File(l.commonFilesDir + "~$export.dat", std::string(300, 'x'))) return false;
  if (!w.File(l.commonFilesDir + "account.ini", Lines({"[Registration]", "AccountNumber=" + Scramble("CV100482")})))
    return false;

  // The client tables.
  TableOptions tableOptions;
  tableOptions.seed = options.seed;
  tableOptions.records = options.records;
  tableOptions.engine.key = key;
  tableOptions.engine.encrypt = options.encrypt;
  for (const TableSchema& schema : CatalogueSchemas()) {
    const std::string path = l.dataDir + schema.name + ".DBF";
    const bool missingIndex = platform::EqualsNoCase(schema.name, kMissingIndexTable);
    if (!WriteTable(path, schema, tableOptions, !missingIndex, w)) return false;
    l.tables.push_back(path);
  }
  const std::string uncatalogued = l.dataDir + UncataloguedSchema().name + ".DBF";
  if (!WriteTable(uncatalogued, UncataloguedSchema(), tableOptions, true, w)) return false;
  l.tables.push_back(uncatalogued);
  // A table of the suite's log directory kind, which the tune-up leaves out.
  TableSchema logSchema = UncataloguedSchema();
  logSchema.name = "CVLOG";
  if (!WriteTable(l.dataDir + kLogTableName, logSchema, tableOptions, false, w)) return false;
  l.tables.push_back(l.dataDir + kLogTableName);
  // A header whose count says three records fewer than the file holds, as a
  // crash between appending and updating the header leaves it.
  {
    const std::string path = l.dataDir + std::string(kWrongCountTable) + ".DBF";
    std::unique_ptr<engine::Table> t;
    engine::Status rc = engine::Table::Open(path, tableOptions.engine, &t);
    if (rc != engine::kOk) return w.Fail("cannot reopen " + path);
    uint32_t count = t->recordCount();
    t->Close();
    if (!SetHeaderCount(path, count > 3 ? count - 3 : 0, w)) return false;
  }

  // The save directory: returns being saved, with their temporary files.
  if (!w.File(l.saveDir + "SMITH_JANE.sav", "saved return\r\n")) return false;
  if (!w.File(l.saveDir + "~$ret0001.tmp", "temporary\r\n")) return false;
  if (!w.File(l.saveDir + "~$ret0002.tmp", "temporary\r\n")) return false;

  if (!WriteJournals(l, options, w, &l.journals)) return false;

  if (layout) *layout = l;
  return true;
}

}  // namespace sample
