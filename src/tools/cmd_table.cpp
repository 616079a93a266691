// cvdbrx table info|walk|list|seek|reindex|pack: look at and mend one table through
// the engine calls the library uses, with the installation's encryption key.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "engine/errors.h"
#include "engine/expr.h"
#include "engine/inspect.h"
#include "engine/xbase.h"
#include "platform/framework/window_backend.h"
#include "platform/os/module.h"
#include "platform/os/path.h"
#include "platform/os/profile.h"
#include "platform/framework/json_text.h"
#include "tools/command.h"
#include "tools/commands.h"
#include "tools/engine_context.h"
#include "tools/installation_check.h"
#include "tools/tuneup_host.h"

namespace tool {
namespace {

// Listings line their columns up on a terminal, by each field's width;
// piped, or with --tsv, the cells are tab-separated for other programs.
bool AlignedColumns(bool tsv) {
#ifdef _WIN32
  return !tsv && _isatty(_fileno(stdout));
#else
  return !tsv && ::isatty(STDOUT_FILENO);
#endif
}

// Characters a UTF-8 text shows as (continuation bytes take no column).
size_t Columns(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// One listing line: the record column and the field cells, each padded to
// its width when aligned (the last cell is not padded).
std::string ListingLine(const std::vector<std::pair<std::string, size_t>>& cells, bool aligned) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += aligned ? "  " : "\t";
    line += cells[i].first;
    if (aligned && i + 1 < cells.size() && Columns(cells[i].first) < cells[i].second)
      line += std::string(cells[i].second - Columns(cells[i].first), ' ');
  }
  return line;
}

// The width of a field's column: its own, or its name's when longer.
size_t FieldColumn(const engine::Table& t, int f) {
  const engine::Field& field = t.fields()[size_t(f)];
  return std::max<size_t>(field.length, Columns(platform::AnsiToUtf8(field.name)));
}

// The record column: "Record#", or the largest number with its flag.
size_t RecordColumn(const engine::Table& t) {
  return std::max<size_t>(7, std::to_string(t.recordCount()).size() + 2);
}

// Field texts are padded with blanks to the field's width. "AB   " is cut to "AB", and a text of
// blanks alone, where the search finds nothing, becomes empty.
std::string TrimRight(std::string s) {
  size_t end = s.find_last_not_of(' ');
  s.resize(end == std::string::npos ? 0 : end + 1);
  return s;
}

// The engine's own message: the code's text, and the path and the system's
// reason where a file failed.
int Fail(const std::string& what, const engine::Status& s) {
  return Error(kExitFailed, "table: " + what + ": " + s.message() + " (code " + std::to_string(s.code()) + ")");
}
// A failure of the engine's C interface: its context's code and message.
int FailIn(const std::string& what, ENGINE4* c) {
  return Error(kExitFailed,
               "table: " + what + ": " + error4message(c) + " (code " + std::to_string(c->errorCode) + ")");
}
int NoEngine() { return Fail("engine", engine::Status(engine::kErrStruct)); }

// A command that would rewrite the table stopped at a damaged record; `left`
// says what stayed as it was.
int FailDamaged(const std::string& command, const std::string& path, TABLE4* t, const char* left) {
  return Error(kExitFailed, "table " + command + ": " + path + ": " +
                                DamagedRecordText(engine::TableOf(t)->damagedRecord()) + "; " + left);
}

const char* TypeName(char type) {
  switch (type) {
    case 'C': return "Character";
    case 'N': return "Numeric";
    case 'F': return "Float";
    case 'D': return "Date";
    case 'L': return "Logical";
    case 'M': return "Memo";
    case 'I': return "Integer";
    case 'B': return "Double";
    case 'Y': return "Currency";
    case 'T': return "DateTime";
    case 'G': return "General";
    default: return "unknown";
  }
}

// A missing file, or one that is no table, said the same by every command.
int NotATableError(const char* command, const std::string& path) {
  const std::string why = NotATable(path);
  return why.empty() ? kExitDone : Error(kExitFailed, std::string("table ") + command + ": " + why);
}

int Info(const std::string& path) {
  if (int code = NotATableError("info", path); code != kExitDone) return code;
  ToolContext ctx(false);
  if (!ctx.keyProblem.empty()) return Error(kExitNotInstallation, "table: " + ctx.keyProblem);
  if (!ctx.up) return NoEngine();
  engine::TableSummary s;
  const engine::Status rc = engine::SummarizeTable(path, engine::OptionsOf(&ctx.c), &s);
  if (!rc.ok()) return Fail(path, rc);
  // The header's own count against the records the file holds.
  const uint32_t fileRecords = s.storedRecordCount;
  const bool countWrong = s.header.recordCount != fileRecords;
  if (JsonOutput()) {
    Json fields = Json::array();
    uint32_t offset = 1;  // after the deletion flag
    for (const auto& f : s.fields) {
      fields.push_back({{"name", platform::AnsiToUtf8(f.name)}, {"type", std::string(1, f.type)},
                        {"typeName", TypeName(f.type)}, {"offset", offset}, {"length", f.length},
                        {"decimals", f.decimals}});
      offset += f.length;
    }
    Json j = {{"table", s.path}, {"version", s.header.version}, {"recordCount", s.recordCount},
              {"headerCount", s.header.recordCount}, {"fileRecords", fileRecords}, {"headerCountWrong", countWrong},
              {"deletedCount", s.deletedCount}, {"damagedRecords", s.damagedCount},
              {"firstDamagedRecord", s.firstDamagedRecord ? Json(s.firstDamagedRecord) : Json(nullptr)},
              {"headerLength", s.header.headerLength},
              {"recordLength", s.header.recordLength}, {"encrypted", s.encrypted},
              {"productionIndexFlag", s.productionFlag}, {"fields", fields}};
    j["index"] = s.indexPath.empty() ? Json(nullptr) : Json(s.indexPath);
    if (!s.indexPath.empty()) {
      j["indexEncrypted"] = s.indexEncrypted;
      j["indexCode"] = s.indexCode;
      Json tags = Json::array();
      for (const auto& t : s.tags)
        tags.push_back({{"tag", platform::AnsiToUtf8(t.name)}, {"key", platform::AnsiToUtf8(t.keyExpression)},
                        {"for", platform::AnsiToUtf8(t.forExpression)}, {"unique", t.unique},
                        {"descending", t.descending}, {"keyType", std::string(1, t.keyType)},
                        {"keyLength", t.keyLength}, {"keyCount", t.keyCount}});
      j["tags"] = tags;
    }
    PrintJson(j);
    return s.indexPath.empty() || s.indexCode == engine::kOk ? kExitDone : kExitFailed;
  }
  std::printf("Structure for table: %s\n", s.path.c_str());
  std::printf("Number of records:   %u (%u deleted)\n", s.recordCount, s.deletedCount);
  if (s.damagedCount != 0)
    std::printf("Damaged records:     %u  <- %s\n", s.damagedCount, DamagedRecordText(s.firstDamagedRecord).c_str());
  if (countWrong)
    std::printf("Header record count: %u  <- wrong: the file holds %u records\n", s.header.recordCount, fileRecords);
  std::printf("Date of last update: %04u-%02u-%02u\n", 1900u + s.header.year, s.header.month, s.header.day);
  std::printf("Version:             0x%02X\n", s.header.version);
  std::printf("Header length:       %u\n", s.header.headerLength);
  std::printf("Encrypted:           %s\n", s.encrypted ? "yes" : "no");
  std::printf("Production index:    %s\n", s.productionFlag ? "flagged" : "not flagged");
  std::printf("Field  Field Name  Type       Offset  Width  Dec\n");
  uint32_t offset = 1;
  for (size_t i = 0; i < s.fields.size(); ++i) {
    const auto& f = s.fields[i];
    std::printf("%5zu  %-10s  %-9s  %6u  %5u  %3u\n", i + 1, platform::AnsiToUtf8(f.name).c_str(), TypeName(f.type),
                offset, f.length, f.decimals);
    offset += f.length;
  }
  std::printf("** Total **                      %5u\n", s.header.recordLength);
  if (s.indexPath.empty()) {
    std::printf("Index:               none\n");
  } else {
    std::printf("Index:               %s%s\n", s.indexPath.c_str(), s.indexEncrypted ? " (encrypted)" : "");
    if (s.indexCode != engine::kOk) return Fail(s.indexPath, engine::Status(s.indexCode));
    for (const auto& t : s.tags)
      std::printf("  %-10s key %s%s%s%s, %c(%u), %llu keys\n", platform::AnsiToUtf8(t.name).c_str(),
                  platform::AnsiToUtf8(t.keyExpression).c_str(), t.forExpression.empty() ? "" : " FOR ",
                  platform::AnsiToUtf8(t.forExpression).c_str(), t.unique ? ", unique" : "", t.keyType, t.keyLength,
                  (unsigned long long)t.keyCount);
  }
  return kExitDone;
}

// A table opened with its production index and the tag of that name
// found in it; otherwise an exit code, with the tags there are.
struct TagInTable {
  TABLE4* table = nullptr;
  engine::Index* index = nullptr;
  std::vector<engine::TagSummary> tags;
  // Points into tags above, so tags must not change and the struct must not be copied or moved
  // while this is in use.
  const engine::TagSummary* tag = nullptr;
};

int FindTag(ToolContext& ctx, const std::string& command, const std::string& path, const std::string& tag,
            TagInTable* out) {
  if (int code = NotATableError(command.c_str(), path); code != kExitDone) return code;
  if (!ctx.keyProblem.empty()) return Error(kExitNotInstallation, "table: " + ctx.keyProblem);
  if (!ctx.up) return NoEngine();
  out->table = d4open(&ctx.c, path.c_str());
  if (!out->table) return FailIn(path, &ctx.c);
  INDEX4* i = i4open(out->table, nullptr);
  if (!i) return FailIn(path, &ctx.c);
  out->index = engine::IndexOf(i);
  const engine::Status rc = out->index->Summaries(&out->tags);
  if (!rc.ok()) return Fail(out->index->path(), rc);
  std::string names;
  for (const auto& s : out->tags) {
    if (platform::EqualsNoCase(s.name, tag)) out->tag = &s;
    names += (names.empty() ? "" : ", ") + platform::AnsiToUtf8(s.name);
  }
  if (!out->tag)
    return Error(kExitFailed, "table " + command + ": " + out->index->path() + " has no tag " + tag +
                                  (names.empty() ? "; it holds no tags" : "; its tags are " + names));
  return kExitDone;
}

int Walk(const std::string& path, const std::string& tag) {
  const bool json = JsonOutput();
  ToolContext ctx(false);
  TagInTable in;
  if (int code = FindTag(ctx, "walk", path, tag, &in); code != kExitDone) return code;
  engine::Index* ix = in.index;
  const engine::TagSummary* found = in.tag;
  Json order = Json::array();
  const engine::Status rc = ix->Walk(found->name, [&](uint32_t recno, const std::string& key) {
    if (json) order.push_back(Json::array({recno, platform::AnsiToUtf8(key)}));
    else std::printf("%u\t%s\n", recno, platform::AnsiToUtf8(key).c_str());
  });
  if (!rc.ok()) return Fail(ix->path(), rc);
  if (json)
    PrintJson(Json{{"tag", platform::AnsiToUtf8(found->name)}, {"key", platform::AnsiToUtf8(found->keyExpression)},
                   {"for", platform::AnsiToUtf8(found->forExpression)}, {"unique", found->unique},
                   {"keyType", std::string(1, found->keyType)}, {"keyCount", found->keyCount}, {"order", order}});
  return kExitDone;
}

int Reindex(const std::string& path) {
  if (int code = NotATableError("reindex", path); code != kExitDone) return code;
  ToolContext ctx(true);
  if (!ctx.keyProblem.empty()) return Error(kExitNotInstallation, "table: " + ctx.keyProblem);
  if (!ctx.up) return NoEngine();
  TABLE4* t = d4open(&ctx.c, path.c_str());
  if (!t) return FailIn(path, &ctx.c);
  INDEX4* i = i4open(t, nullptr);
  if (!i) return FailIn(path, &ctx.c);
  std::vector<engine::TagDef> defs = engine::IndexOf(i)->Definitions();
  std::vector<TAG4DESC> tags;
  for (const auto& d : defs)
    tags.push_back({d.name.c_str(), d.keyExpression.c_str(), d.forExpression.c_str(),
                    int16_t(d.unique ? r4unique : 0), uint16_t(d.descending ? 1 : 0)});
  tags.push_back({nullptr, nullptr, nullptr, 0, 0});
  if (!i4create(t, nullptr, tags.data())) {
    if (ctx.c.errorCode == r4unique) {
      return Error(kExitFailed, "table reindex: " + path + ": a unique tag's keys repeat; the old index is kept");
    }
    if (ctx.c.errorCode == engine::kErrRecordDamaged) return FailDamaged("reindex", path, t, "the old index is kept");
    return FailIn(path, &ctx.c);
  }
  if (JsonOutput()) PrintJson(Json{{"table", path}, {"tags", defs.size()}});
  else std::printf("%s: index rebuilt, %zu tags\n", path.c_str(), defs.size());
  return kExitDone;
}

int Pack(const std::string& path) {
  if (int code = NotATableError("pack", path); code != kExitDone) return code;
  ToolContext ctx(true);
  if (!ctx.keyProblem.empty()) return Error(kExitNotInstallation, "table: " + ctx.keyProblem);
  if (!ctx.up) return NoEngine();
  TABLE4* t = d4open(&ctx.c, path.c_str());
  if (!t) return FailIn(path, &ctx.c);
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
    if (!i4open(t, nullptr)) return FailIn(path, &ctx.c);
  }
  if (d4pack(t) != 0) {
    if (ctx.c.errorCode == engine::kErrRecordDamaged) return FailDamaged("pack", path, t, "nothing was packed");
    return FailIn(path, &ctx.c);
  }
  long after = d4recCountDo2(t, 0);
  if (d4close(t) != 0) return FailIn(path, &ctx.c);
  if (JsonOutput()) PrintJson(Json{{"table", path}, {"kept", after}, {"removed", before - after}});
  else std::printf("%s: packed, %ld records kept, %ld removed\n", path.c_str(), after, before - after);
  return kExitDone;
}

