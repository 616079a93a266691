/*
 * Finds the installation's directories, records the state of its tables and journals, runs the
 * task library and records the state again. FindInstallPlaces comes first, since the other steps
 * work from its paths. RunScheduledTuneUp calls DoTask with an engine context set up here, and
 * RunJournalExport calls one direct export without such a context. Both gather what the library
 * reports through a RunActivityScope and turn exceptions derived from std::exception into an error
 * text. Journal paths go through PlaceJournal in the snapshots and in the activity alike, so that
 * the two can be matched by path.
 */
#include "tools/tuneup_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "database/table_archive.h"
#include "engine/inspect.h"
#include "engine/xbase.h"
#include "journal/journal_format.h"
#include "platform/os/env.h"
#include "platform/framework/exceptions.h"
#include "platform/os/module.h"
#include "platform/os/path.h"
#include "platform/os/profile.h"
#include "settings/path_mapping.h"
#include "tools/command.h"
#include "tools/config_file.h"
#include "tools/engine_context.h"
#include "tools/installation_check.h"
#include "tools/progress_display.h"
#include "tools/run_activity.h"
#include "tools/task_library.h"

namespace tool {
namespace {

constexpr uint32_t kValueBuffer = 260;

// An empty directory stays empty, because that means "none" to ListMatching and TakeSnapshot; a
// separator alone would name the root.
std::string Dir(const std::string& d) { return d.empty() ? d : platform::WithTrailingSeparator(d); }

// Appends full paths to *out. An empty directory, or one that cannot be listed, adds nothing and
// reports nothing. The pattern is tested against file names only, so with recurse every
// subdirectory is entered whatever its name. The order is that of the directory listing, so
// callers that need a fixed order sort afterwards.
void ListMatching(const std::string& dir, const std::string& pattern, bool recurse, std::vector<std::string>* out) {
  platform::Env* env = platform::DefaultEnv();
  std::vector<platform::DirEntry> entries;
  if (dir.empty() || !env->ListDirectory(dir, &entries).ok()) return;
  for (const platform::DirEntry& e : entries) {
    if (e.name == "." || e.name == "..") continue;
    const std::string full = Dir(dir) + e.name;
    if (e.isDirectory) {
      if (recurse) ListMatching(full, pattern, true, out);
    } else if (platform::WildcardMatch(pattern, e.name)) {
      out->push_back(full);
    }
  }
}

// There are three results: absent (the defaults), present but unreadable with the reason, and read
// with its counts. The size query after a failed open is what separates the first two.
JournalState ReadJournal(const std::string& path) {
  JournalState s;
  std::unique_ptr<platform::File> f;
  platform::Env* env = platform::DefaultEnv();
  const platform::Status opened = env->OpenFile(path, platform::kOpenRead, &f);
  if (!opened.ok()) {
    // Held where opens share nothing (Windows): there, but not readable now.
    if (env->GetFileSize(path, &s.bytes).ok()) {
      s.present = true;
      s.readable = false;
      s.unreadable = opened.kind() == platform::Status::kSharingViolation ? "held by another program"
                                                                           : "cannot be read: " + opened.ToString();
    }
    return s;
  }
  s.present = true;
  f->Size(&s.bytes);
  JournalEntryList entries;
  std::vector<journal::SkippedStretch> skipped;
  // What the file holds up to a failed read is counted.
  std::string bytes(size_t(s.bytes), '\0');
  // ReadAt may deliver less than was asked, so the loop goes on from what it has. A read of zero
  // bytes ends it too, or a file that became shorter since its size was taken would loop forever.
  size_t have = 0;
  while (have < bytes.size()) {
    size_t got = 0;
    if (!f->ReadAt(have, bytes.data() + have, bytes.size() - have, &got).ok() || got == 0) break;
    have += got;
  }
  // Cuts off the zero bytes that were never filled, which the scan would otherwise take for
  // journal content. s.bytes keeps the size the file reported, even when less was read.
  bytes.resize(have);
  journal::ScanJournal(bytes, &entries, &skipped);
  s.entries = uint32_t(entries.size());
  s.skipped = uint32_t(skipped.size());
  // The entries begin right after a counter only when the file has one, so their offset tells
  // whether the first bytes may be decoded as a counter.
  if (journal::EntriesOffset(bytes) == journal::kCounterSize) {
    s.hasCounter = true;
    s.counter = journal::DecodeCounter(reinterpret_cast<const uint8_t*>(bytes.data()));
  }
  f->Close();
  return s;
}

// Accepts both line endings: "a\r\nb\n" gives "a" and "b". A final line break adds no empty line,
// but empty lines in between are kept.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return lines;
}

}  // namespace

