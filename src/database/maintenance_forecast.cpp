// The treatment of one table foretold: MaintainTable's steps in their order
// (header repair, catalogue, open, index build over every record, the scan
// of repeated keys, pack), each judged by reading only.
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "database/catalogue.h"
#include "database/table_maintenance.h"
#include "engine/errors.h"
#include "engine/expr.h"
#include "engine/index.h"
#include "engine/pack.h"
#include "engine/table.h"
#include "platform/os/env.h"

namespace database {
namespace {

// Another program holds the file: the probe's own exclusive open lasts only
// the open.
bool HeldElsewhere(const std::string& path) {
  std::unique_ptr<platform::File> f;
  platform::Status s = platform::DefaultEnv()->OpenFile(path, platform::kOpenRead | platform::kOpenExclusive, &f);
  if (f) f->Close();
  return s.kind() == platform::Status::kSharingViolation;
}

TableForecast Fails(TableForecast f, int32_t code, const std::string& message) {
  f.code = code;
  f.message = message;
  return f;
}

// The scan's rule: of the records with one key the first stays, records
// deleted already (or by an earlier tag) are passed over. Character keys
// compare as their padded bytes, other keys as their texts.
void CountRepeats(engine::Table& table, const std::vector<std::unique_ptr<engine::Expr>>& keys,
                  const std::vector<const TAG4DESC*>& tags, TableForecast* f) {
  std::vector<bool> gone(size_t(f->records) + 1, false);
  for (uint32_t r = 1; r <= f->records; ++r)
    if (table.Go(r).ok() && table.deleted()) gone[r] = true;
  for (size_t i = 0; i < keys.size(); ++i) {
    const bool text = keys[i]->type() == engine::ValueType::kCharacter;
    std::unordered_set<std::string> seen;
    uint32_t repeats = 0;
    std::string key;
    for (uint32_t r = 1; r <= f->records; ++r) {
      if (gone[r] || !table.Go(r).ok()) continue;
      if ((text ? keys[i]->Key(table, &key) : keys[i]->Text(table, &key)) != engine::kOk) continue;
      if (!seen.insert(key).second) {
        gone[r] = true;
        ++repeats;
      }
    }
    if (repeats) f->repeats.push_back({tags[i]->name, repeats});
    f->repeatsTotal += repeats;
  }
}

}  // namespace

TableForecast ForecastMaintenance(const std::string& tablePath, const engine::Options& options) {
  TableForecast f;
  f.header = ForecastHeaderRepair(tablePath);
  if (f.header.code != 0) {
    f.readCode = f.header.code;
    return Fails(f, f.header.code, tablePath + ": the header is not a table's");
  }

  TableTags entry;
  f.catalogued = GetTableTags(tablePath, &entry) == 0;
  f.held = HeldElsewhere(tablePath);
  // The repair cannot open a held table and leaves it to the reindex.
  f.headerWritten = !f.held && f.header.read && f.header.stored != f.header.expected;

  engine::Options o = options;
  o.readOnly = true;
  o.exclusive = false;
  o.countFromLength = f.header.read;
  std::unique_ptr<engine::Table> table;
  engine::Status opened = engine::Table::Open(tablePath, o, &table);
  if (opened.ok()) {
    f.records = table->recordCount();
    for (uint32_t r = 1; r <= f.records; ++r) {
      engine::Status rc = table->Go(r);
      if (rc.code() == engine::kErrRecordDamaged) {
        if (f.damaged++ == 0) f.firstDamaged = r;
        continue;
      }
      if (!rc.ok()) {
        opened = rc;
        break;
      }
      if (table->deleted()) ++f.deleted;
    }
  }
  if (opened.ok()) {
    f.encrypted = table->encrypted();
    f.pendingIndex = engine::PendingPackIndex(table->path());
    const std::string indexPath = IndexPathOf(tablePath);
    f.indexPresent = !f.pendingIndex.empty() || (!indexPath.empty() && platform::DefaultEnv()->FileExists(indexPath));
    f.indexFlaggedMissing = table->hasProductionIndex() && !f.indexPresent;
    if (f.indexPresent) {
      std::unique_ptr<engine::Index> index;
      engine::Status s = engine::Index::Open(table.get(), indexPath, &index);
      if (s.ok()) {
        for (const engine::TagDef& tag : index->Definitions()) f.indexTags.push_back(tag.name);
        s = index->CheckTrees();
      }
      f.indexCode = s.code();
      if (!s.ok()) f.indexMessage = s.message();
    }
  }
  if (!opened.ok()) f.readCode = opened.code();
  // A count that would grow is not written over a damaged record it counts.
  if (f.headerWritten && f.header.stored < f.header.expected && f.firstDamaged != 0 &&
      f.firstDamaged <= f.header.stored)
    f.headerWritten = false;

  if (!f.catalogued) return Fails(f, kUncatalogued, tablePath + ": not in the catalogue");
  if (f.held) return Fails(f, e4locked, tablePath + ": held by another program");
  if (!opened.ok()) return Fails(f, opened.code(), opened.message());
  if (f.damaged != 0)
    return Fails(f, e4recordDamaged, tablePath + ": record " + std::to_string(f.firstDamaged) + " damaged");

  // A key the build cannot make fails it as an uncatalogued table does.
  std::vector<std::unique_ptr<engine::Expr>> keys;
  std::vector<const TAG4DESC*> unique;
  for (const TAG4DESC* tag = entry.tags; tag->name != nullptr; ++tag) {
    std::unique_ptr<engine::Expr> key;
    if (engine::Expr::Parse(*table, tag->expression, &key) != engine::kOk)
      return Fails(f, kUncatalogued, tablePath + ": tag " + tag->name + ": the key " + tag->expression +
                                         " does not fit the table");
    if (tag->unique != r4unique) continue;
    keys.push_back(std::move(key));
    unique.push_back(tag);
  }
  CountRepeats(*table, keys, unique, &f);
  f.recordsAfter = f.records - f.deleted - f.repeatsTotal;
  return f;
}

}  // namespace database