// The records of a table, field by field, as the suite's texts are shown.
struct Listing {
  bool aligned = false;  // AlignedColumns()
  std::vector<int> fields;
  Json rows = Json::array();
  uint32_t damaged = 0;  // damaged records shown
  uint32_t firstDamaged = 0;
};

void AddRow(const engine::Table& t, const std::vector<int>& fields, uint32_t recno, Listing* out) {
  // Neither live nor deleted: shown whatever the options, flagged.
  const bool damaged = !engine::ValidDeletionFlag(t.record()[0]);
  if (damaged && out->damaged++ == 0) out->firstDamaged = recno;
  if (JsonOutput()) {
    Json row = {{"recno", recno}, {"deleted", t.deleted()}};
    if (damaged) row["damaged"] = true;
    for (int f : fields) row[platform::AnsiToUtf8(t.fields()[size_t(f)].name)] = platform::AnsiToUtf8(TrimRight(t.FieldText(f)));
    out->rows.push_back(row);
    return;
  }
  std::vector<std::pair<std::string, size_t>> cells;
  cells.emplace_back(std::to_string(recno) + (damaged ? " ?" : t.deleted() ? " *" : "  "), RecordColumn(t));
  for (int f : fields) cells.emplace_back(platform::AnsiToUtf8(TrimRight(t.FieldText(f))), FieldColumn(t, f));
  std::printf("%s\n", ListingLine(cells, out->aligned).c_str());
}

