// The archive of removed records: its files, the hook that writes them
// before a table changes, retention, and the restore.
#include "database/table_archive.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <unordered_map>

#include "engine/errors.h"
#include "engine/expr.h"
#include "engine/index.h"
#include "engine/inspect.h"
#include "engine/pack.h"
#include "engine/table.h"
#include "platform/os/env.h"
#include "platform/os/path.h"

namespace database {
namespace {

constexpr const char* kPendingSuffix = ".pending.dbf";
constexpr const char* kFinalSuffix = ".dbf";
constexpr size_t kStampLength = 15;  // YYYYMMDD-HHMMSS
constexpr uint8_t kKeyLength = 100;  // longer keys are cut: the record holds their fields whole
constexpr int64_t kSecondsPerDay = 86400;
constexpr size_t kBufferBytes = 64u << 20;

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && platform::EqualsNoCase(s.substr(s.size() - n), suffix);
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

std::tm UtcOf(int64_t t) {
  std::time_t tt = std::time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return tm;
}

std::string StampOf(int64_t t) {
  const std::tm tm = UtcOf(t);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string IsoTimeOf(int64_t t) {
  const std::tm tm = UtcOf(t);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

bool ParseStamp(const std::string& s, int64_t* t) {
  if (s.size() != kStampLength || s[8] != '-') return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != 8 && (s[i] < '0' || s[i] > '9')) return false;
  auto num = [&](size_t at, size_t n) { return std::atoi(s.substr(at, n).c_str()); };
  const int mon = num(4, 2), day = num(6, 2), h = num(9, 2), mi = num(11, 2), sec = num(13, 2);
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || h > 23 || mi > 59 || sec > 60) return false;
  *t = DaysFromCivil(num(0, 4), unsigned(mon), unsigned(day)) * kSecondsPerDay + h * 3600 + mi * 60 + sec;
  return true;
}

std::string TableNameOf(const std::string& tablePath) {
  std::string name = platform::FileNamePart(tablePath);
  if (EndsWithNoCase(name, ".dbf")) name.resize(name.size() - 4);
  return name;
}

std::string PendingName(const std::string& table, const std::string& stamp) { return table + "." + stamp + kPendingSuffix; }
std::string FinalName(const std::string& table, const std::string& stamp) { return table + "." + stamp + kFinalSuffix; }

// The archive folder when it is a real directory (never a link a user of
// the shared data directory could plant); created when `create` says so.
bool ArchiveDirectoryReady(const std::string& dir, bool create) {
  platform::Env* env = platform::DefaultEnv();
  std::string parent = platform::DirectoryPart(dir.substr(0, dir.size() - 1));
  if (parent.empty()) parent = "./";
  std::vector<platform::DirEntry> entries;
  if (!env->ListDirectory(parent, &entries).ok()) return false;
  for (const platform::DirEntry& e : entries)
    if (platform::EqualsNoCase(e.name, kArchiveDirectoryName)) return e.isDirectory && !e.isLink;
  if (!create) return false;
  if (!env->CreateDirectory(dir).ok()) return false;
  return env->SyncDirectory(parent).ok();
}

uint32_t HeaderCount(const std::string& path, uint64_t* bytes) {
  platform::Env* env = platform::DefaultEnv();
  std::unique_ptr<platform::File> f;
  if (!env->OpenFile(path, platform::kOpenRead, &f).ok()) return 0;
  uint8_t h[8] = {};
  size_t got = 0;
  f->Size(bytes);
  const bool read = f->ReadAt(0, h, sizeof h, &got).ok() && got == sizeof h;
  f->Close();
  return read ? uint32_t(h[4]) | uint32_t(h[5]) << 8 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 24 : 0;
}

// The fields of an archive of a table with `fields`; false when the table
// already has a field of an archive's name, or the record grows too long.
bool ArchiveFields(const std::vector<engine::Field>& fields, std::vector<engine::FieldSpec>* out) {
  const std::vector<engine::FieldSpec> extra = {
      {kArchiveRecNoField, 'N', 10, 0}, {kArchiveReasonField, 'C', 1, 0}, {kArchiveTagField, 'C', 10, 0},
      {kArchiveKeyField, 'C', kKeyLength, 0}, {kArchiveTimeField, 'C', 20, 0}, {kArchiveCountField, 'N', 10, 0},
      {kArchiveStateField, 'C', 1, 0}};
  uint32_t length = 1;
  for (const engine::Field& f : fields) {
    for (const engine::FieldSpec& e : extra)
      if (platform::EqualsNoCase(f.name, e.name)) return false;
    out->push_back({f.name, f.type, f.length, f.decimals});
    length += f.length;
  }
  for (const engine::FieldSpec& e : extra) {
    out->push_back(e);
    length += e.length;
  }
  return length <= engine::kMaxRecordLength && out->size() <= 255;
}

// Where each of the table's fields is in the archive's records; false when
// the archive does not hold one of them as the table has it.
bool MapFields(const engine::Table& table, const engine::Table& archive, std::vector<int>* map) {
  map->clear();
  for (const engine::Field& f : table.fields()) {
    const int a = archive.FieldIndex(f.name);
    if (a < 0) return false;
    const engine::Field& af = archive.fields()[size_t(a)];
    if (af.type != f.type || af.length != f.length) return false;
    map->push_back(a);
  }
  return true;
}

// The table's field bytes of a record, in the table's field order.
std::string Projection(const std::vector<engine::Field>& fields, const char* record) {
  std::string out;
  for (const engine::Field& f : fields) out.append(record + f.offset, f.length);
  return out;
}

std::string ProjectionThrough(const engine::Table& archive, const std::vector<int>& map, const char* record) {
  std::string out;
  for (int a : map) {
    const engine::Field& f = archive.fields()[size_t(a)];
    out.append(record + f.offset, f.length);
  }
  return out;
}

std::string Trimmed(std::string s) {
  const size_t end = s.find_last_not_of(' ');
  s.resize(end == std::string::npos ? 0 : end + 1);
  return s;
}

uint32_t NumberField(const engine::Table& t, const char* name) {
  const int f = t.FieldIndex(name);
  return f < 0 ? 0 : uint32_t(std::strtoul(Trimmed(t.FieldText(f)).c_str(), nullptr, 10));
}

char CharField(const engine::Table& t, const char* name) {
  const int f = t.FieldIndex(name);
  const std::string v = f < 0 ? std::string() : t.FieldText(f);
  return v.empty() ? ' ' : v[0];
}

engine::Options ArchiveOptions(ENGINE4* context, bool encrypted) {
  engine::Options o = engine::OptionsOf(context);
  o.exclusive = true;
  o.durable = false;  // synced once before the table changes
  o.readOnly = false;
  o.encrypt = encrypted && !o.key.empty();
  o.sortThreads = 0;
  return o;
}

}  // namespace

ArchiveSettings ArchiveSettingsFrom(const std::string& keepDaysText, int64_t runTime) {
  ArchiveSettings s;
  s.runTime = runTime;
  s.enabled = true;
  const size_t start = keepDaysText.find_first_not_of(' ');
  const std::string text = start == std::string::npos ? std::string() : Trimmed(keepDaysText.substr(start));
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || end == nullptr || *end != '\0' || v < 0 || v > 36500) return s;
  s.keepDays = int(v);
  s.enabled = v != 0;
  return s;
}

