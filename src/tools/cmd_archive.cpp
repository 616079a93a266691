// cvdbrx archive list|show|restore: what the tune-up archived of the records
// it removed, and putting them back.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/table_archive.h"
#include "engine/errors.h"
#include "engine/expr.h"
#include "engine/inspect.h"
#include "engine/table.h"
#include "platform/os/bstr.h"
#include "platform/os/env.h"
#include "platform/os/path.h"
#include "tools/command.h"
#include "tools/commands.h"
#include "tools/engine_context.h"
#include "tools/installation_check.h"
#include "tools/tuneup_host.h"

namespace tool {
namespace {

// Cuts trailing blanks only; leading ones stay. "AB  " has its last non-blank at 1 and is resized
// to 2; a text of blanks alone finds none and becomes empty.
std::string TrimRight(std::string s) {
  size_t end = s.find_last_not_of(' ');
  s.resize(end == std::string::npos ? 0 : end + 1);
  return s;
}

// Gives back Error's result, so a caller can report a code and return in one statement.
int Fail(const std::string& what, int code) { return Error(kExitFailed, "archive: " + what + ": " + CodeInWords(code)); }

// A table named by its path, or by its name in the installation's data
// directory (".dbf" may be left out).
std::string TablePathOf(const std::string& arg) {
  platform::Env* env = platform::DefaultEnv();
  // An existing file wins over a table of the same name in the data directory. A directory of that
  // name does not count as a table.
  if (env->FileExists(arg) && !env->DirectoryExists(arg)) return env->ResolvePath(arg);
  const InstallPlaces places = FindInstallPlaces();
  if (places.dataDir.empty()) return env->ResolvePath(arg);
  std::string path = platform::WithTrailingSeparator(places.dataDir) + arg;
  // The length is tested first: for a name under four characters size() - 4 wraps round and substr
  // would throw. "client" becomes "client.DBF", while "client.dbf" stays as it is. The result is
  // not checked for existence here; Restore does that itself.
  if (platform::ToLowerAscii(arg).size() < 4 || platform::ToLowerAscii(arg).substr(arg.size() - 4) != ".dbf")
    path += ".DBF";
  return env->ResolvePath(path);
}

// The name that archive files are looked up by: "data/CLIENT.DBF" gives "CLIENT". A file called
// just ".dbf" keeps its name, because an empty name is what List passes to get every table.
std::string TableNameOf(const std::string& tablePath) {
  std::string name = platform::FileNamePart(tablePath);
  if (name.size() > 4 && platform::EqualsNoCase(name.substr(name.size() - 4), ".dbf")) name.resize(name.size() - 4);
  return name;
}

// The archive folders a listing of every table looks in: beside the client
// tables and beside the common table.
std::vector<std::string> ArchiveDirectories() {
  const InstallPlaces places = FindInstallPlaces();
  std::vector<std::string> dirs;
  for (const std::string& dir : {places.dataDir, places.commonFilesDir}) {
    if (dir.empty()) continue;
    const std::string resolved = platform::DefaultEnv()->ResolvePath(platform::WithTrailingSeparator(dir));
    // The separator is put on again after resolving, so the folder name joins correctly whether or
    // not the resolved path kept it.
    dirs.push_back(platform::WithTrailingSeparator(resolved) + database::kArchiveDirectoryName + "/");
  }
  return dirs;
}

// What one archive file holds. The counts mean something only while code is 0; otherwise the file
// could not be opened and they are all still 0.
struct RunCounts {
  uint32_t records = 0, repeats = 0, deleted = 0, restored = 0;
  int code = 0;
};

// Reads the whole file and sorts its records by the first character of the reason and state
// fields. Three records, two of them repeats and one deleted, with one since restored, give
// records 3, repeats 2, deleted 1, restored 1: a restored record still counts under its reason.
RunCounts CountRun(const std::string& path, const engine::Options& options) {
  RunCounts c;
  std::unique_ptr<engine::Table> t;
  c.code = engine::Table::Open(path, options, &t).code();
  if (c.code != engine::kOk) return c;
  // A negative index is taken as a field the file does not have. Its text then stays empty and its
  // counts stay 0, while the records are still counted.
  const int reason = t->FieldIndex(database::kArchiveReasonField);
  const int state = t->FieldIndex(database::kArchiveStateField);
  for (uint32_t r = 1; r <= t->recordCount(); ++r) {
    // A record that cannot be read is passed over and not counted, so records may be lower than
    // the file's own record count.
    if (t->Go(r) != engine::kOk) continue;
    ++c.records;
    const std::string why = reason < 0 ? std::string() : t->FieldText(reason);
    if (!why.empty() && why[0] == database::kReasonRepeat) ++c.repeats;
    if (!why.empty() && why[0] == database::kReasonDeleted) ++c.deleted;
    const std::string st = state < 0 ? std::string() : t->FieldText(state);
    if (!st.empty() && st[0] == database::kStateRestored) ++c.restored;
  }
  t->Close();
  return c;
}

// The context's options, changed to read-only and shared, so that listing or showing an archive
// neither alters it nor claims it exclusively.
engine::Options ReadOptions(ToolContext& ctx) {
  engine::Options o = engine::OptionsOf(&ctx.c);
  o.readOnly = true;
  o.exclusive = false;
  return o;
}

// Lists the runs of one table, or of every table when none is named. A file that cannot be opened
// does not stop the listing: it gets a row with the reason, and the exit code tells of it at the
// end.
int List(const std::string& table) {
  ToolContext ctx(false);
  if (!ctx.keyProblem.empty()) return Error(kExitNotInstallation, "archive: " + ctx.keyProblem);
  if (!ctx.up) return Fail("engine", engine::kErrStruct);
  std::vector<std::string> dirs;
  std::string name;
  if (table.empty()) {
    dirs = ArchiveDirectories();
  } else {
    const std::string path = TablePathOf(table);
    dirs.push_back(database::ArchiveDirectoryOf(path));
    name = TableNameOf(path);
  }
  const engine::Options options = ReadOptions(ctx);
  Json runs = Json::array();
  bool unreadable = false;
  if (!JsonOutput()) std::printf("Run              Table     Records  Repeats  Deleted  Restored  File\n");
  for (const std::string& dir : dirs) {
    for (const database::ArchiveFile& f : database::ListArchiveFiles(dir, name, true)) {
      const RunCounts c = CountRun(f.path, options);
      unreadable = unreadable || c.code != 0;
      if (JsonOutput()) {
        Json run = {{"run", f.name.stamp}, {"table", platform::AnsiToUtf8(f.name.table)}, {"file", f.path},
                    {"pending", f.name.pending}, {"bytes", f.bytes}};
        // An unreadable run carries its code and the reason in place of the counts, so a reader of
        // the JSON must not expect "records" in each run.
        if (c.code != 0) {
          run["code"] = c.code;
          run["why"] = CodeInWords(c.code);
        } else {
          run["records"] = c.records;
          run["reasons"] = {{"repeat", c.repeats}, {"deleted", c.deleted}};
          run["restored"] = c.restored;
        }
        runs.push_back(run);
        continue;
      }
      if (c.code != 0) {
        std::printf("%-16s %-9s unreadable: %s  %s\n", f.name.stamp.c_str(), platform::AnsiToUtf8(f.name.table).c_str(),
                    CodeInWords(c.code).c_str(), f.path.c_str());
        continue;
      }
      std::printf("%-16s %-9s %7u  %7u  %7u  %8u  %s%s\n", f.name.stamp.c_str(),
                  platform::AnsiToUtf8(f.name.table).c_str(), c.records, c.repeats, c.deleted, c.restored,
                  f.path.c_str(), f.name.pending ? " (pending: its run stopped before the table changed)" : "");
    }
  }
  if (JsonOutput()) PrintJson(Json{{"runs", runs}});
  return unreadable ? kExitFailed : kExitDone;
}

// Prints the archived records of a table, from one run or from all of them. Unlike List it stops
// at the first file or record that cannot be read. Text rows printed by then stand, but the JSON
// is printed only at the end, so a failure leaves none of it.
int Show(const ArchiveShowOptions& request) {
  const std::string& table = request.table;
  ToolContext ctx(false);
  if (!ctx.keyProblem.empty()) return Error(kExitNotInstallation, "archive: " + ctx.keyProblem);
  if (!ctx.up) return Fail("engine", engine::kErrStruct);
  const std::string path = TablePathOf(table);
  const engine::Options options = ReadOptions(ctx);
  Json runs = Json::array();
  bool heading = false;
  for (const database::ArchiveFile& f : database::ListArchiveFiles(database::ArchiveDirectoryOf(path), TableNameOf(path))) {
    if (!request.run.empty() && f.name.stamp != request.run) continue;
    std::unique_ptr<engine::Table> t;
    int rc = engine::Table::Open(f.path, options, &t).code();
    if (rc != engine::kOk) return Fail(f.path, rc);
    std::unique_ptr<engine::Expr> filter;
    // The expression is parsed again for each file because it is bound to the fields of the table
    // opened here. It is declared after the table, so it is also destroyed before it. A parse
    // error is a usage error; a failure while testing a record is a failed command.
    if (!request.forExpr.empty()) {
      rc = engine::Expr::Parse(*t, request.forExpr, &filter);
      if (rc != engine::kOk) return UsageError("archive show: --for " + request.forExpr + ": " + CodeInWords(rc));
      // Test below needs a yes or no for each record; an expression that gives text or a number
      // has none.
      if (filter->type() != engine::ValueType::kLogical)
        return UsageError("archive show: --for " + request.forExpr + " is not a logical expression");
    }
    // The column names come from the first file shown, so the heading has to wait for an open
    // table. When no run matches, no heading is printed.
    if (!JsonOutput() && !heading) {
      std::string line = "Run\tRecord#";
      for (const engine::Field& field : t->fields()) {
        line += '\t';
        line += platform::AnsiToUtf8(field.name);
      }
      std::printf("%s\n", line.c_str());
      heading = true;
    }
    Json rows = Json::array();
    // Records are numbered from 1. The number shown is the record's place in this run's file,
    // which is how archive restore names it too.
    for (uint32_t r = 1; r <= t->recordCount(); ++r) {
      rc = t->Go(r).code();
      if (rc != engine::kOk) return Fail(f.path, rc);
      if (filter) {
        bool keep = false;
        if ((rc = filter->Test(*t, &keep)) != engine::kOk) return Fail(f.path + ": --for", rc);
        if (!keep) continue;
      }
      if (JsonOutput()) {
        Json row = {{"recno", r}};
        for (size_t i = 0; i < t->fields().size(); ++i)
          row[platform::AnsiToUtf8(t->fields()[i].name)] = platform::AnsiToUtf8(TrimRight(t->FieldText(int(i))));
        rows.push_back(row);
        continue;
      }
      std::string line = f.name.stamp + "\t" + std::to_string(r);
      for (size_t i = 0; i < t->fields().size(); ++i) {
        line += '\t';
        line += platform::AnsiToUtf8(TrimRight(t->FieldText(int(i))));
      }
      std::printf("%s\n", line.c_str());
    }
    t->Close();
    if (JsonOutput())
      runs.push_back({{"run", f.name.stamp}, {"file", f.path}, {"pending", f.name.pending}, {"records", rows}});
  }
  if (JsonOutput()) PrintJson(Json{{"table", path}, {"runs", runs}});
  return kExitDone;
}

// Picks one run's file, has RestoreArchived put the requested records back into the table, and
// reports the outcome of each.
int Restore(const ArchiveRestoreOptions& request) {
  const std::string& table = request.table;
  ToolContext ctx(true);
  if (!ctx.keyProblem.empty()) return Error(kExitNotInstallation, "archive: " + ctx.keyProblem);
  if (!ctx.up) return Fail("engine", engine::kErrStruct);
  const std::string path = TablePathOf(table);
  // TablePathOf also returns paths that lead to no file, so the table is checked before its
  // archives are looked for.
  if (!platform::DefaultEnv()->FileExists(path)) return Error(kExitFailed, "archive restore: " + path + ": no such table");
  const std::vector<database::ArchiveFile> files =
      database::ListArchiveFiles(database::ArchiveDirectoryOf(path), TableNameOf(path));
  // Record numbers are those of one run's file: with several, the run is named.
  const database::ArchiveFile* file = nullptr;
  // Without --run a file is taken only when it is the single one: two runs and no name leave the
  // pointer null and lead to the usage error below. The pointer refers into the vector, which must
  // stay unchanged until the end of the function.
  for (const database::ArchiveFile& f : files)
    if (request.run.empty() ? files.size() == 1 : f.name.stamp == request.run) file = &f;
  if (!file) {
    // Nothing archived is a failure, as no other arguments would help; a missing or unknown run is
    // a usage error that lists the stamps to choose from.
    if (files.empty()) return Error(kExitFailed, "archive restore: " + path + ": nothing archived");
    std::string runs;
    for (const database::ArchiveFile& f : files) runs += (runs.empty() ? "" : ", ") + f.name.stamp;
    return UsageError(request.run.empty() ? "archive restore: " + path + " has several archived runs; name one with --run (" + runs + ")"
                                    : "archive restore: no run " + request.run + " of " + path + " (" + runs + ")");
  }
  std::vector<database::RestoreOutcome> outcomes;
  const int32_t rc = database::RestoreArchived(&ctx.c, path, file->path, request.records, &outcomes);
  // A code here ends the command before any outcome is printed. A refusal concerns a single record
  // and is reported with the others below.
  if (rc != 0) return Fail(path, rc);
  bool refused = false;
  Json rows = Json::array();
  for (const database::RestoreOutcome& o : outcomes) {
    refused = refused || !o.refused.empty();
    if (JsonOutput()) {
      // Each row holds either the new record number in the table or the reason for the refusal,
      // never both.
      Json row = {{"archiveRecord", o.archiveRecord}, {"restored", o.refused.empty()}};
      if (o.refused.empty()) row["tableRecord"] = o.tableRecord;
      else row["refused"] = o.refused;
      rows.push_back(row);
    } else if (o.refused.empty()) {
      std::printf("%s: archived record %u of run %s restored as record %u\n", path.c_str(), o.archiveRecord,
                  file->name.stamp.c_str(), o.tableRecord);
    } else {
      // Refusals go to the error stream, so in text mode standard output lists just the records
      // that were restored.
      std::fprintf(stderr, "cvdbrx: archive restore: %s: archived record %u of run %s not restored: %s\n",
                   path.c_str(), o.archiveRecord, file->name.stamp.c_str(), o.refused.c_str());
    }
  }
  if (JsonOutput()) PrintJson(Json{{"table", path}, {"run", file->name.stamp}, {"records", rows}});
  // One refusal is enough for the failed exit code: with two records restored and one refused, the
  // two stay restored and the command still returns kExitFailed.
  return refused ? kExitFailed : kExitDone;
}

}  // namespace

int ArchiveList(const ArchiveListOptions& o) { return List(o.table); }
int ArchiveShow(const ArchiveShowOptions& o) { return Show(o); }
int ArchiveRestore(const ArchiveRestoreOptions& o) { return Restore(o); }

}  // namespace tool