// The fields a listing shows: those named (comma-separated), else all.
bool ChooseFields(const engine::Table& t, const std::string& fields, std::vector<int>* out, std::string* unknown) {
  if (fields.empty()) {
    for (size_t i = 0; i < t.fields().size(); ++i) out->push_back(int(i));
    return true;
  }
  std::stringstream in(fields);
  for (std::string name; std::getline(in, name, ',');) {
    const int f = t.FieldIndex(name);
    if (f < 0) {
      *unknown = name;
      return false;
    }
    out->push_back(f);
  }
  return true;
}

// A listing that showed a damaged record says so and exits 6: its fields
// are not what was stored.
int ListingEnd(const char* command, const std::string& path, const Listing& out) {
  if (out.damaged == 0) return kExitDone;
  if (!JsonOutput())
    std::fprintf(stderr, "cvdbrx: table %s: %s: %s (damaged records shown, flagged ?: %u)\n", command, path.c_str(),
                 DamagedRecordText(out.firstDamaged).c_str(), out.damaged);
  return kExitFailed;
}

void PrintHeading(const engine::Table& t, const std::vector<int>& fields, bool aligned) {
  if (JsonOutput()) return;
  std::vector<std::pair<std::string, size_t>> cells;
  cells.emplace_back("Record#", RecordColumn(t));
  for (int f : fields) cells.emplace_back(platform::AnsiToUtf8(t.fields()[size_t(f)].name), FieldColumn(t, f));
  std::printf("%s\n", ListingLine(cells, aligned).c_str());
}