std::string InstallPlaces::LogPath() const { return commonFilesDir + platform::kPathSeparator + "CLTUNEUP.TXT"; }

// As the library's ResolveDataDepotPath: leading dots dropped, joined
// without a separator.
std::string InstallPlaces::PlaceJournal(const std::string& path) const {
  // Without a depot, or when the path does not begin with a dot, the path is returned unchanged.
  if (dataDepot.empty() || path.empty() || path[0] != '.') return path;
  std::string depot = dataDepot;
  while (!depot.empty() && platform::IsPathSeparator(depot.back())) depot.pop_back();
  // The separator after the dots is kept and the depot's own trailing ones are gone, so
  // "/srv/depot/" and "./Y18/A.jn1" give "/srv/depot/Y18/A.jn1". A path of dots alone gives the
  // depot itself.
  const size_t dots = path.find_first_not_of('.');
  return depot + (dots == std::string::npos ? std::string() : path.substr(dots));
}

InstallPlaces FindInstallPlaces() {
  InstallPlaces p;
  // An override stands for both directories. Without one they can differ: the product file is
  // looked for beside the host program, cvdbrx.conf beside the library.
  std::string override = platform::InstallDirOverride();
  p.hostDir = Dir(override.empty() ? platform::DirectoryPart(platform::HostProgramPath()) : override);
  p.libraryDir = Dir(override.empty() ? platform::DirectoryPart(DefaultTaskLibraryPath()) : override);
  platform::Env* env = platform::DefaultEnv();
  const std::string product = env->ResolvePath(p.hostDir + "corprd18.ini");
  if (env->FileExists(product)) p.productFile = product;
  p.edition = platform::ReadProfileString(product, "SKU", "ID", "", kValueBuffer);
  const std::string iniName = platform::ReadProfileString(product, "SKU", "INIFile", "", kValueBuffer);
  // Without a main settings file nothing names the directories, so they stay empty and
  // directorySettings has no entries.
  if (iniName.empty()) return p;
  // A name holding a separator of either kind is taken as a path as it stands; a bare name is
  // looked for beside the host program.
  p.mainSettingsFile =
      iniName.find_first_of("/\\") != std::string::npos ? iniName : env->ResolvePath(p.hostDir + iniName);
  const settings::PathMappings mappings =
      settings::PathMappingApplies() ? ConfigFile(p.libraryDir).PathMappings() : settings::PathMappings();
  p.mappingProblems = mappings.problems;
  // Each row points at the member of p that it fills, so a further directory needs only a row
  // here. The section and key also form the entry text that is given to MapSettingPath.
  const struct {
    const char* section;
    const char* key;
    std::string* dir;
  } settingsRead[] = {{"UninstallInfo", "CommonFiles", &p.commonFilesDir},
                      {"UninstallInfo", "ClientraDir", &p.dataDir},
                      {"GlobalOptions", "CurrYearDirectory", &p.currYearDir},
                      {"Preferences", "SaveDirectory", &p.saveDir},
                      {"Networking", "DataDepot", &p.dataDepot}};
  for (const auto& r : settingsRead) {
    InstallPlaces::DirectorySetting d;
    d.entry = std::string("[") + r.section + "] " + r.key;
    d.written = platform::ReadProfileString(p.mainSettingsFile, r.section, r.key, "", kValueBuffer);
    if (settings::PathMappingApplies()) {
      const settings::MappedPath m = settings::MapSettingPath(mappings, d.entry, d.written, settings::NamesOnDisk());
      d.local = m.path;
      d.mappedBy = m.prefix;
      d.error = m.error;
    } else {
      d.local = d.written;
    }
    *r.dir = d.local;
    // Recorded even when the mapping failed, so a caller can show the value as written together
    // with the reason it gave no local path.
    p.directorySettings.push_back(d);
  }
  return p;
}