std::string ArchiveDirectoryOf(const std::string& tablePath) {
  std::string dir = platform::DirectoryPart(platform::DefaultEnv()->ResolvePath(tablePath));
  return dir + kArchiveDirectoryName + "/";
}

bool ParseArchiveFileName(const std::string& name, ArchiveFileName* out) {
  ArchiveFileName n;
  std::string rest;
  if (EndsWithNoCase(name, kPendingSuffix)) {
    n.pending = true;
    rest = name.substr(0, name.size() - std::strlen(kPendingSuffix));
  } else if (EndsWithNoCase(name, kFinalSuffix)) {
    rest = name.substr(0, name.size() - std::strlen(kFinalSuffix));
  } else {
    return false;
  }
  const size_t dot = rest.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  n.table = rest.substr(0, dot);
  n.stamp = rest.substr(dot + 1);
  const std::string base = n.stamp.substr(0, kStampLength);
  if (n.stamp.size() > kStampLength) {
    // "-N" of a second run in the same second.
    if (n.stamp[kStampLength] != '-' || n.stamp.size() == kStampLength + 1) return false;
    for (size_t i = kStampLength + 1; i < n.stamp.size(); ++i)
      if (n.stamp[i] < '0' || n.stamp[i] > '9') return false;
  }
  if (!ParseStamp(base, &n.runTime)) return false;
  *out = n;
  return true;
}