int List(const TableListOptions& o) {
  const std::string& path = o.file;
  if (int code = NotATableError("list", path); code != kExitDone) return code;
  ToolContext ctx(false);
  if (!ctx.keyProblem.empty()) return Error(kExitNotInstallation, "table: " + ctx.keyProblem);
  if (!ctx.up) return NoEngine();
  std::unique_ptr<engine::Table> t;
  engine::Status rc = engine::Table::Open(path, engine::OptionsOf(&ctx.c), &t);
  if (!rc.ok()) return Fail(path, rc);
  std::unique_ptr<engine::Expr> filter;
  if (!o.forExpr.empty()) {
    const int parsed = engine::Expr::Parse(*t, o.forExpr, &filter);
    if (parsed != engine::kOk) return UsageError("table list: --for " + o.forExpr + ": " + CodeInWords(parsed));
    if (filter->type() != engine::ValueType::kLogical)
      return UsageError("table list: --for " + o.forExpr + " is not a logical expression");
  }
  Listing out;
  out.aligned = AlignedColumns(o.tsv);
  std::string unknown;
  if (!ChooseFields(*t, o.fields, &out.fields, &unknown))
    return UsageError("table list: no field " + unknown + " in " + path);
  PrintHeading(*t, out.fields, out.aligned);
  for (uint32_t r = 1; r <= t->recordCount(); ++r) {
    rc = t->Go(r);
    if (rc == engine::kErrRecordDamaged) {
      AddRow(*t, out.fields, r, &out);
      continue;
    }
    if (!rc.ok()) return Fail(path, rc);
    if (t->deleted() && !o.deleted) continue;
    if (filter) {
      bool keep = false;
      if (const int tested = filter->Test(*t, &keep); tested != engine::kOk)
        return Fail(path + ": --for", engine::Status(tested));
      if (!keep) continue;
    }
    AddRow(*t, out.fields, r, &out);
  }
  if (JsonOutput()) PrintJson(Json{{"table", path}, {"records", out.rows}, {"damagedRecords", out.damaged}});
  return ListingEnd("list", path, out);
}