std::string ConfiguredEncryptionKey(const InstallPlaces& places) {
  return ConfigFile(places.libraryDir).EncryptionKey();
}

// On failure only the code is set and the counts stay zero, so the code has to be looked at before
// the counts.
static TableState ReadTable(const std::string& path, const engine::Options& options) {
  engine::TableSummary summary;
  TableState t;
  t.code = engine::SummarizeTable(path, options, &summary).code();
  if (t.code == 0) {
    t.records = summary.recordCount;
    t.deleted = summary.deletedCount;
    t.headerCount = summary.header.recordCount;
    t.fileRecords = summary.storedRecordCount;
    t.damagedRecords = summary.damagedCount;
    t.firstDamagedRecord = summary.firstDamagedRecord;
    for (const engine::TagSummary& tag : summary.tags) t.tags.push_back(tag.name);
    // The header promises an index, but the engine found no file for it.
    t.indexMissing = summary.productionFlag && summary.indexPath.empty();
  }
  return t;
}

std::string DamagedRecordText(uint32_t recno) {
  std::string text = "record ";
  text += std::to_string(recno);
  return text + " damaged: a tune-up leaves this table alone";
}

// Runs before and after the library's work. tables[i] belongs to tablePaths[i] and journals[i] to
// journalPaths[i], which TableIn and JournalIn rely on; the paths are therefore sorted before
// anything is read, never after.
Snapshot TakeSnapshot(const InstallPlaces& places, const std::string& key) {
  Snapshot s;
  ListMatching(places.dataDir, "*.DBF", false, &s.tablePaths);
  std::sort(s.tablePaths.begin(), s.tablePaths.end());
  engine::Options options;
  options.key = key;
  // A snapshot only observes, so the tables are opened without the right to change them.
  options.readOnly = true;
  for (const std::string& path : s.tablePaths) s.tables.push_back(ReadTable(path, options));
  // Listed as the library lists them, read where it places them.
  ListMatching(places.currYearDir, "*.jn1", true, &s.journalPaths);
  // Placed before sorting, so that the order is that of the final paths, which are also the ones
  // JournalIn compares.
  for (std::string& path : s.journalPaths) path = places.PlaceJournal(path);
  std::sort(s.journalPaths.begin(), s.journalPaths.end());
  for (const std::string& path : s.journalPaths) s.journals.push_back(ReadJournal(path));
  // Listed under the directory as already placed, so these paths need no further change.
  ListMatching(places.PlaceJournal(places.currYearDir), std::string("*.jn1") + journal::kRescueSuffix, true,
               &s.rescueCopies);
  std::sort(s.rescueCopies.begin(), s.rescueCopies.end());
  if (!places.commonFilesDir.empty()) {
    platform::Env* env = platform::DefaultEnv();
    const std::string common = Dir(places.commonFilesDir);
    std::string users;
    if (platform::ReadWholeFile(env->ResolvePath(common + "users.net"), &users).ok()) {
      // Only the first line is kept. The test for no lines comes first because front() may not be
      // called on an empty vector.
      s.usersFile = SplitLines(users).empty() ? std::string() : SplitLines(users).front();
    }
    s.usersLock = env->FileExists(env->ResolvePath(common + "~users.lck"));
    s.commonTable = ReadTable(env->ResolvePath(common + "eindb.dbf"), options);
  }
  // Only the number of these files is kept, so the list is neither sorted nor stored.
  std::vector<std::string> temps;
  ListMatching(places.commonFilesDir, "~$*.*", false, &temps);
  ListMatching(places.saveDir, "~$*.*", false, &temps);
  s.tempFiles = uint32_t(temps.size());
  // The figures of both archives are added into one total. An empty directory is skipped, or the
  // archive's name would be looked for under a path that belongs to no installation.
  for (const std::string& dir : {places.dataDir, places.commonFilesDir}) {
    if (dir.empty()) continue;
    const database::ArchiveSummary a =
        database::SummarizeArchive(platform::WithTrailingSeparator(platform::DefaultEnv()->ResolvePath(Dir(dir))) +
                                   database::kArchiveDirectoryName + "/");
    s.archive.files += a.files;
    s.archive.records += a.records;
    s.archive.bytes += a.bytes;
  }
  return s;
}