std::vector<ArchiveFile> ListArchiveFiles(const std::string& archiveDir, const std::string& table, bool counts) {
  std::vector<ArchiveFile> out;
  std::vector<platform::DirEntry> entries;
  if (!platform::DefaultEnv()->ListDirectory(archiveDir, &entries).ok()) return out;
  for (const platform::DirEntry& e : entries) {
    ArchiveFile f;
    if (!e.isRegular || !ParseArchiveFileName(e.name, &f.name)) continue;
    if (!table.empty() && !platform::EqualsNoCase(f.name.table, table)) continue;
    f.path = archiveDir + e.name;
    if (counts) f.records = HeaderCount(f.path, &f.bytes);
    out.push_back(f);
  }
  std::sort(out.begin(), out.end(), [](const ArchiveFile& a, const ArchiveFile& b) {
    if (a.name.runTime != b.name.runTime) return a.name.runTime < b.name.runTime;
    if (a.name.stamp != b.name.stamp) return a.name.stamp < b.name.stamp;
    return a.path < b.path;
  });
  return out;
}

int ExpireArchives(const std::string& archiveDir, int keepDays, int64_t now) {
  if (keepDays <= 0) return 0;
  int removed = 0;
  // A run stopped while it wrote a file left "<name>.<random>.tmp": gone
  // once its run is a day old (a run going on now may still rename its own).
  std::vector<platform::DirEntry> entries;
  if (platform::DefaultEnv()->ListDirectory(archiveDir, &entries).ok()) {
    for (const platform::DirEntry& e : entries) {
      if (!e.isRegular || !EndsWithNoCase(e.name, ".tmp")) continue;
      const std::string rest = e.name.substr(0, e.name.size() - 4);
      const size_t dot = rest.rfind('.');
      ArchiveFileName n;
      if (dot == std::string::npos || !ParseArchiveFileName(rest.substr(0, dot), &n)) continue;
      if (n.runTime < now - kSecondsPerDay && engine::RemoveTemporary(archiveDir + e.name).ok()) ++removed;
    }
  }
  for (const ArchiveFile& f : ListArchiveFiles(archiveDir)) {
    if (f.name.runTime >= now - int64_t(keepDays) * kSecondsPerDay) continue;
    if (platform::DefaultEnv()->RemoveFile(f.path).ok()) ++removed;
  }
  if (removed) platform::DefaultEnv()->SyncDirectory(archiveDir);
  return removed;
}

ArchiveSummary SummarizeArchive(const std::string& archiveDir) {
  ArchiveSummary s;
  for (const ArchiveFile& f : ListArchiveFiles(archiveDir, "", true)) {
    ++s.files;
    s.pendingFiles += f.name.pending;
    s.records += f.records;
    s.bytes += f.bytes;
  }
  return s;
}

// What one table's archive holds for a run: this run's file, and the
// records earlier pending files cover, by record number.
struct TableArchive::State {
  engine::Options options;
  std::string dir, table;
  // The archive's fields and where each begins in its records.
  std::vector<engine::FieldSpec> fields;
  std::vector<uint32_t> offsets;
  uint32_t length = 1;
  bool layout = false;   // false: the table cannot be archived (a field of an archive's name)
  std::string path;      // this run's file, once written
  std::string buffer;    // records not written yet
  std::string time;      // the run's, as ARC_TIME holds it
  std::unordered_map<uint32_t, std::vector<std::string>> covers;
};