int Seek(const TableSeekOptions& o) {
  const std::string& path = o.file;
  const std::string& key = o.key;
  ToolContext ctx(false);
  TagInTable in;
  if (int code = FindTag(ctx, "seek", path, o.tag, &in); code != kExitDone) return code;
  engine::Index* ix = in.index;
  const engine::TagSummary* found = in.tag;
  TABLE4* t = in.table;
  // As SEEK with SET EXACT OFF: a key matches on the length given.
  std::vector<uint32_t> hits;
  engine::Status rc = ix->Walk(found->name, [&](uint32_t recno, const std::string& k) {
    if (k.compare(0, key.size(), key) == 0) hits.push_back(recno);
  });
  if (!rc.ok()) return Fail(ix->path(), rc);
  engine::Table& table = *engine::TableOf(t);
  Listing out;
  out.aligned = AlignedColumns(o.tsv);
  std::string unknown;
  ChooseFields(table, o.fields, &out.fields, &unknown);
  PrintHeading(table, out.fields, out.aligned);
  for (uint32_t r : hits) {
    rc = table.Go(r);
    if (!rc.ok() && rc.code() != engine::kErrRecordDamaged) return Fail(path, rc);
    AddRow(table, out.fields, r, &out);
  }
  if (JsonOutput())
    PrintJson(Json{{"table", path}, {"tag", platform::AnsiToUtf8(found->name)}, {"key", key}, {"records", out.rows},
                   {"damagedRecords", out.damaged}});
  if (hits.empty()) {
    // Nothing found is an answer, not a failure of the file (exit 1, as grep).
    if (!JsonOutput())
      std::fprintf(stderr, "cvdbrx: table seek: no key of tag %s begins with '%s'\n", found->name.c_str(), key.c_str());
    return kExitNothingUpdated;
  }
  return ListingEnd("seek", path, out);
}

}  // namespace

int TableInfo(const TableFileOptions& o) { return Info(o.file); }
int TableWalk(const TableWalkOptions& o) { return Walk(o.file, o.tag); }
int TableReindex(const TableFileOptions& o) { return Reindex(o.file); }
int TableList(const TableListOptions& o) { return List(o); }
int TableSeek(const TableSeekOptions& o) { return Seek(o); }
int TablePack(const TableFileOptions& o) { return Pack(o.file); }

}  // namespace tool