// Compares the path exactly, letter case included, so it should come from a snapshot or be built
// the same way.
TableState TableIn(const Snapshot& s, const std::string& path) {
  for (size_t i = 0; i < s.tablePaths.size(); ++i)
    if (s.tablePaths[i] == path) return s.tables[i];
  TableState absent;
  absent.code = -60;
  return absent;
}

JournalState JournalIn(const Snapshot& s, const std::string& path) {
  for (size_t i = 0; i < s.journalPaths.size(); ++i)
    if (s.journalPaths[i] == path) return s.journals[i];
  return JournalState{};
}

RunOutcome RunScheduledTuneUp(const std::string& libraryPath, bool resetUsersAlways) {
  RunOutcome out;
  const InstallPlaces places = FindInstallPlaces();
  out.places = places;
  // Kept for both snapshots and the engine context, so it is overwritten with zeros at each return
  // rather than right after its first use. A new return needs the same.
  std::string key = ConfiguredEncryptionKey(places);
  out.before = TakeSnapshot(places, key);

  platform::Env* env = platform::DefaultEnv();
  // Marks where this run's lines will begin in the log. A log that does not exist yet counts as
  // size 0, so all of it is then the run's.
  uint64_t logSizeBefore = 0;
  const std::string logPath = places.LogPath();
  if (!env->GetFileSize(logPath, &logSizeBefore).ok()) logSizeBefore = 0;

  PrepareProgress();
  std::unique_ptr<TaskLibrary> lib = TaskLibrary::Open(libraryPath, &out.error);
  if (!lib) {
    std::fill(key.begin(), key.end(), '\0');
    return out;
  }

  // The host's own context, as the scheduler keeps it: automatic opening on,
  // no maintenance flags, the configured key.
  ENGINE4 context{};
  if (code4initLow(&context, nullptr, ENGINE4_VERSION, long(sizeof context), 0) != 0) {
    out.error = "the engine context could not be brought up";
    std::fill(key.begin(), key.end(), '\0');
    return out;
  }
  // The key is switched on for files only when the engine accepted it. errorCode is cleared in
  // either case, so that nothing left by this step is carried into the run.
  if (!key.empty()) {
    if (code4encryptInit(&context, key.data(), short(key.size())) == 0) code4encryptFile(&context, 1);
    context.errorCode = 0;
  }
  code4dateFormatSet(&context, "MM/DD/CCYY");
  context.autoOpen = 1;
  context.errDefaultUnique = r4unique;
  // The host's own choice: index builds in its context may use the machine's
  // cores (the library's own contexts build on the calling thread).
  context.sortThreads = tool::GrantedBuildThreads();

  TASKRUNINFO info{};
  info.engineContext = &context;
  info.resetUsersAlways = resetUsersAlways ? 1 : 0;
  const auto started = std::chrono::steady_clock::now();
  // Has to exist before DoTask is called, since it gathers what the library reports during the
  // call.
  RunActivityScope activity;
  std::string what;
  try {
    out.result = lib->DoTask(0, &info);
    // Reached only when DoTask returns. After an exception ran stays false and result keeps its
    // initial 1.
    out.ran = true;
  } catch (const std::exception& e) {
    out.raised = true;
    what = e.what();
    out.error = "the task library raised: " + what;
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  out.activity = activity.Result();
  // The library reports journals by the paths it was given; placing them makes them equal to those
  // in the snapshots.
  for (ItemResult& r : out.activity.journals) r.path = places.PlaceJournal(r.path);
  // DoTask can return normally and still have reported a failure that ended its work, so ran and
  // ended can both be true.
  if (out.ran && !out.activity.failure.empty()) {
    out.ended = true;
    what = out.activity.failure;
    out.error = what;
  }
  // The log is held while a run writes it: say what that means.
  if (what.find(logPath) != std::string::npos && what.find("sharing violation") != std::string::npos) {
    // Set after an exception as well as after a reported failure, since what holds the text of
    // either. The log's path must appear in it too, so a sharing violation on some other file is
    // not taken for a second tune-up.
    out.refused = true;
    out.error = "another tune-up is running on this installation (its log " + logPath +
                " is held); try again when it has finished (" + what + ")";
  }
  // The library was handed this context, so the context is taken down while the library is still
  // loaded. Both are gone before the second snapshot reads the files.
  code4close(&context);
  code4initUndo(&context);
  lib.reset();

  // Only what lies beyond the earlier size is split into lines: a log that grew from 1200 to 1500
  // bytes yields its last 300. A log that did not grow leaves logEntry empty.
  std::string log;
  // A refused run appended nothing, and what the files show is the other run's.
  if (!out.refused && platform::ReadWholeFile(logPath, &log).ok() && log.size() > logSizeBefore)
    out.logEntry = SplitLines(log.substr(size_t(logSizeBefore)));
  // After a refusal this stays an empty snapshot, so it must not be compared with before.
  if (!out.refused) out.after = TakeSnapshot(places, key);
  std::fill(key.begin(), key.end(), '\0');
  return out;
}

// fn selects one of the library's direct exports, for example &TaskLibrary::RepairJournals, and is
// applied once the library is open. These exports take no arguments and return nothing used here,
// so the outcome is worked out from exceptions, the reported activity and the files left behind.
JournalRunOutcome RunJournalExport(const InstallPlaces& places, cvdbrx_exports::DirectRunFn TaskLibrary::*fn) {
  JournalRunOutcome out;
  out.places = places;
  out.before = TakeSnapshot(places, std::string());
  PrepareProgress();
  std::unique_ptr<TaskLibrary> lib = TaskLibrary::Open(DefaultTaskLibraryPath(), &out.error);
  if (!lib) {
    out.exitCode = kExitNotInstallation;
    return out;
  }
  const auto started = std::chrono::steady_clock::now();
  {
    // The inner block ends the gathering of activity before the library is unloaded below.
    RunActivityScope activity;
    try {
      ((*lib).*fn)();
      out.ran = true;
    } catch (const std::exception& e) {
      out.error = std::string("the task library raised: ") + e.what();
      out.exitCode = kExitLibraryRaised;
    }
    out.activity = activity.Result();
    for (ItemResult& r : out.activity.journals) r.path = places.PlaceJournal(r.path);
    // A journal that could not be truncated or rewritten ends the run.
    if (out.ran && !out.activity.failure.empty()) {
      out.error = out.activity.failure;
      out.exitCode = kExitLibraryRaised;
    }
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  lib.reset();
  out.after = TakeSnapshot(places, std::string());
  // The exit code is settled by rank, and a failure set above is kept. Rescue copies count
  // whenever they are there after the run, including those that were there before it.
  if (out.exitCode == 0 && !out.after.rescueCopies.empty()) out.exitCode = kExitSkipped;
  for (const ItemResult& r : out.activity.journals)
    if (out.exitCode == 0 && r.outcome != platform::kJournalDone) out.exitCode = kExitSkipped;
  // An interruption replaces success and kExitSkipped, but not kExitLibraryRaised, so this test
  // has to come last.
  if (out.exitCode != kExitLibraryRaised && InterruptedExitCode(out.activity) != 0)
    out.exitCode = InterruptedExitCode(out.activity);
  return out;
}

}  // namespace tool