TableArchive::TableArchive(TABLE4* table, const ArchiveSettings& settings) : table_(table), settings_(settings) {}

TableArchive::~TableArchive() { Close(); }

const REMOVE4HOOK* TableArchive::Hook(const char* tag) {
  tag_ = tag ? tag : "";
  hook_.arg = this;
  hook_.record = &TableArchive::OnRecord;
  hook_.beforeChange = &TableArchive::OnBeforeChange;
  return &hook_;
}

int TableArchive::OnRecord(void* arg, long recNo, const char* record, unsigned length, const char* key,
                           unsigned keyLength) {
  return static_cast<TableArchive*>(arg)->Record(uint32_t(recNo), record, length, key, keyLength);
}

int TableArchive::OnBeforeChange(void* arg) { return static_cast<TableArchive*>(arg)->WriteBuffered(); }

namespace {

// The fields of an opened archive file are those the layout makes.
bool SameFields(const engine::Table& a, const std::vector<engine::FieldSpec>& fields) {
  if (a.fields().size() != fields.size()) return false;
  for (size_t i = 0; i < fields.size(); ++i) {
    const engine::Field& f = a.fields()[i];
    if (!platform::EqualsNoCase(f.name, fields[i].name) || f.type != fields[i].type || f.length != fields[i].length)
      return false;
  }
  return true;
}

}  // namespace

// The records told so far go into this run's file: a new one written whole
// in one write, or appended to the run's pending file of an earlier phase
// (or of a stopped run of the same second); then durable, its directory
// entry too, before the table is touched.
int TableArchive::WriteBuffered() {
  State* st = state_.get();
  if (!st || st->buffer.empty()) return 0;
  platform::Env* env = platform::DefaultEnv();
  engine::Table* table = engine::TableOf(table_);
  if (!ArchiveDirectoryReady(st->dir, true)) return engine::kErrCreate;
  const std::string stamp = StampOf(settings_.runTime);
  if (st->path.empty()) {
    for (const ArchiveFile& f : ListArchiveFiles(st->dir, st->table)) {
      if (!f.name.pending || f.name.stamp.compare(0, kStampLength, stamp) != 0) continue;
      std::unique_ptr<engine::Table> a;
      if (engine::Table::Open(f.path, st->options, &a) == engine::kOk && SameFields(*a, st->fields)) st->path = f.path;
      if (a) a->Close();
      if (!st->path.empty()) break;
    }
  }
  if (!st->path.empty()) {
    std::unique_ptr<engine::Table> a;
    engine::Status rc = engine::Table::Open(st->path, st->options, &a);
    if (rc.ok()) rc = a->AppendRecords(st->buffer);
    if (rc.ok()) rc = a->Flush();
    if (rc.ok() && !a->file()->Sync().ok()) rc = engine::Status(engine::kErrSync);
    if (a) {
      engine::Status closed = a->Close();
      if (rc.ok()) rc = closed;
    }
    if (!rc.ok()) return rc.code();
    st->buffer.clear();
    return 0;
  }
  std::string name;
  for (int n = 1;; ++n) {
    const std::string candidate = n == 1 ? stamp : stamp + "-" + std::to_string(n);
    if (!env->FileExists(st->dir + PendingName(st->table, candidate)) &&
        !env->FileExists(st->dir + FinalName(st->table, candidate))) {
      name = PendingName(st->table, candidate);
      break;
    }
  }
  const std::string path = st->dir + name;
  // Written whole under a new name no one else has, with the table's mode
  // and owner before a record is in it, then renamed into place.
  std::unique_ptr<platform::File> f;
  if (!env->CreateTempFile(st->dir, name + ".", &f).ok()) return engine::kErrCreate;
  const std::string temp = f->path();
  engine::Status rc;
  if (!env->MatchAccess(f.get(), table->path()).ok()) rc = engine::Status(engine::kErrCreate);
  const uint8_t version = (table->header().version & 0xF0) == 0x30 ? 0x30 : 0x03;
  if (rc.ok()) rc = engine::Table::WriteNew(f.get(), version, st->fields, st->options, st->buffer);
  const bool closed = f->Close().ok();
  if (rc.ok() && !closed) rc = engine::Status(engine::kErrClose);
  if (rc.ok() && !env->RenameFile(temp, path).ok()) rc = engine::Status(engine::kErrRename);
  if (rc.ok() && !env->SyncDirectory(st->dir).ok()) rc = engine::Status(engine::kErrSync);
  if (!rc.ok()) {
    engine::RemoveTemporary(env->FileExists(temp) ? temp : path);
    return rc.code();
  }
  st->path = path;
  st->buffer.clear();
  return 0;
}

void TableArchive::Start() {
  engine::Table* table = engine::TableOf(table_);
  state_ = std::make_unique<State>();
  State* st = state_.get();
  st->options = ArchiveOptions(d4context(table_), table->encrypted());
  st->dir = ArchiveDirectoryOf(table->path());
  st->table = TableNameOf(table->path());
  st->layout = ArchiveFields(table->fields(), &st->fields);
  for (const engine::FieldSpec& f : st->fields) {
    st->offsets.push_back(st->length);
    st->length += f.length;
  }
  // No folder yet lists nothing; a link in its place is refused when the
  // records are written.
  const uint32_t count = table->recordCount();
  for (const ArchiveFile& f : ListArchiveFiles(st->dir, st->table)) {
    if (!f.name.pending) continue;
    engine::Options o = st->options;
    o.exclusive = false;
    o.readOnly = true;
    std::unique_ptr<engine::Table> a;
    // A file that does not open covers nothing: its records are archived again.
    if (engine::Table::Open(f.path, o, &a) != engine::kOk) continue;
    std::vector<int> map;
    if (MapFields(*table, *a, &map)) {
      for (uint32_t r = 1; r <= a->recordCount(); ++r) {
        if (a->Go(r) != engine::kOk || a->deleted()) continue;
        if (CharField(*a, kArchiveStateField) == kStateRestored) continue;
        // A table shorter than it was then has been packed since.
        if (NumberField(*a, kArchiveCountField) > count) continue;
        st->covers[NumberField(*a, kArchiveRecNoField)].push_back(ProjectionThrough(*a, map, a->record()));
      }
    }
    a->Close();
  }
}

int TableArchive::Record(uint32_t recno, const char* record, unsigned length, const char* key, unsigned keyLength) {
  if (!settings_.enabled) return 0;
  engine::Table* table = engine::TableOf(table_);
  if (length != table->recordLength()) return engine::kErrParam;
  if (!state_) Start();
  State* st = state_.get();
  auto cover = st->covers.find(recno);
  if (cover != st->covers.end()) {
    const std::string bytes = Projection(table->fields(), record);
    if (std::find(cover->second.begin(), cover->second.end(), bytes) != cover->second.end()) {
      ++covered_;
      return 0;
    }
  }
  if (!st->layout) return engine::kErrFieldDesc;
  // The table's fields as they are, then the archive's own, straight into
  // the buffer.
  const size_t at = st->buffer.size();
  st->buffer.resize(at + st->length, ' ');
  char* out = st->buffer.data() + at;
  const size_t own = table->fields().size();
  for (size_t i = 0; i < own; ++i) {
    const engine::Field& from = table->fields()[i];
    std::memcpy(out + st->offsets[i], record + from.offset, from.length);
  }
  auto put = [&](size_t extra, const std::string& value, bool number) {
    const size_t i = own + extra;
    const size_t width = st->fields[i].length;
    const size_t n = std::min(value.size(), width);
    std::memcpy(out + st->offsets[i] + (number ? width - n : 0), value.data(), n);
  };
  const bool repeat = key != nullptr;
  put(0, std::to_string(recno), true);
  put(1, std::string(1, repeat ? kReasonRepeat : kReasonDeleted), false);
  if (repeat) {
    put(2, tag_, false);
    put(3, Trimmed(std::string(key, keyLength)), false);
  }
  if (st->time.empty()) st->time = IsoTimeOf(settings_.runTime);
  put(4, st->time, false);
  put(5, std::to_string(table->recordCount()), true);
  ++written_;
  // A very large archive is written in pieces rather than held whole.
  if (st->buffer.size() >= kBufferBytes) return WriteBuffered();
  return 0;
}

int TableArchive::Close() {
  // Records told but not followed by a change were never removed: nothing
  // is written for them.
  if (state_) state_->buffer.clear();
  return 0;
}

int32_t FinishArchives(const std::string& tablePath) {
  platform::Env* env = platform::DefaultEnv();
  const std::string dir = ArchiveDirectoryOf(tablePath);
  const std::string table = TableNameOf(env->ResolvePath(tablePath));
  int32_t code = 0;
  for (const ArchiveFile& f : ListArchiveFiles(dir, table)) {
    if (!f.name.pending) continue;
    // A final file of the same second (another run's) keeps its name.
    std::string stamp = f.name.stamp;
    for (int n = 2; env->FileExists(dir + FinalName(f.name.table, stamp)); ++n)
      stamp = f.name.stamp.substr(0, kStampLength) + "-" + std::to_string(n);
    if (!env->RenameFile(f.path, dir + FinalName(f.name.table, stamp)).ok()) code = engine::kErrRename;
  }
  // The renames are not synced: one a power cut undoes leaves its file
  // pending, which the next pack of the table finishes again; the table's
  // count, shorter now, keeps its records from covering later ones.
  return code;
}

int ArchivedPack(TABLE4* table, const ArchiveSettings& settings) {
  if (!settings.enabled || table == nullptr) return d4pack(table);
  const std::string path = engine::TableOf(table)->path();
  int rc = 0;
  {
    TableArchive archive(table, settings);
    rc = d4packHooked(table, archive.Hook(nullptr));
    // Closed before its name changes.
    archive.Close();
  }
  // Renames that fail leave files pending, which keeps their records.
  if (rc == 0) FinishArchives(path);
  return rc;
}

int ArchivedRepeatDeletion(RELATE4* relation, TABLE4* table, const char* tag, long* deleted,
                           const ArchiveSettings& settings) {
  if (!settings.enabled || table == nullptr) return relate4deleteRepeats(relation, deleted);
  TableArchive archive(table, settings);
  return relate4deleteRepeatsHooked(relation, deleted, archive.Hook(tag));
}

void ExpireArchivesOf(const std::string& dir, const ArchiveSettings& settings) {
  const std::string archiveDir = (dir.empty() ? std::string("./") : platform::WithTrailingSeparator(dir)) +
                                 kArchiveDirectoryName + "/";
  if (ArchiveDirectoryReady(archiveDir, false)) ExpireArchives(archiveDir, settings.keepDays, settings.runTime);
}

int32_t RestoreArchived(ENGINE4* context, const std::string& tablePath, const std::string& archivePath,
                        const std::vector<uint32_t>& records, std::vector<RestoreOutcome>* outcomes) {
  outcomes->clear();
  ArchiveFileName name;
  if (!ParseArchiveFileName(platform::FileNamePart(archivePath), &name)) return engine::kErrParam;
  engine::Options o = engine::OptionsOf(context);
  o.exclusive = true;
  o.readOnly = false;
  o.durable = false;
  std::unique_ptr<engine::Table> table, archive;
  engine::Status rc = engine::Table::Open(tablePath, o, &table);
  if (!rc.ok()) return rc.code();
  rc = engine::Table::Open(archivePath, o, &archive);
  if (!rc.ok()) return rc.code();

  // The keys the table's unique tags hold, evaluated on each restored
  // record as on the archive's copy of it: both have the fields. Deleted
  // records count too: the index is built over them as well.
  std::vector<engine::TagDef> defs;
  const bool indexed = table->hasProductionIndex() && platform::DefaultEnv()->FileExists(table->ProductionIndexPath());
  if (indexed) {
    std::unique_ptr<engine::Index> index;
    rc = engine::Index::Open(table.get(), "", &index);
    if (!rc.ok()) return rc.code();
    defs = index->Definitions();
    index->Close();
  }
  struct Unique {
    std::string tag;
    std::unique_ptr<engine::Expr> inTable, inArchive;
    std::set<std::string> keys;
  };
  std::vector<Unique> uniques;
  for (const engine::TagDef& d : defs) {
    if (!d.unique) continue;
    Unique u;
    u.tag = d.name;
    if (engine::Expr::Parse(*table, d.keyExpression, &u.inTable) != engine::kOk ||
        engine::Expr::Parse(*archive, d.keyExpression, &u.inArchive) != engine::kOk)
      return engine::kErrExpr;
    for (uint32_t r = 1; r <= table->recordCount(); ++r) {
      rc = table->Go(r);
      if (!rc.ok()) return rc.code();
      std::string key;
      if (u.inTable->Key(*table, &key) != engine::kOk) return engine::kErrExpr;
      u.keys.insert(key);
    }
    uniques.push_back(std::move(u));
  }
  std::vector<int> map;
  if (!MapFields(*table, *archive, &map)) return engine::kErrFieldDesc;

  std::vector<size_t> restored;  // indexes into outcomes
  for (uint32_t r : records) {
    RestoreOutcome out;
    out.archiveRecord = r;
    if (r < 1 || r > archive->recordCount() || !archive->Go(r).ok()) {
      out.refused = "no record " + std::to_string(r) + " in the archive file";
    } else if (name.pending) {
      out.refused = "its run was stopped before the record left the table";
    } else if (CharField(*archive, kArchiveStateField) == kStateRestored) {
      out.refused = "restored already";
    } else {
      for (Unique& u : uniques) {
        std::string key;
        if (u.inArchive->Key(*archive, &key) != engine::kOk) return engine::kErrExpr;
        if (u.keys.count(key)) {
          out.refused = "it would repeat the key '" + Trimmed(key) + "' of the unique tag " + u.tag;
          break;
        }
      }
    }
    if (out.refused.empty()) {
      std::string rec = table->BlankRecord();
      const char* from = archive->record();
      for (size_t i = 0; i < map.size(); ++i) {
        const engine::Field& f = table->fields()[i];
        std::memcpy(rec.data() + f.offset, from + archive->fields()[size_t(map[i])].offset, f.length);
      }
      rc = table->Append(rec);
      if (!rc.ok()) return rc.code();
      out.tableRecord = table->recNo();
      for (Unique& u : uniques) {
        std::string key;
        if (u.inArchive->Key(*archive, &key) == engine::kOk) u.keys.insert(key);
      }
      restored.push_back(outcomes->size());
    }
    outcomes->push_back(out);
  }
  if (restored.empty()) return 0;
  // The records are in the table, durable, before the archive says so: a
  // stop between the two leaves a record in both, never in neither.
  rc = table->Flush();
  if (rc.ok() && !table->file()->Sync().ok()) rc = engine::Status(engine::kErrSync);
  if (rc.ok() && indexed) {
    std::unique_ptr<engine::Index> rebuilt;
    rc = engine::Index::Create(table.get(), "", defs, &rebuilt);
    if (rebuilt) rebuilt->Close();
  }
  table->Close();
  if (!rc.ok()) return rc.code();
  for (size_t i : restored) {
    rc = archive->Go((*outcomes)[i].archiveRecord);
    if (!rc.ok()) return rc.code();
    std::string rec(archive->record(), archive->recordLength());
    archive->PutField(&rec, archive->FieldIndex(kArchiveStateField), std::string(1, kStateRestored));
    rc = archive->Replace(rec);
    if (!rc.ok()) return rc.code();
  }
  rc = archive->Flush();
  if (rc.ok() && !archive->file()->Sync().ok()) rc = engine::Status(engine::kErrSync);
  archive->Close();
  return rc.code();
}

}  // namespace database
